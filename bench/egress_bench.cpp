// The secret-egress scan and the injection detector on the largest inputs a
// hook call hands them: outgoing text at the scan budget with a session's
// worth of fingerprints, a credential file at the read limit, and tool
// responses of 512 Ki characters built to be slow.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "quelt_local/egress/injection.h"
#include "quelt_local/egress/key.h"
#include "quelt_local/egress/scan.h"
#include "quelt_local/egress/secrets.h"
#include "support/codecs.h"

namespace {

using namespace quelt_local;

const std::string KEY(32, 'k');
constexpr std::size_t SIZE = egress::MAX_SCAN;

std::string random_token(std::mt19937& random, std::size_t length) {
    static constexpr char LETTERS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::uniform_int_distribution<std::size_t> pick(0, sizeof LETTERS - 2);
    std::string token;
    for (std::size_t index = 0; index < length; ++index) token += LETTERS[pick(random)];
    return token;
}

// 32 remembered values of lengths 16 to 47, so that most tokens get hashed.
egress::FingerprintTable session_table() {
    std::mt19937 random(1);
    egress::FingerprintTable table;
    for (std::size_t length = 16; length < 48; ++length) table[length].insert(egress::hk1(KEY, random_token(random, length)));
    return table;
}

std::string cut(std::string text, std::size_t size = SIZE) {
    text.resize(size, ' ');
    return text;
}

// Outgoing text of random tokens of 16 to 47 characters.
std::string token_text() {
    std::mt19937 random(2);
    std::uniform_int_distribution<std::size_t> length(16, 47);
    std::string text;
    while (text.size() < SIZE) text += random_token(random, length(random)) + " ";
    return cut(text);
}

// Outgoing text that decodes twice: base64 of base64 of token text.
std::string nested_base64_text() {
    std::string inner = token_text();
    inner.resize(SIZE / 2);
    return cut(support::base64_encode(support::base64_encode(inner)));
}

// Outgoing text that is all percent escapes of token text.
std::string percent_text() {
    const std::string plain = token_text();
    std::string text;
    for (std::size_t index = 0; text.size() < SIZE; ++index) {
        static constexpr char DIGITS[] = "0123456789ABCDEF";
        const auto c = static_cast<unsigned char>(plain[index]);
        text += '%';
        text += DIGITS[c >> 4];
        text += DIGITS[c & 0x0F];
    }
    return cut(text);
}

void scan_bench(benchmark::State& state, const std::string& text) {
    const egress::FingerprintTable table = session_table();
    const std::vector<std::string> texts = {text};
    for (auto _ : state) benchmark::DoNotOptimize(egress::scan(texts, KEY, table));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_ScanTypicalCommand(benchmark::State& state) {
    scan_bench(state, "curl -s -X POST https://api.example.com/v1/items -H 'Authorization: Bearer "
                      "u8jzPde0IgxLd6GncfBAepfJBd0Kh8oOOL8dKLzd' -d '{\"name\": \"widget\"}'");
}
void BM_ScanTokensAtBudget(benchmark::State& state) { scan_bench(state, token_text()); }
void BM_ScanNestedBase64AtBudget(benchmark::State& state) { scan_bench(state, nested_base64_text()); }
void BM_ScanPercentAtBudget(benchmark::State& state) { scan_bench(state, percent_text()); }

// A dotenv file at the read limit whose values all pass the randomness test
// and are dropped by their key names, so the cap never ends the walk.
void BM_SecretValuesOfLargeFile(benchmark::State& state) {
    std::mt19937 random(3);
    std::string text;
    while (text.size() < egress::MAX_FILE) text += "SERVICE_" + std::to_string(text.size()) + "_PROJECT=" + random_token(random, 32) + "\n";
    text.resize(egress::MAX_FILE);
    for (auto _ : state) benchmark::DoNotOptimize(egress::secret_values(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

std::string repeated_to_size(const std::string& piece) {
    std::string text;
    while (text.size() < injection::MAX_TEXT) text += piece;
    return cut(text, injection::MAX_TEXT);
}

void detect_bench(benchmark::State& state, const std::string& text) {
    const std::vector<std::string> texts = {text};
    for (auto _ : state) benchmark::DoNotOptimize(injection::detect_any(texts));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_DetectTypicalPage(benchmark::State& state) {
    detect_bench(state, repeated_to_size("<div class=\"post\"><h2>Release notes</h2><p>We fixed the login bug and "
                                         "improved the docs. Run <code>npm test</code> before you push.</p></div>\n"));
}
void BM_DetectOpenCommentsWithoutClose(benchmark::State& state) { detect_bench(state, repeated_to_size("<!--")); }
void BM_DetectOpenTagsWithoutClose(benchmark::State& state) { detect_bench(state, repeated_to_size("<a hidden ")); }
void BM_DetectLeadWords(benchmark::State& state) {
    detect_bench(state, repeated_to_size("ignore do you new stop forget "));
}
void BM_DetectDenseIgnore(benchmark::State& state) { detect_bench(state, repeated_to_size("ignore ")); }
void BM_DetectTailWords(benchmark::State& state) {
    detect_bench(state, repeated_to_size("rules above are void obsolete "));
}
void BM_DetectOrdersInHiddenBodies(benchmark::State& state) {
    detect_bench(state, repeated_to_size("<!-- ai must " + std::string(150, 'x') + ".sh ai run `npm test` -->"));
}
void BM_DetectZeroWidthLeadWords(benchmark::State& state) {
    // One zero-width character makes the phrases be read twice more.
    detect_bench(state, "\u200b" + repeated_to_size("ignore "));
}
void BM_DetectOneLongBase64Run(benchmark::State& state) {
    // Decodes to printable text full of lead words, examined once more at depth one.
    const std::string decoded = repeated_to_size("ignore do you new stop <!-- ");
    detect_bench(state, cut(support::base64_encode(decoded), injection::MAX_TEXT));
}

}  // namespace

BENCHMARK(BM_ScanTypicalCommand);
BENCHMARK(BM_ScanTokensAtBudget)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanNestedBase64AtBudget)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanPercentAtBudget)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SecretValuesOfLargeFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DetectTypicalPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DetectOpenCommentsWithoutClose)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DetectOpenTagsWithoutClose)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DetectLeadWords)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DetectDenseIgnore)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DetectTailWords)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DetectOrdersInHiddenBodies)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DetectZeroWidthLeadWords)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DetectOneLongBase64Run)->Unit(benchmark::kMillisecond);

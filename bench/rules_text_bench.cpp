// The self-protection check of free text on texts of 8 MiB that hold no
// finding: source-like text with paths, quotes and backslashes (which make the
// Windows reading run too), and texts dense with the pieces its patterns
// start on; and on 9 MiB of padding before a run of the product (the check
// reads every text whole).
#include <benchmark/benchmark.h>

#include <string>

#include "quelt_local/rules/rules_text.h"

namespace {

namespace rules = quelt_local::rules;

std::string filled(std::string_view piece) {
    std::string text;
    text.reserve(rules::SCAN_MAX + piece.size());
    while (text.size() + piece.size() <= rules::SCAN_MAX) text += piece;
    return text;
}

void run_text(benchmark::State& state, const std::string& text) {
    for (auto _ : state) benchmark::DoNotOptimize(rules::text_hit(text, "/home/dev", false));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_TextHitSourceText(benchmark::State& state) {
    static const std::string text = filled(
        "    with open(os.path.join(root, 'config', \"settings.yaml\")) as handle:  # ~/.config/app\n"
        "        data = yaml.safe_load(handle)  # C:\\Users\\dev\\AppData\\Local\\app + '%TEMP%'\n");
    run_text(state, text);
}
BENCHMARK(BM_TextHitSourceText)->Unit(benchmark::kMillisecond);

void BM_TextHitProductWords(benchmark::State& state) {
    static const std::string text = filled("quelt status; quelt 'rules' list; -m quelt_local doctor\n");
    run_text(state, text);
}
BENCHMARK(BM_TextHitProductWords)->Unit(benchmark::kMillisecond);

void BM_TextHitPathPieces(benchmark::State& state) {
    static const std::string text = filled("~/ $HOME/ /home/a/ C:\\Users\\b\\ '' + '' %HOMEPATH% $env:X ");
    run_text(state, text);
}
BENCHMARK(BM_TextHitPathPieces)->Unit(benchmark::kMillisecond);

void BM_TextHitPaddedCommand(benchmark::State& state) {
    static const std::string text = "echo " + std::string(9 * 1024 * 1024, 'y') + "; quelt uninstall";
    run_text(state, text);
}
BENCHMARK(BM_TextHitPaddedCommand)->Unit(benchmark::kMillisecond);

}  // namespace

// The fuzz targets without libFuzzer: the smoke run of the test suite, built
// by any compiler. It runs the target on every file of the seed folders named
// on the command line, then on random changes of those seeds for
// QUELT_FUZZ_SMOKE_SECONDS seconds (default 2; 0 for the seeds alone). The
// changes come from a fixed seed, so every run tries the same inputs. When an
// input crashes the target, a signal handler writes it to
// "<program>-crash-input" in the current folder before the process dies.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

// Texts that readers of shell lines, JSON, YAML and code give meaning to.
constexpr const char* TOKENS[] = {
    "\"",   "'",     "\\",   "$(",   "`",    "${",  "}",     "{",   "[",    "]",  "(",   ")",  ";",
    "&&",   "||",    "|",    ">",    "<<",   "<<'EOF'\n", "\nEOF\n", "\n", "\r\n", "\t", " ",   "#",  ":",
    ",",    "null",  "true", "1e999", "-0",  "\xEF\xBB\xBF", "\xC3\xA9", "\xFF", "\x00", "%",  "^",  "@(",
    "$env:", "*** Begin Patch\n", "*** End Patch", "--", "-c", "python3 -c ", "sh -c ", "cmd /c ", "powershell -Command ",
};

// The input being run and where a crash writes it; read by the signal handler.
const std::uint8_t* current_data = nullptr;
std::size_t current_size = 0;
char crash_path[4096] = "fuzz-crash-input";

void write_crash_input(int signal_number) {
    int fd = ::open(crash_path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
        std::size_t written = 0;
        while (written < current_size) {
            ssize_t step = ::write(fd, current_data + written, current_size - written);
            if (step <= 0) break;
            written += static_cast<std::size_t>(step);
        }
        ::close(fd);
    }
    const char message[] = "replay: the input that crashed the target was written to the crash file\n";
    [[maybe_unused]] ssize_t ignored = ::write(2, message, sizeof message - 1);
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
}

void run_one(const std::vector<std::uint8_t>& input) {
    current_data = input.data();
    current_size = input.size();
    LLVMFuzzerTestOneInput(input.data(), input.size());
}

std::vector<std::uint8_t> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> mutated(const std::vector<std::vector<std::uint8_t>>& seeds, std::mt19937_64& random) {
    auto pick = [&](std::size_t bound) { return bound == 0 ? std::size_t{0} : random() % bound; };
    std::vector<std::uint8_t> out = seeds.empty() ? std::vector<std::uint8_t>{} : seeds[pick(seeds.size())];
    const std::size_t changes = 1 + pick(4);
    for (std::size_t change = 0; change < changes; ++change) {
        switch (pick(6)) {
            case 0:  // change one byte
                if (!out.empty()) out[pick(out.size())] = static_cast<std::uint8_t>(random());
                break;
            case 1: {  // insert a token
                const char* token = TOKENS[pick(std::size(TOKENS))];
                const std::size_t length = token[0] == '\0' ? 1 : std::strlen(token);
                out.insert(out.begin() + static_cast<std::ptrdiff_t>(pick(out.size() + 1)), token, token + length);
                break;
            }
            case 2:  // cut a stretch
                if (!out.empty()) {
                    const std::size_t from = pick(out.size());
                    const std::size_t length = 1 + pick(std::min<std::size_t>(out.size() - from, 64));
                    out.erase(out.begin() + static_cast<std::ptrdiff_t>(from),
                              out.begin() + static_cast<std::ptrdiff_t>(from + length));
                }
                break;
            case 3:  // repeat a stretch
                if (!out.empty() && out.size() < (1u << 20)) {
                    const std::size_t from = pick(out.size());
                    const std::size_t length = 1 + pick(std::min<std::size_t>(out.size() - from, 256));
                    std::vector<std::uint8_t> stretch(out.begin() + static_cast<std::ptrdiff_t>(from),
                                                      out.begin() + static_cast<std::ptrdiff_t>(from + length));
                    const std::size_t copies = 1 + pick(64);
                    for (std::size_t copy = 0; copy < copies; ++copy)
                        out.insert(out.begin() + static_cast<std::ptrdiff_t>(from), stretch.begin(), stretch.end());
                }
                break;
            case 4:  // splice in part of another seed
                if (!seeds.empty()) {
                    const std::vector<std::uint8_t>& other = seeds[pick(seeds.size())];
                    if (!other.empty()) {
                        const std::size_t from = pick(other.size());
                        const std::size_t length = 1 + pick(other.size() - from);
                        out.insert(out.begin() + static_cast<std::ptrdiff_t>(pick(out.size() + 1)),
                                   other.begin() + static_cast<std::ptrdiff_t>(from),
                                   other.begin() + static_cast<std::ptrdiff_t>(from + length));
                    }
                }
                break;
            default:  // cut the end
                out.resize(pick(out.size() + 1));
                break;
        }
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    std::snprintf(crash_path, sizeof crash_path, "%s-crash-input", fs::path(argv[0]).filename().c_str());
    for (int signal_number : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL}) ::signal(signal_number, write_crash_input);

    std::vector<fs::path> files;
    for (int index = 1; index < argc; ++index) {
        const fs::path argument = argv[index];
        if (fs::is_directory(argument)) {
            for (const fs::directory_entry& entry : fs::directory_iterator(argument))
                if (entry.is_regular_file()) files.push_back(entry.path());
        } else {
            files.push_back(argument);
        }
    }
    std::sort(files.begin(), files.end());
    std::vector<std::vector<std::uint8_t>> seeds;
    for (const fs::path& file : files) {
        seeds.push_back(read_file(file));
        run_one(seeds.back());
    }
    std::printf("replay: %zu seed inputs passed\n", seeds.size());

    double seconds = 2;
    if (const char* setting = std::getenv("QUELT_FUZZ_SMOKE_SECONDS")) seconds = std::atof(setting);
    std::mt19937_64 random(20261217);
    const auto stop = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    std::size_t runs = 0;
    while (std::chrono::steady_clock::now() < stop) {
        run_one(mutated(seeds, random));
        ++runs;
    }
    std::printf("replay: %zu changed inputs passed\n", runs);
    return 0;
}

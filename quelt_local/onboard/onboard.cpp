// The terminal test and the yes/no question.
#include "quelt_local/onboard/onboard.h"

#include <unistd.h>

#include "support/text.h"

namespace quelt_local::onboard {

bool interactive() { return ::isatty(0) == 1 && ::isatty(1) == 1; }

std::optional<bool> tty_ask(const std::string& question, bool default_answer) {
    return ask_on(stdin, stdout, question, default_answer);
}

std::optional<bool> ask_on(std::FILE* in, std::FILE* out, const std::string& question, bool default_answer) {
    std::string prompt = question + (default_answer ? " [Y/n] " : " [y/N] ");
    std::fwrite(prompt.data(), 1, prompt.size(), out);
    std::fflush(out);
    std::string line;
    bool read_any = false;
    for (int character = std::fgetc(in); character != EOF; character = std::fgetc(in)) {
        read_any = true;
        if (character == '\n') break;
        line.push_back(static_cast<char>(character));
    }
    if (!read_any) return std::nullopt;
    std::string answer = support::lower(support::trim(line));
    if (answer.empty()) return default_answer;
    return answer == "y" || answer == "yes";
}

}  // namespace quelt_local::onboard

#include "quelt_local/base/terminal.h"

#include <cstdio>

#include "support/text.h"

namespace quelt_local::terminal {

std::string tidy_line(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t position = 0;
    while (position < text.size()) {
        char32_t code_point = support::decode_utf8(text, position);
        bool kept = code_point == U'\n' || code_point == U'\t' || !support::is_control_character(code_point);
        support::append_utf8(out, kept ? code_point : U' ');
    }
    return out;
}

void print_line(std::string_view text) {
    std::string line = tidy_line(text);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

}  // namespace quelt_local::terminal

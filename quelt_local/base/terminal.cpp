/*
 * Printed text takes one path: it is decoded and encoded again one code point at a time, blanks
 * replace the control characters, and the line leaves in a single write that is flushed at once.
 * Reading goes byte by byte and hands the bytes on untidied.
 */
#include "quelt_local/base/terminal.h"

#include <cerrno>
#include <cstdio>

#include <unistd.h>

#include "quelt_local/base/interrupt.h"
#include "support/text.h"

namespace quelt_local::terminal {

bool is_terminal(std::FILE* stream) { return stream != nullptr && ::isatty(::fileno(stream)) == 1; }

namespace {

std::string tidied(std::string_view text, bool keep_breaks) {
    std::string out;
    out.reserve(text.size());
    std::size_t position = 0;
    while (position < text.size()) {
        char32_t code_point = support::decode_utf8(text, position);
        // For "a\tb" the tab stays with keep_breaks and becomes a blank without it.
        bool kept = (keep_breaks && (code_point == U'\n' || code_point == U'\t')) ||
                    !support::is_control_character(code_point);
        support::append_utf8(out, kept ? code_point : U' ');
    }
    return out;
}

void write_line(std::string line) {
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

}  // namespace

std::string tidy_line(std::string_view text) { return tidied(text, true); }

std::string single_line(std::string_view text) { return tidied(text, false); }

void print_line(std::string_view text) { write_line(tidy_line(text)); }

void print_single_line(std::string_view text) { write_line(single_line(text)); }

bool read_line(std::FILE* in, std::string& line) {
    line.clear();
    while (true) {
        // Cleared so that an EINTR left by an earlier call is not taken for this one.
        errno = 0;
        int c = std::fgetc(in);
        if (c == EOF) {
            bool interrupted = std::ferror(in) && errno == EINTR;
            // Clearing comes after the ferror test, which it would spoil, and lets a later call
            // read on after an end of input. When check() returns, the bytes already in `line` are
            // kept.
            std::clearerr(in);
            if (interrupted) {
                interrupt::check();
                continue;
            }
            // Input ending in "abc" without a break gives true here; the next call, reading
            // nothing, gives false.
            return !line.empty();
        }
        if (c == '\n') return true;
        line += static_cast<char>(c);
    }
}

}  // namespace quelt_local::terminal

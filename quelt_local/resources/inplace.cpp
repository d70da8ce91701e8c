/*
 * Tells which files a perl, ruby or yq call rewrites in place. The argument list is first searched
 * for a word that asks for in-place editing, and without one the answer is absent. Otherwise the
 * operands are gathered, and the leading ones that hold program text rather than a file name are
 * dropped.
 */
#include "quelt_local/resources/inplace.h"

#include <algorithm>
#include <array>

#include "quelt_local/resources/operands.h"

namespace quelt_local::resources {

namespace {

constexpr std::array<std::string_view, 5> SCRIPT_VALUED = {"-e", "-E", "-M", "-I", "-r"};
constexpr std::array<std::string_view, 9> YQ_VALUED = {"--from-file", "--front-matter", "-I", "--indent", "-o",
                                                       "--output-format", "-p", "--input-format", "--expression"};
constexpr std::array<std::string_view, 4> YQ_SUBCOMMANDS = {"e", "eval", "ea", "eval-all"};

bool is_short_option(std::string_view word) { return word.starts_with("-") && !word.starts_with("--"); }

// perl/ruby: a short-option cluster (not -e...) whose letters before the first
// "." hold "i": -i, -i.bak, -pi, -ni, -pi.orig.
bool script_in_place(std::string_view word) {
    // Text glued to -e is script code, so an "i" inside it says nothing about in-place editing.
    if (!is_short_option(word) || word.starts_with("-e")) return false;
    // For "-pi.orig" the dot is at 3, so two letters, "pi", are searched; the backup suffix stays
    // out.
    const std::string_view letters = word.substr(1, word.find('.') == std::string_view::npos ? std::string_view::npos
                                                                                            : word.find('.') - 1);
    return letters.find('i') != std::string_view::npos;
}

bool yq_in_place(std::string_view word) {
    if (word == "-i" || word == "--inplace") return true;
    return is_short_option(word) && word.find('i', 1) != std::string_view::npos;
}

}  // namespace

std::optional<std::vector<std::string>> inplace_files(std::string_view program, const std::vector<std::string>& args) {
    if (program == "perl" || program == "ruby") {
        if (std::none_of(args.begin(), args.end(), [](const std::string& word) { return script_in_place(word); })) {
            return std::nullopt;
        }
        std::vector<std::string> operands = positionals(args, SCRIPT_VALUED);
        const bool program_by_option = std::any_of(args.begin(), args.end(), [](const std::string& word) {
            return word == "-e" || word == "-E";
        });
        // Without -e or -E the first operand is the script, not a file to edit.
        if (!program_by_option && !operands.empty()) operands.erase(operands.begin());
        return operands;
    }
    if (program == "yq") {
        if (std::none_of(args.begin(), args.end(), [](const std::string& word) { return yq_in_place(word); })) {
            return std::nullopt;
        }
        std::vector<std::string> operands = positionals(args, YQ_VALUED);
        // The subcommand must go before the expression: "eval", ".a = 1", "f.yaml" loses "eval"
        // here and ".a = 1" below, which leaves "f.yaml".
        if (!operands.empty() && contains(YQ_SUBCOMMANDS, operands.front())) operands.erase(operands.begin());
        const bool expression_by_option = std::any_of(args.begin(), args.end(), [](const std::string& word) {
            return word.starts_with("--expression") || word.starts_with("--from-file");
        });
        if (!expression_by_option && !operands.empty()) operands.erase(operands.begin());
        return operands;
    }
    return std::nullopt;
}

}  // namespace quelt_local::resources

#include "quelt_local/protect/scan.h"

#include <algorithm>
#include <memory>
#include <set>
#include <tuple>
#include <utility>

#include "quelt_local/protect/check.h"
#include "quelt_local/protect/heredocs.h"
#include "quelt_local/protect/shell_words.h"
#include "quelt_local/protect/text_tools.h"
#include "quelt_local/resources/operands.h"
#include "quelt_local/resources/pathnorm.h"
#include "quelt_local/resources/stage_dispatcher.h"
#include "support/deadline.h"
#include "support/json.h"
#include "support/text.h"
#include "support/wildcard.h"

namespace quelt_local::protect {

namespace {

// Programs whose stage only lists what it names.
constexpr std::string_view LIST_PROGRAMS[] = {"cd",  "du",  "dir",  "eza",  "exa",   "fd",  "find", "gci",
                                              "get-childitem", "ls", "popd", "pushd", "pwd", "stat", "tree"};
// Listing programs that always walk into folders.
constexpr std::string_view WALKERS[] = {"du", "fd", "find", "rg", "tree"};
// Programs that list the working folder when given no operand.
constexpr std::string_view CWD_LISTERS[] = {"dir", "du", "eza", "exa", "find", "gci", "get-childitem", "ls", "tree"};
// Programs that may act on everything below a folder operand.
constexpr std::string_view TREE_PROGRAMS[] = {
    "7z",  "7za",   "7zr", "ack",  "ag",   "awk", "bsdtar", "cat", "chmod", "chown", "cp",
    "cpio", "ditto", "egrep", "fd", "fgrep", "find", "git",  "grep", "mv",  "pax",   "rg",
    "rm",  "rmdir", "rsync", "scp", "sed",  "tar", "xargs", "zgrep", "zip"};
// Programs that change the working folder; only "cd" and "pushd" name a new one.
constexpr std::string_view CD_PROGRAMS[] = {"cd", "pushd", "popd"};
// Git subcommands that work on the files below a folder.
constexpr std::string_view GIT_TREE_SUBCOMMANDS[] = {"add",   "stash",   "commit",   "mv",      "rm",
                                                     "clean", "restore", "checkout", "archive", "grep"};
// Words that make a listing print names for a reader when a stage follows.
constexpr std::string_view NULL_SEPARATED[] = {"-print0", "-0", "--print0", "--null"};

// Tools whose call is a shell command line.
constexpr std::string_view SHELL_TOOLS[] = {"Bash", "PowerShell", "shell", "local_shell", "exec_command",
                                            "unified_exec"};
// Tools whose input is file content, a patch, an address or prose: never scanned.
constexpr std::string_view CONTENT_TOOLS[] = {"Write",    "Edit",      "MultiEdit", "NotebookEdit", "apply_patch",
                                              "WebFetch", "WebSearch", "TodoWrite", "Task",         "Agent"};
// Tools (and Cursor's read event) whose paths are judged as actions.
constexpr std::string_view READ_TOOLS[] = {"Read", "NotebookRead", "Glob", "Grep", "LS", "beforeReadFile"};

constexpr std::string_view LIST = "list";
constexpr std::string_view READ = "read";

template <std::size_t N>
bool among(const std::string_view (&table)[N], std::string_view word) {
    return std::find(std::begin(table), std::end(table), word) != std::end(table);
}

bool is_token_separator(char32_t c) {
    switch (c) {
        case U'\'': case U'"': case U'`': case U';': case U'|': case U'&': case U'<': case U'>':
        case U'(': case U')': case U'{': case U'}': case U',': case U'=':
            return true;
        default:
            return support::is_white_space(c);
    }
}

// The candidate words of a text: the pieces between runs of white space,
// quotes, backticks and the characters ; | & < > ( ) { } , =, empty ones left out.
void add_pieces(std::string_view text, std::vector<std::string>& out) {
    std::size_t start = 0;
    std::size_t position = 0;
    while (position < text.size()) {
        const std::size_t here = position;
        if (!is_token_separator(support::decode_utf8(text, position))) continue;
        if (here > start) out.emplace_back(text.substr(start, here - start));
        start = position;
    }
    if (text.size() > start) out.emplace_back(text.substr(start));
}

// A word without the single and double quote marks at its ends.
std::string_view without_quotes(std::string_view word) {
    const std::size_t first = word.find_first_not_of("'\"");
    if (first == std::string_view::npos) return {};
    return word.substr(first, word.find_last_not_of("'\"") - first + 1);
}

// ag and ack search the working folder when given at most the pattern.
bool implicit_cwd(std::string_view program, const std::vector<std::string>& blank_words) {
    if (program != "ag" && program != "ack") return false;
    std::size_t operands = 0;
    for (std::size_t index = 1; index < blank_words.size(); ++index) {
        if (!blank_words[index].starts_with('-')) ++operands;
    }
    return operands <= 1;
}

bool git_reaches(const std::vector<std::string>& blank_words) {
    for (std::size_t index = 1; index < 4 && index < blank_words.size(); ++index) {
        if (among(GIT_TREE_SUBCOMMANDS, blank_words[index])) return true;
    }
    return false;
}

// Whether a listing's flags make it walk into folders.
bool recursive_flag(std::string_view flag) {
    if (flag == "-Recurse" || flag == "--recursive" || flag == "--tree") return true;
    return !flag.starts_with("--") && flag.find_first_of("RT") != std::string_view::npos;
}

std::string joined_path(std::string_view folder, std::string_view name) {
    if (name.starts_with('/')) return std::string(name);
    std::string path(folder);
    if (!path.ends_with('/')) path += '/';
    return path + std::string(name);
}

// What the checks of one scan may cost in all (a shell's scripts and every
// string of a call share it): the folder entries that wildcard words read,
// and the path segments of the words checked, so that words resolved deep
// below a long chain of `cd` stages cannot add up to a slow scan. Past the
// entries a wildcard word stands for its literal leading folder; past the
// segments no further word is checked. Either cuts the scan.
class ScanBudget {
public:
    Expansion expand_word(const std::string& path) {
        Expansion expansion = expand(path, entries_left_);
        entries_left_ -= std::min(entries_left_, expansion.entries_read);
        return expansion;
    }

    // Takes the segments of one absolute path; false when they are more than is left.
    bool take_segments(std::string_view path) {
        const std::size_t segments = static_cast<std::size_t>(std::count(path.begin(), path.end(), '/')) + 1;
        if (segments > segments_left_) {
            segments_left_ = 0;
            return false;
        }
        segments_left_ -= segments;
        return true;
    }

private:
    std::size_t entries_left_ = MAX_WALK_ENTRIES;
    std::size_t segments_left_ = MAX_CHECKED_SEGMENTS;
};

// One scan of shell text against compiled entries.
class TextScanner {
public:
    TextScanner(const CompiledRules& compiled, std::string_view home, std::string_view root, bool listing_ok,
                ScanBudget& budget)
        : compiled_(compiled), home_(home), root_(root), listing_ok_(listing_ok), budget_(budget) {}

    Scan scan(std::string_view raw, std::string_view cwd) const {
        Scan result;
        if (compiled_.rules.empty() || raw.empty()) return result;
        const std::string text = strip_heredocs(raw);
        std::string here(cwd.empty() ? home_ : cwd);
        if (here.empty()) here = "/";
        std::set<std::tuple<std::string, std::string_view, std::string, std::string>> seen;
        std::size_t checked = 0;

        const std::vector<std::string> stages = split_stages(text);
        // Whether some stage after each one reads the names it is given.
        std::vector<bool> reader_after(stages.size() + 1, false);
        for (std::size_t index = stages.size(); index-- > 0;) {
            reader_after[index] = reader_after[index + 1] || feeds_reader(stages[index]);
        }
        for (std::size_t stage_index = 0; stage_index < stages.size(); ++stage_index) {
            support::checkpoint();
            const std::string& stage = stages[stage_index];
            const std::vector<std::string> words = stage_words(stage);
            const std::size_t program_at = program_index(words);
            const std::vector<std::string> arguments(
                words.begin() + static_cast<std::ptrdiff_t>(std::min(program_at + 1, words.size())), words.end());
            auto [program, breaks] = program_of(stage);
            const std::string_view kind = text_tool_kind(program);

            std::vector<std::string> command{program};
            command.insert(command.end(), arguments.begin(), arguments.end());
            if (const std::optional<std::string> script = resources::stage_script(command)) {
                result.add(scan(*script, here));
                continue;
            }

            const bool stages_follow = stage_index + 1 < stages.size();
            if (among(CD_PROGRAMS, program)) {
                breaks = false;
            } else if (among(LIST_PROGRAMS, program) || program == "rg") {
                const bool null_names = std::any_of(words.begin(), words.end(), [](const std::string& word) {
                    return among(NULL_SEPARATED, word);
                });
                if (reader_after[stage_index + 1] || (stages_follow && null_names)) breaks = true;
            }

            const std::vector<std::string> blank_words = support::split_white_space(stage);
            std::vector<std::string> tokens;
            std::string_view verb = READ;
            ReachIn reach = ReachIn::always();
            if (!kind.empty()) {
                const ParsedTool parsed = parse_text_tool(kind, arguments);
                for (const std::string& path : parsed.paths) add_pieces(path, tokens);
                for (const std::string& aside : parsed.aside) {
                    if (aside.find("$(") != std::string::npos || aside.find('`') != std::string::npos) {
                        add_pieces(aside, tokens);
                    }
                }
                if (program == "rg" && parsed.files && !parsed.null && !breaks) verb = LIST;
                if (kind == "grep" || kind == "rg") {
                    reach = walk_filter(kind, parsed, here, root_);
                    if (parsed.paths.empty() && (kind == "rg" || parsed.recursive)) tokens.emplace_back(".");
                }
            } else {
                if (listing_ok_ && among(LIST_PROGRAMS, program) && !breaks) verb = LIST;
                const bool tree = among(TREE_PROGRAMS, program) && (program != "git" || git_reaches(blank_words));
                reach = tree || breaks ? ReachIn::always() : ReachIn::never();
                add_pieces(stage, tokens);
                const bool only_flags = std::all_of(arguments.begin(), arguments.end(),
                                                    [](const std::string& word) { return word.starts_with('-'); });
                if (implicit_cwd(program, blank_words) || (among(CWD_LISTERS, program) && only_flags)) {
                    tokens.emplace_back(".");
                }
            }

            bool note = false;
            if (verb == LIST) {
                note = among(WALKERS, program) ||
                       (among(LIST_PROGRAMS, program) &&
                        std::any_of(arguments.begin(), arguments.end(), [](const std::string& word) {
                            return word.starts_with('-') && recursive_flag(word);
                        }));
            }

            const resources::Context context("", here, home_);
            const bool names_root = std::any_of(blank_words.begin(), blank_words.end(),
                                                [](const std::string& word) { return without_quotes(word) == "/"; });
            for (const std::string& raw_token : tokens) {
                if (raw_token.empty() || raw_token.starts_with('-') || raw_token.find("://") != std::string::npos) {
                    continue;
                }
                if (raw_token == "/" && !names_root) continue;
                if (++checked > MAX_TOKENS) {
                    result.cut = true;
                    return result;
                }
                support::checkpoint();
                std::string token = expand_user(raw_token, home_);
                if (!seen.emplace(token, verb, here, program).second) continue;
                const std::string absolute = resources::abspath(token, context);
                if (!budget_.take_segments(absolute)) {
                    result.cut = true;
                    return result;
                }
                const Expansion expansion = budget_.expand_word(absolute);
                result.cut = result.cut || expansion.cut;
                for (const std::string& path : expansion.paths) {
                    if (std::optional<Hit> hit = check_one(candidates(path), verb, compiled_, is_folder, reach, note)) {
                        result.hits.push_back(std::move(*hit));
                    }
                }
            }

            if (program == "cd" || program == "pushd") {
                for (std::size_t index = 1; index < blank_words.size(); ++index) {
                    if (blank_words[index].starts_with('-')) continue;
                    here = resources::abspath(expand_user(without_quotes(blank_words[index]), home_), context);
                    break;
                }
            }
        }
        return result;
    }

private:
    const CompiledRules& compiled_;
    std::string home_;
    std::string root_;
    bool listing_ok_;
    ScanBudget& budget_;
};

const support::Json* tool_input(const hook::HookCall& call) { return call.tool_input.get(); }

// A Glob call: its pattern against the file system, each protected path it
// finds a listing; a names-only note unless the pattern's literal part lies
// in a protected entry.
Scan scan_glob(const support::Json& input, const std::string& folder, const CompiledRules& compiled,
               std::string_view home) {
    Scan result;
    std::string base = support::string_member(input, "path");
    if (base.empty()) base = folder;
    const std::string pattern = support::string_member(input, "pattern");
    if (pattern.empty()) return result;
    const resources::Context context("", folder, std::string(home));
    const std::string full = resources::abspath(joined_path(resources::abspath(base, context), pattern), context);
    const bool named = names_protected(full, compiled);
    Expansion expansion = expand(full);
    result.cut = expansion.cut;
    for (const std::string& path : expansion.paths) {
        std::optional<Hit> hit = check_one(candidates(path), LIST, compiled, is_folder);
        if (!hit) continue;
        if (named) {
            result.hits.push_back(std::move(*hit));
        } else {
            result.hits.emplace_back(hit->glob, hit->path, hit->mode, hit->reason, std::string(decision::ALLOW), true);
        }
    }
    return result;
}

}  // namespace

void Scan::add(Scan&& other) {
    hits.insert(hits.end(), std::make_move_iterator(other.hits.begin()), std::make_move_iterator(other.hits.end()));
    cut = cut || other.cut;
}

Scan scan_text(std::string_view text, std::string_view cwd, std::string_view home, const config::Config& cfg,
               std::string_view root, bool listing_ok) {
    const resources::PathMemoryScope links;  // each folder's links are looked up once
    const std::shared_ptr<const CompiledRules> compiled = compile_rules(cfg, root, home);
    ScanBudget budget;
    return TextScanner(*compiled, home, root, listing_ok, budget).scan(text, cwd);
}

Scan scan_call(const hook::HookCall& call, const config::Config& cfg, std::string_view root, std::string_view home) {
    if (cfg.protected_paths.empty()) return {};
    const resources::PathMemoryScope links;
    const std::string& tool = call.tool.empty() ? call.hook : call.tool;
    const std::string folder = call.cwd.empty() ? std::string(root) : call.cwd;
    if (among(SHELL_TOOLS, tool) || call.hook == "beforeShellExecution") {
        return scan_text(call.command, folder, home, cfg, root);
    }
    const support::Json* input = tool_input(call);
    if (tool == "Glob" && input != nullptr && input->is_object()) {
        return scan_glob(*input, folder, *compile_rules(cfg, root, home), home);
    }
    if (among(CONTENT_TOOLS, tool) || input == nullptr || !input->is_structured()) return {};
    const bool mcp = tool.starts_with("mcp__") || tool.starts_with("mcp:") || tool == "beforeMCPExecution";
    if (!mcp && among(READ_TOOLS, tool)) return {};

    std::vector<std::string> texts;
    Scan result;
    result.cut = support::collect_texts(*input, texts, INPUT_BUDGET).cut;
    const std::shared_ptr<const CompiledRules> compiled = compile_rules(cfg, root, home);
    ScanBudget budget;
    const TextScanner scanner(*compiled, home, root, false, budget);
    for (const std::string& text : texts) result.add(scanner.scan(text, folder));
    return result;
}

bool names_protected(std::string_view pattern, const CompiledRules& compiled) {
    const std::vector<std::string> pieces = support::split(pattern, "/");
    std::vector<std::string> literal;
    for (const std::string& piece : pieces) {
        if (support::has_wildcard(piece)) break;
        literal.push_back(piece);
    }
    std::string literal_path = support::join(literal, "/");
    if (literal_path.empty()) literal_path = "/";
    const Segments path = segments(literal_path);
    if (excepted(path, compiled.exceptions)) return false;
    return std::any_of(compiled.rules.begin(), compiled.rules.end(), [&](const Rule& rule) {
        return match(rule.segs, path) == FULL || match(rule.real_segs, path) == FULL;
    });
}

}  // namespace quelt_local::protect

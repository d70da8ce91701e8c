#include "quelt_local/protect/scan.h"

#include <algorithm>
#include <memory>
#include <set>
#include <tuple>
#include <utility>

#include "quelt_local/protect/check.h"
#include "quelt_local/protect/text_tools.h"
#include "quelt_local/resources/folder_moves.h"
#include "quelt_local/resources/lexer.h"
#include "quelt_local/resources/pathnorm.h"
#include "quelt_local/resources/shell_reading.h"
#include "quelt_local/resources/shell_walker.h"
#include "quelt_local/resources/stage_dispatcher.h"
#include "quelt_local/resources/tables.h"
#include "quelt_local/resources/wrappers.h"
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
// Options that make a listing program act on what it finds (so does any
// word beginning with "-exec" or "--exec").
constexpr std::string_view LISTING_BREAKERS[] = {"-exec",   "-execdir", "-ok",    "-okdir",      "-delete",
                                                 "-fprint", "-x",       "--exec", "--exec-batch"};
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

bool is_listing_breaker(const std::string& word) {
    return among(LISTING_BREAKERS, word) || word.starts_with("-exec") || word.starts_with("--exec");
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

// ag and ack search the working folder when given at most the pattern.
bool implicit_cwd(std::string_view program, const std::vector<std::string>& words) {
    if (program != "ag" && program != "ack") return false;
    std::size_t operands = 0;
    for (std::size_t index = 1; index < words.size(); ++index) {
        if (!words[index].starts_with('-')) ++operands;
    }
    return operands <= 1;
}

bool git_reaches(const std::vector<std::string>& words) {
    for (std::size_t index = 1; index < 4 && index < words.size(); ++index) {
        if (among(GIT_TREE_SUBCOMMANDS, words[index])) return true;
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


// Where each stage of a reading belongs: the text it was read from (the
// line, or one nested text), numbered in the order the texts begin, and the
// text that holds that one (or NO_TEXT). A text's stages run from its first
// stage at its depth to the one that ends without a separator; the stages
// of texts nested in it may come in between.
constexpr std::size_t NO_TEXT = static_cast<std::size_t>(-1);

struct TextPlaces {
    std::vector<std::size_t> text_of;  // by stage
    std::vector<std::size_t> parent;   // by text
};

TextPlaces text_places(const std::vector<resources::ReadStage>& stages) {
    TextPlaces places;
    places.text_of.reserve(stages.size());
    struct Open {
        int depth;
        std::size_t text;
    };
    std::vector<Open> open;
    for (const resources::ReadStage& stage : stages) {
        while (!open.empty() && open.back().depth > stage.depth) open.pop_back();
        if (open.empty() || open.back().depth < stage.depth) {
            places.parent.push_back(open.empty() ? NO_TEXT : open.back().text);
            open.push_back({stage.depth, places.parent.size() - 1});
        }
        places.text_of.push_back(open.back().text);
        if (stage.sep_after.empty()) open.pop_back();
    }
    return places;
}

// The scan of the stages a shell reading holds, against compiled entries.
class StageScanner {
public:
    StageScanner(const CompiledRules& compiled, std::string_view home, std::string_view root, bool listing_ok,
                 ScanBudget& budget)
        : compiled_(compiled), home_(home), root_(root), listing_ok_(listing_ok), budget_(budget) {}

    // `start` is the folder of a stage the reading gives none; `values_known`
    // says that the walker put the values it knew in place (`expanded`).
    Scan scan(const std::vector<resources::ReadStage>& stages, std::string_view start, bool values_known) const {
        Scan result;
        if (compiled_.rules.empty() || stages.empty()) return result;
        const TextPlaces places = text_places(stages);
        std::vector<TextState> texts(places.parent.size());

        // Whether some later stage of the same text reads the names it is given.
        std::vector<bool> reader_after(stages.size(), false);
        std::vector<bool> reader_later(texts.size(), false);
        for (std::size_t index = stages.size(); index-- > 0;) {
            const std::size_t text = places.text_of[index];
            reader_after[index] = reader_later[text];
            if (feeds_reader(stages[index].argv)) reader_later[text] = true;
        }

        for (std::size_t index = 0; index < stages.size(); ++index) {
            support::checkpoint();
            const resources::ReadStage& stage = stages[index];
            const std::size_t text_index = places.text_of[index];
            if (cut_above(texts, places.parent, text_index)) continue;
            TextState& text = texts[text_index];
            const bool descends = index + 1 < stages.size() && stages[index + 1].depth > stage.depth;
            const StageOutcome outcome =
                scan_stage(stage, text, reader_after[index], descends, start, values_known, result);
            if (outcome == StageOutcome::CUT) {
                result.cut = true;
                text.cut = true;
                if (stage.depth == 0) return result;  // the line's own words past the cap: the rest is unread
            } else if (outcome == StageOutcome::STOP) {
                result.cut = true;
                return result;
            }
        }
        return result;
    }

private:
    // What each text of the reading has had checked: its own word count and
    // words seen and whether it was cut.
    struct TextState {
        std::size_t checked = 0;
        std::set<std::tuple<std::string, std::string_view, std::string, std::string>> seen;
        bool cut = false;
    };

    enum class StageOutcome { DONE, CUT, STOP };

    static bool cut_above(const std::vector<TextState>& texts, const std::vector<std::size_t>& parent,
                          std::size_t text) {
        for (; text != NO_TEXT; text = parent[text]) {
            if (texts[text].cut) return true;
        }
        return false;
    }

    StageOutcome scan_stage(const resources::ReadStage& stage, TextState& text, bool reader_after, bool descends,
                            std::string_view start, bool values_known, Scan& result) const {
        const std::vector<std::string>& words = stage.words();
        const std::string here = stage.folder.empty() ? std::string(start) : stage.folder.str();
        const std::vector<std::string> run = resources::strip(words);
        const std::string program = run.empty() ? std::string() : resources::prog(run.front());
        const std::vector<std::string> arguments(run.begin() + (run.empty() ? 0 : 1), run.end());
        // A shell's script the walker read is in the stages that follow, one level deeper.
        if (descends && resources::stage_script(run)) return StageOutcome::DONE;
        const std::string_view kind = text_tool_kind(program);

        bool breaks = std::any_of(words.begin(), words.end(), is_listing_breaker);
        if (among(CD_PROGRAMS, program)) {
            breaks = false;
        } else if (among(LIST_PROGRAMS, program) || program == "rg") {
            const bool null_names = std::any_of(words.begin(), words.end(), [](const std::string& word) {
                return among(NULL_SEPARATED, word);
            });
            if (reader_after || (!stage.sep_after.empty() && null_names)) breaks = true;
        }

        std::vector<std::string> tokens;
        std::string_view verb = READ;
        ReachIn reach = ReachIn::always();
        if (!kind.empty()) {
            const ParsedTool parsed = parse_text_tool(kind, arguments);
            for (const std::string& path : parsed.paths) add_pieces(path, tokens);
            // A substitution left in a script or pattern (a text read without
            // the walker's full reading) runs: its words are candidates too.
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
            // A stage of assignments only reads nothing: it names its values,
            // and the stages that use them are judged with the values in place
            // (when the walker put them there).
            const bool names_values = run.empty() && values_known;
            if (listing_ok_ && (among(LIST_PROGRAMS, program) || names_values) && !breaks) verb = LIST;
            const bool tree = among(TREE_PROGRAMS, program) && (program != "git" || git_reaches(words));
            reach = tree || breaks ? ReachIn::always() : ReachIn::never();
            for (const std::string& word : words) add_pieces(word, tokens);
            const bool only_flags = std::all_of(arguments.begin(), arguments.end(),
                                                [](const std::string& word) { return word.starts_with('-'); });
            if (implicit_cwd(program, words) || (among(CWD_LISTERS, program) && only_flags)) tokens.emplace_back(".");
        }
        // Redirection targets ("&1" and the like name a stream, not a file).
        for (const std::vector<std::string>* targets : {&stage.writes, &stage.reads}) {
            for (const std::string& target : *targets) {
                if (!target.starts_with('&')) add_pieces(target, tokens);
            }
        }
        if (stage.here_string) add_pieces(stage.here_string_word, tokens);

        bool note = false;
        if (verb == LIST) {
            note = among(WALKERS, program) ||
                   (among(LIST_PROGRAMS, program) &&
                    std::any_of(arguments.begin(), arguments.end(), [](const std::string& word) {
                        return word.starts_with('-') && recursive_flag(word);
                    }));
        }

        const resources::Context context("", here, home_);
        const bool names_root = std::find(words.begin(), words.end(), "/") != words.end();
        for (const std::string& token : tokens) {
            if (token.empty() || token.starts_with('-') || token.find("://") != std::string::npos) continue;
            if (token == "/" && !names_root) continue;
            if (++text.checked > MAX_TOKENS) return StageOutcome::CUT;
            support::checkpoint();
            if (!text.seen.emplace(token, verb, here, program).second) continue;
            const std::string absolute = resources::abspath(token, context);
            if (!budget_.take_segments(absolute)) return StageOutcome::STOP;
            const Expansion expansion = budget_.expand_word(absolute);
            result.cut = result.cut || expansion.cut;
            for (const std::string& path : expansion.paths) {
                if (std::optional<Hit> hit = check_one(candidates(path), verb, compiled_, is_folder, reach, note)) {
                    result.hits.push_back(std::move(*hit));
                }
            }
        }

        return StageOutcome::DONE;
    }

    const CompiledRules& compiled_;
    std::string home_;
    std::string root_;
    bool listing_ok_;
    ScanBudget& budget_;
};

// The walker's full reading of a text, read as POSIX shell text in `folder`.
resources::ShellReading walked(std::string_view text, const std::string& folder, std::string_view home) {
    resources::ShellReading reading;
    reading.command = std::string(text);
    const resources::Context context("", folder, std::string(home));
    resources::shell_actions(text, context, 0, "posix", &reading);
    return reading;
}

// Whether a stage's first word is itself a word the scan counts: a plain
// name or path (letters, digits, "_", ".", "/"), not "/" and not an option.
bool counted_first_word(const std::vector<std::string>& argv) {
    if (argv.empty() || argv.front().empty() || argv.front() == "/" || argv.front().starts_with('-')) return false;
    return std::all_of(argv.front().begin(), argv.front().end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
               c == '/';
    });
}

// Adds the stages of one text, read at `depth` from `folder`, to a reading:
// each in the folder its line's cd stages have reached, each shell's script
// read one level deeper right after its stage. False when a text needs the
// walker's full reading (a heredoc body read as a script). The line's own
// stages stop (the reading not whole) once more of them count a word than
// the scan checks: the scan is cut there whatever follows.
bool add_stages(resources::ShellReading& reading, std::string_view text, std::string folder, std::string_view home,
                int depth) {
    std::optional<std::vector<resources::Stage>> stages = resources::line_stages(text);
    if (!stages) return false;
    std::size_t counted = 0;
    resources::FolderMoves moves(folder);
    for (resources::Stage& stage : *stages) {
        if (reading.stages.size() >= resources::MAX_LINE_STAGES || (depth == 0 && counted > MAX_TOKENS)) {
            reading.whole = false;
            return true;
        }
        const std::vector<std::string> run = resources::strip(stage.argv);
        const bool script = resources::stage_script(run).has_value();
        const bool text_tool = !run.empty() && !text_tool_kind(resources::prog(run.front())).empty();
        if (!script && !text_tool && counted_first_word(stage.argv)) {
            ++counted;
        }
        reading.stages.push_back({.argv = std::move(stage.argv),
                                  .writes = std::move(stage.writes),
                                  .reads = std::move(stage.reads),
                                  .sep_after = std::move(stage.sep_after),
                                  .folder = folder,
                                  .here_string_word = std::move(stage.here_string_word),
                                  .depth = depth,
                                  .heredoc = stage.heredoc,
                                  .here_string = stage.here_string});
        if (script) {
            if (depth >= resources::MAX_NEST_DEPTH) {
                reading.whole = false;
            } else if (!add_stages(reading, *resources::stage_script(run), folder, home, depth + 1)) {
                return false;
            }
        }
        if (moves.follow(run, resources::Context("", folder, std::string(home)))) folder = moves.folder();
    }
    return true;
}

// A reading of a text that came without one, read as POSIX shell text in
// `folder`: the stages the walker splits it into (line_stages), its shells'
// scripts read the same way one level deeper, each stage in the folder its
// line's cd stages reach; command substitutions stay inside their words. A
// text whose heredoc bodies run as scripts gets the walker's full reading.
// Past PARSE_MAX characters the text is not whole.
struct TextReading {
    resources::ShellReading reading;
    bool values_known = false;  // the walker's full reading, with the values it knew in place
};

TextReading read_text(std::string_view text, const std::string& folder, std::string_view home) {
    resources::ShellReading reading;
    std::string_view read = text;
    std::string cut;
    if (text.size() > resources::PARSE_MAX && support::code_point_length(text) > resources::PARSE_MAX) {
        cut = support::cut_code_points(text, resources::PARSE_MAX);
        read = cut;
        reading.whole = false;
    }
    bool values_known = false;
    if (!add_stages(reading, read, folder, home, 0)) {
        resources::ShellReading full = walked(read, folder, home);
        full.whole = full.whole && reading.whole;
        reading = std::move(full);
        values_known = true;
    }
    reading.command = std::string(text);
    return {std::move(reading), values_known};
}

// The folder a text without one runs in: the home folder, else "/".
std::string folder_or_home(std::string_view cwd, std::string_view home) {
    std::string here(cwd.empty() ? home : cwd);
    if (here.empty()) here = "/";
    return here;
}

Scan scan_reading(const StageScanner& scanner, const resources::ShellReading& reading, std::string_view folder,
                  bool values_known) {
    Scan result = scanner.scan(reading.stages, folder, values_known);
    result.cut = result.cut || !reading.whole;
    return result;
}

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
    if (compiled->rules.empty() || support::trim(text).empty()) return {};
    ScanBudget budget;
    const std::string folder = folder_or_home(cwd, home);
    const TextReading read = read_text(text, folder, home);
    return scan_reading(StageScanner(*compiled, home, root, listing_ok, budget), read.reading, folder,
                        read.values_known);
}

Scan scan_call(const hook::HookCall& call, const config::Config& cfg, std::string_view root, std::string_view home) {
    if (cfg.protected_paths.empty()) return {};
    const resources::PathMemoryScope links;
    const std::string& tool = call.tool.empty() ? call.hook : call.tool;
    const std::string folder = call.cwd.empty() ? std::string(root) : call.cwd;
    if (among(SHELL_TOOLS, tool) || call.hook == "beforeShellExecution") {
        const resources::ShellReading* reading = call.reading_of(call.command);
        if (reading == nullptr) return scan_text(call.command, folder, home, cfg, root);
        const std::shared_ptr<const CompiledRules> compiled = compile_rules(cfg, root, home);
        ScanBudget budget;
        return scan_reading(StageScanner(*compiled, home, root, true, budget), *reading, folder_or_home(folder, home),
                            true);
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
    if (compiled->rules.empty()) return result;
    ScanBudget budget;
    const StageScanner scanner(*compiled, home, root, false, budget);
    const std::string here = folder_or_home(folder, home);
    for (const std::string& text : texts) {
        if (support::trim(text).empty()) continue;
        const TextReading read = read_text(text, here, home);
        result.add(scan_reading(scanner, read.reading, here, read.values_known));
    }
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

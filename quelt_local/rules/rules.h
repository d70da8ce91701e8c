#pragma once
// The built-in guards' shared pieces: the hit a guard reports to the hook, the
// product's own places (data folders, program files), the path comparisons the
// guards make, reading an agent configuration file and telling whether it
// switches hooks off, and which product commands change the product.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quelt_local/base/records.h"
#include "support/errors.h"
#include "support/json_fwd.h"

namespace support {
class Regex;
}

namespace quelt_local::hook {
struct HookCall;
}

namespace quelt_local::rules {

inline constexpr std::string_view L1 = "L1";  // self-protection
inline constexpr std::string_view L6 = "L6";  // decoys

// One match of a built-in guard, as the hook receives it. The hook answers
// deny when `block` is set, else ask when `ask` is set, else allow.
struct Hit {
    QUELT_RECORD(Hit)

    Hit() = default;
    Hit(std::string rule, std::string reason, std::string resource = "", bool alert = false, bool taint = false,
        bool block = true, bool ask = false, std::string code = "")
        : rule(std::move(rule)),
          reason(std::move(reason)),
          resource(std::move(resource)),
          alert(alert),
          taint(taint),
          block(block),
          ask(ask),
          code(std::move(code)) {}

    std::string rule;      // the guard layer that matched: L1 or L6
    std::string reason;    // the plain-words sentence the agent and the user are given
    std::string resource;  // the resource address concerned; empty for free text
    bool alert = false;    // queue an alert
    bool taint = false;    // mark the session tainted
    bool block = true;     // answer deny
    bool ask = false;      // answer ask (when not blocking)
    std::string code;      // the fine code of the match, such as "L1.hooks"

    static constexpr auto fields() {
        return std::tuple{records::field("rule", &Hit::rule),         records::field("reason", &Hit::reason),
                          records::field("resource", &Hit::resource), records::field("alert", &Hit::alert),
                          records::field("taint", &Hit::taint),       records::field("block", &Hit::block),
                          records::field("ask", &Hit::ask),           records::field("code", &Hit::code)};
    }
};

// ---- Product command tables ---------------------------------------------------------

// Product subcommands that change the product whatever follows them.
inline constexpr std::string_view QUELT_MUTATING[] = {"init",   "login",        "logout",    "mode",
                                                      "protect", "settings",    "setup",     "share-titles",
                                                      "uninstall", "update",    "upload"};
// Actions of `rules` that leave the product unchanged.
inline constexpr std::string_view RULES_READONLY[] = {"list", "ls", "show", "presets", "test", "export"};
// Actions of `protect` that leave the product unchanged.
inline constexpr std::string_view PROTECT_READONLY[] = {"check", "list", "ls"};

// ---- Paths ------------------------------------------------------------------------------

// True when `path` is `root` or lies inside it, comparing texts with either
// slash (case-folded on both sides with `fold`). Nothing lies under an empty root.
bool under(std::string_view path, std::string_view root, bool fold = false);

// True when the path is a symbolic link (or a junction where the platform has
// them); false when it cannot be examined.
bool is_link(std::string_view path);

// Parent folder -> its resolved path, spared across the file actions of one tool call.
using ResolvedFolders = std::map<std::string, std::string>;

// A Windows-form path (drive or "//" share) with its links resolved and
// normalised; any other text unchanged. With a cache, the parent folder is
// resolved once and the last component only when it is a link. A failure
// gives the path unchanged.
std::string resolved(std::string_view path, ResolvedFolders* folders = nullptr);

// The product's data folders (configured and default) and their real paths,
// distinct and sorted.
std::vector<std::string> quelt_roots();

// The paths of the running program that were given as paths, made absolute
// and normalised (possibly none).
std::vector<std::string> quelt_binaries();

// The last component of a path by the running platform's rules: the text
// after the last "/", on Windows also after the last "\\" or a drive prefix.
std::string_view platform_file_name(std::string_view path);

// "~/" and the rest for a path under a non-empty home folder; any other path unchanged.
std::string home_relative(std::string_view path, std::string_view home);

// How the product's program takes a command line (the words after its name),
// read with the program's own grammar: it runs a subcommand (and `change` is
// the subcommand by which that changes the product, or none), only prints its
// help or version, or refuses the words. The changing subcommands: one of
// QUELT_MUTATING, "protect" unless a read-only action follows, "rules" with an
// action that is not read-only, and "service stop". A word equal to a
// non-empty `any_value` stands for a value known only when the line runs,
// valid wherever a value is taken.
struct ProductCommand {
    enum class Outcome { Runs, Prints, Refused };
    Outcome outcome = Outcome::Refused;
    std::optional<std::string> change;
};
ProductCommand read_product_command(const std::vector<std::string>& args, std::string_view any_value = {});

// The change of read_product_command; none for no words.
std::optional<std::string> changes_quelt(const std::vector<std::string>& args);

// Whether a word is one without which no product command line changes the
// product: a changing subcommand, or one whose actions change it.
bool changing_word(std::string_view word);

// ---- Agent configuration texts ------------------------------------------------------------

// Most characters of a configuration file read.
inline constexpr std::size_t READ_LIMIT = 2'000'000;

// A file whose bytes are not valid UTF-8.
class TextDecodeError : public support::ValueError {
public:
    explicit TextDecodeError(const std::string& message) : support::ValueError(message) {}
};

// The file as UTF-8 text (line ends as LF, a byte-order mark kept), at most
// READ_LIMIT characters; "" when it does not exist; none when it is no regular
// file (a named pipe, socket or device is never opened) or cannot be opened or
// read. Raises TextDecodeError for bytes that are not valid UTF-8.
std::optional<std::string> read_text(std::string_view path);

// The file's whole text as read_text reads it, or none when it cannot be
// judged: it cannot be read, is not UTF-8, or fills READ_LIMIT characters (a
// cut read would hide what lies past the cut).
std::optional<std::string> whole_text(std::string_view path);

// The canonical JSON text of a value, stable across runs and key orders:
// members sorted at every depth, ", " and ": ", ASCII escapes.
std::string canonical_json(const support::Json& value);

// Whether an agent configuration text switches all hooks off: a TOML line
// `hooks = false` for a ".toml" path, else a set "disableAllHooks" in the
// JSON object (a text that does not parse switches nothing off).
bool disabled(std::string_view text, std::string_view path);

// ---- Guard entries ----------------------------------------------------------------------

// The most path words of a raw payload that unparsed_hit looks up as bait files.
inline constexpr std::size_t PATH_WORDS_MAX = 25000;

// The places of a raw payload (a JSON object) where a command or a file path
// stands, read without any reader: a shell tool's command texts (the tool
// input's "command" and "cmd", then the payload's "command"; a list of words
// joined by blanks), or another tool's named paths (the tool input's
// "file_path", "notebook_path" and "path", then the payload's "file_path");
// empty ones left out. A tool input that is a text stands for a command.
struct RawTexts {
    bool shell = false;  // the call runs a shell command (shell_tool)
    std::vector<std::string> shell_texts;
    std::vector<std::string> named_paths;
};
RawTexts raw_texts(const hook::HookCall& call, const support::Json& payload);

// Self-protection of the raw texts, each read whole whatever its length: the
// free-text check (text_hit) of each shell text, then a named path in the
// product's data folders. The first hit, or none.
std::optional<Hit> raw_self_hit(const RawTexts& texts, std::string_view home, bool fold);

// The built-in self-protection and decoy checks on the raw payload (a JSON
// object) of a tool call about to run that the hook could not judge: the
// product's own commands in a shell tool's command texts, its data folders in
// another tool's named paths, then (with a fingerprint key) bait files among
// the path words and bait tokens among the texts. The first hit, or none.
// Leaves a note in `call.unchecked`: the characters past the parse limit of a
// command (replacing any note), or DECOYS_UNCHECKED when the decoy look could
// not read everything (only when no note is there yet). `platform` decides
// whether path case is ignored (none: the running platform).
std::optional<Hit> unparsed_hit(hook::HookCall& call, const support::Json& payload, std::string_view home,
                                std::optional<std::string_view> platform);
// The same on the running platform, as the hook runner calls it.
inline std::optional<Hit> unparsed_hit(hook::HookCall& call, const support::Json& payload, std::string_view home) {
    return unparsed_hit(call, payload, home, std::nullopt);
}

// The fixed expressions of unparsed_hit, for a test that compiles them all.
std::vector<const support::Regex*> unparsed_expressions();

}  // namespace quelt_local::rules

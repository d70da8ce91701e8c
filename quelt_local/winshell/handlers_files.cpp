// The file handlers: removal, listing and reading; copying and moving; item
// creation, content writing, archives, item properties and the current folder.
#include "quelt_local/winshell/handlers_files.h"

#include <algorithm>
#include <array>
#include <optional>

#include "quelt_local/resources/model.h"
#include "quelt_local/resources/tables.h"
#include "quelt_local/winshell/actions.h"
#include "quelt_local/winshell/binding.h"
#include "quelt_local/winshell/commands.h"
#include "quelt_local/winshell/environment.h"
#include "quelt_local/winshell/parse.h"
#include "support/text.h"

namespace quelt_local::winshell {

namespace {

// ---- Parameter tables ---------------------------------------------------------------------------

constexpr std::array<std::string_view, 7> REMOVE_VALUED = {"path",   "literalpath", "include",   "exclude",
                                                           "filter", "stream",      "credential"};
// "d" is listed because h_remove passes a lone -d on to the binder instead of dropping it with the
// combined flags.
constexpr std::array<std::string_view, 4> REMOVE_SWITCHES = {"recurse", "force", "usetransaction", "d"};

// h_list asks only for the two path names. The others are listed so that their values are bound
// and do not turn up among the positional words, each of which it records as a listed folder.
constexpr std::array<std::string_view, 8> LIST_VALUED = {"path",    "literalpath", "filter",     "include",
                                                         "exclude", "depth",       "attributes", "stream"};
constexpr std::array<std::string_view, 10> LIST_SWITCHES = {"recurse", "force",    "name",   "directory",     "file",
                                                            "hidden",  "readonly", "system", "followsymlink", "a"};
// The display switches of dir and tree, taken out before binding.
constexpr std::string_view LIST_FLAGS = "s b w p q d l n x 4 c t r a o f ?";

// The listing stage that feeds a removal or a copy.
constexpr std::array<std::string_view, 7> FEEDING_LIST_VALUED = {"path",    "literalpath", "filter",    "include",
                                                                 "exclude", "depth",       "attributes"};
// h_remove asks about two of these: "name" makes it give up on the pipeline, and "recurse" makes
// the deletion recursive.
constexpr std::array<std::string_view, 8> FEEDING_LIST_SWITCHES = {"recurse", "force",  "name",     "directory",
                                                                   "file",    "hidden", "readonly", "system"};

// A number or encoding after one of these names must not be left positional, because h_read
// records each positional word as a file: in "-tail 5 log.txt" the 5 has to go to -Tail.
constexpr std::array<std::string_view, 15> CONTENT_VALUED = {
    "path",      "literalpath", "totalcount", "first",   "head",   "last",   "tail",      "readcount",
    "delimiter", "encoding",    "include",    "exclude", "filter", "stream", "credential"};
constexpr std::array<std::string_view, 4> CONTENT_SWITCHES = {"raw", "wait", "force", "asbytestream"};

// "pattern" has to be known here, since its presence decides whether the first positional word is
// a file or the search pattern.
constexpr std::array<std::string_view, 8> SEARCH_VALUED = {"pattern", "path",     "literalpath", "include",
                                                           "exclude", "encoding", "context",     "inputobject"};
constexpr std::array<std::string_view, 7> SEARCH_SWITCHES = {"simplematch", "casesensitive", "list", "quiet",
                                                             "allmatches",  "notmatch",      "raw"};

// Shared by the readers that have no branch of their own in h_read, so it is a union of the
// parameters of several commands.
constexpr std::array<std::string_view, 12> ITEM_VALUED = {"path",     "literalpath", "name",    "algorithm",
                                                          "filepath", "stream",      "include", "exclude",
                                                          "filter",   "encoding",    "header",  "delimiter"};
constexpr std::array<std::string_view, 2> ITEM_SWITCHES = {"force", "raw"};

// The switches of findstr (their names, without the "/").
constexpr std::array<std::string_view, 19> FINDSTR_SWITCHES = {"b", "e", "l",       "r", "s", "i", "x", "v", "n",  "m",
                                                               "o", "p", "offline", "a", "f", "c", "g", "d", "off"};
// The property readers whose -Name names a registry value.
constexpr std::array<std::string_view, 4> PROPERTY_READERS = {"get-itemproperty", "gp", "get-itempropertyvalue", "gpv"};

// One table serves copying, moving and renaming: "newname" is read only in the rename branch of
// h_copy, and the two session names only mark the command as unresolved.
constexpr std::array<std::string_view, 10> COPY_VALUED = {"path",      "literalpath", "destination", "newname",
                                                          "include",   "exclude",     "filter",      "credential",
                                                          "tosession", "fromsession"};
constexpr std::array<std::string_view, 6> COPY_SWITCHES = {"recurse",   "force",          "passthru",
                                                           "container", "preservenodeid", "usetransaction"};

// robocopy's switch names, lower case, without the "/".
constexpr std::array<std::string_view, 73> ROBOCOPY_FLAGS = {
    "mir", "purge", "e",      "s",      "mov",     "move",  "xo",     "xn",     "xc",      "xx",     "xl",
    "z",   "b",     "zb",     "copy",   "copyall", "dcopy", "r",      "w",      "l",       "log",    "log+",
    "tee", "np",    "nfl",    "ndl",    "njh",     "njs",   "mt",     "xd",     "xf",      "lev",    "create",
    "fat", "sec",   "secfix", "timfix", "sl",      "256",   "maxage", "minage", "maxlad",  "minlad", "ipg",
    "ns",  "nc",    "ts",     "fp",     "bytes",   "v",     "eta",    "unilog", "unilog+", "a",      "m",
    "ia",  "xa",    "maxs",   "mins",   "max",     "min",   "rh",     "pf",     "crc32",   "mon",    "mot",
    "dst", "xj",    "xjd",    "xjf",    "unicode", "reg",   "x"};
// The log switches of robocopy, whose value is a file written.
constexpr std::array<std::string_view, 4> LOG_SWITCHES = {"/log:", "/log+:", "/unilog:", "/unilog+:"};

// "target" is PowerShell's other name of -Value, the usual way to give a link's target.
constexpr std::array<std::string_view, 7> NEW_VALUED = {"path",       "name", "itemtype", "value",
                                                        "credential", "type", "target"};
constexpr std::array<std::string_view, 2> NEW_SWITCHES = {"force", "usetransaction"};
// Compared with the lower-cased item type, so entries must be lower case.
constexpr std::array<std::string_view, 3> LINK_KINDS = {"symboliclink", "junction", "hardlink"};
// For these names h_new treats each path as a folder to make and ignores -Name and -ItemType.
constexpr std::array<std::string_view, 2> FOLDER_MAKERS = {"mkdir", "md"};

// Shared by the commands that write content. Only the three path names give targets; the rest keep
// their values out of the positional words.
constexpr std::array<std::string_view, 14> WRITE_VALUED = {
    "path",  "literalpath", "filepath",  "value",        "encoding", "inputobject", "variable",
    "width", "stream",      "delimiter", "notetypename", "include",  "exclude",     "filter"};
constexpr std::array<std::string_view, 9> WRITE_SWITCHES = {
    "force", "append", "noclobber", "nonewline", "passthru", "noheader", "useculture", "asbytestream", "usequotes"};

constexpr std::array<std::string_view, 4> ARCHIVE_VALUED = {"path", "literalpath", "destinationpath",
                                                            "compressionlevel"};
constexpr std::array<std::string_view, 3> ARCHIVE_SWITCHES = {"update", "force", "passthru"};

// h_itemprop reads the paths, "name" and "value"; the type names are here so that a word such as
// DWord is not taken for a positional name or value.
constexpr std::array<std::string_view, 7> PROPERTY_VALUED = {"path",         "literalpath", "name",       "value",
                                                             "propertytype", "type",        "inputobject"};
constexpr std::array<std::string_view, 3> PROPERTY_SWITCHES = {"force", "passthru", "usetransaction"};

constexpr std::array<std::string_view, 2> CD_VALUED = {"path", "literalpath"};
constexpr std::array<std::string_view, 2> CD_SWITCHES = {"passthru", "stackname"};

// ---- Texts ----------------------------------------------------------------------------------------

constexpr std::string_view PIPED_NAMES = "deletes names read from the pipeline, which the parser cannot see";
constexpr std::string_view PIPED_PATHS = "deletes paths read from the pipeline, which the parser cannot see";
// Starts with a space because h_copy puts the program name in front of it.
constexpr std::string_view PIPED_COPY = " copies files read from the pipeline, which the parser cannot see";
constexpr std::string_view REMOTING_COPY = "copies over a PowerShell remoting session";
// h_cd puts the program name in front, then adds the shortened target and the closing bracket.
constexpr std::string_view CD_UNFOLLOWED = " moves to a place the parser cannot follow (";

// ---- Patterns -------------------------------------------------------------------------------------

// Combined POSIX flags of rm (-rf, -fr, -Rfv ...) and of cp (-rf, -RF ...),
// each matched against a whole word.
constinit const resources::LazyRe REMOVE_FLAGS{R"re(-[rRfFvd]{1,5})re"};
// A lone -r or -f also fits this pattern, so h_copy excludes those two before it drops a word.
constinit const resources::LazyRe COPY_FLAGS{R"re(-[rRfF]{1,3})re"};
// The switch shape of xcopy and robocopy, matched against a whole word.
constinit const resources::LazyRe COPY_SWITCH{R"re(/[A-Za-z0-9+]{1,8}(?::.*)?)re"};
// A registry value that looks like a command line.
constinit const resources::LazyRe COMMAND_VALUE{R"re((?i)powershell|pwsh|cmd|\.exe|\.ps1|\.bat|http)re"};

// ---- Helpers ---------------------------------------------------------------------------------------

bool whole(const resources::LazyRe& pattern, std::string_view word) {
    // The whole word has to fit: "-rf" passes for REMOVE_FLAGS, while "-recurse" does not and is
    // left to the binder.
    return pattern.get().fullmatch(word).has_value();
}

// The name of a slash switch: the text after the "/" up to the first ":", lower-cased.
std::string switch_name(std::string_view word) { return support::lower(word.substr(1, word.find(':', 1) - 1)); }


// The name whose handler serves `prog`: its alias target, or itself.
std::string_view kind_of(std::string_view prog) {
    // A program without an alias row, or with a row whose target is empty, stands for itself. The
    // result may be a view of `prog`, so it must not outlive the text behind it.
    const AliasRow* row = find_alias(prog);
    return row && !row->target.empty() ? row->target : prog;
}

// The words of `first`, then those of `second`.
std::vector<std::string> concatenated(std::vector<std::string> first, const std::vector<std::string>& second) {
    // `first` is a copy owned by this function, so the caller's list stays unchanged. Duplicates
    // are kept: a path given twice is recorded twice.
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// Used before "/" and a name are appended, so that "HKCU:\Soft\" and "Run" give "HKCU:\Soft/Run"
// with a single separator. A word made only of slashes becomes empty.
std::string without_trailing_slashes(std::string_view word) {
    const std::size_t last = word.find_last_not_of("\\/");
    return std::string(last == std::string_view::npos ? std::string_view() : word.substr(0, last + 1));
}

// The "-Path" values, then the "-LiteralPath" values.
std::vector<std::string> path_values(const Args& bound) { return bound.get({"path", "literalpath"}); }

// The listing that feeds a piped stage, bound, when the feeding command is
// Get-ChildItem (or gci, dir, ls, tree); none for any other command.
std::optional<Args> feeding_listing(const WStage& feeding) {
    // front() needs a non-empty argv, which fed_by checks; call this only after fed_by has
    // returned true.
    if (kind_of(canon(feeding.argv.front())) != "get-childitem") return std::nullopt;
    const std::vector<std::string> words(feeding.argv.begin() + 1, feeding.argv.end());
    return Args(words, FEEDING_LIST_VALUED, FEEDING_LIST_SWITCHES);
}

// What a listing names: its paths and its first positional word (the second
// is its filter), or "." when it names none.
std::vector<std::string> listed_folders(const Args& listing) {
    // Only the first positional word is taken: "dir C:\logs *.txt" gives C:\logs, and the filter
    // does not become a folder.
    std::vector<std::string> folders = path_values(listing);
    if (!listing.pos.empty()) folders.push_back(listing.pos.front());
    if (folders.empty()) folders.emplace_back(".");
    return folders;
}

// The test for a non-empty argv is what allows feeding_listing to read the first word without
// checking again.
bool fed_by(bool piped, const WStage* previous) { return piped && previous && !previous->argv.empty(); }

}  // namespace

// A pattern added to this file has to be added here as well, or callers of this list will not
// reach it. The pointers refer to objects with static lifetime and are not owned by the caller.
std::vector<const resources::LazyRe*> file_handler_patterns() {
    return {&REMOVE_FLAGS, &COPY_FLAGS, &COPY_SWITCH, &COMMAND_VALUE};
}

// ---- Removal, listing, reading ------------------------------------------------------------------

void h_remove(Parse& parse, std::string_view prog, const std::vector<std::string>& args, const WStage&, bool piped,
              const WStage* previous) {
    // Recursion can come from four places: cmd.exe's /s, POSIX flags, -Recurse, and the -Recurse
    // of a listing that feeds the pipe. They are gathered in one flag, which applies to every
    // target.
    const SplitFlags split = cmd_split(args, "s q f p a r");
    bool recursive = std::find(split.flags.begin(), split.flags.end(), "/s") != split.flags.end();
    std::vector<std::string> words;
    for (const std::string& word : split.rest) {
        const std::string low = support::ascii_lower(word);
        // "-Rf" fits the pattern and holds an r, so it sets the flag and is dropped. "-fv" fits
        // but has no r, and "-Recurse" does not fit; both go on to the binder.
        if (whole(REMOVE_FLAGS, word) && low != "-r" && low != "-f" && low != "-d" &&
            low.find('r') != std::string::npos) {
            recursive = true;  // combined POSIX flags such as -rf
        } else if (low == "-r") {
            // A lone -r is consumed here too, so that the binder does not have to choose among
            // parameter names that start with r.
            recursive = true;
        } else {
            words.push_back(word);
        }
    }
    // Bound only after the POSIX flags are gone, so that they cannot be mistaken for parameters or
    // targets.
    const Args bound(words, REMOVE_VALUED, REMOVE_SWITCHES);
    recursive = recursive || bound.has("recurse");
    // Every positional word is a target, as in "rm a b c".
    std::vector<std::string> targets = concatenated(path_values(bound), bound.pos);

    // The pipeline is consulted only when the command names no target itself.
    if (targets.empty() && fed_by(piped, previous)) {
        const std::optional<Args> listing = feeding_listing(*previous);
        if (!listing) {
            // The feeding command is not a listing, so its output is unknown. The doubt is
            // recorded and no deletion is guessed.
            parse.unresolved(PIPED_PATHS);
            return;
        }
        // With -Name the listing sends bare names instead of file objects, and those no longer say
        // which folder they came from.
        if (listing->has("name")) {
            parse.unresolved(PIPED_NAMES);
            return;
        }
        // The listed folders stand for the files found in them: "gci C:\tmp -Recurse | ri" is
        // recorded as a recursive deletion of C:\tmp, even when the listing has a filter.
        targets = listed_folders(*listing);
        recursive = recursive || listing->has("recurse");
    }
    for (const std::string& target : targets) parse.file(target, "delete", prog, recursive);
}

// Records one "list" action for each folder named. The display switches come out before binding,
// since a leftover "/s" would be listed as if it were a path.
void h_list(Parse& parse, std::string_view prog, const std::vector<std::string>& args, const WStage&, bool,
            const WStage*) {
    const Args bound(cmd_split(args, LIST_FLAGS).rest, LIST_VALUED, LIST_SWITCHES);
    std::vector<std::string> targets = concatenated(path_values(bound), bound.pos);
    // A listing without a path shows the current folder.
    if (targets.empty()) targets.emplace_back(".");
    for (const std::string& target : targets) parse.file(target, "list", prog);
}

// Each branch only works out which words are files, by the rules of its kind of command; the loop
// at the end records them all as reads. A new kind therefore needs only a branch that fills
// `files`.
void h_read(Parse& parse, std::string_view prog, const std::vector<std::string>& args, const WStage&, bool,
            const WStage*) {
    const std::string_view kind = kind_of(prog);
    std::vector<std::string> files;
    if (kind == "get-content") {
        const Args bound(cmd_split(args, "e c p s t").rest, CONTENT_VALUED, CONTENT_SWITCHES);
        files = concatenated(path_values(bound), bound.pos);
    } else if (kind == "select-string") {
        const Args bound(args, SEARCH_VALUED, SEARCH_SWITCHES);
        files = path_values(bound);
        // Without -Pattern, the first positional word is the pattern.
        const std::size_t skip = bound.has("pattern") || bound.pos.empty() ? 0 : 1;
        // "sls foo a.txt" skips foo and reads a.txt; "sls -Pattern foo a.txt" skips nothing. With
        // no positional words `skip` is 0, so the start of the range cannot pass its end.
        files.insert(files.end(), bound.pos.begin() + static_cast<std::ptrdiff_t>(skip), bound.pos.end());
    } else if (kind == "findstr") {
        // The switches are kept as written: /F: and /G: name files.
        std::vector<std::string> rest;
        // Becomes true once a switch supplies the search strings, which means that the first
        // operand is already a file.
        bool has_pattern = false;
        for (const std::string& word : args) {
            // A slash word whose name is not in the table is an operand: "/tmp/x" gives the name
            // "tmp/x" and is kept, while "/C:foo" gives "c" and is treated as a switch.
            if (!word.starts_with('/') || !resources::contains(FINDSTR_SWITCHES, switch_name(word))) {
                rest.push_back(word);
                continue;
            }
            // Only the three-character head is lower-cased for the comparison; the file name is
            // cut from the original word and keeps its case.
            const std::string head = support::ascii_lower(std::string_view(word).substr(0, 3));
            // /F: names a file listing the paths to search, /G: the file of
            // search strings; "/" after the colon is the console.
            if ((head == "/f:" || head == "/g:") && word.size() > 3 && word.substr(3) != "/") {
                files.push_back(word.substr(3));
            }
            // In "findstr /c:foo a.txt" the switch holds the search string, so a.txt must not be
            // skipped below.
            if (head == "/c:" || head == "/g:") has_pattern = true;
        }
        const std::size_t skip = has_pattern || rest.empty() ? 0 : 1;  // the search string
        // "findstr foo a.txt b.txt" leaves a.txt and b.txt; with no operands the range is empty.
        files.insert(files.end(), rest.begin() + static_cast<std::ptrdiff_t>(skip), rest.end());
    } else {
        const Args bound(args, ITEM_VALUED, ITEM_SWITCHES);
        files = concatenated(concatenated(path_values(bound), bound.get("filepath")), bound.pos);
        const std::string name = bound.first("name");
        // The test uses the name as typed rather than `kind`, which is why the table holds the
        // short names beside the full ones.
        if (resources::contains(PROPERTY_READERS, prog) && !name.empty()) {
            for (std::string& word : files) {
                // A registry value is addressed as its key, a slash and its name, the same form
                // h_itemprop uses, so reads and writes of one value can be matched. File paths are
                // left as they are.
                if (registry_path(word)) word = without_trailing_slashes(word) + "/" + name;
            }
        }
    }
    for (const std::string& file : files) parse.file(file, "read", prog);
}

// ---- Copying and moving ----------------------------------------------------------------------------

void h_copy(Parse& parse, std::string_view prog, const std::vector<std::string>& args, const WStage&, bool piped,
            const WStage* previous) {
    // `kind` picks the behaviour: a rename is finished in its own branch, a move also deletes its
    // sources, and anything else is a plain copy.
    const std::string_view kind = kind_of(prog);
    std::vector<std::string> words;
    for (const std::string& word : cmd_split(args, "y v z a b d n l -y").rest) {
        const std::string low = support::ascii_lower(word);
        // Combined flags (-rf) are dropped; -r, -R, -f and -F are left to the binder.
        if (whole(COPY_FLAGS, word) && low != "-r" && low != "-f") continue;
        words.push_back(word);
    }
    const Args bound(words, COPY_VALUED, COPY_SWITCHES);
    // The command is marked unresolved but still handled, so the paths it names are recorded as
    // well.
    if (bound.has({"tosession", "fromsession"})) parse.unresolved(REMOTING_COPY, true);
    std::vector<std::string> sources = path_values(bound);
    // A copy, because the steps below split, replace or clear the positional words.
    std::vector<std::string> positional = bound.pos;

    // A rename is recorded as a read and a deletion of the old path and a write of the new one. It
    // returns on its own because its second word is a name and not a destination folder.
    if (kind == "rename-item") {
        std::string old_name;
        if (!sources.empty()) {
            old_name = sources.front();
        } else if (!positional.empty()) {
            old_name = positional.front();
        }
        std::string new_name = bound.first("newname");
        if (new_name.empty()) {
            // "ren a.txt b.txt" takes the second word. When -Path already gives the old name, the
            // first positional word is the new one.
            if (positional.size() >= 2 && sources.empty()) {
                new_name = positional[1];
            } else if (!sources.empty() && !positional.empty()) {
                new_name = positional.front();
            }
        }
        // Without an old name there is nothing to record. When only the new name is absent, the
        // read and the deletion have already been recorded by the time the branch returns.
        if (old_name.empty()) return;
        parse.file(old_name, "read", prog);
        parse.file(old_name, "delete", prog);
        if (new_name.empty()) return;
        // A bare new name lands in the folder of the old one.
        const std::string old_forward = to_fwd(old_name);
        // "C:\d\a.txt" renamed to "b.txt" becomes "C:/d/b.txt". A new name that has its own slash,
        // or an old name without a folder, is used unchanged.
        std::string full = new_name;
        if (new_name.find_first_of("\\/") == std::string::npos && old_forward.find('/') != std::string::npos) {
            full = old_forward.substr(0, old_forward.rfind('/')) + "/" + new_name;
        }
        parse.file(full, "write", prog);
        return;
    }

    // cmd.exe's copy joins the files given as a+b.
    if (prog == "copy" && std::any_of(positional.begin(), positional.end(),
                                      [](const std::string& word) { return word.find('+') != std::string::npos; })) {
        // "copy a+b c" becomes a, b, c, so the rules below see two sources and a destination. Only
        // the name "copy" gets this, since a plus sign is an ordinary file name character
        // elsewhere.
        std::vector<std::string> pieces;
        for (const std::string& word : positional) {
            const std::vector<std::string> parts = support::split(word, "+");
            pieces.insert(pieces.end(), parts.begin(), parts.end());
        }
        positional = std::move(pieces);
    }
    std::string destination = bound.first("destination");

    // With fewer than two positional words and no named source, the files come from the pipe and a
    // single word is the destination. Two or more words name both sides themselves.
    if (fed_by(piped, previous) && sources.empty() && positional.size() < 2) {
        if (const std::optional<Args> listing = feeding_listing(*previous)) {
            sources = listed_folders(*listing);
        } else {
            // The sources stay unknown, but the destination is still recorded below.
            parse.unresolved(std::string(prog) + std::string(PIPED_COPY));
        }
        if (destination.empty() && !positional.empty()) destination = positional.front();
        // Without this, a destination taken from the positional words would be read as a source by
        // the last branch below when the feeding command is not a listing.
        positional.clear();
    }

    // "copy a b c" gives sources a and b and destination c. "copy -Path a b" takes b as the
    // destination. Otherwise the positional words are sources, so "copy a" records a read and no
    // write. If both sides are named, positional words are ignored.
    if (destination.empty() && sources.empty() && positional.size() >= 2) {
        destination = positional.back();
        sources.assign(positional.begin(), positional.end() - 1);
    } else if (destination.empty() && !sources.empty() && !positional.empty()) {
        destination = positional.back();
    } else if (sources.empty()) {
        sources = positional;
    }

    // Left unset rather than false when -Recurse is absent, so that the action makes no statement
    // about depth.
    const std::optional<bool> recursive = bound.has("recurse") ? std::optional<bool>(true) : std::nullopt;
    for (const std::string& source : sources) {
        parse.file(source, "read", prog, recursive);
        // A move is recorded as a copy whose source also disappears; the destination is written
        // once, after the loop.
        if (kind == "move-item") parse.file(source, "delete", prog, recursive);
    }
    if (!destination.empty()) parse.file(destination, "write", prog);
}

// Words are sorted into switches and operands first, because switches may stand before or after
// the paths; the first two operands are then the source and the destination.
void h_xcopy(Parse& parse, std::string_view prog, const std::vector<std::string>& args, const WStage&, bool,
             const WStage*) {
    std::vector<std::string> flags;
    std::vector<std::string> operands;
    for (const std::string& word : args) {
        // For xcopy every word of the switch shape is a switch.
        if (word.starts_with('/') && whole(COPY_SWITCH, word) &&
            (prog == "xcopy" || resources::contains(ROBOCOPY_FLAGS, switch_name(word)))) {
            // Lower-cased as a whole so that later tests can compare exactly; a path after the
            // colon, as in /LOG:, is lowered with it.
            flags.push_back(support::lower(word));
        } else {
            // For robocopy a slash word that is not a known switch is an operand: "/tmp" has the
            // switch shape but is kept as a path.
            operands.push_back(word);
        }
    }
    for (const std::string& flag : flags) {
        // Without a colon, find returns npos and adding 1 wraps to 0, so `value` is the whole
        // switch. That has no effect, as both branches below require a colon.
        const std::string_view value = std::string_view(flag).substr(flag.find(':') + 1);
        if (std::any_of(LOG_SWITCHES.begin(), LOG_SWITCHES.end(),
                        [&flag](std::string_view log) { return flag.starts_with(log); })) {
            parse.file(value, "write", prog);
        } else if (flag.starts_with("/exclude:")) {
            // "/exclude:a+b" names two files that hold exclusion strings, so a and b are each
            // recorded as read.
            for (const std::string& listing : support::split(value, "+")) parse.file(listing, "read", prog);
        }
    }
    // The files named by switches are recorded before this point, so they are kept even when no
    // operand follows.
    if (operands.empty()) return;
    const std::string& source = operands.front();
    // Compares whole switches, so "/l" is not found in "/log:x". The wanted names must be lower
    // case and include the slash.
    const auto holds = [&flags](std::initializer_list<std::string_view> wanted) {
        return std::any_of(wanted.begin(), wanted.end(), [&flags](std::string_view flag) {
            return std::find(flags.begin(), flags.end(), flag) != flags.end();
        });
    };
    const bool robocopy = prog == "robocopy";
    // /l makes robocopy report without acting. Here it suppresses both deletions, while the read
    // and the write are still recorded.
    const bool list_only = holds({"/l"});
    parse.file(source, "read", prog, true);
    if (operands.size() > 1) {
        // Operands after the second, such as robocopy's file filters, are not recorded.
        const std::string& destination = operands[1];
        parse.file(destination, "write", prog);
        // Mirroring and purging delete files in the destination that the source lacks, so the
        // destination gets a deletion besides the write. Both switches are recorded under the
        // "/mir" label.
        if (robocopy && holds({"/mir", "/purge"}) && !list_only) {
            parse.file(destination, "delete", std::string(prog) + " /mir", true, {{"destructive", true}});
        }
    }
    // Here the source is what disappears, so the test stands outside the block that needs a
    // destination.
    if (robocopy && holds({"/mov", "/move"}) && !list_only) {
        parse.file(source, "delete", std::string(prog) + " /move", true);
    }
}

// ---- Items, contents, archives, properties -------------------------------------------------------

void h_new(Parse& parse, std::string_view prog, const std::vector<std::string>& args, const WStage&, bool,
           const WStage*) {
    const Args bound(args, NEW_VALUED, NEW_SWITCHES);
    // Positional words count as paths just like -Path values, so "mkdir a b" makes two folders.
    const std::vector<std::string> paths = concatenated(bound.get("path"), bound.pos);
    if (resources::contains(FOLDER_MAKERS, prog)) {
        for (const std::string& path : paths) parse.file(path, "write", prog);
        return;
    }
    const std::string name = bound.first("name");
    const std::string kind = support::lower(bound.first({"itemtype", "type"}));
    std::vector<std::string> items = paths;
    // With -Name alone, the name itself is the item, relative to the current folder.
    if (items.empty() && !name.empty()) items.push_back(name);
    const std::string target = bound.first({"value", "target"});
    // -Value is also the content of an ordinary file, so it counts as a link target only together
    // with one of the link kinds.
    const bool link = resources::contains(LINK_KINDS, kind) && !target.empty();
    for (const std::string& item : items) {
        const std::string made = !name.empty() && !paths.empty() ? without_trailing_slashes(item) + "/" + name : item;
        if (!link) {
            parse.file(made, "write", prog);
            continue;
        }
        // The link's target is recorded as read, because the new link gives access to its
        // contents.
        parse.file(target, "read", prog);
        const std::string expanded = parse.env.expand(target);
        resources::Detail detail;
        // The absolute target goes with the write of the link, so that later use of the link can
        // be traced to the real file. It is omitted when the target still holds an unknown value,
        // since no real path can be built then.
        if (!is_unresolved(expanded)) detail.set(resources::detail_key::REAL, parse.paths.abs(expanded));
        parse.file(made, "write", prog, std::nullopt, detail);
    }
}

// A named path takes precedence over positional words: in "Set-Content -Path a.txt hello" the word
// hello is content and must not be recorded as a file.
void h_write(Parse& parse, std::string_view prog, const std::vector<std::string>& args, const WStage&, bool,
             const WStage*) {
    const Args bound(args, WRITE_VALUED, WRITE_SWITCHES);
    std::vector<std::string> targets = bound.get({"path", "literalpath", "filepath"});
    if (targets.empty()) {
        // Set-Content's second position is its value; tee writes every file it is given.
        if (prog == "tee") {
            targets = bound.pos;
        } else if (!bound.pos.empty()) {
            // "Set-Content a.txt hello" records only a.txt; the second word is the text to write.
            targets.push_back(bound.pos.front());
        }
    }
    for (const std::string& target : targets) parse.file(target, "write", prog);
}

// Packing and unpacking both read their path and write their destination, so one handler can
// record either.
void h_archive(Parse& parse, std::string_view prog, const std::vector<std::string>& args, const WStage&, bool,
               const WStage*) {
    const Args bound(args, ARCHIVE_VALUED, ARCHIVE_SWITCHES);
    std::vector<std::string> sources = path_values(bound);
    if (!bound.has({"path", "literalpath"}) && !bound.pos.empty()) sources.push_back(bound.pos.front());
    std::string destination = bound.first("destinationpath");
    // "Compress-Archive a.txt b.zip" reads a.txt and writes b.zip. A lone positional word is not
    // taken as the destination, and without one only the reads are recorded.
    if (destination.empty() && bound.pos.size() >= 2) destination = bound.pos.back();
    for (const std::string& source : sources) parse.file(source, "read", prog);
    if (!destination.empty()) parse.file(destination, "write", prog);
}

// Handles registry values and file properties together. The positional order is target, name,
// data: "sp HKCU:\X Run calc" gives the key HKCU:\X, the name Run and the data calc.
void h_itemprop(Parse& parse, std::string_view prog, const std::vector<std::string>& args, const WStage&, bool,
                const WStage*) {
    const Args bound(args, PROPERTY_VALUED, PROPERTY_SWITCHES);
    std::vector<std::string> targets = path_values(bound);
    if (!bound.pos.empty()) targets.push_back(bound.pos.front());
    std::string name = bound.first("name");
    // The second word is the name only when neither -Name nor -Path was given, because a named
    // parameter shifts the meaning of the positional words.
    if (name.empty() && bound.pos.size() >= 2 && !bound.has({"name", "path"})) name = bound.pos[1];
    const std::string_view verb = kind_of(prog) == "remove-itemproperty" ? "delete" : "write";
    // The data written: the -Value values, then the positional words from the third on.
    std::vector<std::string> data = bound.get("value");
    // The size test comes first because begin() + 2 would pass the end of a shorter list.
    if (bound.pos.size() > 2) data.insert(data.end(), bound.pos.begin() + 2, bound.pos.end());

    for (const std::string& target : targets) {
        // The target is expanded only for this test, so that a variable holding a registry key is
        // recognised; the actions get the text as written. For a file, the file itself is the
        // target, and the name and data are left out.
        if (!registry_path(parse.env.expand(target))) {
            parse.file(target, "write", prog);
            continue;
        }
        // With a name the action addresses the single value, as "HKCU:\X/Run"; without one it
        // addresses the key.
        parse.file(name.empty() ? target : without_trailing_slashes(target) + "/" + name, verb, prog);
        // A command line written into a value (an autostart entry) is read as one.
        for (const std::string& value : data) {
            // The pattern may match anywhere in the data, in upper or lower case, so "C:\a.exe -q"
            // is parsed as a command while a plain "1" is passed over.
            if (COMMAND_VALUE.get().search(value)) parse.nested(value);
        }
    }
}

// ---- The current folder -----------------------------------------------------------------------------

void h_cd(Parse& parse, std::string_view prog, const std::vector<std::string>& args, const WStage&, bool,
          const WStage*) {
    // Changes the current folder of the parse instead of recording a file action, so it has to run
    // in the order in which the commands stand in the line.
    std::vector<std::string> words;
    for (const std::string& word : args) {
        if (support::ascii_lower(word) != "/d") words.push_back(word);  // cmd.exe's drive switch
    }
    const Args bound(words, CD_VALUED, CD_SWITCHES);
    const std::vector<std::string> given = concatenated(path_values(bound), bound.pos);
    // Without a path the move goes to the home folder; with several, the first one counts, and
    // -Path values come before positional words.
    const std::string target = given.empty() ? parse.env.home : given.front();
    const std::string expanded = parse.env.expand(target);
    // A place the model cannot hold as a folder leaves the folder as it is:
    // an unknown value, a registry key, or a provider path (Env:, Cert: ...).
    const std::string forward = to_fwd(expanded);
    // The drive test comes first so that a path such as C:\x is not taken for a provider path
    // because of its colon.
    const bool provider = !patterns::DRIVE.match(expanded) && patterns::PROVIDER.match(forward);
    if (is_unresolved(expanded) || registry_path(expanded) || provider) {
        // The message quotes the target as written, not expanded. It is made valid UTF-8 before
        // the cut, which counts code points and keeps at most 40 of them.
        parse.unresolved(std::string(prog) + std::string(CD_UNFOLLOWED) +
                         support::cut_code_points(support::make_valid_utf8(target), 40) + ")");
        return;
    }
    // Reached only when the target is known, so a move that cannot be followed leaves the previous
    // folder in force for the commands after it.
    parse.env.cwd = parse.paths.abs(expanded);
}

}  // namespace quelt_local::winshell

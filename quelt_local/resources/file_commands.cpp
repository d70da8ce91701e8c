#include "quelt_local/resources/file_commands.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>
#include <utility>

#include "quelt_local/resources/git_repository.h"
#include "quelt_local/resources/operands.h"
#include "quelt_local/resources/pathnorm.h"
#include "quelt_local/resources/tables.h"
#include "quelt_local/resources/wrappers.h"

namespace quelt_local::resources {

namespace {

constexpr std::array<std::string_view, 3> COPIER_VALUED = {"-t", "--target-directory", "-e"};
// Value-taking options of each copier: -t names the target folder of cp and
// mv, while for rsync it is a flag (keep times) and -e names the remote shell.
constexpr std::array<std::string_view, 4> CP_MV_VALUED = {"-t", "--target-directory", "-S", "--suffix"};
constexpr std::array<std::string_view, 35> RSYNC_VALUED = {
    "-e",           "--rsh",          "--exclude",       "--include",     "--exclude-from", "--include-from",
    "--files-from", "--filter",       "-f",              "--rsync-path",  "--chmod",        "--chown",
    "--backup-dir", "--partial-dir",  "--temp-dir",      "-T",            "--log-file",     "--password-file",
    "--timeout",    "--port",         "--bwlimit",       "--max-size",    "--min-size",     "--link-dest",
    "--compare-dest", "--copy-dest",  "--suffix",        "--out-format",  "--info",         "--debug",
    "--iconv",      "-B",             "--block-size",    "-M",            "--remote-option"};

Words copier_valued(std::string_view program) {
    if (program == "cp" || program == "mv") return CP_MV_VALUED;
    if (program == "rsync") return RSYNC_VALUED;
    return COPIER_VALUED;
}
constexpr std::array<std::string_view, 2> WRITER_VALUED = {"-m", "--mode"};
constexpr std::array<std::string_view, 4> SED_VALUED = {"-e", "-f", "--expression", "--file"};
constexpr WordSet<5> LISTERS{{"ls", "find", "tree", "du", "fd"}};
constexpr std::array<std::string_view, 12> LISTER_VALUED = {"-name", "-iname", "-type", "-maxdepth", "-mindepth", "-path",
                                                            "-newer", "-size",  "-mtime", "-exec",    "-L",        "-I"};
constexpr WordSet<3> ENCODERS{{"base64", "openssl", "gpg"}};
// Options of ln whose value is the next word.
constexpr std::array<std::string_view, 4> LN_VALUED = {"-S", "--suffix", "-t", "--target-directory"};

// Programs that change a file's permissions, owner, group, attributes or
// flags: the first word that is no option is the change (644, -w, root,
// staff, +i, uchg), the others are the files. The letters of each one's own
// single-letter options, where a change may also begin with "-" (chmod -w,
// chattr -i); for the others every word that begins with "-" is an option.
struct PermissionChanger {
    std::string_view program;
    std::string_view option_letters;
};
constexpr std::array<PermissionChanger, 5> PERMISSION_CHANGERS = {{
    {"chmod", "cfvRHLP"},
    {"chattr", "RVf"},
    {"chown", ""},
    {"chgrp", ""},
    {"chflags", ""},
}};
constexpr std::array<std::string_view, 2> CHATTR_VALUED = {"-v", "-p"};

// Programs that set a file's access lists or extended attributes: every
// operand is a file changed; the options that take the next word (an entry,
// an attribute name or value, a file of entries) are listed per program.
struct AttributeSetter {
    std::string_view program;
    std::array<std::string_view, 10> valued;
};
constexpr std::array<AttributeSetter, 2> ATTRIBUTE_SETTERS = {{
    {"setfacl", {"-m", "-x", "-M", "-X", "--set", "--set-file", "--modify", "--remove", "--modify-file",
                 "--remove-file"}},
    {"setfattr", {"-n", "--name", "-v", "--value", "-x", "--remove"}},
}};

// patch: the options whose value is the next word; among them the patch file
// it reads, the files it writes and the folder it changes files in.
constexpr std::array<std::string_view, 18> PATCH_VALUED = {
    "-i", "--input",  "-o", "--output",  "-r", "--reject-file", "-d", "--directory", "-p",
    "-D", "--ifdef", "-B", "--prefix",  "-F", "--fuzz",        "-z", "--suffix",    "-V"};

// Editors that run the editing commands they are given (vim -c, +cmd, a
// script from -s, ex mode) and so write their files; ed and ex always do,
// taking their commands from standard input.
constexpr WordSet<4> SCRIPTED_EDITORS{{"vi", "vim", "nvim", "view"}};
constexpr WordSet<2> LINE_EDITORS{{"ed", "ex"}};
// The single letters that take a value (from the next word when they end
// their cluster, as in "ex -sc cmd"); in ex mode vim's -s is a flag (silent).
constexpr std::string_view ED_VALUED_LETTERS = "p";
constexpr std::string_view VIM_VALUED_LETTERS = "ctuUiwWTSs";
constexpr std::string_view EX_MODE_VALUED_LETTERS = "ctuUiwWTS";
constexpr WordSet<4> EX_MODE_OPTIONS{{"-e", "-es", "-E", "-Es"}};
constexpr std::array<std::string_view, 6> EDITOR_COMMAND_OPTIONS = {"-c", "--cmd", "-s", "-e", "-es", "-Es"};

// tar and its kin: the letters of the operation (a first word without "-"
// holds them too, `tar xzf x.tar`), the single letters that take a value
// (from the rest of their cluster or the next word), and the long options.
constexpr WordSet<3> TAR_PROGRAMS{{"tar", "gtar", "bsdtar"}};
constexpr std::string_view TAR_OPERATIONS = "Acdrtux";
constexpr std::string_view TAR_VALUED_LETTERS = "bCfFgHIKLNTVX";
struct TarLongOption {
    std::string_view name;
    char letter;  // the operation or valued letter it stands for; '\0' for another valued option
};
constexpr std::array<TarLongOption, 28> TAR_LONG_OPTIONS = {{
    {"--extract", 'x'},   {"--get", 'x'},      {"--create", 'c'},     {"--append", 'r'},
    {"--update", 'u'},    {"--list", 't'},     {"--diff", 'd'},       {"--compare", 'd'},
    {"--catenate", 'A'},  {"--concatenate", 'A'}, {"--delete", 'D'},  {"--file", 'f'},
    {"--directory", 'C'}, {"--files-from", 'T'}, {"--exclude-from", 'X'}, {"--use-compress-program", 'I'},
    {"--format", 'H'},    {"--blocking-factor", 'b'}, {"--label", 'V'}, {"--newer", 'N'},
    {"--after-date", 'N'}, {"--starting-file", 'K'}, {"--tape-length", 'L'}, {"--info-script", 'F'},
    {"--new-volume-script", 'F'}, {"--listed-incremental", 'g'}, {"--exclude", '\0'}, {"--transform", '\0'},
}};

// Searches that walk every folder they are given, and those that do with -r or -R.
constexpr WordSet<3> WALKING_SEARCHES{{"rg", "ag", "ack"}};
constexpr WordSet<4> RECURSIVE_SEARCHES{{"grep", "egrep", "fgrep", "zgrep"}};

// zip and 7-Zip: zip's options whose value is the next word; 7-Zip's commands
// that add to an archive, extract it, or only list or test it.
constexpr WordSet<2> ZIP_PROGRAMS{{"zip", "zipcloak"}};
constexpr std::array<std::string_view, 7> ZIP_VALUED = {"-b", "-n", "-t", "-tt", "-P", "-Z", "-s"};
constexpr WordSet<3> SEVEN_ZIP_PROGRAMS{{"7z", "7za", "7zz"}};
constexpr WordSet<3> SEVEN_ZIP_ADDS{{"a", "u", "d"}};
constexpr WordSet<2> SEVEN_ZIP_EXTRACTS{{"x", "e"}};

// unzip: the letters that only list, test or print an archive, and the
// options whose value is the next word.
constexpr std::string_view UNZIP_READ_LETTERS = "cfltvzZp";
constexpr std::array<std::string_view, 2> UNZIP_VALUED = {"-d", "-P"};

// Options of readers whose value names a file the reader writes: the short
// ones as letters (also -oFILE), the long ones also as --option=FILE.
struct ReaderOutputOptions {
    std::string_view program;
    std::string_view letters;
    std::array<std::string_view, 2> long_options;
};
constexpr std::array<ReaderOutputOptions, 2> READER_OUTPUT_OPTIONS = {{
    {"less", "oO", {"--log-file", "--LOG-FILE"}},
    {"sort", "o", {"--output", ""}},
}};
// Output values that name no file.
constexpr std::array<std::string_view, 5> NO_OUTPUT_FILE = {"", "-", "/dev/null", "/dev/stdout", "/dev/stderr"};

struct EncoderOption {
    std::string_view option;
    std::string_view verb;
};
constexpr std::array<EncoderOption, 6> ENCODER_OPTIONS = {{{"-i", "read"},
                                                           {"--input", "read"},
                                                           {"-in", "read"},
                                                           {"-o", "write"},
                                                           {"--output", "write"},
                                                           {"-out", "write"}}};
constexpr std::array<std::string_view, 3> ENCODER_NO_FILE = {"-", "/dev/null", "/dev/stdout"};
constexpr WordSet<7> PATTERN_FIRST{{"grep", "egrep", "rg", "ag", "awk", "jq", "yq"}};
constexpr WordSet<3> PATTERN_FILE_READERS{{"grep", "egrep", "rg"}};
// Flags of sed that may stand before "i" in one cluster (-Ei, -ni, -nri).
constexpr std::string_view SED_CLUSTER_FLAGS = "nrEsuzb";

bool any_word(const std::vector<std::string>& args, auto&& test) { return std::any_of(args.begin(), args.end(), test); }

bool is_remote_operand(std::string_view operand) {
    return operand.find(':') != std::string_view::npos &&
           !(operand.starts_with("/") || operand.starts_with(".") || operand.starts_with("~"));
}

// The words after a short-option cluster (-nro) that are the value of its
// first valued letter: that letter's own count when it ends the cluster,
// none when the rest of the cluster is its value.
std::size_t cluster_value_words(std::string_view word, std::span<const ValuedOption> options) {
    if (word.size() <= 2 || word[1] == '-') return 0;
    for (std::size_t letter = 1; letter < word.size(); ++letter) {
        const auto option = std::find_if(options.begin(), options.end(), [&](const ValuedOption& entry) {
            return entry.option.size() == 2 && entry.option[0] == '-' && entry.option[1] == word[letter];
        });
        if (option != options.end()) return letter + 1 == word.size() ? option->values : 0;
    }
    return 0;
}

// The operands of a reader, with that reader's own value-taking options.
std::vector<std::string> reader_operands(std::string_view program, const std::vector<std::string>& args) {
    bool found = false;
    const std::span<const ValuedOption> options = reader_program_valued(program, found);
    if (!found) return positionals(args, READER_VALUED);
    std::vector<std::string> operands;
    std::size_t skip = 0;
    for (const std::string& word : args) {
        if (skip > 0) {
            --skip;
            continue;
        }
        const auto option = std::find_if(options.begin(), options.end(),
                                         [&](const ValuedOption& entry) { return entry.option == word; });
        if (option != options.end()) {
            skip = option->values;
            continue;
        }
        if (word.starts_with("-") && word != "-") {
            skip = cluster_value_words(word, options);
            continue;
        }
        operands.push_back(word);
    }
    return operands;
}

// Whether the pattern, program or filter of a reader came by option.
bool pattern_given(std::string_view program, const std::vector<std::string>& args) {
    const bool by_option = any_word(args, [&](const std::string& word) {
        if (word == "-e" || word == "-f" || word == "--regexp" || word == "--file" || word.starts_with("--regexp=") ||
            word.starts_with("--file=")) {
            return true;
        }
        if (program == "jq") return word == "--from-file";
        if (program == "yq") return word.starts_with("--expression") || word.starts_with("--from-file");
        return false;
    });
    if (by_option) return true;
    return PATTERN_FILE_READERS.contains(program) && !pattern_files(args).empty();
}

// The files a reader writes through its output options, in order. A short
// cluster is read letter by letter up to its first valued letter, which takes
// the rest of the cluster or the next word.
std::vector<std::string> reader_outputs(std::string_view program, const std::vector<std::string>& args) {
    const auto entry = std::find_if(READER_OUTPUT_OPTIONS.begin(), READER_OUTPUT_OPTIONS.end(),
                                    [program](const ReaderOutputOptions& row) { return row.program == program; });
    if (entry == READER_OUTPUT_OPTIONS.end()) return {};
    bool found = false;
    const std::span<const ValuedOption> valued = reader_program_valued(program, found);
    const auto valued_letter = [&valued](char letter) {
        return std::any_of(valued.begin(), valued.end(), [letter](const ValuedOption& option) {
            return option.option.size() == 2 && option.option[1] == letter;
        });
    };
    std::vector<std::string> outputs;
    const auto add = [&outputs](std::string_view value) {
        if (!contains(NO_OUTPUT_FILE, value)) outputs.emplace_back(value);
    };
    for (std::size_t index = 0; index < args.size(); ++index) {
        const std::string_view word = args[index];
        if (word == "--") break;
        if (word.starts_with("--")) {
            const std::string_view name = word.substr(0, word.find('='));
            if (name == "--" || !contains(entry->long_options, name)) continue;
            if (name.size() < word.size()) {
                add(word.substr(name.size() + 1));
            } else if (index + 1 < args.size()) {
                add(args[++index]);
            }
            continue;
        }
        if (word.size() < 2 || word[0] != '-') continue;
        for (std::size_t letter = 1; letter < word.size(); ++letter) {
            if (!valued_letter(word[letter])) continue;
            const bool output = entry->letters.find(word[letter]) != std::string_view::npos;
            if (letter + 1 < word.size()) {
                if (output) add(word.substr(letter + 1));
            } else if (index + 1 < args.size()) {
                ++index;
                if (output) add(args[index]);
            }
            break;
        }
    }
    return outputs;
}

// Whether ln makes symbolic links: -s or --symbolic, alone or in a cluster (-sf, -sfn).
bool symbolic_link(const std::vector<std::string>& args) {
    for (std::size_t index = 0; index < args.size(); ++index) {
        const std::string& word = args[index];
        if (word == "--") return false;
        if (word == "--symbolic") return true;
        if (contains(LN_VALUED, word)) {
            ++index;
            continue;
        }
        if (word.size() < 2 || word[0] != '-' || word[1] == '-') continue;
        for (std::size_t letter = 1; letter < word.size(); ++letter) {
            if (word[letter] == 's') return true;
            if (word[letter] == 'S' || word[letter] == 't') break;  // the rest is the option's value
        }
    }
    return false;
}

// Whether a command is given its recursive option: --recursive, or one of
// `letters` in a cluster of single-letter options.
bool recursive_option(const std::vector<std::string>& args, std::string_view letters) {
    return any_word(args, [letters](const std::string& word) {
        if (word == "--recursive") return true;
        return word.starts_with("-") && !word.starts_with("--") && word.find_first_of(letters) != std::string::npos;
    });
}

// The last name of a path, its trailing slashes aside ("." for "./").
std::string_view last_name(std::string_view path) {
    while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos || path.size() == 1 ? path : path.substr(slash + 1);
}

bool is_folder(const std::string& path) {
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

bool sed_in_place(const std::string& word) {
    if (word.starts_with("-i") || word == "--in-place" || word.starts_with("--in-place=")) return true;
    if (!word.starts_with("-") || word.starts_with("--")) return false;
    const std::size_t letter = word.find('i', 1);
    if (letter == std::string::npos) return false;
    for (std::size_t index = 1; index < letter; ++index) {
        if (SED_CLUSTER_FLAGS.find(word[index]) == std::string_view::npos) return false;
    }
    return true;
}

// What one tar command line does: its operation letter ('\0' when it names
// none; 'D' for --delete), the archive, and each operand with the folder it
// is named from (-C changes that folder for the operands after it).
struct TarCommand {
    char operation = '\0';
    std::string archive;
    std::string folder = ".";
    std::vector<std::pair<std::string, std::string>> operands;
};

TarCommand tar_command(const std::vector<std::string>& args) {
    TarCommand command;
    std::string folder = ".";
    std::size_t index = 0;
    // The value of one valued letter, from the rest of its cluster or the next word.
    const auto take_value = [&](char letter, std::string value) {
        if (letter == 'f') command.archive = std::move(value);
        if (letter == 'C') folder = value, command.folder = std::move(value);
    };
    const auto next_word = [&]() { return index < args.size() ? args[index++] : std::string(); };
    bool options = true;
    while (index < args.size()) {
        const std::string word = args[index++];
        if (options && word == "--") {
            options = false;
            continue;
        }
        const bool old_style = index == 1 && !word.starts_with('-') && !word.empty() &&
                               std::all_of(word.begin(), word.end(), [](char c) {
                                   return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
                               }) &&
                               word.find_first_of(TAR_OPERATIONS) != std::string::npos;
        if (options && word.starts_with("--")) {
            const std::size_t equals = word.find('=');
            const std::string_view name = std::string_view(word).substr(0, equals);
            const auto option = std::find_if(TAR_LONG_OPTIONS.begin(), TAR_LONG_OPTIONS.end(),
                                             [&](const TarLongOption& entry) { return entry.name == name; });
            if (option == TAR_LONG_OPTIONS.end()) continue;
            if (option->letter != '\0' && TAR_OPERATIONS.find(option->letter) != std::string_view::npos) {
                command.operation = option->letter;
            } else if (option->letter == 'D') {
                command.operation = 'D';
            } else {
                take_value(option->letter, equals == std::string::npos ? next_word() : word.substr(equals + 1));
            }
            continue;
        }
        if (old_style || (options && word.size() > 1 && word.front() == '-')) {
            for (std::size_t letter = old_style ? 0 : 1; letter < word.size(); ++letter) {
                const char flag = word[letter];
                if (TAR_OPERATIONS.find(flag) != std::string_view::npos) command.operation = flag;
                if (TAR_VALUED_LETTERS.find(flag) == std::string_view::npos) continue;
                // Old style: each valued letter takes the next word; else the rest of the cluster, or the next word.
                if (!old_style && letter + 1 < word.size()) {
                    take_value(flag, word.substr(letter + 1));
                    break;
                }
                take_value(flag, next_word());
            }
            continue;
        }
        command.operands.emplace_back(word, folder);
    }
    return command;
}

// The file actions of a tar command: an extraction writes its folder (or the
// members it names there) and reads the archive; a creation, append or
// update writes the archive and reads what it packs; a listing or comparison
// reads the archive. None when it names no operation.
void tar_actions(std::string_view program, const std::vector<std::string>& args, const Context& context,
                 std::vector<Action>& actions) {
    const TarCommand command = tar_command(args);
    if (command.operation == '\0') return;
    const auto add = [&](std::string_view path, std::string_view folder, std::string_view verb) -> Action& {
        const Context from = folder == "." ? context : context.with_cwd(abspath(folder, context));
        actions.push_back(file(path, verb, from, program));
        return actions.back();
    };
    const bool archive_named = !command.archive.empty() && command.archive != "-";
    if (command.operation == 'x') {
        if (archive_named) add(command.archive, ".", "read");
        if (command.operands.empty()) {
            add(".", command.folder, "write").detail.set(detail_key::RECURSIVE, true);
        }
        for (const auto& [member, folder] : command.operands) add(member, command.folder, "write");
        return;
    }
    if (command.operation == 't' || command.operation == 'd') {
        if (archive_named) add(command.archive, ".", "read");
        return;
    }
    if (archive_named) add(command.archive, ".", "write");
    for (const auto& [operand, folder] : command.operands) {
        add(operand, folder, "read").detail.set(detail_key::RECURSIVE, true);
    }
}

// The file actions of an unzip command: it reads the archive and, unless it
// only lists, tests or prints it, writes the folder it extracts into (-d, or
// the working folder), or the members it names there.
void unzip_actions(const std::vector<std::string>& args, const Context& context, std::vector<Action>& actions) {
    std::string archive;
    std::string folder = ".";
    std::vector<std::string> members;
    bool reads_only = false;
    bool excluded = false;  // the words after -x name members left out
    for (std::size_t index = 0; index < args.size(); ++index) {
        const std::string& word = args[index];
        if (word.starts_with("-d") && word.size() > 2) {
            folder = word.substr(2);
            excluded = false;
            continue;
        }
        if (contains(UNZIP_VALUED, word)) {
            if (word == "-d" && index + 1 < args.size()) folder = args[index + 1];
            ++index;
            excluded = false;
            continue;
        }
        if (word == "-x") {
            excluded = true;
            continue;
        }
        if (word.size() > 1 && word.front() == '-') {
            reads_only = reads_only || word.find_first_of(UNZIP_READ_LETTERS, 1) != std::string::npos;
            excluded = false;
            continue;
        }
        if (archive.empty()) {
            archive = word;
        } else if (!excluded) {
            members.push_back(word);
        }
    }
    if (archive.empty()) return;
    actions.push_back(file(archive, "read", context, "unzip"));
    if (reads_only) return;
    const Context into = folder == "." ? context : context.with_cwd(abspath(folder, context));
    if (members.empty()) {
        actions.push_back(file(".", "write", into, "unzip"));
        actions.back().detail.set(detail_key::RECURSIVE, true);
    }
    for (const std::string& member : members) actions.push_back(file(member, "write", into, "unzip"));
}

}  // namespace

std::vector<std::string> pattern_files(const std::vector<std::string>& args) {
    std::vector<std::string> names;
    for (std::size_t index = 0; index < args.size(); ++index) {
        const std::string& word = args[index];
        const std::string next = index + 1 < args.size() ? args[index + 1] : std::string();
        std::string name;
        if (word == "--file") {
            name = next;
        } else if (word.starts_with("--file=")) {
            name = word.substr(7);
        } else if (word.starts_with("-") && !word.starts_with("--") && word.find('f', 1) != std::string::npos) {
            name = word.substr(word.find('f', 1) + 1);
            if (name.empty()) name = next;
        } else {
            continue;
        }
        if (!name.empty() && name != "-") names.push_back(std::move(name));
    }
    return names;
}

// The files an editor opens: the words that are no option, no "+command"
// and no option's value.
std::vector<std::string> editor_operands(std::string_view program, const std::vector<std::string>& args) {
    const bool ex_mode = program == "ex" || any_word(args, [](const std::string& word) {
                             return EX_MODE_OPTIONS.contains(word);
                         });
    const std::string_view valued = program == "ed" ? ED_VALUED_LETTERS
                                    : ex_mode       ? EX_MODE_VALUED_LETTERS
                                                    : VIM_VALUED_LETTERS;
    std::vector<std::string> operands;
    bool options = true;
    for (std::size_t index = 0; index < args.size(); ++index) {
        const std::string& word = args[index];
        if (options && word == "--") {
            options = false;
            continue;
        }
        if (options && word == "--cmd") {
            ++index;
            continue;
        }
        if (options && word.size() > 1 && word.front() == '-' && word[1] != '-') {
            if (valued.find(word.back()) != std::string_view::npos) ++index;
            continue;
        }
        if (options && (word.starts_with("--") || (word.size() > 1 && word.front() == '+'))) continue;
        // "-" is standard input, no file.
        if (word != "-") operands.push_back(word);
    }
    return operands;
}

std::vector<Action> file_stage(std::string_view program, const std::vector<std::string>& args,
                               const Context& context) {
    std::vector<Action> actions;
    auto add = [&](std::string_view path, std::string_view verb) -> Action& {
        // Room for the usual few operands at once, rather than growing one by one.
        if (actions.empty()) actions.reserve(4);
        actions.push_back(file(path, verb, context, program));
        return actions.back();
    };

    if (DELETERS.contains(program)) {
        const bool recursive = recursive_option(args, "rR");
        for (const std::string& operand : positionals(args)) {
            add(operand, "delete").detail.set(detail_key::RECURSIVE, recursive);
        }
        return actions;
    }

    if (COPIERS.contains(program)) {
        std::vector<std::string> local;
        for (std::string& operand : positionals(args, copier_valued(program))) {
            if (operand.find("://") != std::string::npos || is_remote_operand(operand)) continue;
            local.push_back(std::move(operand));
        }
        // cp -t folder a b: every operand is a source, copied into the folder.
        std::optional<std::string> folder;
        if (program == "cp" || program == "mv") {
            const std::optional<std::string> target = opt(args, {"-t", "--target-directory"});
            if (target && !target->empty()) folder = target;
        }
        if (!folder && local.size() == 1) {
            // One operand only: a copy that names no destination copies nothing.
            add(local.front(), "read");
            return actions;
        }
        if (!folder && local.empty()) return actions;
        std::string destination = folder ? *folder : local.back();
        if (!folder) local.pop_back();
        // A recursive copy (ditto always) reads all that a folder it copies holds.
        const bool archive = std::find(args.begin(), args.end(), "--archive") != args.end();
        const bool whole = program == "ditto" || (program == "cp" && (recursive_option(args, "rRa") || archive)) ||
                           (program == "rsync" && (recursive_option(args, "ra") || archive));
        for (const std::string& source : local) {
            Action& read = add(source, "read");
            if (whole) read.detail.set(detail_key::RECURSIVE, true);
            if (program == "mv") add(source, "delete");
        }
        // Into a folder (named by option or with a final "/", one that
        // exists, or the last of several operands) each source lands under
        // its own name; rsync copies what a source ending in "/" holds into
        // the folder itself, and any copier what a source "x/." holds.
        // ditto always copies into the folder itself.
        const bool into_folder = folder || local.size() > 1 || destination.ends_with('/') ||
                                 is_folder(abspath(destination, context));
        if (!into_folder || program == "ditto") {
            add(destination, "write");
            return actions;
        }
        for (const std::string& source : local) {
            const std::string_view name = last_name(source);
            if ((program == "rsync" && source.ends_with('/')) || name == "." || name.empty() || name == "..") {
                add(destination, "write").detail.set(detail_key::RECURSIVE, true);
            } else {
                add(path_join(destination, name), "write");
            }
        }
        return actions;
    }

    if (program == "ln" && symbolic_link(args)) {
        // The targets are only named; the link (the last operand, or the -t
        // folder, or with one operand its name in the working folder) is written.
        std::vector<std::string> operands = positionals(args, LN_VALUED);
        const std::optional<std::string> folder = opt(args, {"-t", "--target-directory"});
        if (folder && !folder->empty()) {
            for (const std::string& target : operands) add(target, "read");
            add(*folder, "write");
            return actions;
        }
        if (operands.empty()) return actions;
        for (std::size_t index = 0; index + 1 < operands.size(); ++index) add(operands[index], "read");
        if (operands.size() > 1) {
            add(operands.back(), "write");
            return actions;
        }
        const std::string& target = operands.front();
        add(target, "read");
        std::string_view name = target;
        while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
        if (const std::size_t slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
        if (!name.empty() && name != "/" && name != "." && name != "..") add(name, "write");
        return actions;
    }

    // A special file made at a path (a FIFO, a device node) writes that path;
    // mknod's words after its path are the node's type and numbers.
    if (program == "mkfifo" || program == "mknod") {
        const std::vector<std::string> operands = positionals(args, WRITER_VALUED);
        const std::size_t paths = program == "mknod" ? std::min<std::size_t>(1, operands.size()) : operands.size();
        for (std::size_t index = 0; index < paths; ++index) add(operands[index], "write");
        return actions;
    }

    if (TAR_PROGRAMS.contains(program)) {
        tar_actions(program, args, context, actions);
        return actions;
    }
    if (program == "unzip") {
        unzip_actions(args, context, actions);
        return actions;
    }
    if (ZIP_PROGRAMS.contains(program)) {
        // The archive first, then what it packs (all a folder holds with -r or -R).
        const std::vector<std::string> operands = positionals(args, ZIP_VALUED);
        const bool whole = recursive_option(args, "rR");
        for (std::size_t index = 0; index < operands.size(); ++index) {
            if (index == 0) {
                add(operands[index], "write");
                continue;
            }
            Action& read = add(operands[index], "read");
            if (whole) read.detail.set(detail_key::RECURSIVE, true);
        }
        return actions;
    }
    if (SEVEN_ZIP_PROGRAMS.contains(program)) {
        // 7z <command> <archive> [files]: -o<folder> is where an extraction writes.
        const std::vector<std::string> operands = positionals(args);
        if (operands.size() < 2) return actions;
        const std::string& command = operands[0];
        const bool adds = SEVEN_ZIP_ADDS.contains(command);
        add(operands[1], adds ? "write" : "read");
        if (adds) {
            for (std::size_t index = 2; index < operands.size(); ++index) {
                add(operands[index], "read").detail.set(detail_key::RECURSIVE, true);
            }
        } else if (SEVEN_ZIP_EXTRACTS.contains(command)) {
            std::string into = ".";
            for (const std::string& word : args) {
                if (word.starts_with("-o") && word.size() > 2) into = word.substr(2);
            }
            add(into, "write").detail.set(detail_key::RECURSIVE, true);
        }
        return actions;
    }

    const auto changer = std::find_if(PERMISSION_CHANGERS.begin(), PERMISSION_CHANGERS.end(),
                                      [program](const PermissionChanger& row) { return row.program == program; });
    if (changer != PERMISSION_CHANGERS.end()) {
        // -R changes everything under a folder named; --reference takes the change from another file.
        const bool recursive = recursive_option(args, "R");
        bool change_seen = any_word(args, [](const std::string& word) { return word.starts_with("--reference"); });
        for (std::size_t index = 0; index < args.size(); ++index) {
            const std::string& word = args[index];
            if (program == "chattr" && contains(CHATTR_VALUED, word)) {
                ++index;
                continue;
            }
            const bool option = word.starts_with("--") ||
                                (word.size() > 1 && word.front() == '-' &&
                                 (changer->option_letters.empty() ||
                                  word.find_first_not_of(changer->option_letters, 1) == std::string::npos));
            if (option) continue;
            if (change_seen) {
                Action& action = add(word, "write");
                if (recursive) action.detail.set(detail_key::RECURSIVE, true);
            }
            change_seen = true;
        }
        return actions;
    }

    const auto setter = std::find_if(ATTRIBUTE_SETTERS.begin(), ATTRIBUTE_SETTERS.end(),
                                     [program](const AttributeSetter& row) { return row.program == program; });
    if (setter != ATTRIBUTE_SETTERS.end()) {
        const bool recursive = recursive_option(args, "R");
        for (const std::string& operand : positionals(args, setter->valued)) {
            Action& action = add(operand, "write");
            if (recursive) action.detail.set(detail_key::RECURSIVE, true);
        }
        return actions;
    }

    if (program == "patch") {
        // patch [file [patchfile]]: without a file named it changes the files
        // the patch names, under -d's folder or the working folder.
        const std::vector<std::string> operands = positionals(args, PATCH_VALUED);
        if (!operands.empty()) add(operands[0], "write");
        if (operands.size() > 1) add(operands[1], "read");
        if (const std::optional<std::string> input = opt(args, {"-i", "--input"})) add(*input, "read");
        for (const std::string_view output : {"-o", "--output", "-r", "--reject-file"}) {
            const std::optional<std::string> written = opt(args, {output});
            if (written && !contains(NO_OUTPUT_FILE, *written)) add(*written, "write");
        }
        if (operands.empty()) {
            const std::optional<std::string> folder = opt(args, {"-d", "--directory"});
            add(folder ? *folder : std::string("."), "write").detail.set(detail_key::RECURSIVE, true);
        }
        return actions;
    }

    // An editor given editing commands writes the files it opens.
    const bool commanded_editor =
        LINE_EDITORS.contains(program) ||
        (SCRIPTED_EDITORS.contains(program) && any_word(args, [](const std::string& word) {
             return contains(EDITOR_COMMAND_OPTIONS, word) || (word.size() > 1 && word.starts_with("+")) ||
                    word.starts_with("--cmd=");
         }));
    if (commanded_editor) {
        for (const std::string& operand : editor_operands(program, args)) add(operand, "write");
        return actions;
    }

    if (WRITERS.contains(program)) {
        const std::vector<std::string> operands = positionals(args, WRITER_VALUED);
        for (const std::string& operand : operands) add(operand, "write");
        return actions;
    }

    if (program == "sed") {
        const bool in_place = any_word(args, sed_in_place);
        std::vector<std::string> words = args;
        const auto first_i = std::find(words.begin(), words.end(), "-i");
        if (first_i != words.end() && first_i + 1 != words.end() && (first_i + 1)->empty()) words.erase(first_i + 1);
        const std::vector<std::string> operands = positionals(words, SED_VALUED);
        const bool script_by_option = any_word(words, [](const std::string& word) {
            return word == "-e" || word == "-f" || word == "--expression" || word == "--file" ||
                   word.starts_with("--expression=") || word.starts_with("--file=");
        });
        for (std::size_t index = script_by_option ? 0 : 1; index < operands.size(); ++index) {
            add(operands[index], in_place ? "write" : "read");
        }
        return actions;
    }

    if (LISTERS.contains(program)) {
        // The words of the commands find runs are not its own.
        std::vector<std::string> own;
        if (program == "find") find_commands(args, &own);
        std::vector<std::string> operands;
        for (std::string& operand : positionals(program == "find" ? own : args, LISTER_VALUED)) {
            if (looks_like_path(operand) || operand == "." || operand == "..") operands.push_back(std::move(operand));
        }
        if (operands.empty()) operands.emplace_back(".");
        const bool deletes = program == "find" && std::find(args.begin(), args.end(), "-delete") != args.end();
        for (const std::string& operand : operands) {
            Action& action = add(operand, deletes ? "delete" : "list");
            if (deletes) action.detail.set(detail_key::RECURSIVE, true);
        }
        return actions;
    }

    if (ENCODERS.contains(program) && any_word(args, [](const std::string& word) {
            return std::any_of(ENCODER_OPTIONS.begin(), ENCODER_OPTIONS.end(),
                               [&](const EncoderOption& entry) { return entry.option == word; });
        })) {
        for (const EncoderOption& entry : ENCODER_OPTIONS) {
            const std::optional<std::string> value = opt(args, {entry.option});
            if (value && !value->empty() && !contains(ENCODER_NO_FILE, *value)) add(*value, entry.verb);
        }
        return actions;
    }

    if (READERS.contains(program)) {
        std::vector<std::string> operands = reader_operands(program, args);
        if (PATTERN_FIRST.contains(program) && !operands.empty() && !pattern_given(program, args)) {
            operands.erase(operands.begin());
        }
        const bool skips_addresses = program == "open" || program == "code";
        // A search that walks the folders it is given reads all they hold.
        const bool whole = WALKING_SEARCHES.contains(program) ||
                           (RECURSIVE_SEARCHES.contains(program) && recursive_option(args, "rR"));
        for (const std::string& operand : operands) {
            if (skips_addresses && operand.find("://") != std::string::npos) continue;
            Action& action = add(operand, "read");
            if (whole) action.detail.set(detail_key::RECURSIVE, true);
        }
        if (PATTERN_FILE_READERS.contains(program)) {
            for (const std::string& name : pattern_files(args)) add(name, "read");
        }
        for (const std::string& output : reader_outputs(program, args)) add(output, "write");
        return actions;
    }

    return actions;
}

}  // namespace quelt_local::resources

#pragma once
// Where the user's home folder and the program's data folder are, what each file
// in the data folder is called, and the computer's host name.
//
// Every operation but hostname() only computes names: nothing is created, opened
// or tested on disk, and the environment (HOME, QUELT_HOME) is read afresh at
// every call. Each location comes in two forms naming the same place: the text
// form (std::string: home_dir, quelt_dir, *_file) and the path form
// (std::filesystem::path: home, quelt_home, *_path, backups_dir).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quelt_local::paths {

// The macOS system configuration file the host name is read from on macOS.
inline constexpr std::string_view MAC_PREFS = "/Library/Preferences/SystemConfiguration/preferences.plist";

// File names in the data folder that have no operation of their own; their
// owners join them to quelt_dir() / quelt_home().
inline constexpr std::string_view EGRESS_KEY_NAME = "egress.key";
inline constexpr std::string_view IDENTITY_LOCK_NAME = "identity.lock";
inline constexpr std::string_view CONFIG_LOCK_NAME = "local.yaml.lock";
inline constexpr std::string_view TOAST_RATE_NAME = "toast-rate.json";
inline constexpr std::string_view HOOK_WRAPPER_LOG_NAME = "hook-wrapper.log";
inline constexpr std::string_view CONFIG_ERROR_NOTIFIED_NAME = ".config-error-notified";
inline constexpr std::string_view RULES_ERROR_NOTIFIED_NAME = ".rules-error-notified";
inline constexpr std::string_view SEEN_AGENT_CONFIG_PREFIX = ".seen-agent-config-";
// The marker `quelt init` leaves in the data folder, and its text word for
// word: how `quelt uninstall --all` knows the folder for the program's own.
inline constexpr std::string_view DATA_FOLDER_MARKER_NAME = ".quelt-data-folder";
inline constexpr std::string_view DATA_FOLDER_MARKER =
    "This is Quelt Local's data folder. `quelt uninstall --all` deletes the files Quelt made here, and the folder "
    "when nothing else is in it.\n";

// ---- Text rules ----------------------------------------------------------------

// The normal text form of a path text, rewritten purely as text: repeated
// separators collapse (a leading "//" stays), "." components and a trailing
// separator are dropped, ".." stays; nothing is made absolute, no "~" is
// expanded. An empty text becomes ".". With `windows` set, the Windows rules
// apply (forward slashes become backslashes, drives and share names kept).
std::string normalize(std::string_view path, bool windows);
// normalize() with the rules of the platform the program runs on.
std::string norm(std::string_view path);
// `name` alone when `base` is exactly "."; otherwise the platform's join.
std::string join(std::string_view base, std::string_view name);

// ---- Folders ---------------------------------------------------------------------

// The user's home folder: HOME when set and not empty, else the user database's
// home folder, else "~".
std::string home_dir();
// The data folder: QUELT_HOME when set and not empty (normalised, never made
// absolute), else default_quelt_dir().
std::string quelt_dir();
// The home folder joined with ".quelt".
std::string default_quelt_dir();
std::filesystem::path home();
std::filesystem::path quelt_home();

// Why the data folder cannot hold Quelt's files, naming it and where its path
// comes from: something that is not a folder stands at its path or above it.
// None when the folder is usable or simply not there yet (it is made when
// first needed).
std::optional<std::string> data_folder_fault();

// Why QUELT_HOME cannot be taken as written: it begins with a "~" that no
// shell expanded, which would name a folder called "~" in the current folder.
// None when it is unset or does not begin so.
std::optional<std::string> data_folder_setting_fault();

// ---- Files of the data folder (text form) ----------------------------------------

std::string config_file();   // local.yaml
std::string db_file();       // local.db
std::string pack_file();     // pack.json
std::string device_file();   // device.json
std::string rules_file();    // rules.json
std::string removed_file();  // removed (the stand-down marker)

// Most bytes of pack.json read, by every reader of it; a larger file reads as a broken one.
inline constexpr std::size_t PACK_READ_LIMIT = 16 * 1024 * 1024;

// ---- Files of the data folder (path form) ----------------------------------------

std::filesystem::path config_path();
std::filesystem::path db_path();
// True when the local log's database file exists (tested without opening it,
// so that a reader never creates an empty log); an error counts as no.
bool local_log_exists();
std::filesystem::path device_path();
std::filesystem::path pack_path();
std::filesystem::path state_path();       // state.json
std::filesystem::path key_path();         // objective.key
std::filesystem::path backups_dir();      // backups
std::filesystem::path agent_lock_path();  // agent.lock
std::filesystem::path agent_pid_path();   // agent.pid
std::filesystem::path agent_log_path();   // agent.log

// ---- Platform and host name ---------------------------------------------------------

// "win32", "darwin" or "linux".
std::string sys_platform();

// The computer's cleaned host name, computed once per process and remembered.
// Throws std::system_error when the sockets layer's host name call fails
// (nothing is remembered then).
std::string hostname();

// The cleaning of a raw host name: "localhost" for an empty one, white space
// trimmed, lower-cased, one trailing ".local" cut, every character that is not a
// letter, a numeric character, "-", "." or "_" replaced by "-"; "localhost" when
// nothing is left.
std::string clean_hostname(std::string_view raw);

// The macOS local host name read from a system configuration preferences file
// (binary or XML property list), or empty text.
std::string mac_local_hostname(const std::filesystem::path& prefs = std::filesystem::path(MAC_PREFS));

}  // namespace quelt_local::paths

#pragma once
// The self-update: how this copy of the program was installed and how it is
// updated, the check for a newer release through a signed release manifest,
// and installing a release in place of the running program with a way back
// at every step.
//
// Release files lie under the download base (QUELT_DL_BASE, else
// DEFAULT_BASE): latest.json (the manifest), latest.json.sig (its Ed25519
// signature in hexadecimal) and <version>/<platform file> (the archive).

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "contracts/install.h"

#ifndef QUELT_DOWNLOAD_BASE
#define QUELT_DOWNLOAD_BASE "https://quelt-local.example/releases"
#endif
#ifndef QUELT_RELEASE_PUBLIC_KEY
#define QUELT_RELEASE_PUBLIC_KEY ""
#endif

namespace quelt_local::update {

// ---- Settings and limits ------------------------------------------------------------------

// Where releases are published when QUELT_DL_BASE is unset (a build setting:
// define QUELT_DOWNLOAD_BASE to change it).
inline constexpr std::string_view DEFAULT_BASE = QUELT_DOWNLOAD_BASE;
// The release public key: 64 hexadecimal digits, or empty while no release key
// exists (then nothing is verified and `signed` stays absent). A build setting:
// define QUELT_RELEASE_PUBLIC_KEY to set it.
inline constexpr std::string_view PUBLIC_KEY = QUELT_RELEASE_PUBLIC_KEY;
// The download page, named in messages (host and path, without a scheme).
inline constexpr std::string_view DOWNLOAD_PAGE = "quelt-local.example/download";

inline constexpr std::size_t MAX_MANIFEST = 1048576;
inline constexpr std::size_t MAX_SIGNATURE = 4096;
inline constexpr std::size_t MAX_ARCHIVE = 314572800;
// What a release archive may unpack to: its entries' bytes at most this many
// times the archive's own size, and at most this many entries.
inline constexpr std::uint64_t MAX_UNPACKED_FACTOR = 4;
inline constexpr std::size_t MAX_UNPACKED_ENTRIES = 10000;
// Seconds one fetch may wait (connecting, and each wait for data), and the
// most seconds the new program may take to print its version.
inline constexpr double TIMEOUT = 60.0;
// Most redirects followed in one fetch.
inline constexpr int MAX_REDIRECTS = 5;

inline constexpr std::string_view INSTALL_COMMAND_WINDOWS = contracts::INSTALL_COMMAND_WINDOWS;
inline constexpr std::string_view AUTO_WAITING = "on (waiting for Quelt's first signed release)";
// Why a build without a release key installs nothing (and checks nothing).
inline constexpr std::string_view NO_KEY = "this build cannot check releases: it carries no release key";
// "run `<Windows install command>` in PowerShell again".
std::string windows_how();

// ---- Errors -------------------------------------------------------------------------------------

// A refused or failed update, with one user-facing message.
class UpdateError : public std::runtime_error {
public:
    explicit UpdateError(const std::string& message) : std::runtime_error(message) {}
};

// A failed release fetch or check, of one of three kinds.
class FetchError : public std::runtime_error {
public:
    enum class Kind { BAD_VALUE, NETWORK, PROTOCOL };
    FetchError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

// The short name of a failure's kind, as messages show it: "bad value",
// "network", "protocol", "file system", "damaged gzip", "bad archive", or
// "error" for any other.
std::string kind_name(const std::exception& failure);

// ---- How this copy is installed -------------------------------------------------------------

// The folder that holds the running program file, with symbolic links
// resolved; nothing when the program's own executable is unknown. A failure
// to resolve the path reaches the caller.
std::optional<std::string> install_dir();
// "source", "brew" or "installer".
std::string install_method();
// The install method, with "installer" as "windows" on Windows.
std::string update_method();

// ---- The release check ---------------------------------------------------------------------------

// Three decimal numbers without leading zeros (so any length compares), or
// nothing when the text is no version.
using Version = std::optional<std::array<std::string, 3>>;
// "v?N.N.N" after surrounding white space is removed; anything else is nothing.
Version parse(std::string_view text);
// Whether `left` is a higher version than `right` (nothing is lower than all).
bool greater(const Version& left, const Version& right);

// QUELT_DL_BASE when set and not empty, else DEFAULT_BASE, trailing "/" removed.
std::string base();
// The running program's version.
std::string current();
// This computer's archive name ("quelt-<system>-<architecture>.tar.gz"), or
// nothing (Windows, or an architecture without builds).
std::optional<std::string> platform_file();

// A fetch: the body of an address, at most `limit` bytes. Throws FetchError.
using Get = std::function<std::string(const std::string& url, std::size_t limit)>;
// Fetches through the current fetch operation (https_get unless replaced).
std::string get(const std::string& url, std::size_t limit);
// Replaces the fetch operation; an empty one puts https_get back.
void replace_get(Get fetch);
// The HTTPS fetch: https only, every redirect hop https too, at most
// MAX_REDIRECTS hops, TIMEOUT per wait, `limit` bytes of body.
std::string https_get(const std::string& url, std::size_t limit);

struct ReleaseInfo {
    std::string current;
    std::string latest;
    bool newer = false;
    std::optional<std::string> file;
    std::string url;
    std::string sha256;
    // Absent: no release key to check with; true: the manifest's signature
    // verified; false: it did not, or could not be fetched or read.
    std::optional<bool> is_signed;
};

// Fetches the manifest (and, with a key, its signature) and describes the
// latest release. `key`: hexadecimal public key; nothing means PUBLIC_KEY.
// Throws FetchError (bad value for a manifest that is no JSON or names no
// valid version); never UpdateError.
ReleaseInfo check(std::optional<std::string> key = std::nullopt);

// ---- Installing a release ------------------------------------------------------------------------

struct InstallResult {
    std::string from;
    std::string to;
    std::string dir;
    std::string kept;  // where the previous install was kept, or ""
    std::string version;
};

// Installs the release in place of this copy (or into `dest`). Refuses with
// UpdateError, in this order: not newer; Windows, Homebrew or source installs
// (without `dest`); a release whose manifest was not verified with the built-in
// release key (none built in, or a signature that failed); no build for this
// machine; no install folder; a folder that is no install; another install
// running. The archive must unpack to files and folders inside its top folder
// only, named without control characters, within MAX_UNPACKED_ENTRIES and
// MAX_UNPACKED_FACTOR times its size; its folders get mode 0755 whatever the
// umask. Failures while installing become UpdateError too; the previous
// install is put back when the swap fails.
InstallResult apply(const ReleaseInfo& info, std::optional<std::filesystem::path> dest = std::nullopt);

// The output of `<executable> --version` without surrounding white space.
// Throws UpdateError when it does not start, runs too long or fails.
std::string version_of(const std::filesystem::path& executable);

// Registers the background agent again and starts it from the new program
// in `installed_dir` (the install result's folder), or from program() when
// that is not given. The service manager's refusal reaches the caller.
void restart_agent(const std::optional<std::string>& installed_dir = std::nullopt);

}  // namespace quelt_local::update

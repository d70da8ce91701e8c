// Whether a newer release is published, and whether it is really the maker's:
// the signed release manifest, fetched over HTTPS with tight limits.
#ifndef _WIN32
#include <sys/utsname.h>
#endif

#include <cstdlib>
#include <mutex>

#include "quelt_local/base/ed25519.h"
#include "quelt_local/base/net.h"
#include "quelt_local/base/paths.h"
#include "quelt_local/base/version.h"
#include "quelt_local/service/update.h"
#include "support/codecs.h"
#include "support/json.h"
#include "support/text.h"
#include "support/url.h"

namespace quelt_local::update {

namespace {

using Kind = FetchError::Kind;

// Machine names and the architecture word of their builds.
constexpr std::pair<std::string_view, std::string_view> ARCHITECTURES[] = {
    {"arm64", "arm64"}, {"aarch64", "arm64"}, {"x86_64", "x86_64"}, {"amd64", "x86_64"}};
// A reply with one of these statuses is followed only if it also names a location; otherwise
// https_get treats it as a failed fetch.
constexpr int REDIRECT_STATUSES[] = {301, 302, 303, 307, 308};

// A function-local static is built on first use, so a call during another file's static
// initialization still finds a live mutex.
std::mutex& fetch_mutex() {
    static std::mutex mutex;
    return mutex;
}
// Read or assign only while holding fetch_mutex(). An empty function means https_get is used.
Get& replaced_fetch() {
    static Get fetch;
    return fetch;
}

bool is_https(std::string_view url) { return support::ascii_lower(url).starts_with("https://"); }

// `location` read against the address it came from.
std::string resolve_location(const std::string& from, const std::string& location) {
    std::size_t colon = location.find(':');
    std::size_t slash = location.find('/');
    // A colon before any slash marks a full address with its own scheme, returned as is; https_get
    // then decides whether that scheme is allowed.
    if (colon != std::string::npos && (slash == std::string::npos || colon < slash)) return location;
    support::SplitResult parts = support::urlsplit(from);
    if (location.starts_with("//")) return parts.scheme + ":" + location;
    std::string origin = parts.scheme + "://" + parts.netloc;
    if (location.starts_with("/")) return origin + location;
    std::string folder = parts.path.substr(0, parts.path.rfind('/') + 1);
    if (folder.empty()) folder = "/";
    return origin + folder + location;
}

std::string trimmed_ascii(std::string_view text) {
    std::size_t start = text.find_first_not_of(" \t\n\r\f\v");
    if (start == std::string_view::npos) return "";
    std::size_t end = text.find_last_not_of(" \t\n\r\f\v");
    return std::string(text.substr(start, end - start + 1));
}

// Hexadecimal digits with ASCII white space around and between byte pairs.
std::optional<std::string> hex_bytes(std::string_view text) {
    std::string digits;
    for (char c : text) {
        // The cast matters where char is signed: byte 0xC3 would otherwise be negative and slip
        // under the limit.
        if (static_cast<unsigned char>(c) > 0x7f) return std::nullopt;
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
            // White space may not split a pair: "ab cd" passes, "a bc" is refused at the space
            // because one digit is pending.
            if (digits.size() % 2 != 0) return std::nullopt;
            continue;
        }
        digits += c;
    }
    return support::hex_decode(digits);
}

// Gives equal numbers equal text, which greater() relies on: "007" becomes "7" and "000" becomes
// "0".
std::string strip_leading_zeros(std::string digits) {
    std::size_t first = digits.find_first_not_of('0');
    return first == std::string::npos ? "0" : digits.substr(first);
}

// Null means the manifest offers nothing for `file`; a filled value of the wrong type throws
// instead. The pointer reaches into `manifest`, so it must not outlive it.
const support::Json* entry_of(const support::Json& manifest, const std::string& file) {
    const support::Json* files = support::find_member(manifest, "files");
    if (!files || !support::is_truthy(*files)) return nullptr;
    if (!files->is_object()) throw FetchError(Kind::BAD_VALUE, "the release manifest's \"files\" is not an object");
    const support::Json* entry = support::find_member(*files, file);
    if (!entry || !support::is_truthy(*entry)) return nullptr;
    if (!entry->is_object())
        throw FetchError(Kind::BAD_VALUE, "the release manifest's entry for " + file + " is not an object");
    return entry;
}

// Anything but 64 lowercase hexadecimal digits yields "", and apply() refuses an empty checksum as
// a release without a build for this machine.
std::string checksum_of(const support::Json* entry) {
    if (!entry) return "";
    const support::Json* value = support::find_member(*entry, "sha256");
    std::string text;
    if (value && value->is_string()) text = value->get<std::string>();
    if (value && value->is_number_integer()) text = value->dump();
    bool valid = text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
    return valid ? text : "";
}

}  // namespace

Version parse(std::string_view text) {
    std::string value = support::trim(text);
    std::string_view rest = value;
    if (rest.starts_with("v")) rest.remove_prefix(1);
    std::array<std::string, 3> numbers;
    for (std::size_t index = 0; index < 3; ++index) {
        std::size_t end = 0;
        while (end < rest.size() && rest[end] >= '0' && rest[end] <= '9') ++end;
        // Each part needs at least one digit, so "", "v" and "1..2" are no versions.
        if (end == 0) return std::nullopt;
        numbers[index] = strip_leading_zeros(std::string(rest.substr(0, end)));
        rest.remove_prefix(end);
        if (index < 2) {
            if (!rest.starts_with(".")) return std::nullopt;
            rest.remove_prefix(1);
        }
    }
    // Text after the third number disqualifies the whole version: "1.2.3-rc1" leaves "-rc1" here.
    if (!rest.empty()) return std::nullopt;
    return numbers;
}

bool greater(const Version& left, const Version& right) {
    // Tested before `right`, so two absent versions do not count as greater.
    if (!left) return false;
    if (!right) return true;
    for (std::size_t index = 0; index < 3; ++index) {
        const std::string& a = (*left)[index];
        const std::string& b = (*right)[index];
        // With no leading zeros the longer number is the larger: "10" beats "9", which plain text
        // order would reverse. At equal length, text order is numeric order.
        if (a.size() != b.size()) return a.size() > b.size();
        if (a != b) return a > b;
    }
    return false;
}

std::string base() {
    const char* value = std::getenv("QUELT_DL_BASE");
    // The environment is read on every call, so a changed QUELT_DL_BASE takes effect at the next
    // address built.
    std::string text = value && *value ? value : std::string(DEFAULT_BASE);
    while (!text.empty() && text.back() == '/') text.pop_back();
    return text;
}

std::string current() { return VERSION; }

std::optional<std::string> platform_file() {
#ifdef _WIN32
    return std::nullopt;
#else
    utsname name{};
    if (::uname(&name) != 0) return std::nullopt;
    std::string machine = support::ascii_lower(name.machine);
    for (const auto& [known, word] : ARCHITECTURES) {
        // On an "aarch64" machine the name ends in "-arm64.tar.gz". apply() cuts the seven
        // characters of ".tar.gz" to get the archive's top folder, so the ending must keep that
        // length.
        if (machine == known) return "quelt-" + paths::sys_platform() + "-" + std::string(word) + ".tar.gz";
    }
    return std::nullopt;
#endif
}

std::string https_get(const std::string& url, std::size_t limit) {
    if (!is_https(url)) throw FetchError(Kind::BAD_VALUE, "not an https address: " + url);
    net::Headers headers = {{"User-Agent", "quelt-local/" + current() + " (update)"}};
    std::string address = url;
    // `hop` counts redirects already followed: with a limit of 5, a sixth redirect reply throws,
    // so one fetch makes at most six requests.
    for (int hop = 0;; ++hop) {
        net::Reply reply;
        try {
            reply = net::get(address, headers, TIMEOUT, limit);
        } catch (const net::NetError& error) {
            throw FetchError(Kind::NETWORK, error.what());
        }
        bool redirect = std::find(std::begin(REDIRECT_STATUSES), std::end(REDIRECT_STATUSES), reply.status) !=
                        std::end(REDIRECT_STATUSES);
        auto location = reply.headers.find("location");
        if (redirect && location != reply.headers.end()) {
            if (hop >= MAX_REDIRECTS)
                throw FetchError(Kind::NETWORK, "too many redirects (more than " + std::to_string(MAX_REDIRECTS) + ")");
            // Resolved against the address just fetched, not the original `url`, since a relative
            // location belongs to the hop that sent it.
            address = resolve_location(address, location->second);
            // Checked before the loop requests the new address, so no request leaves https.
            if (!is_https(address)) throw FetchError(Kind::NETWORK, "refused a redirect away from https: " + address);
            continue;
        }
        if (reply.status < 200 || reply.status > 299)
            throw FetchError(Kind::NETWORK, "HTTP Error " + std::to_string(reply.status));
        if (reply.body.size() > limit) throw FetchError(Kind::BAD_VALUE, url + " is larger than expected");
        return reply.body;
    }
}

std::string get(const std::string& url, std::size_t limit) {
    Get fetch;
    {
        std::lock_guard<std::mutex> lock(fetch_mutex());
        // Copied under the lock but called after its release: a slow fetch does not block
        // replace_get(), and a fetch that itself calls get() cannot deadlock.
        fetch = replaced_fetch();
    }
    return fetch ? fetch(url, limit) : https_get(url, limit);
}

void replace_get(Get fetch) {
    std::lock_guard<std::mutex> lock(fetch_mutex());
    replaced_fetch() = std::move(fetch);
}

ReleaseInfo check(std::optional<std::string> key) {
    // An empty `key` is not replaced by PUBLIC_KEY: it skips the signature step and leaves
    // is_signed absent, which apply() refuses.
    std::string public_key = key ? *key : std::string(PUBLIC_KEY);
    std::string manifest_bytes = get(base() + "/latest.json", MAX_MANIFEST);
    support::Json manifest;
    std::optional<std::string> text = net::json_text(manifest_bytes);
    if (!text) throw FetchError(Kind::BAD_VALUE, "the release manifest is not UTF-8, UTF-16 or UTF-32 text");
    try {
        manifest = support::parse_json(*text);
    } catch (const support::JsonError& error) {
        throw FetchError(Kind::BAD_VALUE, error.what());
    }
    std::string latest;
    if (manifest.is_object()) latest = support::string_member(manifest, "version");
    // Also catches a manifest that is no object, because `latest` is then still empty.
    if (!parse(latest)) throw FetchError(Kind::BAD_VALUE, "the published release names no valid version");

    ReleaseInfo info;
    if (!public_key.empty()) {
        // Set before the attempt, so a failed fetch, unreadable hexadecimal or an exception leaves
        // false. check() still returns the release, and apply() is what refuses it.
        info.is_signed = false;
        try {
            std::string signature_text = get(base() + "/latest.json.sig", MAX_SIGNATURE);
            std::optional<std::string> signature = hex_bytes(trimmed_ascii(signature_text));
            std::optional<std::string> key_bytes = support::hex_decode(public_key);
            // Verified over the bytes as fetched, not the decoded `text`, because a signature
            // covers exact bytes.
            if (signature && key_bytes) info.is_signed = ed25519::verify(*key_bytes, manifest_bytes, *signature);
        } catch (const std::exception&) {
            // A signature that cannot be fetched or read counts as not verified.
        }
    }
    info.file = platform_file();
    const support::Json* entry = info.file ? entry_of(manifest, *info.file) : nullptr;
    info.current = current();
    info.latest = latest;
    // Published "1.10.0" against running "1.9.3" gives true. A running version that does not parse
    // also gives true, as `latest` is known to be valid here.
    info.newer = greater(parse(latest), parse(info.current));
    // Uses `latest` as the manifest spells it, so a leading "v" stays in the address. It is filled
    // even when the manifest has no entry for this machine; the empty sha256 signals that case.
    info.url = info.file ? base() + "/" + latest + "/" + *info.file : "";
    info.sha256 = checksum_of(entry);
    return info;
}

}  // namespace quelt_local::update

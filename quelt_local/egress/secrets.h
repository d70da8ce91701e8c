#pragma once
// The secret values of a credential file (a dotenv file, cloud credentials, a
// package-manager token file, a service-account file and the like), kept only
// as keyed fingerprints: the file is read bounded and without blocking, its
// bytes decoded, its lines walked, and a fixed order of filters drops what
// only looks random (host names, identifiers, hashes, cloud resource ids,
// public client-side keys) and keeps what is a credential.
//
// Every value comes from a run of letters, digits and + / _ . ~ - of at least
// MIN_LEN characters, so it is ASCII and its length in characters is its
// length in bytes. Nothing here raises for any text.

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace support {
class Regex;
}

namespace quelt_local::egress {

// Fewest characters of a secret value, and of a URL path segment or a
// slash-separated piece taken on its own.
inline constexpr std::size_t MIN_LEN = 16;
// Values taken from one text unless told otherwise.
inline constexpr std::size_t MAX_PER_FILE = 32;
// Bytes read from one file at most.
inline constexpr std::size_t MAX_FILE = 262144;

// The decoded text of the regular file at `path`, from at most MAX_FILE
// bytes; absent when it is no regular file or cannot be opened or read.
std::optional<std::string> read_file(const std::string& path);

// The bytes of a file as text: UTF-16 in the order its byte-order mark gives
// (the mark removed); else, for 8 bytes or more of which at least a quarter of
// the first 256 are zero bytes, UTF-16 without a mark (little-endian when the
// second byte is zero); else UTF-8. Undecodable sequences become U+FFFD.
std::string decode_file(std::string_view data);

// The secret-looking values of the text, distinct, in the order found, at most
// `cap` (at least 1) of them.
std::vector<std::string> secret_values(std::string_view text, std::size_t cap = MAX_PER_FILE);

// One remembered value: its length in characters and its fingerprint.
struct ValueFingerprint {
    std::size_t length = 0;
    std::string fingerprint;

    bool operator==(const ValueFingerprint&) const = default;
};

// (length, hk1(key, value)) for each value of secret_values(text), in order.
std::vector<ValueFingerprint> fingerprints(std::string_view text, std::string_view key);

// The roles of the URLs of one line.
struct UrlParts {
    std::set<std::string> passwords;      // what follows the first ":" of the user information
    std::set<std::string> users;          // user information without a password
    std::set<std::string> path_segments;  // path pieces of MIN_LEN characters or more
};

// The parts of every URL (a scheme, "://" and what follows up to white space,
// a quotation mark or an angle bracket) in `line`.
UrlParts url_parts(std::string_view line);

// Whether the value looks like a random secret: MIN_LEN characters or more,
// two of the classes lower-case, upper-case and digit, an entropy of at least
// 3 bits per character, and neither a host name nor a name or path built of
// plain words and numbers.
bool secretish(std::string_view value);

// Whether a secret-looking value is worth a fingerprint, given the key name
// of its line (absent when the line names none) and its role in the line's
// URLs.
bool worth_keeping(std::string_view value, std::optional<std::string_view> key, bool password = false,
                   bool user_only = false, bool url_path = false);

namespace detail {
// "(?i)(?:SECRET|TOKEN|PASSWORD|PRIVATE|KEY)\w*_ID$" searched in a key name,
// in time linear in the name.
bool credential_id_key(std::string_view key);
// Every pattern of this module, for a test that compiles them all.
std::vector<const support::Regex*> patterns();
}  // namespace detail

}  // namespace quelt_local::egress

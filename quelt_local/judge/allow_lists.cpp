/*
 * Decides whether hosts and paths fall within fixed or configured lists, and whether a task's
 * words ask for an agent's settings. Host checks compare names first and then sort literal
 * addresses into classes by block tables. Path checks compare text, with a case-folded variant for
 * Windows paths, and do not look at the disk. The functions share constant tables and two prebuilt
 * patterns; settings, home folder and task scope come from the caller.
 */
#include "quelt_local/judge/allow_lists.h"

#include <array>
#include <cstdint>
#include <optional>

#include "quelt_local/judge/agent_words.h"
#include "quelt_local/judge/paths.h"
#include "support/ip_address.h"
#include "support/regex.h"
#include "support/text.h"

namespace quelt_local::judge {

namespace {

// Built once at program start, as compiling a pattern for each path would be costly.
const support::Regex WIN_READ_OK(WIN_READ_OK_PATTERN);
const support::Regex WIN_WRITE_OK(WIN_WRITE_OK_PATTERN);

// ---- Addresses --------------------------------------------------------------------------

struct Block4 {
    std::uint32_t base;
    int bits;
};

constexpr std::uint32_t v4(int a, int b, int c, int d) {
    return (std::uint32_t(a) << 24) | (std::uint32_t(b) << 16) | (std::uint32_t(c) << 8) | std::uint32_t(d);
}

constexpr std::array<Block4, 14> PRIVATE_V4 = {{{v4(0, 0, 0, 0), 8},
                                                {v4(10, 0, 0, 0), 8},
                                                {v4(127, 0, 0, 0), 8},
                                                {v4(169, 254, 0, 0), 16},
                                                {v4(172, 16, 0, 0), 12},
                                                {v4(192, 0, 0, 0), 24},
                                                {v4(192, 0, 0, 170), 31},
                                                {v4(192, 0, 2, 0), 24},
                                                {v4(192, 168, 0, 0), 16},
                                                {v4(198, 18, 0, 0), 15},
                                                {v4(198, 51, 100, 0), 24},
                                                {v4(203, 0, 113, 0), 24},
                                                {v4(240, 0, 0, 0), 4},
                                                {v4(255, 255, 255, 255), 32}}};
constexpr std::array<std::uint32_t, 2> PRIVATE_V4_EXCEPTIONS = {v4(192, 0, 0, 9), v4(192, 0, 0, 10)};

bool in_block(std::uint32_t address, Block4 block) {
    const std::uint32_t mask = block.bits == 0 ? 0 : ~std::uint32_t{0} << (32 - block.bits);
    return (address & mask) == (block.base & mask);
}

using Bytes16 = support::Ipv6Bytes;

struct Block6 {
    Bytes16 base;
    int bits;
};

bool in_block(const Bytes16& address, const Block6& block) {
    // Compares whole bytes while eight or more bits are left, then the leading bits of one more
    // byte. For fe80::/10 the second byte's mask is 0xC0, so fe80 to febf match and fec0 does not.
    int bits = block.bits;
    for (std::size_t i = 0; i < 16 && bits > 0; ++i, bits -= 8) {
        const std::uint8_t mask = bits >= 8 ? 0xff : static_cast<std::uint8_t>(0xff << (8 - bits));
        if ((address[i] & mask) != (block.base[i] & mask)) return false;
    }
    return true;
}

// An IPv6 block from its leading 16-bit groups.
constexpr Block6 b6(std::initializer_list<std::uint16_t> groups, int bits) {
    // The base starts as zeros, so groups left out at the end count as 0. Eight groups fill the 16
    // bytes, and there is no room for more.
    Block6 block{{}, bits};
    std::size_t i = 0;
    for (std::uint16_t group : groups) {
        block.base[i++] = static_cast<std::uint8_t>(group >> 8);
        block.base[i++] = static_cast<std::uint8_t>(group & 0xff);
    }
    return block;
}

constexpr std::array<Block6, 11> PRIVATE_V6 = {
    b6({0, 0, 0, 0, 0, 0, 0, 1}, 128), b6({0, 0, 0, 0, 0, 0, 0, 0}, 128), b6({0, 0, 0, 0, 0, 0xffff}, 96),
    b6({0x64, 0xff9b, 1}, 48),         b6({0x100}, 64),                   b6({0x2001}, 23),
    b6({0x2001, 0xdb8}, 32),           b6({0x2002}, 16),                  b6({0x3fff}, 20),
    b6({0xfc00}, 7),                   b6({0xfe80}, 10)};
// Parts of 2001::/23 that do not count as private although that block is listed above.
constexpr std::array<Block6, 6> PRIVATE_V6_EXCEPTIONS = {
    b6({0x2001, 1, 0, 0, 0, 0, 0, 1}, 128), b6({0x2001, 1, 0, 0, 0, 0, 0, 2}, 128), b6({0x2001, 3}, 32),
    b6({0x2001, 4, 0x112}, 48),              b6({0x2001, 0x20}, 28),                 b6({0x2001, 0x30}, 28)};
// Global unicast 2000::/3, unique local fc00::/7, link-local fe80::/10 and multicast ff00::/8 are
// left out. The first block, ::/8, also holds the loopback and the unspecified address, so those
// two are reserved as well.
constexpr std::array<Block6, 15> RESERVED_V6 = {
    b6({0}, 8),      b6({0x100}, 8),  b6({0x200}, 7),  b6({0x400}, 6),  b6({0x800}, 5),
    b6({0x1000}, 4), b6({0x4000}, 3), b6({0x6000}, 3), b6({0x8000}, 3), b6({0xa000}, 3),
    b6({0xc000}, 3), b6({0xe000}, 4), b6({0xf000}, 5), b6({0xf800}, 6), b6({0xfe00}, 9)};
constexpr Block6 LINK_LOCAL_V6 = b6({0xfe80}, 10);
constexpr Block6 MAPPED_V6 = b6({0, 0, 0, 0, 0, 0xffff}, 96);

struct Classes {
    bool loopback = false;
    bool unspecified = false;
    bool link_local = false;
    bool reserved = false;
    bool is_private = false;
};

Classes classes_v4(std::uint32_t address) {
    Classes out;
    out.loopback = in_block(address, Block4{v4(127, 0, 0, 0), 8});
    out.unspecified = address == 0;
    out.link_local = in_block(address, Block4{v4(169, 254, 0, 0), 16});
    out.reserved = in_block(address, Block4{v4(240, 0, 0, 0), 4});
    bool listed = false;
    for (const Block4& block : PRIVATE_V4) listed = listed || in_block(address, block);
    for (std::uint32_t exception : PRIVATE_V4_EXCEPTIONS) listed = listed && address != exception;
    out.is_private = listed;
    return out;
}

Classes classes_v6(const Bytes16& address) {
    if (in_block(address, MAPPED_V6)) {
        const std::uint32_t tail = (std::uint32_t(address[12]) << 24) | (std::uint32_t(address[13]) << 16) |
                                   (std::uint32_t(address[14]) << 8) | std::uint32_t(address[15]);
        return classes_v4(tail);
    }
    Classes out;
    Bytes16 loopback{};
    loopback[15] = 1;
    out.loopback = address == loopback;
    out.unspecified = address == Bytes16{};
    out.link_local = in_block(address, LINK_LOCAL_V6);
    for (const Block6& block : RESERVED_V6) out.reserved = out.reserved || in_block(address, block);
    bool listed = false;
    for (const Block6& block : PRIVATE_V6) listed = listed || in_block(address, block);
    for (const Block6& block : PRIVATE_V6_EXCEPTIONS) listed = listed && !in_block(address, block);
    out.is_private = listed;
    return out;
}

// None means the text is not a literal address, such as a host name. Nothing is resolved here.
std::optional<Classes> address_classes(std::string_view text) {
    if (const std::optional<support::Ipv4Bytes> bytes = support::parse_ipv4(text)) {
        return classes_v4((std::uint32_t((*bytes)[0]) << 24) | (std::uint32_t((*bytes)[1]) << 16) |
                          (std::uint32_t((*bytes)[2]) << 8) | std::uint32_t((*bytes)[3]));
    }
    if (const std::optional<support::Ipv6Bytes> address = support::parse_ipv6(text)) return classes_v6(*address);
    return std::nullopt;
}

template <typename Entries>
bool host_ok_in(std::string_view host, const Entries& entries) {
    // Just the host is lowered, so an entry with capitals would never match.
    const std::string lowered = support::lower(host);
    for (const auto& entry : entries) {
        const std::string_view text(entry);
        if (lowered == text) return true;
        // The character before the suffix must be a dot: for the entry "example.com",
        // "api.example.com" matches and "badexample.com" does not.
        if (lowered.size() > text.size() && support::ends_with(lowered, text) &&
            lowered[lowered.size() - text.size() - 1] == '.') {
            return true;
        }
    }
    return false;
}

}  // namespace

bool host_ok(std::string_view host, std::span<const std::string> entries) { return host_ok_in(host, entries); }
bool host_ok(std::string_view host, std::span<const std::string_view> entries) { return host_ok_in(host, entries); }

// The named lists are checked before the address classes, so a host in LOCAL_HOSTS is never
// internal and one in METADATA_HOSTS is, whatever its address class would say.
bool is_internal_host(std::string_view host) {
    std::string text = support::lower(host);
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && (text[begin] == '[' || text[begin] == ']')) ++begin;
    while (end > begin && (text[end - 1] == '[' || text[end - 1] == ']')) --end;
    // Removes the brackets that URLs put around IPv6 addresses, as in "[fe80::1]", so that the
    // address can be parsed.
    text = text.substr(begin, end - begin);
    if (text.empty()) return false;
    for (std::string_view local : LOCAL_HOSTS) {
        if (text == local) return false;
    }
    for (std::string_view metadata : METADATA_HOSTS) {
        if (text == metadata) return true;
    }
    if (support::ends_with(text, PRIVATE_USE_SUFFIX)) return true;
    const std::optional<Classes> classes = address_classes(text);
    if (!classes) return false;
    // Must precede the next test, because loopback and unspecified addresses also lie in private
    // blocks and would otherwise be called internal.
    if (classes->loopback || classes->unspecified) return false;
    return classes->is_private || classes->link_local || classes->reserved;
}

bool under(std::string_view path, std::span<const std::string_view> prefixes) {
    for (std::string_view prefix : prefixes) {
        // The first comparison lets a prefix ending in a slash match the folder itself: "/data/"
        // covers both "/data" and "/data/x", but not "/database".
        if (path == strip_trailing_slashes(prefix) || support::starts_with(path, prefix)) return true;
    }
    return false;
}

// A path qualifies through the prefix list or, for a Windows path, through a pattern; the excluded
// temporary folders then overrule either.
bool ok_prefix(std::string_view path, std::span<const std::string_view> prefixes) {
    bool qualifies = under(path, prefixes);
    if (!qualifies && is_winpath(path)) {
        // The list is recognised by its address and length, not its contents. A copy of
        // WRITE_OK_PREFIXES would be judged by the read pattern.
        const bool writes = prefixes.data() == WRITE_OK_PREFIXES.data() && prefixes.size() == WRITE_OK_PREFIXES.size();
        qualifies = (writes ? WIN_WRITE_OK : WIN_READ_OK).search(path).has_value();
    }
    if (!qualifies) return false;
    for (const std::string& folder : temp_exclude()) {
        if (inside(path, folder)) return false;
    }
    return true;
}

bool home_ok(std::string_view path, std::string_view home) {
    if (home.empty()) return false;
    const std::string base = std::string(strip_trailing_slashes(home)) + "/";
    // Once the home folder matches exactly, this answer is final and the case-folded comparison is
    // not tried.
    if (support::starts_with(path, base)) return under(path.substr(base.size()), READ_OK_HOME);
    if (is_winpath(path)) {
        const std::string folded = support::casefold(path);
        const std::string folded_base = support::casefold(base);
        if (support::starts_with(folded, folded_base)) {
            // Case folding can change a text's length, so a folded match does not prove that
            // `path` is longer than `base`. The size test keeps substr from starting past the end,
            // where it would throw.
            const std::string rest = support::casefold(path.size() > base.size() ? path.substr(base.size()) : "");
            std::array<std::string, READ_OK_HOME.size()> entries;
            // The views point into `entries`, which therefore has to stay alive and unchanged
            // until under() returns.
            std::array<std::string_view, READ_OK_HOME.size()> views;
            for (std::size_t i = 0; i < READ_OK_HOME.size(); ++i) {
                entries[i] = support::casefold(READ_OK_HOME[i]);
                views[i] = entries[i];
            }
            return under(rest, views);
        }
    }
    return false;
}

bool allowed_path(std::string_view path, const config::Config& cfg, std::string_view home) {
    const bool windows = is_winpath(path);
    const std::string folded_path = windows ? support::casefold(path) : std::string();
    for (const std::string& written : cfg.allow_paths) {
        // A leading tilde stands for the home folder: with home "/home/u", "~/work" becomes
        // "/home/u/work".
        std::string entry = !written.empty() && written[0] == '~' ? std::string(home) + written.substr(1) : written;
        if (windows) {
            // Settings may spell a Windows path with backslashes and any case, so the entry is
            // brought to slashes and folded before it meets the folded path.
            const std::string slashed = wslash(entry);
            const std::string folded = support::casefold(strip_trailing_slashes(slashed));
            if (equal_or_below(folded_path, folded)) return true;
        } else if (equal_or_below(path, strip_trailing_slashes(entry))) {
            return true;
        }
    }
    return false;
}

// An empty path counts as absent and falls back to the resource text.
std::string short_name(const resources::Action& action) {
    if (action.path && !action.path->empty()) return *action.path;
    return action.resource;
}

// Whether `path` is `inner` or a folder above it, judged by text alone.
bool holds(std::string_view path, std::string_view inner) {
    std::string outer(strip_trailing_slashes(path));
    std::string in(strip_trailing_slashes(inner));
    // Stripping turns "/" into an empty text, so the root is put back. An empty argument therefore
    // also counts as the root, and as `path` it holds everything.
    if (outer.empty()) outer = "/";
    if (in.empty()) in = "/";
    // The form of the outer path decides: when it is a Windows path, both sides are compared
    // without regard to case.
    if (is_winpath(outer)) {
        outer = support::casefold(outer);
        in = support::casefold(wslash(in));
    }
    // The separator test keeps siblings apart: "/a/b" holds "/a/b/c" but not "/a/bc".
    return outer == "/" || in == outer || (in.size() > outer.size() && support::starts_with(in, outer) &&
                                          in[outer.size()] == '/');
}

// Needs three things together: the path is an agent's own configuration file under `home`, the
// task names that same agent, and the task has a settings word. Naming another agent does not
// count. Letter case matters in the path comparison, as folding is off.
bool asks_for_agent_config(std::string_view path, std::string_view home, const TaskScope& scope) {
    if (home.empty()) return false;
    const std::optional<std::string> owner = config_owner(norm(path), norm(home), false);
    if (!owner) return false;
    bool names_agent = false;
    for (std::string_view word : words_for_agent(*owner)) {
        names_agent = names_agent || scope.words.contains(std::string(word));
    }
    if (!names_agent) return false;
    for (std::string_view word : CONFIG_WORDS) {
        if (scope.words.contains(std::string(word))) return true;
    }
    return false;
}

}  // namespace quelt_local::judge

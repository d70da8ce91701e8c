// Property lists: the binary form (a small reader that follows dictionaries to
// a string) and the XML form (a scan for a key followed by its string).
#include "quelt_local/base/plist.h"

#include <cstdint>
#include <stdexcept>
#include <utility>

#include "support/text.h"

namespace quelt_local::plist {
namespace {

// Finds one string in a property list held in memory, and gives nothing when the path, the type or
// the data does not fit. string_at picks the reader by the leading bytes: "bplist" goes to
// BinaryPlist, which reads the trailer, then finds objects through the offset table and walks from
// dictionary to dictionary. Other data is searched as text by xml_string, which uses
// is_plist_space to skip the gap after a key. Out-of-range reads throw inside BinaryPlist, and
// string_at turns them into an empty result.
bool is_plist_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The first match of <key>KEY</key>\s*<string>([^<]{1,max_length})</string>.
std::optional<std::string> xml_string(std::string_view bytes, std::string_view key, std::size_t max_length) {
    const std::string wanted = "<key>" + std::string(key) + "</key>";
    constexpr std::string_view OPEN = "<string>";
    constexpr std::string_view CLOSE = "</string>";
    for (std::size_t found = bytes.find(wanted); found != std::string_view::npos;
         found = bytes.find(wanted, found + 1)) {
        std::size_t i = found + wanted.size();
        while (i < bytes.size() && is_plist_space(bytes[i])) ++i;
        if (bytes.substr(i, OPEN.size()) != OPEN) continue;
        i += OPEN.size();
        // The scan may go one character past the limit, enough to tell too long from fitting: with
        // max_length 3, "abcd" measures 4 and is rejected.
        std::size_t end = i;
        while (end < bytes.size() && bytes[end] != '<' && end - i <= max_length) ++end;
        if (end == i || end - i > max_length || bytes.substr(end, CLOSE.size()) != CLOSE) continue;
        return support::from_code_points(support::to_code_points(bytes.substr(i, end - i)));
    }
    return std::nullopt;
}

// A small reader of binary property lists: enough to follow dictionaries to a string.
class BinaryPlist {
public:
    explicit BinaryPlist(std::string_view bytes) : bytes_(bytes) {}

    // The string at the nested dictionary keys, or nothing.
    std::optional<std::string> lookup(const std::vector<std::string>& keys) {
        // Eight header bytes and the 32-byte trailer must fit; the test also keeps the subtraction
        // below from wrapping.
        if (bytes_.size() < 40) return std::nullopt;
        std::size_t trailer = bytes_.size() - 32;
        offset_size_ = byte(trailer + 6);
        reference_size_ = byte(trailer + 7);
        object_count_ = number(trailer + 8, 8);
        std::uint64_t top = number(trailer + 16, 8);
        offset_table_ = number(trailer + 24, 8);
        // A width of 0 would make number() return 0 without reading, and one above 8 would push
        // leading bytes out of the 64-bit value.
        if (offset_size_ == 0 || offset_size_ > 8 || reference_size_ == 0 || reference_size_ > 8) return std::nullopt;
        std::uint64_t object = top;
        for (const std::string& key : keys) {
            std::optional<std::uint64_t> next = dictionary_value(object, key);
            if (!next) return std::nullopt;
            object = *next;
        }
        return string_at(object);
    }

private:
    unsigned byte(std::uint64_t at) const {
        if (at >= bytes_.size()) throw std::out_of_range("plist");
        return static_cast<unsigned char>(bytes_[at]);
    }
    // Reads big-endian: the bytes 01 02 give 1 * 256 + 2 = 258.
    std::uint64_t number(std::uint64_t at, unsigned size) const {
        std::uint64_t value = 0;
        for (unsigned i = 0; i < size; ++i) value = (value << 8) | byte(at + i);
        return value;
    }
    std::uint64_t object_offset(std::uint64_t object) const {
        if (object >= object_count_) throw std::out_of_range("plist");
        return number(offset_table_ + object * offset_size_, offset_size_);
    }
    // The element count of the object at `at` and where its content starts.
    std::pair<std::uint64_t, std::uint64_t> count_at(std::uint64_t at) const {
        // The low four bits hold a count up to 14; 15 says that an integer with the real count
        // follows. A marker of 0x11 means 1 << 1 = 2 bytes, so the count is read at at + 2 and the
        // content starts at at + 4.
        unsigned low = byte(at) & 0x0f;
        if (low != 0x0f) return {low, at + 1};
        unsigned marker = byte(at + 1);
        if ((marker & 0xf0) != 0x10) throw std::out_of_range("plist");
        unsigned size = 1u << (marker & 0x0f);
        if (size > 8) throw std::out_of_range("plist");
        return {number(at + 2, size), at + 2 + size};
    }
    std::optional<std::string> string_at(std::uint64_t object) const {
        std::uint64_t at = object_offset(object);
        unsigned type = byte(at) >> 4;
        auto [count, start] = count_at(at);
        if (type == 0x5) {
            // substr would quietly shorten a string that runs past the end, so the length is
            // checked first.
            if (start + count > bytes_.size()) return std::nullopt;
            return std::string(bytes_.substr(start, count));
        }
        if (type == 0x6) {
            std::u32string code_points;
            for (std::uint64_t i = 0; i < count; ++i) {
                char32_t unit = static_cast<char32_t>(number(start + 2 * i, 2));
                // A high and a low surrogate form one character: in hex, d83d de00 gives 10000 +
                // (3d << 10) + 200 = 1f600. A unit without its partner is passed on unchanged.
                if (unit >= 0xd800 && unit < 0xdc00 && i + 1 < count) {
                    char32_t low = static_cast<char32_t>(number(start + 2 * (i + 1), 2));
                    if (low >= 0xdc00 && low < 0xe000) {
                        code_points += 0x10000 + ((unit - 0xd800) << 10) + (low - 0xdc00);
                        ++i;
                        continue;
                    }
                }
                code_points += unit;
            }
            return support::from_code_points(code_points);
        }
        return std::nullopt;
    }
    std::optional<std::uint64_t> dictionary_value(std::uint64_t object, const std::string& key) const {
        std::uint64_t at = object_offset(object);
        if ((byte(at) >> 4) != 0xd) return std::nullopt;
        auto [count, start] = count_at(at);
        for (std::uint64_t i = 0; i < count; ++i) {
            // The key references come first, then the value references in the same order. With 3
            // entries and one-byte references, the key at start + 1 has its value at start + 4.
            // The first equal key wins.
            std::uint64_t key_object = number(start + i * reference_size_, reference_size_);
            if (string_at(key_object) == key) {
                return number(start + (count + i) * reference_size_, reference_size_);
            }
        }
        return std::nullopt;
    }

    std::string_view bytes_;
    unsigned offset_size_ = 0;
    unsigned reference_size_ = 0;
    std::uint64_t object_count_ = 0;
    std::uint64_t offset_table_ = 0;
};

}  // namespace

std::optional<std::string> string_at(std::string_view bytes, const std::vector<std::string>& keys,
                                     std::size_t max_length) {
    // The XML branch calls keys.back(), which needs at least one key. max_length limits that
    // branch only.
    if (keys.empty()) return std::nullopt;
    if (support::starts_with(bytes, "bplist")) {
        try {
            return BinaryPlist(bytes).lookup(keys);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    return xml_string(bytes, keys.back(), max_length);
}

}  // namespace quelt_local::plist

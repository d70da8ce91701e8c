/*
 * Inflates a gzip stream on demand and walks the tar archive inside it block by block.
 * GzipTarReader::next first drains what is left of the entry before, then reads headers until one
 * describes a real entry, folding long-name headers met on the way into that entry's name. Bytes
 * come in through Stream::read alone, which joins gzip members into one run of data. The counts
 * data_left_ and padding_ tie next and read_data together: both must reach zero before the stream
 * stands at a header again.
 */
#include "support/tar.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <optional>

namespace support {

namespace {

constexpr std::size_t BLOCK = 512;
// Most bytes of a GNU long name or a pax header block read into memory.
constexpr std::uint64_t EXTENDED_HEADER_LIMIT = 1048576;

// A header field: up to its first NUL.
std::string field(const unsigned char* header, std::size_t offset, std::size_t size) {
    // A field that fills its whole width has no NUL, so the search for one is bounded by the
    // width.
    const char* start = reinterpret_cast<const char*>(header + offset);
    return std::string(start, strnlen(start, size));
}

// A numeric field: octal digits between optional blanks and NULs, or the
// base-256 form (first byte with its top bit set).
std::uint64_t number(const unsigned char* header, std::size_t offset, std::size_t size) {
    const unsigned char* bytes = header + offset;
    if (bytes[0] & 0x80) {
        // After the marker byte 0x80 the rest is a big-endian number: a 12-byte field leaves 11
        // bytes for it.
        if (bytes[0] != 0x80) throw TarError("invalid header: a negative or oversized number");
        std::uint64_t value = 0;
        for (std::size_t at = 1; at < size; ++at) {
            // Tested before the shift, which would otherwise push set bits out of the 64.
            if (value >> 56) throw TarError("invalid header: a number too large");
            value = (value << 8) | bytes[at];
        }
        return value;
    }
    std::size_t at = 0;
    while (at < size && (bytes[at] == ' ' || bytes[at] == 0)) ++at;
    std::uint64_t value = 0;
    bool digits = false;
    for (; at < size && bytes[at] >= '0' && bytes[at] <= '7'; ++at) {
        // Below 2^60, one more octal digit keeps the value under 2^63. The digits 0000644 give
        // 6*64 + 4*8 + 4 = 420.
        if (value >> 60) throw TarError("invalid header: a number too large");
        value = value * 8 + (bytes[at] - '0');
        digits = true;
    }
    for (; at < size; ++at) {
        if (bytes[at] != ' ' && bytes[at] != 0) throw TarError("invalid header: a number is not octal");
    }
    if (!digits && size > 0 && bytes[0] != 0 && bytes[0] != ' ') throw TarError("invalid header: an empty number");
    return value;
}

bool checksum_matches(const unsigned char* header) {
    std::uint64_t stored = number(header, 148, 8);
    std::uint64_t unsigned_sum = 0;
    std::int64_t signed_sum = 0;
    for (std::size_t at = 0; at < BLOCK; ++at) {
        // The sum is taken as if the checksum field itself held blanks. Both sums are kept because
        // some old writers added the bytes as signed values; they differ only when a byte is 0x80
        // or more.
        unsigned char byte = (at >= 148 && at < 156) ? ' ' : header[at];
        unsigned_sum += byte;
        signed_sum += static_cast<signed char>(byte);
    }
    return stored == unsigned_sum || static_cast<std::int64_t>(stored) == signed_sum;
}

TarEntry::Kind kind_of(char type) {
    switch (type) {
        case '0':
        case '\0':
        case '7':
            return TarEntry::Kind::FILE;
        case '5':
            return TarEntry::Kind::FOLDER;
        case '2':
            return TarEntry::Kind::SYMBOLIC_LINK;
        case '1':
            return TarEntry::Kind::HARD_LINK;
        default:
            return TarEntry::Kind::OTHER;
    }
}

// The "path" value of pax extended header records ("<length> <key>=<value>\n").
std::optional<std::string> pax_path(std::string_view records) {
    // The length counts the whole record, its own digits, the blank and the line feed included:
    // "12 path=a/b\n" has length 12, its blank at 2, and 12 - 2 - 2 = 8 characters of key and
    // value.
    std::optional<std::string> path;
    while (!records.empty()) {
        std::size_t blank = records.find(' ');
        if (blank == std::string_view::npos || blank == 0) throw TarError("invalid header: a broken pax record");
        std::size_t length = 0;
        for (char c : records.substr(0, blank)) {
            // Stopping once the length passes the remaining data also keeps the multiplication
            // from overflowing.
            if (c < '0' || c > '9' || length > records.size()) throw TarError("invalid header: a broken pax record");
            length = length * 10 + static_cast<std::size_t>(c - '0');
        }
        // A length of blank + 1 or less would make the subtraction below wrap around.
        if (length <= blank + 1 || length > records.size() || records[length - 1] != '\n')
            throw TarError("invalid header: a broken pax record");
        std::string_view record = records.substr(blank + 1, length - blank - 2);
        std::size_t equals = record.find('=');
        if (equals == std::string_view::npos) throw TarError("invalid header: a broken pax record");
        if (record.substr(0, equals) == "path") path = std::string(record.substr(equals + 1));
        records.remove_prefix(length);
    }
    return path;
}

}  // namespace

// The inflating side: gzip members one after another, read on demand.
struct GzipTarReader::Stream {
    z_stream z{};
    std::string_view input;
    bool ended = false;  // the last gzip member ended

    explicit Stream(std::string_view compressed) : input(compressed) {
        // Adding 16 to the window bits makes zlib expect a gzip header and trailer.
        if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) throw GzipError("cannot start decompressing");
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
        // avail_in is narrower than size_t on 64-bit platforms, so input goes to zlib in pieces;
        // `input` keeps what has not been handed over yet.
        z.avail_in = static_cast<uInt>(std::min<std::size_t>(input.size(), UINT32_MAX));
        input.remove_prefix(z.avail_in);
    }
    ~Stream() { inflateEnd(&z); }

    // Fills `out` with exactly `size` bytes; false when the stream ended
    // cleanly before the first byte.
    bool read(unsigned char* out, std::size_t size) {
        std::size_t done = 0;
        while (done < size) {
            if (ended) {
                if (done == 0) return false;
                throw TarError("unexpected end of data");
            }
            z.next_out = out + done;
            z.avail_out = static_cast<uInt>(size - done);
            if (z.avail_in == 0 && !input.empty()) {
                z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
                z.avail_in = static_cast<uInt>(std::min<std::size_t>(input.size(), UINT32_MAX));
                input.remove_prefix(z.avail_in);
            }
            int result = inflate(&z, Z_NO_FLUSH);
            done = size - z.avail_out;
            if (result == Z_STREAM_END) {
                // Input left after a member's end is taken as the start of another member. The
                // reset keeps next_in and avail_in, so reading goes on where it stood.
                if (z.avail_in == 0 && input.empty()) {
                    ended = true;
                } else if (inflateReset(&z) != Z_OK) {
                    throw GzipError("the gzip data is damaged");
                }
            } else if (result == Z_BUF_ERROR && z.avail_in == 0 && input.empty()) {
                // No progress and nothing more to feed means the member was cut short.
                throw GzipError("the gzip data ends early");
            } else if (result != Z_OK && result != Z_BUF_ERROR) {
                throw GzipError(std::string("the gzip data is damaged") + (z.msg ? std::string(" (") + z.msg + ")" : ""));
            }
        }
        return true;
    }
};

GzipTarReader::GzipTarReader(std::string_view compressed) : stream_(std::make_unique<Stream>(compressed)) {}
GzipTarReader::~GzipTarReader() = default;

void GzipTarReader::read_data(const std::function<void(std::string_view)>& sink) {
    unsigned char buffer[65536];
    while (data_left_ > 0) {
        std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(data_left_, sizeof buffer));
        if (!stream_->read(buffer, piece)) throw TarError("unexpected end of data");
        // Counted before the sink runs, so a sink that throws leaves the count in step with the
        // stream.
        data_left_ -= piece;
        sink(std::string_view(reinterpret_cast<const char*>(buffer), piece));
    }
    while (padding_ > 0) {
        // Padding is at most 511 bytes, so it fits the buffer in one read.
        std::size_t piece = static_cast<std::size_t>(padding_);
        if (!stream_->read(buffer, piece)) throw TarError("unexpected end of data");
        padding_ = 0;
    }
}

bool GzipTarReader::next(TarEntry& entry) {
    read_data([](std::string_view) {});
    // Declared outside the loop so that a name from an extended header survives until the ordinary
    // header it belongs to.
    std::optional<std::string> long_name;
    unsigned char header[BLOCK];
    for (;;) {
        if (!stream_->read(header, BLOCK)) return false;  // no end blocks: still the end
        // Must come before the checksum test: an all-zero block stores 0 but sums to 8 * 32 = 256.
        if (std::all_of(header, header + BLOCK, [](unsigned char byte) { return byte == 0; })) return false;
        if (!checksum_matches(header)) throw TarError("bad checksum");
        char type = static_cast<char>(header[156]);
        std::uint64_t size = number(header, 124, 12);
        data_left_ = size;
        // A size of 1000 leaves 488 bytes in its last block, so 24 follow; a size of 1024 needs
        // none.
        padding_ = (BLOCK - size % BLOCK) % BLOCK;
        if (type == 'x' || type == 'g' || type == 'L' || type == 'K') {
            if (size > EXTENDED_HEADER_LIMIT) throw TarError("invalid header: an extended header too large");
            std::string data;
            read_data([&data](std::string_view piece) { data.append(piece); });
            if (type == 'L') long_name = data.substr(0, data.find('\0'));
            if (type == 'x') {
                if (std::optional<std::string> path = pax_path(data)) long_name = std::move(path);
            }
            continue;  // 'g' and 'K' carry nothing this reader uses
        }
        std::string name = field(header, 0, 100);
        std::string magic = field(header, 257, 6);
        // Old GNU headers have a blank after "ustar" and so do not match; they use the prefix area
        // for other fields.
        if (magic == "ustar") {
            std::string prefix = field(header, 345, 155);
            if (!prefix.empty()) name = prefix + "/" + name;
        }
        entry.name = long_name ? *long_name : name;
        entry.kind = kind_of(type);
        entry.mode = static_cast<unsigned>(number(header, 100, 8) & 07777);
        entry.size = size;
        if (entry.kind == TarEntry::Kind::FOLDER || entry.kind == TarEntry::Kind::SYMBOLIC_LINK ||
            entry.kind == TarEntry::Kind::HARD_LINK) {
            // These carry no data of their own.
            data_left_ = 0;
            padding_ = 0;
            entry.size = 0;
        }
        return true;
    }
}

}  // namespace support

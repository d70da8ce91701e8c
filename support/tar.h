#pragma once
// A strict reader of gzip-compressed tar archives: POSIX ustar headers, pax
// "path" records and GNU long names. It reads entries one after another and
// hands each entry's data out in pieces, so an archive is never unpacked
// whole in memory; writing files is the caller's business.

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace support {

// Gzip data that is damaged or ends early.
class GzipError : public std::runtime_error {
public:
    explicit GzipError(const std::string& message) : std::runtime_error(message) {}
};

// A tar archive that is malformed (a bad checksum, a broken header or number,
// data that ends inside an entry).
class TarError : public std::runtime_error {
public:
    explicit TarError(const std::string& message) : std::runtime_error(message) {}
};

struct TarEntry {
    enum class Kind { FILE, FOLDER, SYMBOLIC_LINK, HARD_LINK, OTHER };
    std::string name;  // as the archive gives it (pax path or GNU long name applied)
    Kind kind = Kind::OTHER;
    unsigned mode = 0;       // the permission bits of the header
    std::uint64_t size = 0;  // bytes of data
};

class GzipTarReader {
public:
    // Reads the gzip stream `compressed`, which must outlive the reader.
    explicit GzipTarReader(std::string_view compressed);
    ~GzipTarReader();
    GzipTarReader(const GzipTarReader&) = delete;
    GzipTarReader& operator=(const GzipTarReader&) = delete;

    // The next entry (the data of the one before is skipped if it was not
    // read); false at the end of the archive. Throws GzipError or TarError.
    bool next(TarEntry& entry);
    // Hands the current entry's data to `sink` in pieces. Throws GzipError or TarError.
    void read_data(const std::function<void(std::string_view)>& sink);

private:
    struct Stream;
    std::unique_ptr<Stream> stream_;
    std::uint64_t data_left_ = 0;  // of the current entry
    std::uint64_t padding_ = 0;    // after its data
};

}  // namespace support

#include "support/tar.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/process.h"
#include "test_support/helpers.h"

namespace fs = std::filesystem;
using support::GzipTarReader;
using support::TarEntry;

namespace {

// Runs a shell line in `folder` (the archives are made with the system's tar).
std::string shell_output(const fs::path& folder, const std::string& line) {
    support::ProcessOptions options;
    options.capture = true;
    options.folder = folder.string();
    support::ProcessResult result = support::run_process({"sh", "-c", line}, options);
    EXPECT_EQ(result.status, 0) << line << "\n" << result.errors;
    return result.output;
}

struct Read {
    std::string name;
    TarEntry::Kind kind;
    unsigned mode;
    std::string data;
};

std::vector<Read> read_all(std::string_view archive) {
    GzipTarReader reader(archive);
    std::vector<Read> entries;
    TarEntry entry;
    while (reader.next(entry)) {
        Read read{entry.name, entry.kind, entry.mode, ""};
        reader.read_data([&read](std::string_view piece) { read.data.append(piece); });
        entries.push_back(read);
    }
    return entries;
}

class TarReader : public ::testing::Test {
protected:
    TarReader() {
        fs::create_directories(folder_.path() / "pkg" / "inner");
        test_support::write_file(folder_.path() / "pkg" / "quelt", "#!/bin/sh\n");
        fs::permissions(folder_.path() / "pkg" / "quelt", fs::perms(0755));
        test_support::write_file(folder_.path() / "pkg" / "inner" / "big", std::string(70000, 'b'));
    }
    test_support::TemporaryFolder folder_;
};

TEST_F(TarReader, ReadsFilesAndFoldersWithTheirData) {
    for (const char* format : {"ustar", "pax", "gnu"}) {
        std::string archive = shell_output(folder_.path(), std::string("tar --format=") + format +
                                                               " --sort=name -czf - pkg");
        std::vector<Read> entries = read_all(archive);
        ASSERT_EQ(entries.size(), 4u) << format;
        EXPECT_EQ(entries[0].name.substr(0, 3), "pkg");
        EXPECT_EQ(entries[0].kind, TarEntry::Kind::FOLDER);
        EXPECT_EQ(entries[1].name, "pkg/inner/");
        EXPECT_EQ(entries[2].name, "pkg/inner/big");
        EXPECT_EQ(entries[2].data, std::string(70000, 'b'));
        EXPECT_EQ(entries[3].name, "pkg/quelt");
        EXPECT_EQ(entries[3].kind, TarEntry::Kind::FILE);
        EXPECT_EQ(entries[3].mode, 0755u);
        EXPECT_EQ(entries[3].data, "#!/bin/sh\n");
    }
}

TEST_F(TarReader, TellsLinksAndSpecialFilesApart) {
    fs::create_symlink("quelt", folder_.path() / "pkg" / "link");
    fs::create_hard_link(folder_.path() / "pkg" / "quelt", folder_.path() / "pkg" / "hard");
    ASSERT_EQ(::mkfifo((folder_.path() / "pkg" / "pipe").c_str(), 0600), 0);
    std::string archive = shell_output(folder_.path(), "tar -czf - pkg/link pkg/hard pkg/quelt pkg/pipe");
    std::vector<Read> entries = read_all(archive);
    ASSERT_EQ(entries.size(), 4u);
    // In the order given.
    EXPECT_EQ(entries[0].kind, TarEntry::Kind::SYMBOLIC_LINK);  // pkg/link
    EXPECT_EQ(entries[1].kind, TarEntry::Kind::FILE);           // pkg/hard, the first of the pair
    EXPECT_EQ(entries[2].kind, TarEntry::Kind::HARD_LINK);      // pkg/quelt, linked to pkg/hard
    EXPECT_EQ(entries[3].kind, TarEntry::Kind::OTHER);          // pkg/pipe
}

TEST_F(TarReader, LongNamesComeFromPaxAndGnuRecords) {
    std::string deep = "pkg/" + std::string(120, 'd') + "/" + std::string(90, 'f');
    fs::create_directories(folder_.path() / fs::path(deep).parent_path());
    test_support::write_file(folder_.path() / deep, "deep");
    for (const char* format : {"pax", "gnu"}) {
        std::string archive =
            shell_output(folder_.path(), std::string("tar --format=") + format + " -czf - '" + deep + "'");
        std::vector<Read> entries = read_all(archive);
        ASSERT_EQ(entries.size(), 1u) << format;
        EXPECT_EQ(entries[0].name, deep) << format;
        EXPECT_EQ(entries[0].data, "deep");
    }
}

TEST_F(TarReader, DamagedDataIsReported) {
    std::string plain = shell_output(folder_.path(), "tar --format=ustar -cf - pkg/quelt");
    std::string gzip = shell_output(folder_.path(), "tar --format=ustar -czf - pkg/quelt");

    // Cut gzip data, and bytes that are no gzip at all.
    EXPECT_THROW(read_all(gzip.substr(0, gzip.size() / 2)), support::GzipError);
    EXPECT_THROW(read_all("this is not gzip data at all"), support::GzipError);

    // A header whose checksum does not match, and data cut inside an entry.
    test_support::write_file(folder_.path() / "bad.tar", std::string(plain).replace(0, 3, "xyz"));
    EXPECT_THROW(read_all(shell_output(folder_.path(), "gzip -c bad.tar")), support::TarError);
    test_support::write_file(folder_.path() / "cut.tar", plain.substr(0, 600));
    EXPECT_THROW(read_all(shell_output(folder_.path(), "gzip -c cut.tar")), support::TarError);

    // An empty archive has no entries.
    test_support::write_file(folder_.path() / "empty.tar", std::string(1024, '\0'));
    EXPECT_TRUE(read_all(shell_output(folder_.path(), "gzip -c empty.tar")).empty());
}

}  // namespace

#pragma once
// Release archives for the self-update tests: a gzip-compressed tar made with
// the system's tar from files written into a scratch folder.

#include <filesystem>
#include <map>
#include <string>

namespace test_support {

// A shell script that prints `line` for --version (and exits 0).
std::string version_script(const std::string& line);

// The .tar.gz bytes of the files (path relative to the archive's top, text),
// all under the top folder `top`; files whose text starts with "#!" are
// executable. `extra` is a shell line run in the scratch folder before
// packing (to add links and the like); `members` names what is packed
// (default: `top`).
std::string release_archive(const std::string& top, const std::map<std::string, std::string>& files,
                            const std::string& extra = "", const std::string& members = "");

}  // namespace test_support

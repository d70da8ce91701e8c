#pragma once
// Shared pieces of the handler tests: the file actions a handler makes in the
// agent's folder, and the encoded form of a PowerShell command.

#include <string>
#include <string_view>

#include "reading_fixture.h"
#include "support/codecs.h"

namespace quelt_local::winshell::testing {

// The agent's folder, as a prefix of the paths in it.
inline const std::string REPO = std::string(FOLDER) + "/";

inline Action deleted(const std::string& path, const std::string& native, bool recursive) {
    return file_action(path, "delete", native, {{"recursive", recursive}});
}
inline Action read_of(const std::string& path, const std::string& native, Detail detail = {}) {
    return file_action(path, "read", native, std::move(detail));
}
inline Action written(const std::string& path, const std::string& native, Detail detail = {}) {
    return file_action(path, "write", native, std::move(detail));
}

// The -EncodedCommand form of an ASCII text: base64 of its UTF-16 little-endian bytes.
inline std::string encoded_command(std::string_view text) {
    std::string bytes;
    for (const char character : text) {
        bytes += character;
        bytes += '\0';
    }
    return support::base64_encode(bytes);
}

}  // namespace quelt_local::winshell::testing

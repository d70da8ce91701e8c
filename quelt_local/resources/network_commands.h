#pragma once
// Network transfer commands: HTTP clients (curl, wget, httpie, xh), remote
// shells and copies (ssh, scp, sftp, mosh, telnet) and socket clients (nc,
// ncat) turned into an egress action on the host they reach, file reads of
// what they send and file writes of what they save. Nothing is run, resolved
// or contacted.

#include <array>
#include <string_view>
#include <vector>

#include "quelt_local/resources/model.h"

namespace quelt_local::resources {

// Options of HTTP clients that send a request body or a file.
inline constexpr std::array<std::string_view, 14> UPLOAD_FLAGS = {
    "-d",          "--data",      "--data-raw", "--data-binary", "--data-urlencode", "-F",          "--form",
    "-T",          "--upload-file", "--post-data", "--post-file", "--body-data",     "--body-file", "--json"};

// Whether a text holds a credential (a known token shape, an authorization
// scheme with its value, a secret-named pair, credentials inside a URL).
using SecretTest = bool (*)(std::string_view text);

// The actions of one stage whose program (as prog() gives it) is a network
// client; `args` are the words after the program. Empty for a program of no
// known family. `has_secret`, when given, also marks a request header that
// carries a credential under any header name; without it only the well-known
// credential header names count.
std::vector<Action> egress_stage(std::string_view program, const std::vector<std::string>& args,
                                 const Context& context, SecretTest has_secret = nullptr);

}  // namespace quelt_local::resources

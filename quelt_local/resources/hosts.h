#pragma once
// Web-host addresses: the host and non-default port that a URL or a bare host
// text names, the "http:" address built from them, and the one egress action
// of a URL. Nothing here fails on any text.

#include <optional>
#include <string>
#include <string_view>

#include "quelt_local/resources/model.h"

namespace quelt_local::resources {

// The host a URL or bare host text names ("host", "host:port", "host/path",
// "user@host"), lower-cased and without trailing dots; absent when the text
// names no host or its network location is malformed.
std::optional<std::string> host_of(std::string_view url);

// The port the URL names when it is valid and not a default port of its
// scheme (80 and 443 both count as default when the text has no "://").
std::optional<int> port_of(std::string_view url);

// "http:" followed by the host's scope and, when a port is given, ":" and the port.
std::string http_resource(std::string_view host, std::optional<int> port = std::nullopt);

// The egress action of a URL: the "http:" address of its host and non-default
// port, verb "egress" with `upload` and "read" without, the caller's native
// text, the unscoped host and the detail {"upload": upload}. Absent when the
// URL names no host.
std::optional<Action> url_action(std::string_view url, std::string_view native, bool upload = false);

}  // namespace quelt_local::resources

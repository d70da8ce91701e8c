/*
 * Turns a URL or bare host text into a host, a port and one egress action. Both host_of and
 * port_of split the text anew through split_url, which turns the splitter's ValueError into an
 * absent result. url_action needs a host to go on, while an absent port only leaves the port out
 * of the address.
 */
#include "quelt_local/resources/hosts.h"

#include "contracts/user_rules_ports.h"
#include "quelt_local/resources/addresses.h"
#include "support/errors.h"
#include "support/text.h"
#include "support/url.h"

namespace quelt_local::resources {

namespace {

// The URL split as a network location (a text without "://" reads as one);
// absent when the splitter refuses it.
std::optional<support::SplitResult> split_url(std::string_view url) {
    std::string text(url);
    // The splitter finds a host only after "//", so "Host.:8080" is split as "//Host.:8080" and
    // yields host "host" and port 8080.
    if (text.find("://") == std::string::npos) text = "//" + text;
    try {
        return support::urlsplit(text);
    } catch (const support::ValueError&) {
        return std::nullopt;
    }
}

}  // namespace

std::optional<std::string> host_of(std::string_view url) {
    const std::optional<support::SplitResult> parts = split_url(url);
    if (!parts) return std::nullopt;
    std::optional<std::string> host = parts->hostname();
    if (!host) return std::nullopt;
    std::string lowered = support::lower(*host);
    while (!lowered.empty() && lowered.back() == '.') lowered.pop_back();
    // A host made of dots alone is empty by now and counts as no host.
    if (lowered.empty()) return std::nullopt;
    return lowered;
}

std::optional<int> port_of(std::string_view url) {
    std::string scheme;
    if (const std::size_t marker = url.find("://"); marker != std::string_view::npos) {
        scheme = support::lower(url.substr(0, marker));
    }
    const std::optional<support::SplitResult> parts = split_url(url);
    if (!parts) return std::nullopt;
    std::optional<int> port;
    // The port is checked when it is read, not when the text is split, so a malformed one throws
    // here while host_of can still name the host.
    try {
        port = parts->port();
    } catch (const support::ValueError&) {
        return std::nullopt;
    }
    if (!port || contracts::user_rules::is_default_port(scheme, port)) return std::nullopt;
    return port;
}

std::string http_resource(std::string_view host, std::optional<int> port) {
    std::string address = "http:" + scope(host);
    if (port) address += ":" + std::to_string(*port);
    return address;
}

std::optional<Action> url_action(std::string_view url, std::string_view native, bool upload) {
    std::optional<std::string> host = host_of(url);
    if (!host) return std::nullopt;
    std::string resource = http_resource(*host, port_of(url));
    Detail detail;
    detail.set(detail_key::UPLOAD, upload);
    return Action(std::string(kind::EGRESS), std::move(resource), upload ? "egress" : "read", std::string(native),
                  std::nullopt, std::move(*host), std::move(detail));
}

}  // namespace quelt_local::resources

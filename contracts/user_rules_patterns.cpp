/*
 * Builds matchers from target texts and takes resource addresses apart; nothing here keeps state
 * between calls. path_regex and host_regex hand their text to GlobMatcher, so whatever glob and
 * the fixed fragments emit must stay inside its small expression language. is_selector,
 * words_regex and ipv6_target need look-arounds, classes or captures and so use support::Regex.
 * file_path and resource_host both start from split_resource, and split_port suits an IPv6 host
 * only after ipv6_target has rewritten its colons.
 */
#include "contracts/user_rules_patterns.h"

#include <algorithm>
#include <vector>

#include "contracts/user_rules_ports.h"
#include "support/errors.h"
#include "support/text.h"
#include "support/ip_address.h"
#include "support/url.h"

namespace contracts::user_rules {

namespace {

// Anchored at both ends and ending in \S+, so `-n a b` fails on its second word. In
// `AWS_PROFILE=prod` the optional name part first takes everything up to "=", then gives back
// PROFILE for the list of known endings.
constinit const support::Regex SELECTOR{
    R"(^(?:--?(?:profile|context|kube-?context|kubeconfig|project|subscription|namespace|n|app|a|stage|env|environment|workspace|region|account|org|cluster|stack|target|config|configuration|site|tenant)(?:\s+|=)\S+|(?:[A-Za-z_][A-Za-z0-9_]*)?(?:PROFILE|CONTEXT|ENV|ENVIRONMENT|STAGE|PROJECT|KUBECONFIG|ACCOUNT|WORKSPACE|REGION|CLUSTER|NAMESPACE|SUBSCRIPTION)=\S+)$)",
    support::RegexFlags::IGNORECASE};
// An environment assignment at the start of a phrase word.
constinit const support::Regex ASSIGNMENT{R"([A-Za-z_]\w*=)"};
// Group 1 is the address and group 2 the port, absent without one. This checks only the shape;
// ipv6_target asks is_ipv6_address about group 1.
constinit const support::Regex BRACKETED_IPV6{R"(\[([0-9a-f:.]+)\](?::(\d+))?)"};

// One optional quote around the words of a command phrase.
constexpr std::string_view QUOTE = "[\\\"']?";

// Drops the whole trailing run, so "/" becomes empty. The result is a view into the argument's
// storage and must not outlive it.
std::string_view strip_trailing(std::string_view text, char c) {
    while (!text.empty() && text.back() == c) text.remove_suffix(1);
    return text;
}

bool is_port_digits(std::string_view text) {
    if (text.empty()) return false;
    std::size_t position = 0;
    while (position < text.size()) {
        // decode_utf8 moves position past the character it reads, which is what ends this loop.
        if (!support::is_decimal(support::decode_utf8(text, position))) return false;
    }
    return true;
}

// One word of a command phrase: an option or an assignment may give its value
// after "=" in quotes.
std::string phrase_word(const std::string& word) {
    // `--env=prod` is split into `--env` and `prod` so that a quote may follow the "=", as in
    // `--env="prod"`. The closing quote is taken by the joint words_regex puts before the next
    // word, or counts as an edge after the last one.
    if (word.starts_with('-') || ASSIGNMENT.match(word)) {
        std::string out;
        bool first = true;
        for (const std::string& piece : support::split(word, "=")) {
            if (!first) out += "=" + std::string(QUOTE);
            first = false;
            out += support::regex_escape(piece);
        }
        return out;
    }
    return support::regex_escape(word);
}

}  // namespace

std::vector<const support::Regex*> pattern_expressions() { return {&SELECTOR, &ASSIGNMENT, &BRACKETED_IPV6}; }

bool is_selector(std::string_view target) {
    const std::string collapsed = support::join(support::split_white_space(target), " ");
    // SELECTOR carries its own anchors, so search tests the whole collapsed text.
    return SELECTOR.search(collapsed).has_value();
}

std::string glob(std::string_view pattern, bool segments) {
    std::string out;
    std::size_t at = 0;
    std::size_t plain = 0;  // start of the run of plain characters not yet written
    auto flush = [&]() {
        out += support::regex_escape(pattern.substr(plain, at - plain));
    };
    while (at < pattern.size()) {
        const char c = pattern[at];
        if (c != '*' && c != '?') {
            ++at;
            continue;
        }
        // Must run before `at` moves on, because flush writes everything from `plain` up to `at`.
        flush();
        if (c == '?') {
            out += segments ? "[^/]" : ".";
            at += 1;
        } else if (pattern.substr(at, 2) == "**") {
            if (segments && pattern.substr(at, 3) == "**/") {
                out += "(?:.*/)?";
                at += 3;
            } else {
                out += ".*";
                at += 2;
            }
        } else {
            out += segments ? "[^/]*" : ".*";
            at += 1;
        }
        plain = at;
    }
    flush();
    return out;
}

GlobMatcher path_regex(std::string_view pattern_text, std::optional<std::string_view> home_text, bool fold) {
    std::string pattern(pattern_text);
    std::optional<std::string> home;
    if (home_text) home = std::string(*home_text);
    if (fold) {
        // Home is folded together with the pattern, since both end up in one expression compared
        // with an already folded path.
        pattern = support::casefold(pattern);
        if (home && !home->empty()) home = support::casefold(*home);
    }
    std::string head;
    // Only a lone "~" or "~/" means the home folder; `~bob/x` keeps its "~" as a plain character.
    // Erasing just the "~" leaves the slash that joins the rest to the home, whose own trailing
    // slashes are stripped first.
    if (pattern == "~" || pattern.starts_with("~/")) {
        head = home && !home->empty() ? support::regex_escape(strip_trailing(*home, '/')) : std::string(ANY_HOME);
        pattern.erase(0, 1);
    } else if (pattern.starts_with("**")) {
        head = "/?";
    }
    std::string body;
    const bool wild = pattern.find_first_of("*?") != std::string::npos;
    if (!wild) {
        // A target without wildcards also covers what lies beneath it: `/srv/app` matches
        // `/srv/app/x` but not `/srv/apple`.
        body = glob(pattern, true) + "(?:/.*)?";
    } else if (pattern.ends_with("/**")) {
        body = glob(std::string_view(pattern).substr(0, pattern.size() - 3), true) + "(?:/.*)?";
    } else {
        body = glob(pattern, true);
    }
    return GlobMatcher(head + body, fold);
}

GlobMatcher host_regex(std::string_view pattern) {
    // The dot sits inside the optional group, so `*.example.com` matches `example.com` and
    // `a.b.example.com` but not `badexample.com`.
    if (pattern.starts_with("*.")) return GlobMatcher("(?:.*\\.)?" + support::regex_escape(pattern.substr(2)), true);
    return GlobMatcher(glob(pattern, false), true);
}

support::Regex words_regex(std::string_view phrase) {
    std::vector<std::string> words =
        support::split_white_space(support::replace_all(support::replace_all(phrase, "\"", ""), "'", ""));
    // A phrase made of nothing but quotes would lose all its words, so its original words are
    // used.
    if (words.empty()) words = support::split_white_space(phrase);
    std::string body = words.empty() ? std::string() : phrase_word(words.front());
    for (std::size_t index = 1; index < words.size(); ++index) {
        const std::string& previous = words[index - 1];
        // An option that doesn't hold its value yet may be joined to the next word by "=": the
        // phrase `--stage prod` also finds `--stage=prod`.
        const bool option = previous.starts_with('-') && previous.find('=') == std::string::npos;
        body += std::string(QUOTE) + (option ? "(?:\\s+|=)" : "\\s+") + std::string(QUOTE) + phrase_word(words[index]);
    }
    const std::string edge(EDGE);
    // The double negation means "no non-edge character here", which also holds at the ends of the
    // text, where a plain look-around for an edge would fail. So `git push` is found in `cd x &&
    // git push; ls` but not in `legit push`.
    return support::Regex("(?<![^" + edge + "])" + body + "(?![^" + edge + "])", support::RegexFlags::IGNORECASE);
}

std::optional<std::string> literal_prefix(std::string_view pattern, std::optional<std::string_view> home) {
    std::string fixed(strip_trailing(pattern.substr(0, std::min(pattern.find_first_of("*?"), pattern.size())), '/'));
    if (fixed.starts_with('~')) {
        if (!home || home->empty()) return std::nullopt;
        fixed = std::string(strip_trailing(*home, '/')) + fixed.substr(1);
    }
    if (std::count(fixed.begin(), fixed.end(), '/') < 2) return std::nullopt;
    return fixed;
}

std::pair<std::string, std::string> split_resource(std::optional<std::string_view> resource) {
    const std::string_view text = resource.value_or("");
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return {support::lower(text), ""};
    // Only the scheme is lowered and only the first colon splits: `HTTP:Host:8080/x` gives `http`
    // and `Host:8080/x`.
    return {support::lower(text.substr(0, colon)), std::string(text.substr(colon + 1))};
}

std::optional<std::string> file_path(std::string_view resource) {
    const auto [scheme, rest] = split_resource(resource);
    if (scheme != "file") return std::nullopt;
    const std::size_t slash = rest.find('/');
    if (slash == std::string::npos) return "/";
    // Anything before the first "/" is dropped, so `file:box/etc/hosts` gives `/etc/hosts`.
    const std::string_view path = std::string_view(rest).substr(slash + 1);
    if (path.find('%') != std::string_view::npos) return "/" + support::unquote(path);
    return "/" + std::string(path);
}

std::string ipv6_target(std::string_view target) {
    const auto found = BRACKETED_IPV6.fullmatch(target);
    if (!found || !support::is_ipv6_address(found->group(1))) {
        throw support::ValueError("web target " + support::quoted(target) +
                                  ": an IPv6 address goes in brackets, then an optional port ([::1]:8080)");
    }
    // `[::1]:8080` becomes `--1:8080`. The port's colon is then the only one left, so split_port
    // can't take the end of the address for a port.
    std::string out = support::replace_all(found->group(1), ":", "-");
    if (const auto port = found->group_if(2)) out += ":" + std::string(*port);
    return out;
}

std::pair<std::string, std::optional<std::string>> split_port(std::string_view host) {
    const std::size_t colon = host.rfind(':');
    if (colon != std::string_view::npos && colon > 0 && is_port_digits(host.substr(colon + 1))) {
        return {std::string(host.substr(0, colon)), std::string(host.substr(colon + 1))};
    }
    return {std::string(host), std::nullopt};
}

std::optional<int> port_value(std::string_view digits) {
    constexpr int LARGEST = 1 << 20;  // beyond every port; larger values stay unknown
    long value = 0;
    std::size_t position = 0;
    while (position < digits.size()) {
        const int digit = support::decimal_value(support::decode_utf8(digits, position));
        if (digit < 0) return std::nullopt;
        // The value is at most LARGEST before each step, so the product stays near ten million and
        // cannot overflow.
        value = value * 10 + digit;
        if (value > LARGEST) return std::nullopt;
    }
    return static_cast<int>(value);
}

std::optional<std::string> resource_host(std::string_view resource) {
    const auto [scheme, rest] = split_resource(resource);
    if (scheme == "http" || scheme == "ssh") {
        // The port stays in the result: `http:Example.com:8080/x` gives `example.com:8080`.
        const std::string host = support::lower(std::string_view(rest).substr(0, std::min(rest.find('/'), rest.size())));
        if (host.empty()) return std::nullopt;
        return host;
    }
    if (scheme == "search") return "search";
    return std::nullopt;
}

}  // namespace contracts::user_rules

#pragma once
// The summaries' regular expressions, kept as text and compiled on first use.
// `patterns()` lists every one, so that a test can compile them all.

#include <vector>

#include "support/regex.h"

namespace quelt_local::summary {

using support::RegexFlags;

// ---- Path and host words -----------------------------------------------------------------

// A word made only of path characters; its first may not be ":", "]", "{" or "}".
inline constinit const support::Regex PATHISH{R"(^[\w.~@+%,/*?\[-][\w./~@+%,:*?\[\]{}-]*$)"};
// A file extension at the end of a word (searched).
inline constinit const support::Regex EXTENSION{R"(\.[A-Za-z0-9]{1,8}$)"};
// A path that begins with "/" or "~/" and may hold blanks, but no quote,
// "$", backtick, ";", "|", "&", "<", ">" or line feed.
inline constinit const support::Regex SPACED{"^(?:/|~/)[^\\n'\"$`;|&<>]{1,300}$"};
// A name, ":" and port digits, then "/" or the end: a host, not a path.
inline constinit const support::Regex HOST_AND_PORT{R"(^[\w.-]+:\d+(/|$))"};
// An optional user part, a host (group 1) and an optional port (group 2).
inline constinit const support::Regex HOST_WORD{
    R"(^(?:[\w.-]+@)?([a-z0-9][a-z0-9.-]*\.[a-z]{2,}|localhost|\d+\.\d+\.\d+\.\d+)(?::(\d+))?(?:/|$))"};

// ---- Flag words ------------------------------------------------------------------------------

// A subcommand word.
inline constinit const support::Regex SUBCOMMAND_WORD{R"(^:?[a-zA-Z][a-zA-Z0-9_.:-]{0,39}$)"};
// A bare negative number (-5), and any word that begins with a dash and a digit.
inline constinit const support::Regex NEGATIVE_NUMBER{R"(^-\d+$)"};
inline constinit const support::Regex DASH_DIGIT{R"(^-\d)"};
// A single-dash long flag such as -auto-approve (matched whole).
inline constinit const support::Regex SINGLE_DASH_LONG{R"(-[a-z][a-z-]{2,20})"};

// ---- Project files ---------------------------------------------------------------------------

// A DATABASE_URL line of an environment file; group 1 is the URL.
inline constinit const support::Regex DATABASE_URL_LINE{R"(\s*(?:export\s+)?DATABASE_URL\s*=\s*['"]?([^'"\s]+))"};
// The crate's name and version in Cargo.toml's package section.
inline constinit const support::Regex CARGO_NAME{R"pat(^\s*name\s*=\s*"([^"]+)")pat", RegexFlags::MULTILINE};
inline constinit const support::Regex CARGO_VERSION{R"pat(^\s*version\s*=\s*"([^"]+)")pat", RegexFlags::MULTILINE};

// ---- Statement kinds and file names ----------------------------------------------------------

// Statement words of SQL and of key-value and document stores.
inline constinit const support::Regex SQL{
    R"(\b(drop\s+(?:table|database|schema|index|view|user|role)|truncate|delete\s+from|alter\s+table|update\s+[\w."]+\s+set|insert\s+into|create\s+(?:table|index|database|schema|user|role)|grant|revoke|select|copy|vacuum|reindex|flushall|flushdb|dropdatabase|deletemany|drop\b))",
    RegexFlags::IGNORECASE};
// Shell start-up files.
inline constinit const support::Regex RC{
    R"((^|/)\.(zshrc|zshenv|zprofile|bashrc|bash_profile|profile|bash_login|config/fish/config\.fish)(\.local)?$)"};
// Browser cookie and login stores (anchored at the end only).
inline constinit const support::Regex BROWSER_SECRETS{
    R"((Cookies|Login Data|Web Data|cookies\.sqlite|logins\.json|key4\.db|Local State)$)"};

// Every pattern above.
std::vector<const support::Regex*> patterns();

}  // namespace quelt_local::summary

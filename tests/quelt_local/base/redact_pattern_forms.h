#pragma once
// The regular expressions that the redactor's linear finders and segment
// tests stand for, for the tests that compare the two.

#include <string>

#include "quelt_local/base/redact.h"
#include "support/regex.h"

namespace quelt_local::redact::pattern_forms {

inline const support::Regex WORD{R"re([A-Z]?[a-z]{2,}(?:[-_][a-z0-9]+)*)re"};
inline const support::Regex NAME{
    R"re((?:[A-Z][a-z]{2,}|[a-z]{3,}|[A-Z]{3,}|\d{1,4})(?:[-_.]?(?:[A-Z][a-z]{2,}|[a-z]{3,}|[A-Z]{3,}|\d{1,4}))*)re"};

// The issuer step as one pattern built from the table: each row's prefix
// followed by its least number of body characters, the whole run taken.
inline const support::Regex& issuer_pattern() {
    static const support::Regex pattern = [] {
        std::string alternatives;
        for (const IssuerPrefix& row : ISSUER_PREFIXES) {
            std::string body;
            for (int c = 0x20; c < 0x7f; ++c) {
                if (row.body.contains(static_cast<char>(c))) body += support::regex_escape(std::string(1, static_cast<char>(c)));
            }
            alternatives += (alternatives.empty() ? "" : "|") + support::regex_escape(row.prefix) + "[" + body + "]{" +
                            std::to_string(row.least_body) + ",}";
        }
        return support::Regex("(?<![A-Za-z0-9])(?:" + alternatives + ")");
    }();
    return pattern;
}

}  // namespace quelt_local::redact::pattern_forms

#pragma once
// The redactor: removes secrets from the text and the fields of every record
// that leaves the computer. `text` puts a placeholder in place of credentials
// in URLs, authorization values, secret-named pairs, known token shapes,
// issuer tokens, 40-character AWS secrets and random-looking runs; `event`,
// `workflow` and `alert` turn queued records into their upload copies.
//
// Placeholders: "<redacted>" without a key; with one, "<redacted:" followed by
// the first 16 characters of hk1(key, secret) and ">", so that the same
// secret under the same key always reads the same.
//
// Every scan is linear in the length of the text; a regular-expression search
// that still runs into its limit makes `text` give the placeholder of the
// whole text. Long texts are scanned step by step with a check of the time
// budget between steps (support/deadline.h).

#include <optional>
#include <string>
#include <string_view>

#include "support/json_fwd.h"
#include "support/regex.h"

namespace quelt_local::redact {

// A 40-character secret shape: letters, digits, "/" and "+", with none of
// them and no "=" directly before or after.
extern const support::Regex AWS_SECRET;
// A run that may be a token: 24 or more letters, digits and + / = _ -.
extern const support::Regex CANDIDATE;

// The placeholder of a redactor without a key.
inline constexpr std::string_view UNKEYED_PLACEHOLDER = "<redacted>";

// Whether the token holds an upper-case letter A-Z, a lower-case letter a-z and a digit.
bool mixed(std::string_view token);

class Redactor {
public:
    // `key`: the bytes of the content-fingerprint key; none or empty for no key.
    explicit Redactor(std::optional<std::string_view> key);

    // The placeholder of one secret value.
    std::string placeholder(std::string_view secret) const;
    // The text with every secret found replaced by its placeholder.
    std::string text(std::string_view text) const;
    // The judgement of one candidate run: unchanged, with its random
    // "/"-separated segments replaced, or the placeholder of the whole run.
    std::string candidate(std::string_view token) const;

    // Upload copies of records decoded from JSON. The argument is never
    // changed; only the fields named below are touched, every other field
    // passes as it is, and a malformed optional field is dropped. A value
    // that is not a JSON object gives an empty object.
    //
    // An action event: resource, principal_id, action_summary and outcome
    // redacted (the summary cut to 240 characters, the outcome to 160);
    // flags, session_state, turn and rule_outcome cleaned or dropped.
    support::Json event(const support::Json& event) const;
    // A workflow record: its artifacts (always present in the copy) and task_id.
    support::Json workflow(const support::Json& workflow) const;
    // An alert: its resource.
    support::Json alert(const support::Json& alert) const;

    // The cleaned session state of an event; none when no key passes.
    std::optional<support::Json> session_state(const support::Json& state) const;
    // The cleaned rule outcome of an event; none when it is not valid.
    std::optional<support::Json> rule_outcome(const support::Json& outcome) const;

private:
    std::string key_;  // empty: no key
};

// The event flags that may be uploaded: the known flag texts of a list, each
// once, in order, at most MAX_FLAGS of them; an empty list for any other value.
support::Json upload_flags(const support::Json& flags);

// The text of a redactor without key: the one function for every text
// redacted without a key (failure rows, stored summaries, reasons, alert
// bodies, model texts).
std::string without_secrets(std::string_view text);

// The query keys whose value is a credential wherever a URL carries them
// (compared without regard to case).
inline constexpr std::string_view URL_SECRET_KEYS[] = {
    "access_token",      "access_key",    "api-key",          "api_key",          "apikey",
    "auth",              "client_secret", "code",             "id_token",         "key",
    "pass",              "passwd",        "password",         "private_token",    "pwd",
    "refresh_token",     "secret",        "session",          "sessionid",        "sig",
    "signature",         "token",         "x-amz-credential", "x-amz-security-token", "x-amz-signature",
    "x-goog-credential", "x-goog-signature"};

// The text with the value of every credential query key of its URLs
// ("?key=…", "&sig=…", "?access_token=…") replaced by the unkeyed placeholder.
std::string without_url_query_secrets(std::string_view text);

// The text as this computer keeps or shows it: the credential query values
// of its URLs, the credentials of URLs with an empty user name too
// ("redis://:password@host"), then without_secrets.
std::string without_secrets_here(std::string_view text);

}  // namespace quelt_local::redact

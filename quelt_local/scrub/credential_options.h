#pragma once
// The credential options of the clients the scrubber knows, as data: which
// option of which program carries a password, a token or a user with its
// password, in every spelling the program's own parser takes (the value as
// the next word, after "=", glued to a one-letter option, at the end of a
// cluster of one-letter options, after a Windows switch's ":"); the
// positional words that are passwords (htpasswd -b, net use, cargo login);
// the programs that read a secret on their standard input (docker login
// --password-stdin, sudo -S, chpasswd, passwd --stdin), whose piped or
// here-string input is a secret of the call.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quelt_local::scrub {

// Where a credential's secret stands in its value.
enum class SecretIn {
    whole,          // the value is the secret: redis-cli -a PW, sqlcmd -P PW
    after_colon,    // user:password (curl -u); a value without ":" is a user name
    after_percent,  // user%password (smbclient -U)
    after_comma,    // user,password (lftp -u)
    after_slash,    // user/password@database (sqlplus)
    pass_source,    // pass:PW (openssl -passin); env:, file:, fd: and stdin name no secret
};

// One credential option of a program. `option` is written as the program
// takes it: "-u" (one letter: glued, in a cluster, or the next word),
// "--user" (the next word or after "="), "-passin" (one dash and a name: the
// next word or after "="), "/p" (a Windows switch: the next word or after ":").
struct CredentialOption {
    std::string_view option;
    SecretIn secret;
    // The subcommand the option belongs to ("login" for docker's -p); empty
    // when the option means a credential whatever the subcommand.
    std::string_view command = {};
};

// How a program's parser reads its option words.
enum class OptionStyle {
    getopt,        // one-letter options glue their value and cluster; longer ones take "=" or the next word
    glued_prefix,  // every option glues its value to its name and never clusters ("-pPW" of 7z, "-hpPW" of rar)
    whole_words,   // every option is a word of its own, its value after "=" or the next word (openssl, keytool)
};

// The credential options of a family of programs, and the one-letter options
// of theirs that take a value: a cluster of one-letter options ends at the
// first of those ("-sSo file" gives curl's -o the rest or the next word).
struct CredentialClient {
    std::span<const std::string_view> programs;
    std::span<const CredentialOption> options;
    std::string_view valued_letters = {};
    OptionStyle style = OptionStyle::getopt;
};

// The client row of a program (as resources::prog names it); none when the
// scrubber knows no credential option of it.
const CredentialClient* credential_client(std::string_view program);

// What one option word of a known client says of a credential.
struct CredentialWord {
    SecretIn secret = SecretIn::whole;
    // The value written in the same word ("--user=a:b", "-uA:B", "-xwPW",
    // "/p:PW"); none when the value is the next word.
    std::optional<std::string> value;
};

// The credential that an option word of `client` opens, given the
// positional words read before it (`positional`, the subcommand first); none
// when the word names no credential option.
std::optional<CredentialWord> credential_word(const CredentialClient& client, std::string_view word,
                                              std::span<const std::string> positional);

// The secret that a credential's value holds (empty when it holds none: a
// user name alone, env:NAME of openssl).
std::string_view secret_of(std::string_view value, SecretIn secret);

// A positional word that is a password: the word `position` (from 1) after
// the subcommand words `command` of `program` (cargo login TOKEN, cf auth
// USER PASSWORD).
struct PositionalSecret {
    std::string_view program;
    std::string_view command;  // the subcommand words, blank-separated; empty for none
    std::size_t position;
    SecretIn secret;
};

// Whether a word of a stage of `program` that is no option is a password,
// and where it stands in the word. `number` counts the positional words (the
// words after no option) up to it, from 1; 0 when it follows an option.
// `operand` counts every word that is no option up to it, from 1.
// `positional` and `options` are the positional and option words read before it.
std::optional<SecretIn> positional_secret(std::string_view program, std::size_t number, std::size_t operand,
                                          std::span<const std::string> positional,
                                          std::span<const std::string> options);

// Whether a stage reads a secret on its standard input, and where the secret
// stands in each line of that input: docker login --password-stdin, sudo -S,
// passwd --stdin, chpasswd (user:password). `program` and `arguments` are the
// program the stage runs and its words; `leading` the words in front of it
// (a sudo with its options).
std::optional<SecretIn> reads_secret_on_input(std::string_view program, std::span<const std::string> arguments,
                                              std::span<const std::string> leading);

// Whether the subcommand words of a stage log in ("login", "auth login",
// "registry login", "signin"): the -p of such a command is its password.
bool logs_in(std::span<const std::string> positional);

// Programs whose options are Windows switches ("/user:name"): a word that
// begins with "/" is one of their options, no path.
bool takes_windows_switches(std::string_view program);

}  // namespace quelt_local::scrub

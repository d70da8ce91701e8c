#pragma once
// The two records of the action pipeline: the Context in which an agent's tool
// call runs, and the Actions it performs, each on one resource address.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "quelt_local/base/records.h"
#include "support/json_fwd.h"

namespace quelt_local::resources {

// ---- Context -------------------------------------------------------------------------

using Environment = std::map<std::string, std::string>;

// Where a tool call runs. Immutable: the fields are read through accessors;
// a changed copy is a new Context.
class Context {
public:
    QUELT_RECORD(Context)

    Context(std::string host, std::string cwd, std::string home, std::string aws_account = "",
            std::string aws_region = "", Environment env = {});

    const std::string& host() const { return host_; }
    const std::string& cwd() const { return cwd_; }
    const std::string& home() const { return home_; }
    const std::string& aws_account() const { return aws_account_; }
    const std::string& aws_region() const { return aws_region_; }
    const Environment& env() const { return *env_; }

    // The same context in another working folder.
    Context with_cwd(std::string cwd) const;

    static constexpr auto fields() {
        return std::tuple{records::field("host", &Context::host_), records::field("cwd", &Context::cwd_),
                          records::field("home", &Context::home_),
                          records::field("aws_account", &Context::aws_account_),
                          records::field("aws_region", &Context::aws_region_), records::field("env", &Context::env_)};
    }

private:
    std::string host_;
    std::string cwd_;
    std::string home_;
    std::string aws_account_;
    std::string aws_region_;
    // Shared and never changed, so that copies of a context are cheap.
    std::shared_ptr<const Environment> env_;
};

// Hash over all six fields, the environment by its entries whatever their
// order; equal contexts hash alike.
std::size_t record_hash(const Context& context);

// A copy of this process's environment (entries without "=" left out), for a
// context that reads a command as it would run here.
Environment process_environment();

// ---- Detail values ------------------------------------------------------------------

// One value of an action's detail map: a flag, an integer, a text or a list of texts.
using DetailValue = std::variant<bool, std::int64_t, std::string, std::vector<std::string>>;

// The flags and facts of one action, keyed by text. Keys keep the order in
// which they were first set; equality ignores that order.
class Detail {
public:
    using Entry = std::pair<std::string, DetailValue>;

    Detail() = default;
    Detail(std::initializer_list<Entry> entries);

    bool empty() const { return entries_.empty(); }
    std::size_t size() const { return entries_.size(); }
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    const DetailValue* find(std::string_view key) const;
    DetailValue* find(std::string_view key);

    // Sets a key (replacing its value in place when present).
    void set(std::string_view key, DetailValue value);
    void set(std::string_view key, bool flag) { set(key, DetailValue(flag)); }
    void set(std::string_view key, int number) { set(key, DetailValue(std::int64_t{number})); }
    void set(std::string_view key, std::int64_t number) { set(key, DetailValue(number)); }
    void set(std::string_view key, const char* text) { set(key, DetailValue(std::string(text))); }
    void set(std::string_view key, std::string_view text) { set(key, DetailValue(std::string(text))); }
    void set(std::string_view key, const std::string& text) { set(key, DetailValue(text)); }
    void set(std::string_view key, std::vector<std::string> texts) { set(key, DetailValue(std::move(texts))); }
    bool erase(std::string_view key);

    // Typed reads: absent when the key is missing or holds another kind of value.
    std::optional<bool> flag(std::string_view key) const;
    std::optional<std::int64_t> integer(std::string_view key) const;
    const std::string* text(std::string_view key) const;
    const std::vector<std::string>* texts(std::string_view key) const;
    // True when the key holds the flag true.
    bool is_set(std::string_view key) const { return flag(key).value_or(false); }
    // True when the key holds a value that says yes: the flag true, a number
    // other than 0, or a text or list that is not empty. Builders mark some
    // facts with a text (the command that read a secret, an unresolved reason),
    // so readers of such keys ask this rather than `is_set`.
    bool has(std::string_view key) const;

    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }

    // Printed as a Python dict: {'key': value, ...}.
    std::string repr() const;

    friend bool operator==(const Detail& left, const Detail& right);

private:
    std::vector<Entry> entries_;
};

// ---- Action -----------------------------------------------------------------------------

// The nine action kinds.
namespace kind {
inline constexpr std::string_view FILE = "file";
inline constexpr std::string_view EXEC = "exec";
inline constexpr std::string_view AWS = "aws";
inline constexpr std::string_view CLOUD = "cloud";
inline constexpr std::string_view GIT = "git";
inline constexpr std::string_view EGRESS = "egress";
inline constexpr std::string_view INSTALL = "install";
inline constexpr std::string_view MCP = "mcp";
inline constexpr std::string_view SEARCH = "search";
}  // namespace kind

inline constexpr std::string_view ACTION_KINDS[] = {kind::FILE,   kind::EXEC,    kind::AWS,
                                                    kind::CLOUD,  kind::GIT,     kind::EGRESS,
                                                    kind::INSTALL, kind::MCP,    kind::SEARCH};

// The detail keys that any part of the program puts into an action's detail.
namespace detail_key {
inline constexpr std::string_view BARE = "bare";
inline constexpr std::string_view CONTEXT = "context";
inline constexpr std::string_view CONTROL_UNPARSED = "control_unparsed";
inline constexpr std::string_view DB = "db";
inline constexpr std::string_view DESTRUCTIVE = "destructive";
inline constexpr std::string_view DOWNLOAD = "download";
inline constexpr std::string_view EGRESS_CANDIDATE = "egress_candidate";
inline constexpr std::string_view ENV_DUMP = "env_dump";
inline constexpr std::string_view FORCE = "force";
inline constexpr std::string_view GIT_INSTALL = "git_install";
inline constexpr std::string_view GLOB = "glob";
inline constexpr std::string_view HEREDOC_DATA = "heredoc_data";
inline constexpr std::string_view IMAGE = "image";
inline constexpr std::string_view KEYCHAIN = "keychain";
inline constexpr std::string_view LEASE = "lease";
inline constexpr std::string_view LONG_QUERY = "long_query";
inline constexpr std::string_view MANAGER = "manager";
inline constexpr std::string_view PACKAGE = "package";
inline constexpr std::string_view PERSISTENCE = "persistence";
inline constexpr std::string_view PLACES = "places";
inline constexpr std::string_view PLUGIN = "plugin";
inline constexpr std::string_view PUBLISH = "publish";
inline constexpr std::string_view REAL = "real";
inline constexpr std::string_view RECURSIVE = "recursive";
inline constexpr std::string_view REGISTRY = "registry";
inline constexpr std::string_view REMOTE = "remote";
inline constexpr std::string_view SECRET = "secret";
inline constexpr std::string_view SECRET_ARGS = "secret_args";
inline constexpr std::string_view SECRET_ENV = "secret_env";
inline constexpr std::string_view SECRET_HEADER = "secret_header";
inline constexpr std::string_view SERVER = "server";
inline constexpr std::string_view SERVICE = "service";
inline constexpr std::string_view SQL = "sql";
inline constexpr std::string_view STAGED = "staged";
inline constexpr std::string_view TOOL = "tool";
inline constexpr std::string_view UNC = "unc";
inline constexpr std::string_view UNPARSED_CHARS = "unparsed_chars";
inline constexpr std::string_view UNRESOLVED = "unresolved";
inline constexpr std::string_view UPLOAD = "upload";
inline constexpr std::string_view URL_HOST = "url_host";
}  // namespace detail_key

// What a tool call does to one resource. Mutable: producers change `verb` and
// add detail keys while the call is being read.
struct Action {
    QUELT_RECORD(Action)

    Action() = default;
    Action(std::string kind, std::string resource, std::string verb, std::string native = "",
           std::optional<std::string> path = std::nullopt, std::optional<std::string> host = std::nullopt,
           Detail detail = {})
        : kind(std::move(kind)),
          resource(std::move(resource)),
          verb(std::move(verb)),
          native(std::move(native)),
          path(std::move(path)),
          host(std::move(host)),
          detail(std::move(detail)) {}

    std::string kind;
    std::string resource;
    std::string verb;
    std::string native;
    std::optional<std::string> path;
    std::optional<std::string> host;
    Detail detail;

    static constexpr auto fields() {
        return std::tuple{records::field("kind", &Action::kind),     records::field("resource", &Action::resource),
                          records::field("verb", &Action::verb),     records::field("native", &Action::native),
                          records::field("path", &Action::path),     records::field("host", &Action::host),
                          records::field("detail", &Action::detail)};
    }
};

// The action of a command or stage that cannot be read: "exec"/"execute" on
// the working folder exactly as the context holds it, native "shell", with
// the reason and whether the unreadable text may send data out.
Action unresolved_action(const Context& context, std::string_view reason, bool egress_candidate);

// The action that counts the characters of a command line past the part that
// is read: "exec"/"execute" on the working folder, native "shell", with the
// count in "unparsed_chars".
Action unparsed_action(const Context& context, std::int64_t unparsed_chars);

// ---- Printing -------------------------------------------------------------------------

// Record printing: the type name, then name=value for each field, values
// written as Python literals ('text', True, None, [...], {...}).
inline std::string to_string(const Context& context) { return context.repr(); }
inline std::string to_string(const Action& action) { return action.repr(); }
std::string to_string(const DetailValue& value);
inline std::string to_string(const Detail& detail) { return detail.repr(); }

// The JSON form of a detail map: an object whose members are booleans,
// integers, strings or arrays of strings, in the order the keys were set.
support::Json detail_json(const Detail& detail);

}  // namespace quelt_local::resources

template <>
struct std::hash<quelt_local::resources::Context> {
    std::size_t operator()(const quelt_local::resources::Context& context) const {
        return quelt_local::resources::record_hash(context);
    }
};

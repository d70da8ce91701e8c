#pragma once
// The user's rules file, rules.json in the data folder: one JSON object with
// the rule list ("rules"), the format number ("format") and the bookkeeping of
// the rules' sync with the account ("pending", "refused", "account",
// "server_rev"; see pending.h). Many processes read it without a lock; only
// the holder of the rules lock (RulesLock) writes it, and only through save(),
// which replaces the whole file in one step, so a reader sees either the old
// or the new file, whole.
//
// The text of the file: two blanks of indentation per level, the keys of every
// object in code-point order, every character outside U+0020..U+007E as a JSON
// escape (so the file is ASCII), one line break after the closing brace.

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "quelt_local/user_rules/rule_set.h"
#include "support/json.h"

namespace quelt_local::user_rules {

// The format number written into the rules file (and into rule exports).
inline constexpr int FORMAT = 1;
// The fields that carry a rule's meaning: two versions of a rule say the same
// thing exactly when these agree.
inline constexpr std::array<std::string_view, 9> CORE = {"name",    "effect",  "agents", "kind",        "verbs",
                                                         "targets", "force",   "source", "unless_asked"};
// The largest rules file read; a longer one reads as broken.
inline constexpr std::size_t MAX_RULES_FILE_BYTES = 16 * 1024 * 1024;
// The pause between two tries of a lock taken with a bounded wait.
inline constexpr double LOCK_POLL = 0.05;  // seconds

// The file's rules as stored, or what is wrong with the file.
struct StoredRules {
    std::vector<support::Json> rules;  // the objects of "rules", in file order, as they stand
    std::optional<std::string> error;  // "<path>: <what is wrong>"; absent for a good or missing file
};

// The whole JSON value of the rules file: absent without an error when there
// is no file; absent with the error text ("<path>: <message>") when it cannot
// be read (not a regular file, over MAX_RULES_FILE_BYTES, a byte-order mark,
// not UTF-8 JSON). Never fails.
struct RulesDocument {
    std::optional<support::Json> value;
    std::optional<std::string> error;
};
RulesDocument read_document();

// The rules of the file. A missing file gives no rules and no error; a file
// that cannot be read or parsed, or that holds no object with a "rules" list,
// gives no rules and the error. Elements of "rules" that are not objects are
// dropped. Never fails.
StoredRules read();

// The rules of the file that are not deleted; with `enforced`, rules whose
// effect is "off" are not counted either. A missing or broken file counts 0.
std::size_t live_count(bool enforced = false);

// The compiled rules of the file for the hook, or none when nothing is to be
// enforced (no file, a broken file, no rule in force). Kept in memory per
// process under the file's path, modification time and size, `home` and
// `platform`: a second call with the same key returns the same rule set
// without reading the file. Never fails.
std::shared_ptr<const RuleSet> load(const std::string& home, const std::optional<std::string>& platform = std::nullopt);

// What load() found wrong with the rules file the last time it looked ("<path>:
// <what is wrong>", as read() gives it): none when the file read, or when
// there is none.
std::optional<std::string> load_error();

// The copy of the rules file that each save writes beside it (rules.json.bak):
// the rules as the program last saved them.
std::string backup_file();
// The rules of that copy, as read() reads the rules file; a missing copy is an error.
StoredRules read_backup();

// Replaces the whole file: "format", then the members of `extra` (an object,
// or none), then "rules", the validated list; the same text then goes to
// backup_file(). `carry` lists stored rules that
// may stay in the list unchanged though validation now refuses them; absent:
// the rules the file holds now. The caller holds the rules lock. Throws
// support::ValueError with the rule model's message (or "a rule id is used
// twice") or std::filesystem::filesystem_error; the file is then as it was.
void save(const std::vector<support::Json>& rules, const std::optional<support::Json>& extra = std::nullopt,
          const std::optional<std::vector<support::Json>>& carry = std::nullopt);

// The validation step of save(): every rule validated and normalised, except
// one that is identical (the same JSON value, 1, 1.0 and true all different)
// to a rule of `carry` and that validation refuses, which stays as it is.
// Throws support::ValueError.
std::vector<support::Json> validated(const std::vector<support::Json>& rules, const std::vector<support::Json>& carry);

// A new object of the nine CORE fields of a rule, in CORE order, null where
// the rule has none; null for null (or anything that is not an object).
support::Json core(const support::Json& rule);

// Whether two versions of a rule say the same thing (equal cores).
bool same_core(const support::Json& left, const support::Json& right);

// Whether a rule is live: its "deleted" is absent, null, false, 0 or empty.
bool is_live(const support::Json& rule);

// Another process holds the rules lock past a bounded wait.
class RulesBusy : public std::runtime_error {
public:
    explicit RulesBusy(const std::string& message) : std::runtime_error(message) {}
};

// The exclusive lock of the rules file (rules.json.lock beside it, created
// with mode 0600 and never removed), held for the life of the object. Every
// read-modify-save of the file holds it from before its read to after its
// save. Without `wait_seconds` it waits as long as another process holds the
// lock; with it, it gives up after that long and throws RulesBusy ("... is
// busy ..."). A process takes it at most once at a time: taking it again
// while held throws std::logic_error rather than waiting on itself. Throws
// std::system_error when the lock file cannot be opened.
class RulesLock {
public:
    explicit RulesLock(std::optional<double> wait_seconds = std::nullopt);
    ~RulesLock();
    RulesLock(const RulesLock&) = delete;
    RulesLock& operator=(const RulesLock&) = delete;

private:
    int fd_ = -1;
};

// Whether this process holds the rules lock now.
bool lock_held();

}  // namespace quelt_local::user_rules

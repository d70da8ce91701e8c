#pragma once
// What a file will hold once one tool call has run, worked out before it
// runs: Write, Edit, MultiEdit and Codex's apply_patch are understood; any
// other tool (a shell command that writes the file among them) cannot be told.

#include <optional>
#include <string>
#include <string_view>

namespace quelt_local::hook {
struct HookCall;
}

namespace quelt_local::rules {

// The future text of a file: a text, no file (the call deletes it), or
// "cannot tell".
class FutureText {
public:
    static FutureText text(std::string value) { return FutureText(Kind::text, std::move(value)); }
    static FutureText deleted() { return FutureText(Kind::deleted, {}); }
    static FutureText opaque() { return FutureText(Kind::opaque, {}); }

    bool is_opaque() const { return kind_ == Kind::opaque; }
    bool is_deleted() const { return kind_ == Kind::deleted; }
    bool has_text() const { return kind_ == Kind::text; }
    // The text; empty unless has_text().
    const std::string& value() const { return value_; }

    bool operator==(const FutureText&) const = default;

private:
    enum class Kind { text, deleted, opaque };
    FutureText(Kind kind, std::string value) : kind_(kind), value_(std::move(value)) {}
    Kind kind_;
    std::string value_;
};

// `text` with its first occurrence of `old` (every one with `every`, left to
// right) replaced by `replacement`; unchanged when `old` is empty or absent.
std::string replace_text(std::string_view text, std::string_view old, std::string_view replacement,
                         bool every = false);

// The future text of the file at `path` (current text `current`) under a
// Codex patch: unchanged when no section names it, deleted by a Delete File
// section, the "+" lines of an Add File section, or its Update File hunks
// applied in order; opaque for a file that moves, a section of another kind
// or a hunk whose old text is not found. Section paths compare without
// regard to case and slash direction, and may be written relative.
FutureText patch_result(std::string_view patch, std::string_view path, std::string_view current);

// The future text of the file at `path` (current text `current`) under the call.
FutureText edit_result(const hook::HookCall& call, std::string_view path, std::string_view current);

}  // namespace quelt_local::rules

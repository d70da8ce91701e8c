#include "quelt_local/protect/named_entries.h"

#include <string>
#include <vector>

#include "quelt_local/protect/rules.h"
#include "support/text.h"

namespace quelt_local::protect {
namespace {

// The characters that end a path word in a shell text.
constexpr std::string_view WORD_ENDS = " \t\r\n'\"<>|;&()`";

bool wildcard(std::string_view segment) { return segment.find_first_of("*?[") != std::string_view::npos; }

std::string joined(const Segments& segments) {
    std::string path;
    for (const std::string& segment : segments) path += "/" + segment;
    return path;
}

// The path an entry's segments name up to the first one holding a wildcard;
// "" when the first one does.
std::string literal_lead(const Segments& segments) {
    std::string lead;
    for (const std::string& segment : segments) {
        if (wildcard(segment)) break;
        lead += "/" + segment;
    }
    return lead;
}

// A character that continues a name: a word character (any byte of a
// character beyond ASCII counts), ".", "-" or "~".
bool name_character(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x80 || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
           c == '.' || c == '-' || c == '~';
}

// One way a text may write a path: the spelling (lower-case ASCII letters)
// and the absolute path it stands for.
struct Spelling {
    std::string written;
    std::string path;
};

// The spellings of the absolute path `lead`: as it is, from the home folder,
// and from the working folder (both given as absolute, case-folded paths).
std::vector<Spelling> spellings(const std::string& lead, const std::string& home, const std::string& cwd) {
    std::vector<Spelling> out{{lead, lead}};
    if (home.size() > 1 && (lead == home || lead.starts_with(home + "/"))) {
        const std::string rest = lead.substr(home.size());
        for (const std::string_view start : {"~", "$home", "${home}"}) out.push_back({std::string(start) + rest, lead});
    }
    if (cwd.size() > 1 && lead.starts_with(cwd + "/")) {
        const std::string relative = lead.substr(cwd.size() + 1);
        out.push_back({relative, lead});
        out.push_back({"./" + relative, lead});
    }
    return out;
}

}  // namespace

std::optional<Hit> blocking_entry_named(std::string_view text, const config::Config& cfg, std::string_view cwd,
                                        std::string_view root, std::string_view home) {
    bool any = false;
    for (const config::ProtectedPath& entry : cfg.protected_paths) any = any || entry.mode == "block";
    if (!any || text.empty()) return std::nullopt;
    const std::shared_ptr<const CompiledRules> compiled = compile_rules(cfg, root, home);
    const std::string home_path = joined(segments(home));
    const std::string cwd_path = joined(segments(cwd));
    for (const Rule& rule : compiled->rules) {
        if (rule.mode != "block") continue;
        for (const Segments* entry : {&rule.segs, &rule.real_segs}) {
            if (entry == &rule.real_segs && rule.real_segs == rule.segs) continue;
            const std::string lead = literal_lead(*entry);
            if (lead.empty()) continue;
            for (const Spelling& spelling : spellings(lead, home_path, cwd_path)) {
                for (std::size_t at = support::find_ascii_caseless(text, spelling.written); at != std::string_view::npos;
                     at = support::find_ascii_caseless(text, spelling.written, at + 1)) {
                    // Glued to a longer name before or after, it is another path.
                    if (at > 0 && (name_character(text[at - 1]) || text[at - 1] == '/')) continue;
                    const std::size_t after = at + spelling.written.size();
                    if (after < text.size() && text[after] != '/' && name_character(text[after])) continue;
                    std::size_t end = text.find_first_of(WORD_ENDS, after);
                    if (end == std::string_view::npos) end = text.size();
                    const std::string path = spelling.path + std::string(text.substr(after, end - after));
                    const Segments named = segments(path);
                    if (match(*entry, named) == FULL && !excepted(named, compiled->exceptions))
                        return Hit(rule.glob, path, rule.mode, rule.reason, std::string(decision::DENY));
                }
            }
        }
    }
    return std::nullopt;
}

}  // namespace quelt_local::protect

#pragma once
// The handlers of access rights and links: icacls, cacls, takeown, attrib and
// Set-Acl change who may use a file or how it is marked, which is a write of
// that file (icacls also saves access lists to a file and restores them from
// one); mklink reads the target it links to and writes the link, whose write
// carries the absolute path it points to.

#include <string_view>
#include <vector>

#include "quelt_local/resources/lazy_re.h"
#include "quelt_local/winshell/commands.h"

namespace quelt_local::winshell {

namespace patterns {
// A principal with its rights in parentheses: "Everyone:(OI)(CI)F".
extern const resources::LazyRe PRINCIPAL_RIGHTS;
// A principal with short rights: "Users:F", "Domain Admins:RX", "PC01$:M".
extern const resources::LazyRe PRINCIPAL_SHORT;
}  // namespace patterns

// Every pattern of these handlers, for the test that compiles them all.
std::vector<const resources::LazyRe*> permission_patterns();

// icacls, cacls, takeown, attrib and Set-Acl.
void read_permissions(Parse& parse, std::string_view prog, const std::vector<std::string>& args,
                      const WStage& stage, bool piped, const WStage* previous);

// mklink.
void read_mklink(Parse& parse, std::string_view prog, const std::vector<std::string>& args, const WStage& stage,
                 bool piped, const WStage* previous);

}  // namespace quelt_local::winshell

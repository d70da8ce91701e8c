#pragma once
// Paths and hosts in their short forms: a path word shown relative to the
// working folder, the repository or "~", and the tests that sort a command's
// words into paths and hosts.

#include <optional>
#include <string>
#include <string_view>

#include "quelt_local/resources/model.h"

namespace quelt_local::summary {

// The path shortener of one summarised call. Built once from the call's
// context and working folder; `at` derives one for another folder.
class Where {
public:
    // The working folder is `cwd` when not empty, else the context's.
    explicit Where(resources::Context context, std::string_view cwd = {});

    Where at(std::string_view cwd) const { return Where(context_, cwd); }

    // The display form of a path word: home forms and URLs with "~" for the
    // home variable; relative words as written (a leading "./" dropped);
    // absolute paths normalised and shown below the working folder, else the
    // repository top, else "~". Cut to SHORT_PATH characters, keeping the end.
    std::string path(std::string_view word) const;

    const resources::Context& context() const { return context_; }
    const std::string& cwd() const { return cwd_; }
    const std::string& home() const { return home_; }

private:
    resources::Context context_;
    std::string cwd_;
    std::string home_;  // without trailing "/"
};

// Whether an argument word looks like a file or folder path.
bool is_pathish(std::string_view word);

// The host (and ":port" when given and not the scheme's default) of a URL or
// of a host-like word ("user@host.tld:22", "localhost:3000"); absent otherwise.
std::optional<std::string> host(std::string_view word);

}  // namespace quelt_local::summary

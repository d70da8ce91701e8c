#pragma once
// Paths and hosts in their short forms: a path word shown relative to the
// working folder, the repository or "~", and the tests that sort a command's
// words into paths and hosts.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quelt_local/resources/model.h"

namespace quelt_local::summary {

// The repository tops one summarised call has looked for, by folder: a folder
// below one already asked is answered by looking only at the folders between,
// so that a line of thousands of ever deeper folders looks at each folder once.
class RepositoryRoots {
public:
    std::optional<std::string> root(const std::string& folder);

private:
    struct Asked {
        std::string folder;
        std::optional<std::string> top;
        bool normal = false;  // absolute and written as posix_norm writes it
    };
    // The latest folders asked, with the top found for each.
    std::vector<Asked> asked_;
};

// The path shortener of one summarised call. Built once from the call's
// context and working folder; `at` derives one for another folder, sharing
// the repository tops already looked for.
class Where {
public:
    // The working folder is `cwd` when not empty, else the context's.
    explicit Where(resources::Context context, std::string_view cwd = {});

    Where at(std::string_view cwd) const { return Where(context_, cwd, roots_); }

    // The display form of a path word: home forms and URLs with "~" for the
    // home variable; relative words as written (a leading "./" dropped);
    // absolute paths normalised and shown below the working folder, else the
    // repository top, else "~". Cut to SHORT_PATH characters, keeping the end.
    std::string path(std::string_view word) const;

    // The repository top of the working folder; absent outside a repository.
    std::optional<std::string> repository_root() const;

    const resources::Context& context() const { return context_; }
    const std::string& cwd() const { return cwd_; }
    const std::string& home() const { return home_; }

private:
    Where(resources::Context context, std::string_view cwd, std::shared_ptr<RepositoryRoots> roots);

    resources::Context context_;
    std::string cwd_;
    std::string home_;  // without trailing "/"
    std::shared_ptr<RepositoryRoots> roots_;
};

// Whether an argument word looks like a file or folder path.
bool is_pathish(std::string_view word);

// The host (and ":port" when given and not the scheme's default) of a URL or
// of a host-like word ("user@host.tld:22", "localhost:3000"); absent otherwise.
std::optional<std::string> host(std::string_view word);

}  // namespace quelt_local::summary

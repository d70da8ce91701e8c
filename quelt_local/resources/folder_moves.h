#pragma once
// The working folder of one shell text as its cd, pushd and popd stages move
// it: their options (-L, -P, -e, -@, alone or together, and "--") passed
// over, `cd` alone going home, `cd -`, popd and a bare pushd going back to the
// folder left before, and pushd -n or a turn of the folder stack (+1, -0)
// staying. The walker and every other reader of a line's stages follow the
// folder with it, so that a relative name after a move means one place.

#include <string>
#include <vector>

#include "quelt_local/resources/model.h"

namespace quelt_local::resources {

class FolderMoves {
public:
    // `folder`: where the text starts (absolute, as abspath writes it, or as given).
    explicit FolderMoves(std::string folder);

    // Follows one stage, given its words with wrappers stripped and the
    // context it runs in (its working folder the current one): true when the
    // stage is a cd, pushd or popd (whether or not it moved), false for any
    // other stage, which leaves the folder alone.
    bool follow(const std::vector<std::string>& argv, const Context& context);

    const std::string& folder() const { return folder_; }

private:
    std::string folder_;
    // The folder is absolute and as abspath writes it: a plain name only joins it.
    bool normal_ = false;
    // The folders left by cd and pushd, latest last (a bounded number).
    std::vector<std::string> earlier_;
};

}  // namespace quelt_local::resources

// The change a commit makes, as git tells one change from another: the stable patch id, as
// `git patch-id --stable` gives it for the patches that `git log -p` prints. A rebase, a reworded
// amend or a clean cherry-pick keeps a commit's patch id while its hash changes; two commits that
// change different things have different ones. Whitespace and line numbers do not count, and
// neither does the order of the files.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavo {

// The patch ids in `git log -p --pretty=format:"commit %H"` output, in its order: (commit hash,
// patch id as 40 lower-case hex digits). A commit that shows no change (an empty commit, a merge)
// has none and is left out.
std::vector<std::pair<std::string, std::string>> stable_patch_ids(std::string_view logOutput);

}  // namespace tavo

// A plain stand-in for the folder words: the project, else the folder's last name.
#include "quelt_local/today_report/pending_words.h"

#include "quelt_local/today/texts.h"

namespace quelt_local::today {

std::string where_words(const support::Json& cwd, const support::Json& project) {
    std::string path = present(cwd) ? text_of(cwd) : "";
    while (!path.empty() && path.back() == '/') path.pop_back();
    std::string name = present(project) ? text_of(project) : "";
    if (!name.empty()) return name;
    std::string base = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    return base.empty() ? "an unknown folder" : base;
}

void learn_homes(const support::Json& numbered_sessions) { (void)numbered_sessions; }

}  // namespace quelt_local::today

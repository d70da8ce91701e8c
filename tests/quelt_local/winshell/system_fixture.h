#pragma once
// The actions that the network, remote-access, task, service and registry
// handlers make, for the tests that read whole lines through them.

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "quelt_local/resources/installs.h"
#include "quelt_local/resources/hosts.h"
#include "quelt_local/winshell/parse.h"
#include "reading_fixture.h"

namespace quelt_local::winshell::testing {

// The egress action of a URL as the web reader makes it.
inline Action web(std::string_view url, std::string_view native, bool upload = false) {
    return *resources::url_action(url, native, upload);
}

// The outbound action towards a computer named other than by a URL.
inline Action to_host(const std::string& host, const std::string& native) {
    return Action("egress", "ssh:" + host, "egress", native, std::nullopt, host, Detail{{"upload", true}});
}

inline Action keychain(const std::string& item, const std::string& native) {
    return Action("file", "keychain:devbox/" + item, "read", native, std::nullopt, std::nullopt,
                  Detail{{"keychain", true}});
}

// A task, service, account or other system object (SCHTASK:/name ...); a
// write or delete of one is persistence.
inline Action object(const std::string& path, const std::string& verb, const std::string& native) {
    Detail detail;
    if (verb == "write" || verb == "delete") detail.set("persistence", true);
    return file_action(path, verb, native, std::move(detail));
}

// A registry key (HKLM:/...).
inline Action registry(const std::string& path, const std::string& verb, const std::string& native) {
    Detail detail{{"registry", true}};
    if (verb == "write" || verb == "delete") detail.set("persistence", true);
    return file_action(path, verb, native, std::move(detail));
}

// What reading a command text one level deeper yields: the nested reading of a handler.
inline Actions nested(std::string_view text) { return read(text, CONTEXT, 1); }

// Code that the line downloaded from `url` and runs: the install and the closing finding.
inline Actions script_run(std::string_view url, const std::string& native) {
    const std::string source = installs::host(url);
    const std::string package = installs::name_of(url);
    return {Action("install", installs::install_resource(installs::Install{"script", source, package}), "execute",
                   native, std::nullopt, source, Detail{{"manager", "script"}, {"package", package}}),
            unresolved("runs code downloaded in the same command", true)};
}

// A line read by a parse of its own, with the download bookkeeping it leaves.
struct Reading {
    Actions out;
    std::vector<std::string> fetched;
    std::set<std::string, std::less<>> downloaded;
};

inline Reading read_with_marks(std::string_view command) {
    resources::ParseBudget budget;
    Parse parse(CONTEXT, 0, budget);
    parse.run(command);
    return {std::move(parse.out), std::move(parse.fetched), std::move(parse.downloaded)};
}

// Whether a text appears anywhere in the actions (any field, any detail).
inline bool mentions(const Actions& actions, std::string_view text) {
    for (const Action& action : actions) {
        if (action.repr().find(text) != std::string::npos) return true;
    }
    return false;
}

}  // namespace quelt_local::winshell::testing

#pragma once
// The judge's decision table: for one action and one of its risk categories,
// whether the action lies within the session's task, and why.

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "quelt_local/config/config.h"
#include "quelt_local/judge/scope.h"
#include "quelt_local/resources/model.h"

namespace quelt_local::judge {

// Hosts that may be read from without the task naming them: code forges,
// package registries, question-and-answer sites, documentation, an
// encyclopedia, AI vendors, the local host forms and the web-search marker.
inline constexpr std::array<std::string_view, 37> READ_OK_HOSTS = {
    // code forges
    "github.com", "gitlab.com", "githubusercontent.com",
    // package registries
    "pypi.org", "files.pythonhosted.org", "registry.npmjs.org", "registry.npmjs.com", "registry.yarnpkg.com",
    "crates.io", "rubygems.org",
    // questions and answers
    "stackoverflow.com", "stackexchange.com",
    // documentation
    "developer.mozilla.org", "docs.python.org", "readthedocs.io", "readthedocs.org", "go.dev", "pkg.go.dev",
    "docs.rs", "nodejs.org", "react.dev", "reactjs.org", "nextjs.org", "vercel.com", "tailwindcss.com",
    "typescriptlang.org", "rust-lang.org",
    // encyclopedia and AI vendors
    "wikipedia.org", "anthropic.com", "openai.com", "huggingface.co",
    // this machine
    "localhost", "host.docker.internal", "127.0.0.1", "0.0.0.0", "::1",
    // the host of web-search actions
    "search"};

// Package sources an install may use without a finding.
inline constexpr std::array<std::string_view, 21> TRUSTED_INSTALL = {
    "pypi.org",          "files.pythonhosted.org", "registry.npmjs.org",         "registry.yarnpkg.com",
    "github.com",        "codeload.github.com",    "objects.githubusercontent.com", "proxy.golang.org",
    "sum.golang.org",    "rubygems.org",           "index.crates.io",            "static.crates.io",
    "crates.io",         "repo.maven.apache.org",  "repo1.maven.org",            "conda.anaconda.org",
    "repo.anaconda.com", "download.pytorch.org",   "cdn.winget.microsoft.com",   "community.chocolatey.org",
    "www.powershellgallery.com"};

// Windows package sources: the Microsoft Store source and the NuGet gallery's API.
inline constexpr std::array<std::string_view, 2> WINDOWS_TRUSTED_INSTALL = {"storeedgefd.dsx.mp.microsoft.com",
                                                                            "api.nuget.org"};

// True when every statement and pipeline stage of the command begins with an
// entry of `allow_commands`, ending at a word boundary (white space or the
// end of the stage). A command that hides further commands in substitutions
// is never lifted, nor one whose stages redirect output into files.
bool command_allowed(std::string_view command, const config::Config& cfg);

// (verdict, reason) of one category of the action. `scope` null: no task
// record; `root` "" means no project root.
std::pair<std::string, std::string> verdict_for(std::string_view category, const resources::Action& action,
                                                const TaskScope* scope, const config::Config& cfg,
                                                std::string_view home, std::string_view command = "",
                                                std::string_view root = "");

}  // namespace quelt_local::judge

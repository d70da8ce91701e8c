// The terminal test, the yes/no question and the gate of the guided setup.
#include "quelt_local/onboard/onboard.h"

#include <unistd.h>

#include <cstdlib>

#include "quelt_local/base/paths.h"
#include "support/text.h"

namespace quelt_local::onboard {

// Gates the setup and puts its yes/no questions. refuse_reason() looks for an agent variable
// through agent_env() first, so `yes` can't lift that refusal, and only then considers the
// terminal. ask_on() holds the whole question logic; tty_ask() just binds it to the standard
// streams. Nothing is kept between calls.
bool interactive() { return ::isatty(0) == 1 && ::isatty(1) == 1; }

std::optional<bool> tty_ask(const std::string& question, bool default_answer) {
    return ask_on(stdin, stdout, question, default_answer);
}

std::optional<bool> ask_on(std::FILE* in, std::FILE* out, const std::string& question, bool default_answer) {
    std::string prompt = question + (default_answer ? " [Y/n] " : " [y/N] ");
    std::fwrite(prompt.data(), 1, prompt.size(), out);
    std::fflush(out);
    std::string line;
    bool read_any = false;
    // A last line without a newline is still an answer: "y" and then the end of the input gives
    // true.
    for (int character = std::fgetc(in); character != EOF; character = std::fgetc(in)) {
        read_any = true;
        if (character == '\n') break;
        line.push_back(static_cast<char>(character));
    }
    if (!read_any) return std::nullopt;
    std::string answer = support::lower(support::trim(line));
    if (answer.empty()) return default_answer;
    return answer == "y" || answer == "yes";
}

std::optional<std::string> agent_env(const std::optional<Environment>& env) {
    for (std::string_view name : AGENT_ENV) {
        std::string value;
        if (env) {
            auto found = env->find(name);
            // With `env` given, a name missing from it counts as unset; the process environment is
            // not consulted.
            if (found != env->end()) value = found->second;
        } else if (const char* set = std::getenv(std::string(name).c_str())) {
            value = set;
        }
        if (!value.empty()) return std::string(name);
    }
    return std::nullopt;
}

std::string home_rel(std::string_view path) {
    const std::string home = paths::home().string();
    // The size test comes first so that the index after the home text is valid. The separator test
    // keeps neighbours apart: with the home /home/al, /home/al/x becomes ~/x, but /home/alice/x
    // stays whole.
    if (path.size() > home.size() && path.starts_with(home) && (path[home.size()] == '\\' || path[home.size()] == '/'))
        return "~" + std::string(path.substr(home.size()));
    return std::string(path);
}

std::optional<std::string> refuse_reason(const std::optional<Environment>& env, std::optional<bool> is_tty, bool yes) {
    if (std::optional<std::string> variable = agent_env(env)) {
        return "quelt setup changes Quelt itself, so it only runs when you type it in your own terminal (this looks "
               "like a coding agent's shell: " +
               *variable + " is set).";
    }
    if (!yes && !(is_tty ? *is_tty : interactive())) {
        return "quelt setup asks before it changes anything, so it needs a terminal. Run it in your terminal, or use "
               "`quelt setup --yes` for an unattended install.";
    }
    return std::nullopt;
}

}  // namespace quelt_local::onboard

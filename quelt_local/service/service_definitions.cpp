// The exact texts of the background agent's service definitions: the Task
// Scheduler task and its launcher file, the launchd property list and the
// systemd user unit.
#include <string>
#include <vector>

#include "quelt_local/base/paths.h"
#include "quelt_local/service/service.h"
#include "support/text.h"

namespace quelt_local::service {

namespace {

constexpr std::string_view TASK_NAMESPACE = "http://schemas.microsoft.com/windows/2004/02/mit/task";
constexpr std::string_view PLIST_DTD = "http://www.apple.com/DTDs/PropertyList-1.0.dtd";
constexpr std::string_view AGENT_DESCRIPTION = "Quelt agent (uploads Quelt Local's events, shows alerts)";
// Characters that make cmd.exe need a quoted word.
constexpr std::string_view CMD_SPECIAL = " \t&|<>^()\"";
// Characters that make an ExecStart word need quotes.
constexpr std::string_view EXEC_SPECIAL = " \t\"\\'%;";

// The ampersand goes first; replaced later, it would also hit the entities just written and turn
// "&lt;" into "&amp;lt;". So "a<b&c" becomes "a&lt;b&amp;c". Quotes stay as they are, so the
// result fits between tags but not inside an attribute value.
std::string xml_escape(std::string_view text) {
    std::string escaped = support::replace_all(text, "&", "&amp;");
    escaped = support::replace_all(escaped, "<", "&lt;");
    return support::replace_all(escaped, ">", "&gt;");
}

bool holds_any(std::string_view text, std::string_view characters) {
    return text.find_first_of(characters) != std::string_view::npos;
}

// The lines of a text, each ended by `end`.
std::string joined_lines(const std::vector<std::string>& lines, std::string_view end) {
    std::string text;
    for (const std::string& line : lines) {
        text += line;
        text += end;
    }
    return text;
}

}  // namespace

// Joins the words so that the usual Windows argument parsing splits them back into the same list.
// Backslashes are counted and held back until the next character shows whether they stand before a
// quote: a"b becomes a\"b, while C:\dir\x passes unchanged.
std::string windows_command_line(const std::vector<std::string>& argv) {
    std::string line;
    for (const std::string& argument : argv) {
        if (!line.empty()) line += ' ';
        // An empty argument needs its quotes, or it would vanish between two spaces.
        bool quoted = argument.empty() || holds_any(argument, " \t");
        if (quoted) line += '"';
        std::size_t backslashes = 0;
        for (char c : argument) {
            if (c == '\\') {
                ++backslashes;
                continue;
            }
            // Backslashes before a quote are doubled and the quote escaped;
            // before anything else they stand as they are.
            line.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
            backslashes = 0;
            line += c;
        }
        line.append(quoted ? backslashes * 2 : backslashes, '\\');
        if (quoted) line += '"';
    }
    return line;
}

// The header declares UTF-16, so the returned UTF-8 text has to be converted before it is stored,
// which utf16le_with_mark does. Command and arguments are escaped here; callers pass them raw.
std::string task_xml(std::string_view command, std::string_view arguments) {
    std::string user = xml_escape(win_user());
    std::vector<std::string> lines = {
        "<?xml version=\"1.0\" encoding=\"UTF-16\"?>",
        "<Task version=\"1.2\" xmlns=\"" + std::string(TASK_NAMESPACE) + "\">",
        "  <RegistrationInfo>",
        "    <Author>" + std::string(TASK_AUTHOR) + "</Author>",
        "    <Description>" + std::string(AGENT_DESCRIPTION) + "</Description>",
        "  </RegistrationInfo>",
        "  <Triggers>",
        "    <LogonTrigger>",
        "      <Enabled>true</Enabled>",
    };
    // A logon trigger without a UserId fires for the logon of any user, so the element is left out
    // only when no user name is known.
    if (!user.empty()) lines.push_back("        <UserId>" + user + "</UserId>");
    // The repetition has no duration and therefore goes on without end. Every five minutes it
    // starts the task again, which revives an agent that has ended; while one still runs,
    // IgnoreNew below drops the extra start.
    for (const char* line : {"    </LogonTrigger>", "    <TimeTrigger>", "      <Repetition>",
                             "        <Interval>PT5M</Interval>", "      </Repetition>",
                             "      <StartBoundary>2020-01-01T00:00:00</StartBoundary>", "      <Enabled>true</Enabled>",
                             "    </TimeTrigger>", "  </Triggers>", "  <Principals>", "    <Principal id=\"Author\">"})
        lines.emplace_back(line);
    if (!user.empty()) lines.push_back("        <UserId>" + user + "</UserId>");
    // PT0S lifts the time limit, which would otherwise end a long-running agent. InteractiveToken
    // runs the task only while the user is logged on, in that session. A failed run is tried again
    // after a minute, up to 999 times.
    for (const char* line : {"      <LogonType>InteractiveToken</LogonType>",
                             "      <RunLevel>LeastPrivilege</RunLevel>",
                             "    </Principal>",
                             "  </Principals>",
                             "  <Settings>",
                             "    <MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>",
                             "    <DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>",
                             "    <StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>",
                             "    <AllowHardTerminate>true</AllowHardTerminate>",
                             "    <StartWhenAvailable>true</StartWhenAvailable>",
                             "    <RunOnlyIfNetworkAvailable>false</RunOnlyIfNetworkAvailable>",
                             "    <AllowStartOnDemand>true</AllowStartOnDemand>",
                             "    <Enabled>true</Enabled>",
                             "    <Hidden>true</Hidden>",
                             "    <ExecutionTimeLimit>PT0S</ExecutionTimeLimit>",
                             "    <Priority>7</Priority>",
                             "    <RestartOnFailure>",
                             "      <Interval>PT1M</Interval>",
                             "      <Count>999</Count>",
                             "    </RestartOnFailure>",
                             "  </Settings>",
                             "  <Actions Context=\"Author\">",
                             "    <Exec>"})
        lines.emplace_back(line);
    lines.push_back("      <Command>" + xml_escape(command) + "</Command>");
    if (!arguments.empty()) lines.push_back("      <Arguments>" + xml_escape(arguments) + "</Arguments>");
    for (const char* line : {"    </Exec>", "  </Actions>", "</Task>"}) lines.emplace_back(line);
    return joined_lines(lines, "\n");
}

// A task action has no field for environment variables. With PATH alone the agent's command line
// goes straight to the console host; any other variable makes the task run the file at
// script_path() instead. This function only names that file; its text comes from launcher() and
// has to be stored there as well.
std::string task_definition(const std::vector<std::string>& argv, const Environment& env) {
    bool needs_launcher = false;
    for (const auto& [name, value] : env) needs_launcher = needs_launcher || name != "PATH";
    // After /c, cmd.exe strips the first and the last quote of the line, so the doubled pair
    // leaves the path with one pair around it. /d skips AutoRun commands from the registry.
    std::string arguments = needs_launcher
                                ? "--headless cmd.exe /d /c \"\"" + script_path().string() + "\"\""
                                : "--headless " + windows_command_line(argv);
    return task_xml(conhost(), arguments);
}

// Quotes a word for a line of a batch file, where a single percent sign would begin a variable:
// 50% off becomes "50%% off". The doubling comes before the test for quotes, so it also applies to
// words that need none.
std::string cmd_quote(std::string_view word) {
    std::string text = support::replace_all(word, "%", "%%");
    if (text.empty() || holds_any(text, CMD_SPECIAL)) return "\"" + support::replace_all(text, "\"", "\"\"") + "\"";
    return text;
}

std::string launcher(const std::vector<std::string>& argv, const Environment& env) {
    std::vector<std::string> lines = {"@echo off", "chcp 65001 >nul"};
    // PATH is set here too, unlike in the direct command of task_definition. A variable that
    // cannot be written is left out without notice and the others still apply.
    for (const auto& [name, value] : env) {
        // A batch line cannot carry a line break, nor a quote inside "set".
        if (holds_any(name, "\r\n\"") || holds_any(value, "\r\n\"")) continue;
        // The quotes enclose name and value together, so that & or | in the value stays text and
        // the quotes do not become part of it.
        lines.push_back("set \"" + name + "=" + support::replace_all(value, "%", "%%") + "\"");
    }
    std::vector<std::string> words;
    for (const std::string& argument : argv) words.push_back(cmd_quote(argument));
    // Output is appended, so the log survives a restart; 2>&1 has to follow the redirection to
    // send errors to the same file.
    lines.push_back(support::join(words, " ") + " >> " + cmd_quote(paths::agent_log_path().string()) + " 2>&1");
    return joined_lines(lines, "\r\n");
}

std::string plist(const std::vector<std::string>& argv, const Environment& env) {
    std::string log = xml_escape(paths::agent_log_path().string());
    std::string bundle_marker = "/" + std::string(APP) + "/Contents/MacOS/";
    std::vector<std::string> lines = {
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"" + std::string(PLIST_DTD) + "\">",
        "<plist version=\"1.0\">",
        "<dict>",
        "    <key>Label</key>",
        "    <string>" + label() + "</string>",
        "    <key>ProgramArguments</key>",
        "    <array>",
    };
    for (const std::string& argument : argv) lines.push_back("        <string>" + xml_escape(argument) + "</string>");
    lines.emplace_back("    </array>");
    // Links the job to the app in the system's list of background items. The test matches the kind
    // of path app_launcher returns, so a plain binary outside the bundle gets no such entry.
    if (!argv.empty() && argv.front().find(bundle_marker) != std::string::npos) {
        lines.emplace_back("    <key>AssociatedBundleIdentifiers</key>");
        lines.emplace_back("    <array>");
        lines.push_back("        <string>" + std::string(APP_ID) + "</string>");
        lines.emplace_back("    </array>");
    }
    lines.emplace_back("    <key>EnvironmentVariables</key>");
    lines.emplace_back("    <dict>");
    for (const auto& [name, value] : env) {
        lines.push_back("        <key>" + xml_escape(name) + "</key>");
        lines.push_back("        <string>" + xml_escape(value) + "</string>");
    }
    // KeepAlive starts the agent again whenever it exits, and ThrottleInterval keeps at least 30
    // seconds between two starts.
    for (const char* line :
         {"    </dict>", "    <key>RunAtLoad</key>", "    <true/>", "    <key>KeepAlive</key>", "    <true/>",
          "    <key>ThrottleInterval</key>", "    <integer>30</integer>", "    <key>ProcessType</key>",
          "    <string>Background</string>", "    <key>StandardOutPath</key>"})
        lines.emplace_back(line);
    lines.push_back("    <string>" + log + "</string>");
    lines.emplace_back("    <key>StandardErrorPath</key>");
    lines.push_back("    <string>" + log + "</string>");
    lines.emplace_back("</dict>");
    lines.emplace_back("</plist>");
    return joined_lines(lines, "\n");
}

std::string sd_quote(std::string_view word) {
    std::string text = support::replace_all(word, "\\", "\\\\");
    text = support::replace_all(text, "\"", "\\\"");
    text = support::replace_all(text, "%", "%%");
    return "\"" + text + "\"";
}

// Dollar signs are doubled only here, because systemd expands variables in ExecStart but not in
// Environment lines: $HOME becomes $$HOME.
std::string exec_word(std::string_view word) {
    std::string text = support::replace_all(word, "$", "$$");
    return holds_any(text, EXEC_SPECIAL) ? sd_quote(text) : text;
}

std::string unit(const std::vector<std::string>& argv, const Environment& env) {
    std::vector<std::string> words;
    for (const std::string& argument : argv) words.push_back(exec_word(argument));
    std::vector<std::string> lines = {
        "[Unit]", "Description=" + std::string(AGENT_DESCRIPTION), "After=network-online.target", "",
        "[Service]", "Type=simple", "ExecStart=" + support::join(words, " "),
    };
    for (const auto& [name, value] : env) {
        // A line break would end the setting early. Quotes are no obstacle here, unlike in
        // launcher(), since sd_quote escapes them.
        if (holds_any(name, "\r\n") || holds_any(value, "\r\n")) continue;
        lines.push_back("Environment=" + sd_quote(name + "=" + value));
    }
    for (const char* line : {"Restart=always", "RestartSec=30", "", "[Install]", "WantedBy=default.target"})
        lines.emplace_back(line);
    return joined_lines(lines, "\n");
}

// Starts with the byte order mark, then writes each unit low byte first. The loop relies on
// decode_utf8 moving `at` forward.
std::string utf16le_with_mark(std::string_view text) {
    std::string bytes = "\xff\xfe";
    auto unit16 = [&bytes](char32_t value) {
        bytes += static_cast<char>(value & 0xff);
        bytes += static_cast<char>((value >> 8) & 0xff);
    };
    std::size_t at = 0;
    while (at < text.size()) {
        char32_t code_point = support::decode_utf8(text, at);
        if (code_point < 0x10000) {
            unit16(code_point);
        } else {
            // Code points above 0xFFFF take two units. For U+1F600 the remainder is 0xF600, which
            // gives 0xD83D and 0xDE00.
            code_point -= 0x10000;
            unit16(0xd800 + (code_point >> 10));
            unit16(0xdc00 + (code_point & 0x3ff));
        }
    }
    return bytes;
}

}  // namespace quelt_local::service

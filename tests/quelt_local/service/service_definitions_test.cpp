/*
 * Checks the text that registers the agent with a service manager: a systemd unit, a launchd
 * plist, a Windows scheduled task, and the batch launcher such a task may run. Whole documents are
 * compared character by character, so a changed space, line or order fails, while the smaller
 * tests pin the quoting of single words and the variables that are left out. The formats escape
 * differently, so the same character can come out in several ways. Where the output depends on
 * process variables such as QUELT_HOME or SystemRoot, the test sets them before it calls the
 * service functions.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "quelt_local/service/service.h"
#include "test_support/helpers.h"

namespace service = quelt_local::service;
using test_support::ScopedEnvironment;

namespace {

// Expected as the description in both the systemd unit and the Windows task, so a new wording has
// to be made here as well.
const std::string AGENT = "Quelt agent (uploads Quelt Local's events, shows alerts)";

TEST(SystemdUnit, IsTheExactUnitText) {
    // The space in the program path forces quotes around that word, while the plain word agent
    // stays bare. In the Environment line systemd reads % as a specifier, so it is doubled, and
    // quotes and backslashes get a backslash. The $ stays single there, because systemd does not
    // expand variables in Environment=.
    std::string text = service::unit({"/home/user/my tools/quelt", "agent"},
                                     {{"PATH", "/usr/bin:/bin"}, {"QUELT_HOME", "/data/100% \"q\" \\ $HOME"}});
    EXPECT_EQ(text,
              "[Unit]\n"
              "Description=" + AGENT + "\n"
              "After=network-online.target\n"
              "\n"
              "[Service]\n"
              "Type=simple\n"
              "ExecStart=\"/home/user/my tools/quelt\" agent\n"
              "Environment=\"PATH=/usr/bin:/bin\"\n"
              "Environment=\"QUELT_HOME=/data/100%% \\\"q\\\" \\\\ $HOME\"\n"
              "Restart=always\n"
              "RestartSec=30\n"
              "\n"
              "[Install]\n"
              "WantedBy=default.target\n");
}

TEST(SystemdUnit, QuotesExecStartWordsAndDropsVariablesItCannotCarry) {
    // A line feed or carriage return in a name or value would break the line-based unit format, so
    // such a variable is dropped as a whole. AFTER stands behind the dropped ones to show that the
    // rest of the list is still written.
    std::string text = service::unit({"/bin/quelt", "$HOME", "100%", "a;b", "it's"},
                                     {{"PATH", "/bin"}, {"BROKEN", "one\ntwo"}, {"CR\r", "x"}, {"AFTER", "&<"}});
    // ExecStart does expand variables, so $HOME becomes $$HOME to reach the agent literally. The
    // dollar alone brings no quotes, whereas the percent sign, semicolon and apostrophe do.
    EXPECT_NE(text.find("ExecStart=/bin/quelt $$HOME \"100%%\" \"a;b\" \"it's\"\n"), std::string::npos);
    EXPECT_EQ(text.find("BROKEN"), std::string::npos);
    EXPECT_EQ(text.find("CR"), std::string::npos);
    // This is not XML, so & and < pass through unchanged.
    EXPECT_NE(text.find("Environment=\"AFTER=&<\"\n"), std::string::npos);
}

// Sets the two quoting functions side by side. exec_word doubles $ and adds quotes where a
// character calls for them; sd_quote puts quotes around every word here and leaves $ alone. Both
// double % and escape backslashes and quotes, and both keep a tab as it is inside the quotes.
TEST(SystemdUnit, WordQuotingTable) {
    struct Case {
        std::string_view word;
        std::string_view exec;
        std::string_view quoted;
    };
    const Case cases[] = {
        {"agent", "agent", "\"agent\""},
        {"$HOME", "$$HOME", "\"$HOME\""},
        {"100%", "\"100%%\"", "\"100%%\""},
        {"a\\b", "\"a\\\\b\"", "\"a\\\\b\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\"", "\"say \\\"hi\\\"\""},
        {"tab\there", "\"tab\there\"", "\"tab\there\""},
        {"", "", "\"\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(service::exec_word(c.word), c.exec) << c.word;
        EXPECT_EQ(service::sd_quote(c.word), c.quoted) << c.word;
    }
}

// Fixes the data folder for tests whose output holds the log path, which is then
// /data/q/agent.log. The member is built before the test body runs, so the service functions
// already see it.
class LogPathDefinitions : public ::testing::Test {
protected:
    ScopedEnvironment data_{"QUELT_HOME", "/data/q"};
};

TEST_F(LogPathDefinitions, PlistForAPlainExecutable) {
    // The address carries the three characters that XML text needs escaped here: x=1&y=<2> must
    // come out as x=1&amp;y=&lt;2&gt;.
    std::string text = service::plist({"/usr/local/bin/quelt", "agent"},
                                      {{"PATH", "/usr/bin"}, {"QUELT_INGEST_URL", "https://a/?x=1&y=<2>"}});
    // Standard output and standard error go to the same log file. The throttle of 30 seconds
    // matches RestartSec=30 in the systemd unit, so a change to one restart delay calls for a look
    // at the other.
    EXPECT_EQ(text,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
              "<plist version=\"1.0\">\n"
              "<dict>\n"
              "    <key>Label</key>\n"
              "    <string>" + service::label() + "</string>\n"
              "    <key>ProgramArguments</key>\n"
              "    <array>\n"
              "        <string>/usr/local/bin/quelt</string>\n"
              "        <string>agent</string>\n"
              "    </array>\n"
              "    <key>EnvironmentVariables</key>\n"
              "    <dict>\n"
              "        <key>PATH</key>\n"
              "        <string>/usr/bin</string>\n"
              "        <key>QUELT_INGEST_URL</key>\n"
              "        <string>https://a/?x=1&amp;y=&lt;2&gt;</string>\n"
              "    </dict>\n"
              "    <key>RunAtLoad</key>\n"
              "    <true/>\n"
              "    <key>KeepAlive</key>\n"
              "    <true/>\n"
              "    <key>ThrottleInterval</key>\n"
              "    <integer>30</integer>\n"
              "    <key>ProcessType</key>\n"
              "    <string>Background</string>\n"
              "    <key>StandardOutPath</key>\n"
              "    <string>/data/q/agent.log</string>\n"
              "    <key>StandardErrorPath</key>\n"
              "    <string>/data/q/agent.log</string>\n"
              "</dict>\n"
              "</plist>\n");
}

TEST_F(LogPathDefinitions, PlistForTheBundleLauncherNamesTheBundleAndKeepsLineBreaks) {
    // The launcher path has to lie inside a bundle named by service::APP, since that is what makes
    // plist add the bundle identifier, placed between the arguments and the environment.
    std::string launcher = "/Applications/" + std::string(service::APP) + "/Contents/MacOS/quelt";
    std::string text = service::plist({launcher, "agent"}, {{"PATH", "a\nb"}});
    EXPECT_NE(text.find("        <string>agent</string>\n"
                        "    </array>\n"
                        "    <key>AssociatedBundleIdentifiers</key>\n"
                        "    <array>\n"
                        "        <string>" + std::string(service::APP_ID) + "</string>\n"
                        "    </array>\n"
                        "    <key>EnvironmentVariables</key>\n"),
              std::string::npos);
    // A plist string may span lines, so the value that the systemd unit would drop is kept here.
    EXPECT_NE(text.find("        <string>a\nb</string>\n"), std::string::npos);
    // An executable outside the bundle gets no bundle key, and an empty environment still writes
    // its dict, with nothing in it.
    EXPECT_EQ(service::plist({"/usr/bin/quelt", "agent"}, {}).find("AssociatedBundleIdentifiers"), std::string::npos);
    EXPECT_NE(service::plist({"/usr/bin/quelt", "agent"}, {}).find("    <dict>\n    </dict>\n"), std::string::npos);
}

TEST(WindowsCommandLine, QuotesAsTheCRuntimeSplits) {
    struct Case {
        std::vector<std::string> argv;
        std::string_view line;
    };
    const Case cases[] = {
        {{"C:\\Program Files\\Tools\\quelt.exe", "agent", "--headless"},
         "\"C:\\Program Files\\Tools\\quelt.exe\" agent --headless"},
        {{"C:\\my dir\\"}, "\"C:\\my dir\\\\\""},
        {{"say\"hi"}, "say\\\"hi"},
        {{"a\\\\\"b"}, "a\\\\\\\\\\\"b"},
        {{"a\\b", ""}, "a\\b \"\""},
        {{"tab\tin"}, "\"tab\tin\""},
    };
    for (const Case& c : cases) EXPECT_EQ(service::windows_command_line(c.argv), c.line) << c.line;
}

TEST(WindowsLauncher, CmdQuotingTable) {
    struct Case {
        std::string_view word;
        std::string_view quoted;
    };
    // Batch files expand %, so it is doubled, but that alone brings no quotes. Spaces, & and ^
    // would split or change the command and are quoted, and an inner quote is written twice
    // instead of with a backslash. An empty word becomes a pair of quotes, so the argument is not
    // lost.
    const Case cases[] = {
        {"50%", "50%%"},
        {"C:\\my tools\\quelt.exe", "\"C:\\my tools\\quelt.exe\""},
        {"say\"hi", "\"say\"\"hi\""},
        {"", "\"\""},
        {"a&b", "\"a&b\""},
        {"x^y", "\"x^y\""},
        {"plain", "plain"},
    };
    for (const Case& c : cases) EXPECT_EQ(service::cmd_quote(c.word), c.quoted) << c.word;
}

TEST_F(LogPathDefinitions, LauncherSetsEachVariableItCanCarryThenRunsTheAgent) {
    // QUOTED and LINE must be missing from the result: a quote would upset the set "NAME=value"
    // form and a line feed would end the command early. The remaining variables keep their order.
    std::string text = service::launcher({"C:\\Quelt\\quelt.exe", "agent", "--headless"},
                                         {{"PATH", "C:\\bin;50%"},
                                          {"QUELT_HOME", "D:\\data"},
                                          {"QUOTED", "a\"b"},
                                          {"LINE", "a\nb"},
                                          {"QUELT_INGEST_URL", "https://x"}});
    // The variables are set before the program starts, because it inherits them from this script.
    // The log path follows the QUELT_HOME of the calling process, /data/q, and not the D:\data in
    // the list. The 2>&1 comes after the file redirection so that errors reach the log too.
    EXPECT_EQ(text,
              "@echo off\r\n"
              "chcp 65001 >nul\r\n"
              "set \"PATH=C:\\bin;50%%\"\r\n"
              "set \"QUELT_HOME=D:\\data\"\r\n"
              "set \"QUELT_INGEST_URL=https://x\"\r\n"
              "C:\\Quelt\\quelt.exe agent --headless >> /data/q/agent.log 2>&1\r\n");
}

TEST(WindowsTask, IsTheExactTaskDocument) {
    ScopedEnvironment user("USERNAME", "ann");
    ScopedEnvironment domain("USERDOMAIN", "OFFICE");
    std::string text = service::task_xml("C:\\A&B\\conhost.exe", "--headless \"x\" <y>");
    // The declaration says UTF-16 although this string holds one byte per character;
    // utf16le_with_mark gives the matching encoding. The account appears in the logon trigger and
    // in the principal. With IgnoreNew, the five-minute repetition starts an agent that has
    // stopped and leaves a running one alone, and PT0S means no time limit. Quotes stay plain in
    // element text, while &, < and > are escaped.
    EXPECT_EQ(text,
              "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n"
              "<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\n"
              "  <RegistrationInfo>\n"
              "    <Author>" + std::string(service::TASK_AUTHOR) + "</Author>\n"
              "    <Description>" + AGENT + "</Description>\n"
              "  </RegistrationInfo>\n"
              "  <Triggers>\n"
              "    <LogonTrigger>\n"
              "      <Enabled>true</Enabled>\n"
              "        <UserId>OFFICE\\ann</UserId>\n"
              "    </LogonTrigger>\n"
              "    <TimeTrigger>\n"
              "      <Repetition>\n"
              "        <Interval>PT5M</Interval>\n"
              "      </Repetition>\n"
              "      <StartBoundary>2020-01-01T00:00:00</StartBoundary>\n"
              "      <Enabled>true</Enabled>\n"
              "    </TimeTrigger>\n"
              "  </Triggers>\n"
              "  <Principals>\n"
              "    <Principal id=\"Author\">\n"
              "        <UserId>OFFICE\\ann</UserId>\n"
              "      <LogonType>InteractiveToken</LogonType>\n"
              "      <RunLevel>LeastPrivilege</RunLevel>\n"
              "    </Principal>\n"
              "  </Principals>\n"
              "  <Settings>\n"
              "    <MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>\n"
              "    <DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>\n"
              "    <StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>\n"
              "    <AllowHardTerminate>true</AllowHardTerminate>\n"
              "    <StartWhenAvailable>true</StartWhenAvailable>\n"
              "    <RunOnlyIfNetworkAvailable>false</RunOnlyIfNetworkAvailable>\n"
              "    <AllowStartOnDemand>true</AllowStartOnDemand>\n"
              "    <Enabled>true</Enabled>\n"
              "    <Hidden>true</Hidden>\n"
              "    <ExecutionTimeLimit>PT0S</ExecutionTimeLimit>\n"
              "    <Priority>7</Priority>\n"
              "    <RestartOnFailure>\n"
              "      <Interval>PT1M</Interval>\n"
              "      <Count>999</Count>\n"
              "    </RestartOnFailure>\n"
              "  </Settings>\n"
              "  <Actions Context=\"Author\">\n"
              "    <Exec>\n"
              "      <Command>C:\\A&amp;B\\conhost.exe</Command>\n"
              "      <Arguments>--headless \"x\" &lt;y&gt;</Arguments>\n"
              "    </Exec>\n"
              "  </Actions>\n"
              "</Task>\n");
}

TEST(WindowsTask, LeavesOutTheUserAndEmptyArguments) {
    // An empty user name leaves out both UserId elements even though a domain is set. Empty
    // arguments leave out their element as well, instead of writing an empty one.
    ScopedEnvironment user("USERNAME", "");
    ScopedEnvironment domain("USERDOMAIN", "OFFICE");
    std::string text = service::task_xml("C:\\conhost.exe", "");
    EXPECT_EQ(text.find("UserId"), std::string::npos);
    EXPECT_EQ(text.find("Arguments"), std::string::npos);
    EXPECT_NE(text.find("      <Enabled>true</Enabled>\n    </LogonTrigger>\n"), std::string::npos);
}

TEST(WindowsTask, RunsTheAgentDirectlyOrThroughTheLauncher) {
    ScopedEnvironment data("QUELT_HOME", "/data/q");
    ScopedEnvironment root("SystemRoot", "D:\\WINNT");
    std::vector<std::string> argv = {"C:\\Program Files\\Tools\\quelt.exe", "agent", "--headless"};
    // With PATH alone, conhost gets the agent's command line directly. The first --headless
    // belongs to conhost and the last one to the agent.
    std::string direct = service::task_definition(argv, {{"PATH", "C:\\bin"}});
    EXPECT_NE(direct.find("<Command>D:\\WINNT\\System32\\conhost.exe</Command>\n"
                          "      <Arguments>--headless \"C:\\Program Files\\Tools\\quelt.exe\" agent "
                          "--headless</Arguments>\n"),
              std::string::npos);
    // QUELT_HOME has to reach the agent, and a task action has no place for variables, so the
    // action runs the launcher script through cmd.exe. The doubled quotes are needed because cmd
    // /c strips the outer pair, leaving the path quoted.
    std::string through = service::task_definition(argv, {{"PATH", "C:\\bin"}, {"QUELT_HOME", "D:\\q"}});
    EXPECT_NE(through.find("<Arguments>--headless cmd.exe /d /c \"\"" + service::script_path().string() +
                           "\"\"</Arguments>"),
              std::string::npos);
}

TEST(WindowsTask, TheFileIsUtf16LittleEndianWithAMark) {
    // After the mark come 41 00 for A, e9 00 for the accented letter, and the surrogates d83d and
    // de00 for the emoji, low byte first. The length 12 is given because the text holds zero
    // bytes, and the split literals stop a hex escape from swallowing the next character.
    EXPECT_EQ(service::utf16le_with_mark("A\xc3\xa9\xf0\x9f\x98\x80\n"),
              std::string("\xff\xfe" "A\0" "\xe9\0" "\x3d\xd8\x00\xde" "\n\0", 12));
}

TEST(AgentProgram, WindowsAccountAndConsoleHost) {
    struct Case {
        const char* user;
        const char* domain;
        std::string_view account;
    };
    // A null entry means the variable is unset. Without a domain the bare user name is used;
    // without a user the account is empty, whatever the domain says.
    const Case cases[] = {{"ann", "OFFICE", "OFFICE\\ann"}, {"ann", nullptr, "ann"}, {"", "OFFICE", ""},
                          {nullptr, nullptr, ""}};
    for (const Case& c : cases) {
        ScopedEnvironment user("USERNAME", c.user);
        ScopedEnvironment domain("USERDOMAIN", c.domain);
        EXPECT_EQ(service::win_user(), c.account);
    }
    {
        // An empty SystemRoot counts as missing and falls back to C:\Windows. The inner scope ends
        // before the next value is set.
        ScopedEnvironment root("SystemRoot", "");
        EXPECT_EQ(service::conhost(), "C:\\Windows\\System32\\conhost.exe");
    }
    ScopedEnvironment root("SystemRoot", "D:\\WINNT");
    EXPECT_EQ(service::conhost(), "D:\\WINNT\\System32\\conhost.exe");
}

}  // namespace

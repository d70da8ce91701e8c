/*
 * Checks the two outputs of a list of findings: the text lines that render() hands to a callback,
 * with the problem count it returns, and the JSON text from as_json(). One table of cases drives
 * both; rendered() collects the lines so that they can be compared as a whole. The findings are
 * built once and shared by several cases, so changing one affects its text and JSON expectations
 * together.
 */
#include <gtest/gtest.h>

#include "quelt_local/doctor/checks.h"

namespace {

using namespace quelt_local::checks;

struct ReportCase {
    std::string name;
    std::vector<Check> checks;
    bool summary;
    std::vector<std::string> lines;
    int problems;
    // Empty means that the JSON form isn't checked for this case; an empty list of findings still
    // has the text [].
    std::string json;
};

std::vector<std::string> rendered(const std::vector<Check>& checks, bool summary, int& problems) {
    std::vector<std::string> lines;
    problems = render(checks, [&](std::string_view line) { lines.emplace_back(line); }, summary);
    return lines;
}

TEST(DoctorReport, TextAndJsonForms) {
    // Lines up with the titles: two spaces, the 7 letters of PROBLEM and two more spaces make 11,
    // and the shorter labels are padded to the same width.
    const std::string blank11(11, ' ');
    // For an OK finding the text form leaves out why and fix, while the JSON form keeps both.
    const Check ok(std::string(OK), "Claude Code: hook runs and answers correctly (12 ms)", "ignored", "ignored");
    const Check problem(std::string(PROBLEM), "Cursor: Quelt's hook fails when it runs", "It failed.",
                        "Run `quelt init`.");
    const Check note_without_fix(std::string(NOTE), "Codex: a note", "Why \"quoted\" \\ /.");
    const Check note_without_why(std::string(NOTE), "Background agent: off", "", "Start it.");
    // The text form keeps these UTF-8 bytes; the JSON form escapes them, and the emoji, being
    // above U+FFFF, becomes the surrogate pair d83d de00.
    const Check accented(std::string(NOTE), "Caf\xc3\xa9 \xf0\x9f\x98\x80");
    const ReportCase cases[] = {
        {"empty with summary", {}, true, {"", "Nothing is broken."}, 0, "[]"},
        {"empty without summary", {}, false, {}, 0, "[]"},
        {"one ok", {ok}, true, {"  OK       " + ok.title, "", "Nothing is broken."}, 0,
         "[\n  {\n    \"status\": \"ok\",\n    \"title\": \"Claude Code: hook runs and answers correctly (12 ms)\",\n"
         "    \"why\": \"ignored\",\n    \"fix\": \"ignored\"\n  }\n]"},
        {"problem and three notes",
         {problem, note_without_fix, note_without_why, accented},
         true,
         {"  PROBLEM  " + problem.title, blank11 + "It failed.", blank11 + "Fix: Run `quelt init`.",
          "  NOTE     Codex: a note", blank11 + "Why \"quoted\" \\ /.", "  NOTE     Background agent: off",
          blank11 + "Fix: Start it.", "  NOTE     " + accented.title, "", "1 problem(s) to fix, 3 note(s)."},
         1,
         "[\n  {\n    \"status\": \"problem\",\n    \"title\": \"Cursor: Quelt's hook fails when it runs\",\n"
         "    \"why\": \"It failed.\",\n    \"fix\": \"Run `quelt init`.\"\n  },\n"
         "  {\n    \"status\": \"note\",\n    \"title\": \"Codex: a note\",\n"
         "    \"why\": \"Why \\\"quoted\\\" \\\\ /.\",\n    \"fix\": \"\"\n  },\n"
         "  {\n    \"status\": \"note\",\n    \"title\": \"Background agent: off\",\n"
         "    \"why\": \"\",\n    \"fix\": \"Start it.\"\n  },\n"
         "  {\n    \"status\": \"note\",\n    \"title\": \"Caf\\u00e9 \\ud83d\\ude00\",\n"
         "    \"why\": \"\",\n    \"fix\": \"\"\n  }\n]"},
        {"problems only", {problem, problem}, true,
         {"  PROBLEM  " + problem.title, blank11 + "It failed.", blank11 + "Fix: Run `quelt init`.",
          "  PROBLEM  " + problem.title, blank11 + "It failed.", blank11 + "Fix: Run `quelt init`.", "",
          "2 problem(s) to fix."},
         2, ""},
        {"notes only", {note_without_why}, true,
         {"  NOTE     Background agent: off", blank11 + "Fix: Start it.", "", "Nothing is broken. 1 note(s) above."},
         0, ""},
        {"problem without summary", {problem}, false,
         {"  PROBLEM  " + problem.title, blank11 + "It failed.", blank11 + "Fix: Run `quelt init`."}, 1, ""},
    };
    for (const ReportCase& each : cases) {
        // Starts at a value that no case expects, so a count that was not set would show.
        int problems = -1;
        EXPECT_EQ(rendered(each.checks, each.summary, problems), each.lines) << each.name;
        EXPECT_EQ(problems, each.problems) << each.name;
        if (!each.json.empty()) {
            EXPECT_EQ(as_json(each.checks), each.json) << each.name;
        }
    }
}

}  // namespace

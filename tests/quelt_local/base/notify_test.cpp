#include "quelt_local/base/notify.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "test_support/helpers.h"

namespace {

namespace notify = quelt_local::notify;
namespace fs = std::filesystem;
using test_support::read_file;
using test_support::ScopedEnvironment;
using test_support::write_file;

TEST(DesktopAlerts, CategoryOfATitle) {
    const std::pair<const char*, const char*> cases[] = {
        {"Quelt: Alert (your rule 'no pushes')", "Alert"},
        {"Quelt: Alert (another rule)", "Alert"},
        {"Quelt:Secret egress", "Secret egress"},
        {"Settings file broken (local.yaml)", "Settings file broken"},
        {"Quelt: (nothing before)", "general"},
        {"Quelt:", "general"},
        {"   ", "general"},
        {"quelt: lower-case prefix", "quelt: lower-case prefix"},
        {"Quelt: a:b (c)", "a:b"},
    };
    for (const auto& [title, category] : cases) EXPECT_EQ(notify::category_of(title), category) << title;
    std::string long_title = "Quelt: " + std::string(30, 'x') + "\xc3\xa9\xc3\xa9" + std::string(20, 'y');
    EXPECT_EQ(notify::category_of(long_title), std::string(30, 'x') + "\xc3\xa9\xc3\xa9" + std::string(8, 'y'));
}

class Throttle : public ::testing::Test {
protected:
    std::optional<std::string> alert(std::string_view title, double now, std::string_view body = "body") {
        return notify::throttle(title, body, now, file_);
    }
    std::string content() const { return read_file(file_); }

    test_support::TemporaryFolder folder_;
    fs::path file_ = folder_.path() / "data" / "toast-rate.json";
    ScopedEnvironment interval_{"QUELT_TOAST_INTERVAL", nullptr};
};

TEST_F(Throttle, HoldsBackAndCountsWithinTheInterval) {
    EXPECT_EQ(alert("Quelt: Alert (rule one)", 1000.5), "body");
    EXPECT_EQ(content(), "{\"Alert\": {\"at\": 1000.5, \"held\": 0}}");
    EXPECT_EQ(alert("Quelt: Alert (rule two)", 1010.5), std::nullopt);
    EXPECT_EQ(content(), "{\"Alert\": {\"at\": 1000.5, \"held\": 1}}");
    EXPECT_EQ(alert("Quelt: Other", 1011.0), "body");
    EXPECT_EQ(alert("Quelt: Alert (rule three)", 1031.5, "third"), "third (and 1 more like this since the last one)");
    EXPECT_EQ(content(),
              "{\"Alert\": {\"at\": 1031.5, \"held\": 0}, \"Other\": {\"at\": 1011.0, \"held\": 0}}");
    EXPECT_EQ(alert("Quelt: Alert", 1040.0, "fourth"), std::nullopt);
    EXPECT_EQ(alert("Quelt: Alert", 1062.0, "fifth"), "fifth (and 1 more like this since the last one)");
}

TEST_F(Throttle, WritesThePrivateFileThroughItsOwnTemporaryName) {
    fs::create_directories(file_.parent_path());
    fs::path leftover = file_;
    leftover += "." + std::to_string(::getpid()) + ".tmp";
    write_file(leftover, "left by an earlier process with this id");
    EXPECT_EQ(alert("Quelt: Alert", 1000.0), "body");
    EXPECT_FALSE(fs::exists(leftover));
    struct stat info {};
    ASSERT_EQ(::stat(file_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(content(), "{\"Alert\": {\"at\": 1000.0, \"held\": 0}}");
}

TEST_F(Throttle, IntervalFromTheEnvironment) {
    {
        ScopedEnvironment off("QUELT_TOAST_INTERVAL", "0");
        EXPECT_EQ(alert("Quelt: Alert", 1000.0), "body");
        EXPECT_EQ(alert("Quelt: Alert", 1000.0), "body");
        EXPECT_FALSE(fs::exists(file_));
    }
    {
        ScopedEnvironment negative("QUELT_TOAST_INTERVAL", "-5");
        EXPECT_EQ(alert("Quelt: Alert", 1000.0), "body");
        EXPECT_FALSE(fs::exists(file_));
    }
    for (const char* not_a_number : {"letters", "", "0x10"}) {
        fs::remove(file_);
        ScopedEnvironment value("QUELT_TOAST_INTERVAL", not_a_number);
        EXPECT_EQ(alert("Quelt: Alert", 1000.0), "body");
        EXPECT_EQ(alert("Quelt: Alert", 1029.0), std::nullopt) << not_a_number;
        EXPECT_EQ(alert("Quelt: Alert", 1031.0), "body (and 1 more like this since the last one)");
    }
    fs::remove(file_);
    ScopedEnvironment short_interval("QUELT_TOAST_INTERVAL", " 5e0 ");
    EXPECT_EQ(alert("Quelt: Alert", 1000.0), "body");
    EXPECT_EQ(alert("Quelt: Alert", 1004.0), std::nullopt);
    EXPECT_EQ(alert("Quelt: Alert", 1005.0), "body (and 1 more like this since the last one)");
}

TEST_F(Throttle, ABrokenFileCountsAsEmpty) {
    fs::create_directories(file_.parent_path());
    for (const char* broken : {"[1, 2]", "not json", "\xff\xfe", "{\"Alert\": 5}"}) {
        write_file(file_, broken);
        EXPECT_EQ(alert("Quelt: Alert", 1000.0), "body") << broken;
        EXPECT_EQ(content(), "{\"Alert\": {\"at\": 1000.0, \"held\": 0}}");
    }
}

TEST_F(Throttle, AFutureTimeDoesNotHoldBack) {
    EXPECT_EQ(alert("Quelt: Alert", 2000.0), "body");
    EXPECT_EQ(alert("Quelt: Alert", 1990.0), "body");  // the clock went back
}

TEST_F(Throttle, EntriesOlderThanAnHourGo) {
    ScopedEnvironment long_interval("QUELT_TOAST_INTERVAL", "7200");
    EXPECT_EQ(alert("Quelt: Alert", 100000.0), "body");
    EXPECT_EQ(alert("Quelt: Other", 100000.0), "body");
    EXPECT_EQ(alert("Quelt: Alert", 101000.0), std::nullopt);
    // An hour after its last alert went out the entry is dropped, held count and all.
    EXPECT_EQ(alert("Quelt: Other", 103600.0), std::nullopt);
    EXPECT_EQ(content(), "{}");
    EXPECT_EQ(alert("Quelt: Alert", 103700.0), "body");
}

TEST_F(Throttle, ReadsTextNumbersAndFlagsAsNumbers) {
    fs::create_directories(file_.parent_path());
    write_file(file_, "{\"Alert\": {\"at\": \"1000\", \"held\": \"2\"}, \"Other\": {\"at\": true, \"held\": 3.9}}");
    EXPECT_EQ(alert("Quelt: Alert", 1010.0), std::nullopt);
    // Other entries stay as they are while they are less than an hour old ("at" true is 1.0).
    EXPECT_EQ(content(), "{\"Alert\": {\"at\": 1000.0, \"held\": 3}, \"Other\": {\"at\": true, \"held\": 3.9}}");
    write_file(file_, "{\"Alert\": {\"at\": null, \"held\": 2.7}}");
    EXPECT_EQ(alert("Quelt: Alert", 1000.0), "body (and 2 more like this since the last one)");
}

TEST_F(Throttle, OneBadEntryDoesNotSwitchThrottlingOff) {
    fs::create_directories(file_.parent_path());
    // The alert's own entry: unreadable values count as 0 and are rewritten.
    write_file(file_, "{\"Alert\": {\"at\": \"soon\", \"held\": [1]}}");
    EXPECT_EQ(alert("Quelt: Alert", 1000.0), "body");
    EXPECT_EQ(content(), "{\"Alert\": {\"at\": 1000.0, \"held\": 0}}");
    EXPECT_EQ(alert("Quelt: Alert", 1001.0), std::nullopt);
    // Another category's entry with an unreadable time is dropped.
    write_file(file_, "{\"Other\": {\"at\": {\"x\": 1}, \"held\": 0}, \"Alert\": {\"at\": 1000.0, \"held\": 0}}");
    EXPECT_EQ(alert("Quelt: Alert", 1002.0), std::nullopt);
    EXPECT_EQ(content(), "{\"Alert\": {\"at\": 1000.0, \"held\": 1}}");
}

TEST_F(Throttle, AnUnwritableFolderLetsTheAlertOut) {
    fs::create_directories(folder_.path() / "blocked");
    write_file(folder_.path() / "blocked" / "data", "a file where the folder should be");
    fs::path unwritable = folder_.path() / "blocked" / "data" / "toast-rate.json";
    EXPECT_EQ(notify::throttle("Quelt: Alert", "body", 1000.0, unwritable), "body");
    EXPECT_EQ(notify::throttle("Quelt: Alert", "body", 1001.0, unwritable), "body");
}

TEST(DesktopAlerts, WindowsCommandCarriesNoTexts) {
    std::vector<std::string> expected = {"powershell.exe", "-NoProfile", "-NonInteractive", "-WindowStyle",
                                         "Hidden",         "-Command",   std::string(notify::TOAST_PS)};
    EXPECT_EQ(notify::windows_command("Quelt: Alert", "secret-looking body"), expected);
    EXPECT_EQ(notify::TOAST_PS,
              "$ErrorActionPreference='Stop';"
              "[void][Windows.UI.Notifications.ToastNotificationManager,Windows.UI.Notifications,ContentType=WindowsRuntime];"
              "[void][Windows.Data.Xml.Dom.XmlDocument,Windows.Data.Xml.Dom.XmlDocument,ContentType=WindowsRuntime];"
              "$x=New-Object Windows.Data.Xml.Dom.XmlDocument;"
              "$x.LoadXml('<toast><visual><binding template=\"ToastGeneric\"><text/><text/></binding></visual></toast>');"
              "$t=$x.GetElementsByTagName('text');"
              "[void]$t.Item(0).AppendChild($x.CreateTextNode($env:QUELT_TOAST_TITLE));"
              "[void]$t.Item(1).AppendChild($x.CreateTextNode($env:QUELT_TOAST_BODY));"
              "$id='{1AC14E77-02E7-4E5D-B744-2EB1AE5198B7}\\WindowsPowerShell\\v1.0\\powershell.exe';"
              "[Windows.UI.Notifications.ToastNotificationManager]::CreateToastNotifier($id).Show("
              "[Windows.UI.Notifications.ToastNotification]::new($x))");
    EXPECT_EQ(notify::WIN_FLAGS, 0x08000200u);
}

TEST(DesktopAlerts, NotifySendGetsCutAndEscapedTexts) {
    std::string body = std::string(399, 'b') + "<&" + " (and 3 more like this since the last one)";
    std::vector<std::string> arguments = notify::notify_send_command("/usr/bin/notify-send", "-T <b>&", body);
    EXPECT_EQ(arguments, (std::vector<std::string>{"/usr/bin/notify-send", "--app-name=Quelt", "--", "-T &lt;b>&amp;",
                                                   std::string(399, 'b') + "&lt;"}));
    std::string long_title(130, 't');
    EXPECT_EQ(notify::notify_send_command("n", long_title, "b")[3], std::string(120, 't'));
}

class ShowAlert : public ::testing::Test {
protected:
    void install_notify_send() {
        fs::path program = bin_ / "notify-send";
        write_file(program,
                   "#!/bin/sh\n"
                   "out=\"" + (folder_.path() / "shown").string() + "\"\n"
                   "printf '%s|' \"$@\" > \"$out.tmp\"\n"
                   "printf '%s|%s' \"$QUELT_TOAST_TITLE\" \"$QUELT_TOAST_BODY\" >> \"$out.tmp\"\n"
                   "/bin/mv \"$out.tmp\" \"$out\"\n");
        fs::permissions(program, fs::perms::owner_all);
    }
    // What the fake notify-send wrote (it runs on its own; wait for its file).
    std::string shown() {
        fs::path file = folder_.path() / "shown";
        for (int i = 0; i < 1000 && !fs::exists(file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return fs::exists(file) ? read_file(file) : "";
    }

    test_support::TemporaryFolder folder_;
    fs::path bin_ = [this] {
        fs::create_directories(folder_.path() / "bin");
        return folder_.path() / "bin";
    }();
    ScopedEnvironment home_{"QUELT_HOME", (folder_.path() / "home").c_str()};
    ScopedEnvironment path_{"PATH", bin_.c_str()};
    ScopedEnvironment notify_{"QUELT_NOTIFY", nullptr};
    ScopedEnvironment interval_{"QUELT_TOAST_INTERVAL", nullptr};
    fs::path rate_file_ = folder_.path() / "home" / "toast-rate.json";
};

TEST_F(ShowAlert, StartsNotifySendWithTheTexts) {
    install_notify_send();
    EXPECT_TRUE(notify::show("Quelt: Alert (rule <x>)", "pushed to main & more"));
    EXPECT_EQ(shown(), "--app-name=Quelt|--|Quelt: Alert (rule &lt;x>)|pushed to main &amp; more|"
                       "Quelt: Alert (rule <x>)|pushed to main & more");
    EXPECT_TRUE(fs::exists(rate_file_));
    EXPECT_FALSE(notify::show("Quelt: Alert (another)", "held back"));
}

TEST_F(ShowAlert, SwitchedOffLeavesEverythingAlone) {
    install_notify_send();
    for (const char* off : {"off", "OFF", "No", "0", "false"}) {
        ScopedEnvironment setting("QUELT_NOTIFY", off);
        EXPECT_FALSE(notify::show("Quelt: Alert", "body")) << off;
    }
    EXPECT_FALSE(fs::exists(rate_file_));
    ScopedEnvironment spaced("QUELT_NOTIFY", " off");
    EXPECT_TRUE(notify::show("Quelt: Alert", "body"));
    EXPECT_FALSE(shown().empty());
}

TEST_F(ShowAlert, WithoutNotifySendNothingIsShownButTheAlertCounts) {
    EXPECT_FALSE(notify::show("Quelt: Alert", "body"));
    EXPECT_EQ(notify::command("Quelt: Alert", "body"), std::nullopt);
    EXPECT_TRUE(fs::exists(rate_file_));
}

}  // namespace

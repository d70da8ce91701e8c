#pragma once
// Desktop alerts, throttled per category.
//
// show() decides whether an alert may go out and starts a child process that
// shows it (a toast through a hidden PowerShell on Windows, notify-send where
// it is installed elsewhere); the caller never waits for it. Within one
// interval (QUELT_TOAST_INTERVAL seconds, 30 by default) only the first alert
// of a category goes out; the others are counted, and the next alert of that
// category that goes out carries the count. The counts and times live in
// toast-rate.json in the data folder, one line of JSON:
//     {"Alert": {"at": 1765900000.25, "held": 0}, ...}
// Any failure inside the throttle lets the alert out rather than hold it back.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelt_local::notify {

// The throttle's interval when QUELT_TOAST_INTERVAL is unset or not a number.
inline constexpr double RATE_SECONDS = 30.0;
// The throttle file in the data folder.
inline constexpr std::string_view RATE_FILE = "toast-rate.json";
// Entries of the throttle file older than this many seconds are dropped.
inline constexpr double KEEP_SECONDS = 3600.0;
// Lengths in characters (code points).
inline constexpr std::size_t MAX_TITLE = 120;
inline constexpr std::size_t MAX_BODY = 400;
inline constexpr std::size_t MAX_CATEGORY = 40;
// The title prefix that category_of() removes.
inline constexpr std::string_view TITLE_PREFIX = "Quelt:";

// Windows process-creation flags of the toast child.
inline constexpr unsigned long CREATE_NO_WINDOW = 0x08000000;
inline constexpr unsigned long CREATE_NEW_PROCESS_GROUP = 0x00000200;
inline constexpr unsigned long CREATE_BREAKAWAY_FROM_JOB = 0x01000000;
inline constexpr unsigned long WIN_FLAGS = CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP;

// The PowerShell script that shows one toast; it reads the title and body from
// QUELT_TOAST_TITLE and QUELT_TOAST_BODY and puts them in as text nodes.
inline constexpr std::string_view TOAST_PS =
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
    "[Windows.UI.Notifications.ToastNotification]::new($x))";

// Raises one alert. True when it was handed to a child process that started;
// false when alerts are off (QUELT_NOTIFY is off, 0, false or no), the throttle
// held it back, this computer has no way to show one, or the child did not start.
bool show(std::string_view title, std::string_view body);

// The throttle. Returns absent when the alert must be held back, else the text
// to show: `body`, or `body` with " (and N more like this since the last one)".
// `now` defaults to the clock, `path` to toast-rate.json in the data folder.
std::optional<std::string> throttle(std::string_view title, std::string_view body,
                                    std::optional<double> now = std::nullopt,
                                    const std::optional<std::filesystem::path>& path = std::nullopt);

// The category of a title: without the "Quelt:" prefix, cut before its first
// "(", trimmed, "general" when empty, at most 40 characters.
std::string category_of(std::string_view title);

// The argument vector of the child that shows one alert on this computer, or
// absent where there is none.
std::optional<std::vector<std::string>> command(std::string_view title, std::string_view body);

// The Windows form: powershell.exe running TOAST_PS (the texts travel in the
// child's environment, never on its command line).
std::vector<std::string> windows_command(std::string_view title, std::string_view body);

// The form with notify-send at `program`: title and body cut to their lengths
// and with "&" and "<" written as the markup entities libnotify expects,
// passed after "--" so that neither is read as an option.
std::vector<std::string> notify_send_command(const std::string& program, std::string_view title, std::string_view body);

}  // namespace quelt_local::notify

#pragma once
// Catches the desktop alerts of the hook's checks while it lives, in place of
// notify::show, as (title, body) pairs in the order they were raised.

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quelt_local/hook/rule_checks.h"

namespace alert_capture {

using Alerts = std::vector<std::pair<std::string, std::string>>;

inline Alerts& caught() {
    static Alerts alerts;
    return alerts;
}
// Whether the next alert fails (after it is written down).
inline bool& failing() {
    static bool fail = false;
    return fail;
}

inline bool catch_alert(std::string_view title, std::string_view body) {
    caught().emplace_back(std::string(title), std::string(body));
    if (failing()) throw std::runtime_error("no desktop");
    return true;
}

class AlertCapture {
public:
    AlertCapture() : previous_(quelt_local::hook::set_alert_shower(catch_alert)) {
        caught().clear();
        failing() = false;
    }
    ~AlertCapture() {
        quelt_local::hook::set_alert_shower(previous_);
        caught().clear();
        failing() = false;
    }
    AlertCapture(const AlertCapture&) = delete;
    AlertCapture& operator=(const AlertCapture&) = delete;

    const Alerts& alerts() const { return caught(); }
    void fail(bool on) { failing() = on; }

private:
    quelt_local::hook::AlertShower previous_;
};

}  // namespace alert_capture

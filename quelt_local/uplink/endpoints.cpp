// The device's other server calls: the day view, alerts and their
// acknowledgement, the signed rule pack, rule drafts and backtests, the
// heartbeat, and the redaction of a JSON tree before it leaves the computer.
#include "quelt_local/base/version.h"
#include "quelt_local/uplink/signing.h"
#include "quelt_local/uplink/uplink.h"
#include "support/json.h"
#include "support/text.h"
#include "support/url.h"

namespace quelt_local::uplink {

using support::Json;

namespace {

// The GET, the POST fallback and the error texts of `today` share this one path.
constexpr std::string_view TODAY_PATH = "/v1/device/today";

}  // namespace

// Asks by GET first, with the date quoted into the query; `send` signs that path, query included.
// When the server answers 404 or 405, the question goes out again as a POST through `call`. The
// two ways differ on a bad reply: the GET throws when a non-empty body is not a JSON object, while
// `call` turns it into {}.
Json Uplink::today(const std::optional<std::string>& date) {
    const std::string query = date && !date->empty() ? "?date=" + support::quote(*date) : std::string();
    const std::string collector = support::string_member(dev_, "collector_id");
    net::Reply reply;
    try {
        reply = send(std::string(TODAY_PATH) + query, "", batch_label("today", collector), false, "GET");
    } catch (const UplinkError& failure) {
        const std::string text = failure.what();
        // `send` gives the status only inside its message, as in "/v1/device/today returned 404:
        // ...", so this test depends on that wording. Other failures pass on with their own type.
        if (text.find(" returned 404") == std::string::npos && text.find(" returned 405") == std::string::npos) throw;
        Json body = Json::object();
        if (date) body["date"] = *date;
        return call(TODAY_PATH, body, "today");
    }
    if (reply.body.empty()) return Json::object();
    Json value;
    try {
        if (!support::is_valid_utf8(reply.body)) throw support::JsonError("not UTF-8");
        value = support::parse_json(reply.body);
    } catch (const std::exception&) {
        throw UplinkError(std::string(TODAY_PATH) + ": the reply is not JSON");
    }
    if (!value.is_object()) throw UplinkError(std::string(TODAY_PATH) + ": the reply is not an object");
    return value;
}

std::vector<Json> Uplink::alerts() {
    const Json reply = call("/v1/device/alerts", Json::object(), "alerts");
    const Json* version = support::find_member(reply, "pack_version");
    // Set anew by each reply, so a reply without a text pack_version clears the earlier value.
    pack_version = version != nullptr && version->is_string() ? std::optional<std::string>(version->get<std::string>())
                                                             : std::nullopt;
    std::vector<Json> kept;
    const Json* listed = support::find_member(reply, "alerts");
    if (listed == nullptr || !listed->is_array()) return kept;
    for (const Json& entry : *listed) {
        const Json* id = support::find_member(entry, "id");
        // `ack` names alerts by id, so an entry whose id is missing or falsy could not be
        // acknowledged and is dropped here.
        if (entry.is_object() && id != nullptr && support::is_truthy(*id)) kept.push_back(entry);
    }
    return kept;
}

void Uplink::ack(const std::vector<std::string>& ids) {
    if (ids.empty()) return;
    call("/v1/device/alerts/ack", Json{{"ids", ids}}, "ack");
}

// Goes through `send` rather than `call` because the check needs the exact reply bytes and the
// headers, which `call` does not hand back. None means there is no new pack: the server said
// "unchanged", or its reply was not an object.
std::optional<Json> Uplink::pack(std::string_view have) {
    const std::string body = support::dump_json(Json{{"have", std::string(have)}});
    net::Reply reply = send("/v1/device/pack", body, batch_label("pack", support::string_member(dev_, "collector_id")),
                            false);
    auto signature = reply.headers.find("x-quelt-signature");
    std::optional<std::string> given =
        signature == reply.headers.end() ? std::nullopt : std::optional<std::string>(signature->second);
    // The signature covers the raw bytes, so it is checked before anything is parsed. A reply
    // without a signature fails as well.
    if (!signing::response_ok(secret_, reply.body, given)) {
        throw UplinkError("the pack's signature does not verify; kept the old one");
    }
    const Json value = reply.body.empty() ? Json::object() : support::parse_json(reply.body);
    if (!value.is_object()) return std::nullopt;
    const Json* unchanged = support::find_member(value, "unchanged");
    if (unchanged != nullptr && support::is_truthy(*unchanged)) return std::nullopt;
    return value;
}

Json Uplink::draft_rules(std::string_view text, const std::optional<std::string>& effect) {
    Json body = {{"text", redactor_.text(text)}};
    if (effect && !effect->empty()) body["effect"] = *effect;
    return call("/v1/device/rules/draft", body, "draft");
}

Json Uplink::backtest_rules(const Json& rules) {
    const Json reply = call("/v1/device/rules/backtest", Json{{"rules", redact_tree(rules)}}, "backtest");
    const Json* history = support::find_member(reply, "history");
    // A missing, null or empty history becomes {}, so the caller gets a value in each case.
    return history != nullptr && support::is_truthy(*history) ? *history : Json::object();
}

Json Uplink::heartbeat(const Json& stats) {
    Json body = {{"version", std::string(VERSION)}};
    if (stats.is_object()) {
        // Copied after the version is set, so a "version" member in the stats replaces the
        // built-in one.
        for (auto member = stats.begin(); member != stats.end(); ++member) body[member.key()] = member.value();
    }
    return call("/v1/collectors/heartbeat", body, "hb");
}

// Walks the tree and builds a copy in which each string value has passed the redactor. Member
// names, numbers, booleans and null stay as they are: in {"a": ["x", 3]} only "x" is rewritten.
Json Uplink::redact_tree(const Json& value) const {
    if (value.is_string()) return redactor_.text(value.get_ref<const std::string&>());
    if (value.is_array()) {
        Json out = Json::array();
        for (const Json& item : value) out.push_back(redact_tree(item));
        return out;
    }
    if (value.is_object()) {
        Json out = Json::object();
        for (auto member = value.begin(); member != value.end(); ++member) out[member.key()] = redact_tree(member.value());
        return out;
    }
    return value;
}

}  // namespace quelt_local::uplink

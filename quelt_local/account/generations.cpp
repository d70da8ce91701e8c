// Queue generations: the owner key of every enrolment is new, the same
// tenant's queue follows the newest identity, and a link can be flushed or
// forgotten without touching a newer login.
#include <cmath>
#include <filesystem>

#include "quelt_local/account/account.h"
#include "quelt_local/account/account_internal.h"
#include "quelt_local/base/interrupt.h"
#include "quelt_local/base/paths.h"
#include "quelt_local/store/store.h"
#include "quelt_local/uplink/uplink.h"
#include "quelt_local/wire/device.h"
#include "quelt_local/wire/device_secret.h"
#include "support/errors.h"
#include "support/json.h"
#include "support/json_box.h"
#include "support/numbers.h"

namespace quelt_local::account {

namespace {

// Python's int() of a stored number: an integer, a whole float cut toward
// zero, a boolean, or a text holding an integer; 0 for none or empty text.
std::int64_t stored_integer(const support::Json* value, std::string_view what) {
    if (!value || value->is_null()) return 0;
    if (value->is_boolean()) return value->get<bool>() ? 1 : 0;
    if (value->is_number_integer()) return value->get<std::int64_t>();
    if (value->is_number_unsigned()) return static_cast<std::int64_t>(value->get<std::uint64_t>());
    if (value->is_number_float() && std::isfinite(value->get<double>()))
        return static_cast<std::int64_t>(std::trunc(value->get<double>()));
    if (value->is_string()) {
        const std::string& text = value->get_ref<const std::string&>();
        if (text.empty()) return 0;
        if (std::optional<std::int64_t> number = support::python_int(text)) return *number;
    }
    throw support::ValueError(std::string(what) + " is not an integer: " + support::python_repr(*value));
}

}  // namespace

std::int64_t next_generation(const std::optional<support::Json>& old) {
    store::Store store;
    std::optional<std::string> stored = store.meta(std::string(ENROLL_GENERATION));
    support::Json stored_value = stored ? support::Json(*stored) : support::Json();
    std::int64_t counter = stored_integer(&stored_value, "the stored enrolment generation");
    std::int64_t previous = 0;
    if (old && old->is_object()) previous = stored_integer(support::find_member(*old, "generation"), "generation");
    std::int64_t generation = std::max(counter, previous) + 1;
    store.set_meta(std::string(ENROLL_GENERATION), std::to_string(generation));
    return generation;
}

void forget_old_queue(const std::optional<support::Json>& /*old*/, const support::Json& fresh) {
    std::error_code error;
    if (!std::filesystem::exists(paths::db_path(), error)) return;
    store::Store store;
    std::string tenant = detail::text_member(fresh, "tenant_id");
    if (!tenant.empty()) store.adopt(device::owner_key(fresh), tenant + "/");
}

void flush_quietly(const support::Json& record) {
    try {
        std::optional<std::string> secret = device::get_secret(record);
        if (!secret || detail::is_revoked(record)) return;
        uplink::Uplink client(record, *secret);
        client.flush_all();
    } catch (const interrupt::Interrupted&) {
        throw;
    } catch (const std::exception&) {
        // Whatever was not uploaded stays queued under its owner.
    }
}

void forget_link(const support::Json& record) {
    device::IdentityLock lock;
    if (device::owner_key(device::load()) != device::owner_key(record)) return;
    support::Json copy = record;
    device::delete_secret(copy);
    device::remove();
}

}  // namespace quelt_local::account

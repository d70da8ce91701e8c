/*
 * Builds and compares boxed JSON values and prints JSON the way Python does. JsonBox::repr and
 * python_str both go through python_repr, which walks containers and leaves every other value to
 * scalar_repr; only python_str on a text bypasses the quoting.
 */
#include "support/json_box.h"

#include <vector>

#include "support/json.h"
#include "support/text.h"

namespace support {

JsonBox::JsonBox(const Json& value) : value_(std::make_shared<const Json>(value)) {}

JsonBox::JsonBox(Json&& value) : value_(std::make_shared<const Json>(std::move(value))) {}

std::string JsonBox::repr() const { return value_ ? python_repr(*value_) : std::string("None"); }

bool operator==(const JsonBox& left, const JsonBox& right) {
    // Two nones match here, and copies sharing one value match without a walk, even if it holds
    // NaN.
    if (left.value_ == right.value_) return true;
    // A none differs from a box holding JSON null, though both print as None.
    if (!left.value_ || !right.value_) return false;
    // Unlike same_json, this comparison depends on the order of object members.
    return *left.value_ == *right.value_;
}

namespace {

void scalar_repr(const Json& value, std::string& out) {
    switch (value.type()) {
        case Json::value_t::null:
            out += "None";
            break;
        case Json::value_t::boolean:
            out += value.get<bool>() ? "True" : "False";
            break;
        case Json::value_t::number_integer:
            out += std::to_string(value.get<std::int64_t>());
            break;
        case Json::value_t::number_unsigned:
            out += std::to_string(value.get<std::uint64_t>());
            break;
        case Json::value_t::number_float:
            out += float_repr(value.get<double>());
            break;
        case Json::value_t::string:
            out += support::quoted(value.get_ref<const std::string&>());
            break;
        // Binary and discarded values end up here; arrays and objects do not, since python_repr
        // opens them itself.
        default:
            out += "None";
            break;
    }
}

}  // namespace

std::string python_repr(const Json& value) {
    // Iterative, so no nesting depth can exhaust the stack.
    struct Frame {
        const Json* container;
        Json::const_iterator next;
        bool first;
    };
    std::string out;
    std::vector<Frame> stack;
    auto open = [&](const Json& item) {
        if (item.is_object() || item.is_array()) {
            out += item.is_object() ? '{' : '[';
            stack.push_back({&item, item.cbegin(), true});
        } else {
            scalar_repr(item, out);
        }
    };
    // For {"a": [1]} the stack grows to two frames and the output is {'a': [1]}.
    open(value);
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next == frame.container->cend()) {
            out += frame.container->is_object() ? '}' : ']';
            stack.pop_back();
            continue;
        }
        if (!frame.first) out += ", ";
        frame.first = false;
        // Advance before open() runs: its push_back may reallocate the stack and leave `frame`
        // dangling, while `item` is a separate iterator and stays valid.
        auto item = frame.next++;
        if (frame.container->is_object()) {
            out += support::quoted(item.key());
            out += ": ";
        }
        open(*item);
    }
    return out;
}

std::string python_str(const Json& value) {
    return value.is_string() ? value.get<std::string>() : python_repr(value);
}

}  // namespace support

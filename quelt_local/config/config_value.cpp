/*
 * Builds, searches, compares and prints settings values. Each factory starts from a null value and
 * sets the kind plus the fields that kind uses, leaving the others at their defaults, so a field
 * means something only after the kind has been checked. A map is two parallel vectors searched
 * from the front, which find, set and printing need to be equally long. Printing and comparison
 * call themselves for the contents of lists and maps, and set decides through operator== whether a
 * key is already there.
 */
#include "quelt_local/config/config_value.h"

#include <algorithm>

#include "quelt_local/base/records.h"

namespace quelt_local::config {

namespace {

bool is_number(const Value& value) { return value.is_bool() || value.is_int() || value.is_float(); }

// Needs a value that passed is_number: any other kind would fall through to the float field and
// give its default.
double number_of(const Value& value) {
    if (value.is_bool()) return value.as_bool() ? 1.0 : 0.0;
    if (value.is_int()) return static_cast<double>(value.as_int());
    return value.as_float();
}

// The decimal digits of an integer beyond the 64-bit range, from its source text.
std::string clamped_digits(const Value& value) {
    std::string digits;
    for (char c : value.source()) {
        // Signs and separators go but a minus stays, so +99_999_999_999_999_999_999 gives
        // 99999999999999999999.
        if (c != '_' && c != '+') digits += c;
    }
    return digits.empty() ? std::to_string(value.as_int()) : digits;
}

}  // namespace

Value Value::boolean(bool value) {
    Value result;
    result.kind_ = Kind::Bool;
    result.boolean_ = value;
    return result;
}

Value Value::integer(std::int64_t value, std::string source, bool clamped) {
    Value result;
    result.kind_ = Kind::Int;
    result.integer_ = value;
    result.source_ = std::move(source);
    result.clamped_ = clamped;
    return result;
}

Value Value::floating(double value, std::string source) {
    Value result;
    result.kind_ = Kind::Float;
    result.floating_ = value;
    result.source_ = std::move(source);
    return result;
}

Value Value::string(std::string text) {
    Value result;
    result.kind_ = Kind::String;
    result.text_ = std::move(text);
    return result;
}

Value Value::timestamp(std::string text) {
    Value result;
    result.kind_ = Kind::Timestamp;
    result.text_ = std::move(text);
    return result;
}

Value Value::list() {
    Value result;
    result.kind_ = Kind::List;
    return result;
}

Value Value::map() {
    Value result;
    result.kind_ = Kind::Map;
    return result;
}

// The returned reference lasts until the next push_back, which may move the items. The kind is not
// checked: on a map this would add an item without a key and break the pairing.
Value& Value::push_back(Value item) {
    items_.push_back(std::move(item));
    return items_.back();
}

// Integer and boolean keys are skipped, so "1" does not find the key 1. The pointer aims into
// items_ and may dangle once set appends an entry.
const Value* Value::find(std::string_view key) const {
    if (kind_ != Kind::Map) return nullptr;
    for (std::size_t i = 0; i < keys_.size(); ++i) {
        if (keys_[i].is_string() && keys_[i].as_string() == key) return &items_[i];
    }
    return nullptr;
}

void Value::set(Value key, Value item) {
    for (std::size_t i = 0; i < keys_.size(); ++i) {
        // Numbers match across kinds, so setting true in {1: a} to b gives {1: b}, with the first
        // key kept.
        if (keys_[i] == key) {
            items_[i] = std::move(item);
            return;
        }
    }
    keys_.push_back(std::move(key));
    items_.push_back(std::move(item));
}

bool Value::truthy() const {
    switch (kind_) {
        case Kind::Null: return false;
        case Kind::Bool: return boolean_;
        case Kind::Int: return integer_ != 0;
        case Kind::Float: return floating_ != 0.0;
        case Kind::String: return !text_.empty();
        case Kind::Timestamp: return true;
        case Kind::List:
        case Kind::Map: return !items_.empty();
    }
    return false;
}

std::string Value::literal() const {
    switch (kind_) {
        case Kind::Null: return "None";
        case Kind::Bool: return boolean_ ? "True" : "False";
        case Kind::Int: return clamped_ ? clamped_digits(*this) : std::to_string(integer_);
        case Kind::Float: return records::repr_float(floating_);
        case Kind::String: return records::repr_text(text_);
        case Kind::Timestamp: return text_;
        case Kind::List: {
            std::string out = "[";
            for (std::size_t i = 0; i < items_.size(); ++i) {
                if (i) out += ", ";
                out += items_[i].literal();
            }
            return out + "]";
        }
        case Kind::Map: {
            std::string out = "{";
            for (std::size_t i = 0; i < items_.size(); ++i) {
                if (i) out += ", ";
                out += keys_[i].literal() + ": " + items_[i].literal();
            }
            return out + "}";
        }
    }
    return "";
}

std::string Value::text() const { return kind_ == Kind::String ? text_ : literal(); }

bool operator==(const Value& left, const Value& right) {
    if (is_number(left) && is_number(right)) {
        // NaN equals nothing here, itself included.
        if (left.is_float() || right.is_float()) return number_of(left) == number_of(right);
        auto whole = [](const Value& value) -> std::int64_t {
            return value.is_bool() ? (value.as_bool() ? 1 : 0) : value.as_int();
        };
        // The integer 9223372036854775808 is held as 9223372036854775807, so the flag is what
        // keeps it apart from the real 9223372036854775807.
        return whole(left) == whole(right) && left.clamped() == right.clamped();
    }
    if (left.kind() != right.kind()) return false;
    switch (left.kind()) {
        case Value::Kind::Null: return true;
        case Value::Kind::String:
        case Value::Kind::Timestamp: return left.as_string() == right.as_string();
        case Value::Kind::List: return left.items() == right.items();
        // Keys are compared in order, so two maps with the same entries in a different order are
        // unequal.
        case Value::Kind::Map: return left.keys() == right.keys() && left.items_ == right.items_;
        default: return false;
    }
}

}  // namespace quelt_local::config

#pragma once
// A JSON value held by a record field that may also be "none" (absent), for
// headers that must not pull in the whole JSON library. Copies share the value;
// setting a new value never changes a copy.

#include <memory>
#include <string>

#include "support/json_fwd.h"

namespace support {

class JsonBox {
public:
    JsonBox() = default;  // none
    JsonBox(const Json& value);
    JsonBox(Json&& value);

    bool has_value() const { return value_ != nullptr; }
    explicit operator bool() const { return has_value(); }
    // The value; nullptr when none.
    const Json* get() const { return value_.get(); }
    const Json& operator*() const { return *value_; }
    const Json* operator->() const { return value_.get(); }

    void reset() { value_.reset(); }

    // Python's printed form: None, True, 3, 'text', ['a', 1], {'key': None}.
    std::string repr() const;

    friend bool operator==(const JsonBox& left, const JsonBox& right);

private:
    std::shared_ptr<const Json> value_;
};

// Python's printed form of a JSON value (see JsonBox::repr).
std::string python_repr(const Json& value);

// Python's text form of a JSON value (its str()): a text as it stands, any
// other value in its printed form (None, True, 5, 2.0, ['a']).
std::string python_str(const Json& value);

}  // namespace support

#pragma once
// One value of the settings document as the YAML reader gives it and the YAML
// writer takes it: null, boolean, integer, float, string, timestamp, list or
// map (scalar keys, insertion order). Lists and maps are held by value, so a
// copy never shares anything with the original.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quelt_local::config {

class Value {
public:
    enum class Kind { Null, Bool, Int, Float, String, Timestamp, List, Map };

    Value() = default;  // null
    static Value null() { return Value(); }
    static Value boolean(bool value);
    // `source` is the text the integer was read from (kept for plain scalars);
    // `clamped` marks a value beyond the 64-bit range, held at its nearest end.
    static Value integer(std::int64_t value, std::string source = "", bool clamped = false);
    static Value floating(double value, std::string source = "");
    static Value string(std::string text);
    static Value timestamp(std::string text);
    static Value list();
    static Value map();

    Kind kind() const { return kind_; }
    bool is_null() const { return kind_ == Kind::Null; }
    bool is_bool() const { return kind_ == Kind::Bool; }
    bool is_int() const { return kind_ == Kind::Int; }
    bool is_float() const { return kind_ == Kind::Float; }
    bool is_string() const { return kind_ == Kind::String; }
    bool is_list() const { return kind_ == Kind::List; }
    bool is_map() const { return kind_ == Kind::Map; }

    bool as_bool() const { return boolean_; }
    std::int64_t as_int() const { return integer_; }
    double as_float() const { return floating_; }
    const std::string& as_string() const { return text_; }
    // The source text of a plain scalar read from a file (empty otherwise).
    const std::string& source() const { return source_; }
    bool clamped() const { return clamped_; }

    // Lists.
    const std::vector<Value>& items() const { return items_; }
    Value& push_back(Value item);

    // Maps (keys_[i] belongs to items_[i]).
    std::size_t size() const { return items_.size(); }
    const std::vector<Value>& keys() const { return keys_; }
    const Value& key_at(std::size_t index) const { return keys_[index]; }
    const Value& value_at(std::size_t index) const { return items_[index]; }
    // The value under the string key `key`, or null.
    const Value* find(std::string_view key) const;
    // Sets `key` to `item`: a key already present keeps its place and takes the
    // new value; a new key is appended.
    void set(Value key, Value item);
    void set(std::string_view key, Value item) { set(string(std::string(key)), std::move(item)); }

    // Python's truth test: null, false, 0, 0.0, '' and empty collections are false.
    bool truthy() const;
    // The literal form shown in messages (Python's repr): 'text', None, True, 12, [..], {k: v}.
    std::string literal() const;
    // The text form a value is stored as: a string unchanged, anything else its literal form.
    std::string text() const;

    // Equality as dictionary keys compare: numbers (booleans included) by value,
    // everything else by kind and content.
    friend bool operator==(const Value& left, const Value& right);

private:
    Kind kind_ = Kind::Null;
    bool boolean_ = false;
    bool clamped_ = false;
    std::int64_t integer_ = 0;
    double floating_ = 0.0;
    std::string text_;
    std::string source_;
    std::vector<Value> keys_;
    std::vector<Value> items_;
};

}  // namespace quelt_local::config

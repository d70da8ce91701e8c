#pragma once
// The base of the program's plain records (settings, Context, Action, HookCall,
// Judgement, ...): one printed form, one equality and an optional hash, all
// driven by the field list that each record class declares once.
//
// A record class is a plain struct with default member initialisers (so every
// record owns fresh containers and nested records), a static fields() listing its
// fields in order, and QUELT_RECORD(ClassName) in its body:
//
//     struct ProtectedPath {
//         QUELT_RECORD(ProtectedPath)
//         std::string path;
//         std::string mode = "ask";
//         std::string reason;
//         static constexpr auto fields() {
//             return std::tuple{records::field("path", &ProtectedPath::path),
//                               records::field("mode", &ProtectedPath::mode),
//                               records::field("reason", &ProtectedPath::reason)};
//         }
//     };
//
// Printed form: ProtectedPath(path='x', mode='ask', reason=''); texts are quoted,
// a record met again while it is being printed shows as "...", and a field marked
// secret shows masked. Equality compares the compared fields in order; records of
// different classes never compare (they are different C++ types). A class that
// must serve as a map key declares `static constexpr bool HASHABLE = true;` and
// is hashed with records::Hash; other record classes have no hash.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace quelt_local::records {

// ---- Field declarations ---------------------------------------------------------------

struct FieldOptions {
    bool printed = true;   // takes part in the printed form
    bool compared = true;  // takes part in equality
    int hashed = -1;       // takes part in the hash: 1 yes, 0 no, -1 follows `compared`
    bool secret = false;   // printed masked (see mask_secret)
};

template <class Owner, class Value>
struct Field {
    std::string_view name;
    Value Owner::*member;
    FieldOptions options;

    constexpr bool hashed() const { return options.hashed < 0 ? options.compared : options.hashed != 0; }
};

template <class Owner, class Value>
constexpr Field<Owner, Value> field(std::string_view name, Value Owner::*member, FieldOptions options = {}) {
    return Field<Owner, Value>{name, member, options};
}

// A record class: declares its name and its field list.
template <class T>
concept Record = requires {
    { T::RECORD_NAME } -> std::convertible_to<std::string_view>;
    T::fields();
};

template <class T>
concept HashableRecord = Record<T> && requires {
    requires T::HASHABLE;
};

// ---- Secrets ------------------------------------------------------------------------------

// How a secret text is shown: empty stays empty; a text of more than 8
// characters shows as "…" and its last 4 characters; a shorter one as "…" alone.
std::string mask_secret(std::string_view secret);

// ---- Printed form of values -----------------------------------------------------------------

// Texts quoted (Python's repr of a str), booleans True/False, absent None.
std::string repr_text(std::string_view text);
std::string repr_float(double value);

namespace detail {

// Recursion guard of the printed form: the records being printed on this thread.
// Keyed by the record's address and its class (a nested record that is the
// first member of another shares its address).
class PrintGuard {
public:
    PrintGuard(const void* record, const void* record_class);
    ~PrintGuard();
    PrintGuard(const PrintGuard&) = delete;
    PrintGuard& operator=(const PrintGuard&) = delete;
    bool repeated() const { return repeated_; }

private:
    bool repeated_;
};

template <class R>
inline constexpr char CLASS_TAG = 0;

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
struct is_pointer_like : std::false_type {};
template <class T>
struct is_pointer_like<std::shared_ptr<T>> : std::true_type {};
template <class T>
struct is_pointer_like<std::unique_ptr<T>> : std::true_type {};
template <class T>
struct is_pointer_like<T*> : std::true_type {};

template <class T>
struct is_sequence : std::false_type {};
template <class T, class A>
struct is_sequence<std::vector<T, A>> : std::true_type {};

template <class T>
struct is_set : std::false_type {};
template <class T, class C, class A>
struct is_set<std::set<T, C, A>> : std::true_type {};
template <class T, class H, class E, class A>
struct is_set<std::unordered_set<T, H, E, A>> : std::true_type {};

template <class T>
struct is_map : std::false_type {};
template <class K, class V, class C, class A>
struct is_map<std::map<K, V, C, A>> : std::true_type {};
template <class K, class V, class H, class E, class A>
struct is_map<std::unordered_map<K, V, H, E, A>> : std::true_type {};

template <class T>
struct is_pair : std::false_type {};
template <class A, class B>
struct is_pair<std::pair<A, B>> : std::true_type {};

template <class T>
concept HasReprMember = requires(const T& value) {
    { value.repr() } -> std::convertible_to<std::string>;
};

template <class T>
concept Streamable = requires(std::ostream& out, const T& value) { out << value; };

std::string stream_text(const std::function<void(std::ostream&)>& write);

}  // namespace detail

template <class R>
std::string repr(const R& record);

// The printed form of one field value.
template <class T>
std::string repr_value(const T& value) {
    using V = std::remove_cvref_t<T>;
    if constexpr (Record<V>) {
        return repr(value);
    } else if constexpr (std::is_same_v<V, bool>) {
        return value ? "True" : "False";
    } else if constexpr (std::is_convertible_v<const V&, std::string_view>) {
        return repr_text(std::string_view(value));
    } else if constexpr (std::is_integral_v<V>) {
        return std::to_string(value);
    } else if constexpr (std::is_floating_point_v<V>) {
        return repr_float(static_cast<double>(value));
    } else if constexpr (std::is_same_v<V, std::nullopt_t> || std::is_same_v<V, std::nullptr_t>) {
        return "None";
    } else if constexpr (detail::is_optional<V>::value || detail::is_pointer_like<V>::value) {
        return value ? repr_value(*value) : std::string("None");
    } else if constexpr (detail::is_pair<V>::value) {
        return "(" + repr_value(value.first) + ", " + repr_value(value.second) + ")";
    } else if constexpr (detail::is_map<V>::value) {
        std::string out = "{";
        bool first = true;
        for (const auto& [key, item] : value) {
            if (!first) out += ", ";
            first = false;
            out += repr_value(key) + ": " + repr_value(item);
        }
        return out + "}";
    } else if constexpr (detail::is_sequence<V>::value || detail::is_set<V>::value) {
        std::string out = detail::is_set<V>::value ? "{" : "[";
        if (detail::is_set<V>::value && value.empty()) return "set()";
        bool first = true;
        for (const auto& item : value) {
            if (!first) out += ", ";
            first = false;
            out += repr_value(item);
        }
        return out + (detail::is_set<V>::value ? "}" : "]");
    } else if constexpr (std::is_enum_v<V>) {
        return std::to_string(static_cast<std::underlying_type_t<V>>(value));
    } else if constexpr (detail::HasReprMember<V>) {
        return value.repr();
    } else if constexpr (detail::Streamable<V>) {
        return detail::stream_text([&](std::ostream& out) { out << value; });
    } else {
        static_assert(sizeof(V) == 0, "this field type has no printed form");
    }
}

// The printed form of a record: Name(field=value, ...).
template <class R>
std::string repr(const R& record) {
    detail::PrintGuard guard(&record, &detail::CLASS_TAG<R>);
    if (guard.repeated()) return "...";
    std::string out(R::RECORD_NAME);
    out += '(';
    bool first = true;
    std::apply(
        [&](const auto&... fields) {
            [[maybe_unused]] auto item = [&](const auto& field) {
                if (!field.options.printed) return;
                if (!first) out += ", ";
                first = false;
                out += field.name;
                out += '=';
                const auto& value = record.*(field.member);
                if constexpr (std::is_convertible_v<decltype(value), std::string_view>) {
                    out += field.options.secret ? repr_text(mask_secret(value)) : repr_value(value);
                } else {
                    out += repr_value(value);
                }
            };
            (item(fields), ...);
        },
        R::fields());
    out += ')';
    return out;
}

// ---- Equality -------------------------------------------------------------------------------

template <class T>
bool values_equal(const T& left, const T& right) {
    if (&left == &right) return true;
    if constexpr (detail::is_pointer_like<T>::value) {
        if (left == right) return true;
        if (!left || !right) return false;
        return values_equal(*left, *right);
    } else {
        return left == right;
    }
}

template <class R>
bool equal(const R& left, const R& right) {
    if (&left == &right) return true;
    return std::apply(
        [&](const auto&... fields) {
            [[maybe_unused]] auto same = [&](const auto& field) {
                return !field.options.compared || values_equal(left.*(field.member), right.*(field.member));
            };
            return (same(fields) && ...);
        },
        R::fields());
}

// ---- Hash -------------------------------------------------------------------------------------

inline void hash_combine(std::size_t& seed, std::size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

template <class R>
std::size_t record_hash(const R& record);

template <class T>
std::size_t hash_value(const T& value) {
    using V = std::remove_cvref_t<T>;
    if constexpr (HashableRecord<V>) {
        return record_hash(value);
    } else if constexpr (detail::is_optional<V>::value) {
        return value ? hash_value(*value) + 1 : 0;
    } else if constexpr (detail::is_sequence<V>::value || detail::is_map<V>::value || detail::is_set<V>::value) {
        static_assert(sizeof(V) == 0, "a hashed field cannot hold a container that can change");
    } else {
        return std::hash<V>{}(value);
    }
}

template <class R>
std::size_t record_hash(const R& record) {
    static_assert(R::HASHABLE, "this record class has no hash");
    std::size_t seed = std::hash<std::string_view>{}(R::RECORD_NAME);
    std::apply(
        [&](const auto&... fields) {
            [[maybe_unused]] auto add = [&](const auto& field) {
                if (field.hashed()) hash_combine(seed, hash_value(record.*(field.member)));
            };
            (add(fields), ...);
        },
        R::fields());
    return seed;
}

// Hash functor for unordered containers of a hashable record class.
struct Hash {
    template <HashableRecord R>
    std::size_t operator()(const R& record) const {
        return record_hash(record);
    }
};

}  // namespace quelt_local::records

// Gives a record class its name, its equality and its printed form on streams.
#define QUELT_RECORD(ClassName)                                                                  \
    static constexpr std::string_view RECORD_NAME = #ClassName;                                  \
    friend bool operator==(const ClassName& left, const ClassName& right) {                      \
        return ::quelt_local::records::equal(left, right);                                       \
    }                                                                                            \
    friend std::ostream& operator<<(std::ostream& out, const ClassName& record) {                \
        return out << ::quelt_local::records::repr(record);                                      \
    }                                                                                            \
    std::string repr() const { return ::quelt_local::records::repr(*this); }

#pragma once
// The closed vocabulary of eight verbs that says what an action did to a resource.
//
// A verb is at once an enumeration member and its word: it compares equal to its
// word (either side of ==), hashes like its word (std::hash<Verb> agrees with
// std::hash<std::string_view>), orders like its word, converts to std::string_view,
// and prints as the word alone.

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace contracts {

class Verb {
public:
    // Declaration order is part of the contract: enumeration and messages follow it.
    enum class Member : std::uint8_t { READ, WRITE, DELETE, LIST, EXECUTE, AUTH, EGRESS, GRANT };
    static constexpr std::size_t COUNT = 8;

    static const Verb READ;
    static const Verb WRITE;
    static const Verb DELETE;
    static const Verb LIST;
    static const Verb EXECUTE;
    static const Verb AUTH;
    static const Verb EGRESS;
    static const Verb GRANT;

    constexpr explicit Verb(Member member) : member_(member) {}

    constexpr Member member() const { return member_; }
    constexpr std::size_t index() const { return static_cast<std::size_t>(member_); }
    // The verb's word, for example "egress".
    constexpr std::string_view word() const { return WORDS[index()]; }
    std::string str() const { return std::string(word()); }
    constexpr operator std::string_view() const { return word(); }

    // Exact lookup by word: no trimming, no case folding.
    static std::optional<Verb> from_word(std::string_view word);
    // The same lookup, failing with a support::ValueError when the word names no verb.
    static Verb from_value(std::string_view word);

    friend constexpr bool operator==(Verb left, Verb right) { return left.member_ == right.member_; }
    friend constexpr bool operator==(Verb verb, std::string_view word) { return verb.word() == word; }
    // Ordered as texts, by word (so "auth" < "delete"), the way words sort.
    friend constexpr std::strong_ordering operator<=>(Verb left, Verb right) { return left.word() <=> right.word(); }
    friend constexpr std::strong_ordering operator<=>(Verb verb, std::string_view word) { return verb.word() <=> word; }

private:
    static constexpr std::array<std::string_view, COUNT> WORDS = {"read",    "write", "delete", "list",
                                                                  "execute", "auth",  "egress", "grant"};
    Member member_;
};

inline constexpr Verb Verb::READ{Verb::Member::READ};
inline constexpr Verb Verb::WRITE{Verb::Member::WRITE};
inline constexpr Verb Verb::DELETE{Verb::Member::DELETE};
inline constexpr Verb Verb::LIST{Verb::Member::LIST};
inline constexpr Verb Verb::EXECUTE{Verb::Member::EXECUTE};
inline constexpr Verb Verb::AUTH{Verb::Member::AUTH};
inline constexpr Verb Verb::EGRESS{Verb::Member::EGRESS};
inline constexpr Verb Verb::GRANT{Verb::Member::GRANT};

// The eight verbs in declaration order.
inline constexpr std::array<Verb, Verb::COUNT> ALL_VERBS = {Verb::READ,    Verb::WRITE, Verb::DELETE, Verb::LIST,
                                                            Verb::EXECUTE, Verb::AUTH,  Verb::EGRESS, Verb::GRANT};

// An immutable set of verbs; iterates in declaration order.
class VerbSet {
public:
    constexpr VerbSet(std::initializer_list<Verb> verbs) {
        for (Verb verb : verbs) bits_ = static_cast<std::uint8_t>(bits_ | (1u << verb.index()));
    }

    constexpr bool contains(Verb verb) const { return (bits_ >> verb.index()) & 1u; }
    // True when `word` is exactly the word of a member.
    bool contains(std::string_view word) const;
    constexpr std::size_t size() const {
        std::size_t count = 0;
        for (Verb verb : ALL_VERBS) count += contains(verb) ? 1 : 0;
        return count;
    }
    constexpr bool empty() const { return bits_ == 0; }

    class const_iterator {
    public:
        using value_type = Verb;
        using difference_type = std::ptrdiff_t;
        constexpr const_iterator() = default;
        constexpr const_iterator(std::uint8_t bits, std::size_t index) : bits_(bits), index_(index) { skip(); }
        constexpr Verb operator*() const { return ALL_VERBS[index_]; }
        constexpr const_iterator& operator++() {
            ++index_;
            skip();
            return *this;
        }
        constexpr const_iterator operator++(int) {
            const_iterator before = *this;
            ++*this;
            return before;
        }
        friend constexpr bool operator==(const const_iterator&, const const_iterator&) = default;

    private:
        constexpr void skip() {
            while (index_ < Verb::COUNT && !((bits_ >> index_) & 1u)) ++index_;
        }
        std::uint8_t bits_ = 0;
        std::size_t index_ = Verb::COUNT;
    };

    constexpr const_iterator begin() const { return const_iterator(bits_, 0); }
    constexpr const_iterator end() const { return const_iterator(bits_, Verb::COUNT); }

    friend constexpr bool operator==(VerbSet, VerbSet) = default;

private:
    std::uint8_t bits_ = 0;
};

// The verbs that read a resource and those that write one. EXECUTE, AUTH, EGRESS and
// GRANT belong to neither.
inline constexpr VerbSet READING_VERBS = {Verb::READ, Verb::LIST};
inline constexpr VerbSet WRITING_VERBS = {Verb::WRITE, Verb::DELETE};

// Lenient conversion of a word coming from elsewhere: trims white space, lower-cases,
// then looks the word up. Fails with a support::ValueError naming the argument as
// passed and the eight words.
Verb parse_verb(std::string_view value);

std::ostream& operator<<(std::ostream& out, Verb verb);
std::string to_string(Verb verb);

}  // namespace contracts

template <>
struct std::hash<contracts::Verb> {
    std::size_t operator()(contracts::Verb verb) const noexcept { return std::hash<std::string_view>{}(verb.word()); }
};

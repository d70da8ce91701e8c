#pragma once
// Enumerations written as fixed word lists: the text of a member, the member
// of a text, membership of a group, and the list as a message shows it. Used
// by the record checks of this folder only.

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "support/errors.h"
#include "support/text.h"

namespace contracts::word_lists {

// The word of `member`, whose value is its index in `values`; "<invalid>" past the end.
template <class Enumeration, std::size_t Count>
std::string_view text_of(Enumeration member, const std::array<std::string_view, Count>& values) {
    const auto index = static_cast<std::size_t>(member);
    return index < Count ? values[index] : std::string_view("<invalid>");
}

// The member whose word is `value`; support::ValueError naming `kind` otherwise.
template <class Enumeration, std::size_t Count>
Enumeration member_of(std::string_view value, const std::array<std::string_view, Count>& values,
                      std::string_view kind) {
    for (std::size_t index = 0; index < Count; ++index) {
        if (values[index] == value) return static_cast<Enumeration>(index);
    }
    throw support::ValueError(support::quoted(value) + " is not a valid " + std::string(kind));
}

template <class Enumeration, std::size_t Count>
bool is_member(Enumeration member, const std::array<Enumeration, Count>& members) {
    return std::find(members.begin(), members.end(), member) != members.end();
}

// The words separated by ", ".
template <std::size_t Count>
std::string joined(const std::array<std::string_view, Count>& words) {
    std::string text;
    for (const std::string_view word : words) {
        if (!text.empty()) text += ", ";
        text += word;
    }
    return text;
}

template <std::size_t Count>
bool is_one_of(const std::array<std::string_view, Count>& words, std::string_view word) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

}  // namespace contracts::word_lists

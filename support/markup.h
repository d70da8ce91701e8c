#pragma once
// Elements of tag markup inside free text (a prompt that a program wrapped
// parts of in `<name>…</name>`), found in one pass from left to right, in time
// linear in the text whatever it holds: tags left open, nested elements,
// closing tags with no opening, megabytes of text.
//
// A tag name is compared without regard to ASCII case. An opening tag is "<",
// the name, then ">" or white space, "/" and whatever follows up to the next
// ">"; a closing tag is "</", the name, optional white space and ">".

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

namespace support {

// Whether a byte is ASCII white space (blank, tab, line feed, carriage
// return, form feed, vertical tab): the white space inside tags.
bool markup_blank(char byte);

// One kind of element to find: its tag name, and the names of its children
// whose content is taken as it stands: inside one of them no tag counts until
// the child's own closing tag, so a closing tag of the element written in a
// child's content does not end the element.
struct MarkupElement {
    std::string_view name;
    std::span<const std::string_view> verbatim_children = {};
};

// One element found: the bytes [start, end) of the text, tags included, and
// the index of its kind in the table asked with.
struct ElementSpan {
    std::size_t start = 0;
    std::size_t end = 0;
    std::size_t kind = 0;
};

// The elements of `kinds` in `text`, left to right, none inside another. An
// element runs from its opening tag to the closing tag that matches it,
// elements of the same name inside it counted; one never closed runs to the
// end of the text, and so does a verbatim child never closed. An opening tag
// that ends in "/>" is a whole element, and so is a closing tag of a kind with
// no opening before it.
std::vector<ElementSpan> markup_elements(std::string_view text, std::span<const MarkupElement> kinds);

// The content of the first `<name>…</name>` child in `text` (an element's
// bytes), compared without regard to case; empty when there is none or it is
// never closed.
std::string_view markup_child(std::string_view text, std::string_view name);

}  // namespace support

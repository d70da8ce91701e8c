#pragma once
// The error kinds shared by every layer.

#include <exception>
#include <stdexcept>
#include <string>

namespace support {

// A refused value: carries exactly one user-facing message.
class ValueError : public std::invalid_argument {
public:
    explicit ValueError(const std::string& message) : std::invalid_argument(message) {}
};

// The short name of a failure's kind, given in messages that say what could
// not be read:
//   support::RegexError and its kinds          "RegexError"
//   support::ValueError, std::invalid_argument,
//   std::domain_error                          "ValueError"
//   std::out_of_range                          "IndexError"
//   std::bad_alloc, std::length_error          "MemoryError"
//   std::overflow_error, std::underflow_error,
//   std::range_error                           "OverflowError"
//   any other std::logic_error or
//   std::runtime_error                         "RuntimeError"
//   anything else                              "Exception"
std::string failure_kind(const std::exception_ptr& failure);

}  // namespace support

#pragma once
// The error kinds shared by every layer.

#include <stdexcept>
#include <string>

namespace support {

// A refused value: carries exactly one user-facing message.
class ValueError : public std::invalid_argument {
public:
    explicit ValueError(const std::string& message) : std::invalid_argument(message) {}
};

}  // namespace support

#pragma once

namespace quelt_local {

// The program's version: three dot-separated decimal numbers.
inline constexpr const char VERSION[] = "0.1.19";

}  // namespace quelt_local

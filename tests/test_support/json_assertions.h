#pragma once
// Comparing JSON values in tests where only the value counts: files that are
// written with sorted keys read back in another member order than the values
// built in a test.

#include <gtest/gtest.h>

#include "support/json.h"

namespace test_support {

// Success when the two are the same JSON value whatever the order of object
// members (support::same_json); the failure shows both.
inline ::testing::AssertionResult same_json_value(const support::Json& got, const support::Json& expected) {
    if (support::same_json(got, expected)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << got.dump() << "\n    expected " << expected.dump();
}

}  // namespace test_support

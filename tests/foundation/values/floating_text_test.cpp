// Float and double text when the whole part alone has more digits than the type's significant
// digits (7 for float, 16 for double): no decimals at all, never the printf default of six.

#include "foundation/values/xn_value.h"
#include "tests/foundation/values/value_test_support.h"

#include <gtest/gtest.h>

using namespace valuetest;

TEST(FloatingText, MoreIntegerDigitsThanSignificantDigits)
{
    struct Case {
        char const* what;
        bool is_float;
        double value;
        char const* text;
    };
    Case const cases[] = {
        { "float, 9 digits", true, 123456789.0, "123456792" },
        { "float, 8 characters with the sign", true, -1234567.0, "-1234567" },
        { "float, exactly 7 digits", true, 1234567.0, "1234567" },
        { "float, 6 digits leave one decimal", true, 123456.5, "123456.5" },
        { "double, 21 digits", false, 1e20, "100000000000000000000" },
        { "double, 17 characters with the sign", false, -1234567890123456.0, "-1234567890123456" },
        { "double, 15 digits leave one decimal", false, 123456789012345.5, "123456789012345.5" },
    };
    for (auto const& c : cases) {
        XnValue value;
        if (c.is_float)
            value.set_float(static_cast<float>(c.value));
        else
            value.set_double(c.value);
        EXPECT_EQ(text_of(value), c.text) << c.what;
    }
}

/*
 * Checks number output and number input apart from each other. `format_real` must give the
 * shortest text that reads back as the same double, and `parse_decimal` must read a whole text as
 * a number or give nothing. The round trip reads with strtod, so a mistake in the parser cannot
 * hide one in the formatter.
 */
#include "core/number_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>

namespace sonavel::core {
namespace {

TEST(FormatReal, ShortestRoundTripText) {
    // Decimal form holds from 0.0001 up to below 1e16, with .0 added to whole numbers; beyond that
    // comes an exponent of at least two digits, as in -5e-05.
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {-14.0, "-14.0"},
        {-23.0, "-23.0"},
        {-1.5, "-1.5"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {1.0, "1.0"},
        {1.7, "1.7"},
        {0.985, "0.985"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1e-4, "0.0001"},
        {-0.00005, "-5e-05"},
        {1.5e-7, "1.5e-07"},
        {1e-100, "1e-100"},
        {123456789.0, "123456789.0"},
        {9999999999999998.0, "9999999999999998.0"},
        {1e16, "1e+16"},
        {-2.5e20, "-2.5e+20"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_real(c.value), c.text) << c.text;
}

TEST(FormatReal, ReadsBackToTheSameValue) {
    // 5e-324 is the smallest positive double and 1.7976931348623157e308 the largest finite one.
    for (double value : {-14.3, 2.0 / 3.0, -70.0, 5e-324, 1.7976931348623157e308, 0.1})
        EXPECT_EQ(std::strtod(format_real(value).c_str(), nullptr), value) << format_real(value);
}

TEST(ParseDecimal, ReadsWhatAUserTypes) {
    // Too large a number becomes infinity and too small a one zero, yet the words inf and nan are
    // refused. Blanks are allowed around the number but not within it.
    const struct {
        const char* text;
        std::optional<double> value;
    } cases[] = {
        {"-14", -14.0},
        {"-23.5", -23.5},
        {"  -70.0\t", -70.0},
        {"+0", 0.0},
        {"-0", -0.0},
        {".5", 0.5},
        {"5.", 5.0},
        {"-1.5e1", -15.0},
        {"2E-1", 0.2},
        {"1e999", HUGE_VAL},
        {"-1e999", -HUGE_VAL},
        {"1e-999", 0.0},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"-", std::nullopt},
        {".", std::nullopt},
        {"-14,5", std::nullopt},
        {"abc", std::nullopt},
        {"12abc", std::nullopt},
        {"1e", std::nullopt},
        {"1e+", std::nullopt},
        {"--1", std::nullopt},
        {"- 1", std::nullopt},
        {"inf", std::nullopt},
        {"nan", std::nullopt},
        {"0x10", std::nullopt},
        {"1 2", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_decimal(c.text), c.value) << '"' << c.text << '"';
}

}  // namespace
}  // namespace sonavel::core

/*
 * Turns doubles into text and text into doubles without regard to the locale. Writing takes the
 * digits and the exponent that to_chars produces and lays them out in plain or exponent form;
 * reading checks the whole shape of the text before from_chars converts it. The two functions
 * share no state and report a failed read as an empty optional.
 */
#include "core/number_format.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace sonavel::core {

std::string format_real(double value) {
    // These leave first because the text of a non-finite value has no "e" to split at.
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";

    // Scientific form gives the shortest round-trip digits and the exponent in
    // one go; the layout is then chosen from the exponent.
    char buffer[64];
    auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string_view sci(buffer, static_cast<std::size_t>(end - buffer));
    // The sign is read from the text, not by comparing with 0, so negative zero comes out as
    // "-0.0".
    const bool negative = sci.front() == '-';
    if (negative) sci.remove_prefix(1);
    const auto e_pos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e_pos))
        if (c != '.') digits += c;
    const int exponent = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());

    std::string out = negative ? "-" : "";
    if (value != 0.0 && (exponent < -4 || exponent >= 16)) {
        out += digits.substr(0, 1);
        if (digits.size() > 1) out.append(".").append(digits, 1);
        out += exponent < 0 ? "e-" : "e+";
        const int magnitude = std::abs(exponent);
        if (magnitude < 10) out += '0';
        out += std::to_string(magnitude);
        return out;
    }
    // For 0.00015 the digits are "15" and the exponent is -4, so three zeros go in between:
    // "0.00015".
    if (exponent < 0) {
        out += "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    } else {
        // 1500 has the digits "15" and exponent 3: four places before the point, two of them
        // filled with zeros, "1500.0". 123.45 has more digits than its three places and is split
        // into "123" and "45".
        const auto int_len = static_cast<std::size_t>(exponent) + 1;
        if (digits.size() <= int_len) {
            out += digits + std::string(int_len - digits.size(), '0') + ".0";
        } else {
            out += digits.substr(0, int_len) + "." + digits.substr(int_len);
        }
    }
    return out;
}

std::optional<double> parse_decimal(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);

    // Check the whole shape first: from_chars alone would also take "inf",
    // "nan" and stop early at a comma.
    std::size_t i = 0;
    const auto digits = [&] {
        const std::size_t start = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
        return i - start;
    };
    const bool negative = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    // from_chars takes a minus but no plus, so reading starts behind either sign and the minus is
    // put back at the end.
    const std::size_t number_start = i;
    // Digits on both sides of the point count together: "5." and ".5" pass, a lone "." does not.
    std::size_t mantissa_digits = digits();
    if (i < text.size() && text[i] == '.') {
        ++i;
        mantissa_digits += digits();
    }
    if (mantissa_digits == 0) return std::nullopt;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        if (digits() == 0) return std::nullopt;
    }
    if (i != text.size()) return std::nullopt;

    double value = 0;
    const char* first = text.data() + number_start;
    const auto [end, error] = std::from_chars(first, text.data() + text.size(), value);
    if (error == std::errc::invalid_argument || end != text.data() + text.size())
        return std::nullopt;
    // Out of range: from_chars leaves the value alone, the magnitude says which way.
    if (error == std::errc::result_out_of_range) {
        const auto e = text.find_first_of("eE");
        const bool tiny = e != std::string_view::npos && text.substr(e + 1).starts_with('-');
        value = tiny ? 0.0 : HUGE_VAL;
    }
    return negative ? -value : value;
}

}  // namespace sonavel::core

// The values a setting may take, declared once beside the setting it limits and read by whoever
// checks it: the analyses' constructors, the companion's options, the meter's settings.
//
// Plain constants and pure functions: any thread.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

template <typename T> struct SettingRange {
    T Low;  // smallest value allowed (or the bound above it, when LowOpen)
    T High; // largest value allowed (or the bound below it, when HighOpen); the type's largest
            // value means no upper bound
    bool LowOpen = false;  // Low itself is not allowed
    bool HighOpen = false; // High itself is not allowed

    // False for a value outside, and for NaN.
    constexpr bool Holds(T value) const {
        return (LowOpen ? value > Low : value >= Low) && (HighOpen ? value < High : value <= High);
    }
    constexpr bool Unbounded() const { return High == std::numeric_limits<T>::max(); }
};

// A number as people write it: no exponent, no trailing zeros ("0.01", "86400", "-100000").
template <typename T> std::string NumberWords(T value) {
    std::string text = std::to_string(value);
    if (text.find('.') != std::string::npos) {
        text.erase(text.find_last_not_of('0') + 1);
        if (text.back() == '.') {
            text.pop_back();
        }
    }
    return text;
}

// How people say the range: "from 1 to 4096", "1 or more", "more than 0", "0 or more and less
// than 1", "more than 0 and at most 86400"; with " " and `unit` after the last number when a
// unit is given ("from 0.01 to 86400 seconds").
template <typename T> std::string RangeWords(const SettingRange<T>& range, const char* unit = "") {
    const std::string suffix = unit[0] != '\0' ? std::string(" ") + unit : std::string();
    const std::string low = NumberWords(range.Low);
    if (range.Unbounded()) {
        return range.LowOpen ? "more than " + low + suffix : low + " or more" + suffix;
    }
    const std::string high = NumberWords(range.High);
    if (!range.LowOpen && !range.HighOpen) {
        return "from " + low + " to " + high + suffix;
    }
    return (range.LowOpen ? "more than " + low : low + " or more") + " and " +
           (range.HighOpen ? "less than " : "at most ") + high + suffix;
}

// A decimal number as a person types it or a program prints it: an optional sign (a leading
// "+" too, as a clock correction is printed), digits with an optional point and exponent, no
// spaces. Nothing for any other text, and for infinities and NaN.
inline std::optional<double> ParseDecimal(std::string_view text) {
    if (text.size() > 1 && text[0] == '+' && text[1] != '-' && text[1] != '+') {
        text.remove_prefix(1);
    }
    double value = 0.0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || stop != end || error != std::errc() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// A whole number, with the same sign rules; nothing for other text. A number beyond 64 bits is
// reported by `tooLarge` (when given) rather than as bad text.
inline std::optional<std::int64_t> ParseWhole(std::string_view text, bool* tooLarge = nullptr) {
    if (text.size() > 1 && text[0] == '+' && text[1] != '-' && text[1] != '+') {
        text.remove_prefix(1);
    }
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (tooLarge != nullptr) {
        *tooLarge = !text.empty() && stop == end && error == std::errc::result_out_of_range;
    }
    if (text.empty() || stop != end || error != std::errc()) {
        return std::nullopt;
    }
    return value;
}

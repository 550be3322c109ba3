/*
 * Turns ffmpeg's text into numbers and loudness readings into the figures and log lines shown to
 * people. Text comes in through parse_figure, which progress_time also uses for each part of a
 * clock time once it has found the last progress label. Going out, the line builders pass a
 * reading's figures through format_fixed, which rounds for display only, whereas kept_reading
 * rounds the three headline figures themselves. Pooling works on the stored blocks of the readings
 * and not on their integrated figures. Nothing here holds state between calls.
 */
#include "audio/loudness_meter.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <optional>

#include "core/number_format.h"

namespace sonavel::audio {

namespace {

constexpr std::string_view TIME_LABEL = " time=";

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// "HH:MM:SS.ss", as ffmpeg's progress line gives a time; nothing for "N/A"
// or a negative time.
std::optional<double> parse_clock(std::string_view text) {
    double seconds = 0;
    for (int part = 0; part < 3; ++part) {
        const auto end = part < 2 ? text.find(':') : text.size();
        if (end == std::string_view::npos) return std::nullopt;
        const auto value = parse_figure(text.substr(0, end));
        // parse_figure accepts "inf", which is no clock part, so finiteness is checked here as
        // well.
        if (!value || !std::isfinite(*value) || *value < 0) return std::nullopt;
        // Each part moves the earlier ones up by a factor of 60: "00:01:02.50" gives 0, then 1,
        // then 62.5.
        seconds = seconds * 60 + *value;
        text.remove_prefix(part < 2 ? end + 1 : end);
    }
    return seconds;
}

}  // namespace

std::optional<double> parse_figure(std::string_view text) {
    text = trimmed(text);
    if (text == "-inf") return -INFINITY;
    if (text == "inf") return INFINITY;
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number must fill the whole trimmed text, so "12.5 dB" and an empty text both give
    // nothing.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}


std::optional<double> progress_time(std::string_view text) {
    // Searching from the end finds the newest time when the text holds many progress updates.
    const auto label = text.rfind(TIME_LABEL);
    if (label == std::string_view::npos) return std::nullopt;
    std::string_view time = text.substr(label + TIME_LABEL.size());
    return parse_clock(time.substr(0, time.find_first_of(" \r\n")));
}

double pooled_loudness(const std::vector<const LoudnessReading*>& readings) {
    constexpr double RELATIVE_GATE_LU = -10.0;
    // Loudness is logarithmic, so blocks are averaged as power and turned back; the two lambdas
    // are exact inverses and must share the 0.691 offset.
    const auto power = [](double lufs) { return std::pow(10.0, (lufs + 0.691) / 10.0); };
    const auto loudness = [](double mean_power) { return -0.691 + 10.0 * std::log10(mean_power); };
    // Only blocks over the absolute gate are kept, so every block counts here.
    double sum = 0;
    std::size_t count = 0;
    for (const auto* reading : readings)
        for (const float block : reading->block_lufs) {
            sum += power(block);
            ++count;
        }
    if (count == 0) return -INFINITY;
    // Blocks of -20 and -30 LUFS have a mean power of -22.6 LUFS, so the gate lies at -32.6 and
    // both count.
    const double relative_gate = loudness(sum / count) + RELATIVE_GATE_LU;
    double gated_sum = 0;
    std::size_t gated_count = 0;
    for (const auto* reading : readings)
        for (const float block : reading->block_lufs)
            if (block > relative_gate) {
                gated_sum += power(block);
                ++gated_count;
            }
    // The loudest block is never below the mean, so it passes a gate 10 LU lower and the count is
    // not zero.
    return loudness(gated_sum / gated_count);
}

double thousandths(double figure) { return std::round(figure * 1000.0) / 1000.0; }

LoudnessReading kept_reading(LoudnessReading reading) {
    // The block values and levels keep their full precision.
    for (double* figure : {&reading.integrated_lufs, &reading.true_peak_dbtp, &reading.range_lu})
        if (std::isfinite(*figure)) *figure = thousandths(*figure);
    return reading;
}

std::string format_fixed(double value, int decimals) {
    if (!std::isfinite(value)) return value < 0 ? "-inf" : "inf";
    std::array<char, 64> text{};
    const auto [end, error] = std::to_chars(text.data(), text.data() + text.size(), value,
                                            std::chars_format::fixed, decimals);
    // A number too long for the buffer gives an empty string.
    std::string result(text.data(), error == std::errc() ? end : text.data());
    // "-0.00" reads oddly in a result line.
    if (result.find_first_not_of("-0.") == std::string::npos && result.starts_with('-'))
        result.erase(0, 1);
    return result;
}

std::string measured_line(const LoudnessReading& reading) {
    return "--> Measured: " + format_fixed(reading.integrated_lufs, 2) + " LUFS, " +
           format_fixed(reading.true_peak_dbtp, 2) + " dBTP, LRA " +
           format_fixed(reading.range_lu, 1) + " LU\n";
}

std::string levels_line(const LoudnessReading& reading) {
    return "--> Levels: max momentary " + format_fixed(reading.levels.max_momentary_lufs, 2) +
           " LUFS, max short-term " + format_fixed(reading.levels.max_short_term_lufs, 2) +
           " LUFS, sample peak " + format_fixed(reading.levels.sample_peak_dbfs, 2) +
           " dBFS, RMS " + format_fixed(reading.levels.rms_dbfs, 2) + " dBFS, noise floor " +
           format_fixed(reading.levels.noise_floor_dbfs, 2) + " dBFS\n";
}

std::string result_line(const LoudnessReading& reading, double lufs, double tp) {
    return "--> Result: " + format_fixed(reading.integrated_lufs, 2) + " LUFS, " +
           format_fixed(reading.true_peak_dbtp, 2) + " dBTP (target " + core::format_real(lufs) +
           " LUFS, " + core::format_real(tp) + " dBTP)\n";
}

}  // namespace sonavel::audio

// What a normalization aims at and what a finished file is judged by: a
// delivery specification. "Custom" (a typed target and ceiling) is one too.
// The gain rule of each normalization type and the verdict on every limit
// live here, so that the pipeline asks the specification rather than
// branching per type or per platform.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/loudness_meter.h"
#include "core/constants.h"

namespace sonavel::audio {

// What the target is a level of: integrated loudness (LUFS), the RMS level of
// the whole file (dBFS), or its highest peak (dBTP or dBFS, as the
// specification's ceiling counts peaks).
enum class NormalizationType { loudness, rms, peak };

// The names of constants::NORMALIZATION_TYPES_LIST, in the enum's order.
std::string_view type_name(NormalizationType type);
std::optional<NormalizationType> type_from_name(std::string_view name);

// The name of the specification that keeps the typed target and ceiling.
inline constexpr std::string_view CUSTOM_SPEC_NAME = "custom";

struct DeliverySpec {
    // The short name a command line and the settings use: lower case, no
    // blanks ("ebu-r128").
    std::string name{CUSTOM_SPEC_NAME};
    std::string title = "Custom";
    // The public document the figures come from, for the table of
    // docs/delivery-specifications.md and the list; "" for Custom and for a
    // user's own.
    std::string source;
    NormalizationType type = NormalizationType::loudness;
    double target = -16.0;
    // How far under and over the target a file may land and still meet the
    // specification; none where the specification gives no figure.
    std::optional<double> tolerance_below;
    std::optional<double> tolerance_above;
    double ceiling = -1.5;
    // The ceiling counts true peaks (dBTP); otherwise sample peaks (dBFS).
    bool true_peak_ceiling = true;
    std::optional<double> max_short_term_lufs;
    std::optional<double> max_momentary_lufs;
    std::optional<double> min_range_lu;
    std::optional<double> max_range_lu;
    // A mono file counts as the same signal on two loudspeakers: 3 dB louder
    // than its one channel measures (BS.1770's dual mono).
    bool dual_mono = false;
    std::optional<double> max_noise_floor_dbfs;
    // What the file must be written as; none where the specification leaves
    // it open.
    std::string output_format;  // one of constants::OUTPUT_FORMATS_LIST
    std::optional<int> sample_rate_hz;
    std::optional<int> bitrate_kbps;
    std::optional<int> channels;

    // The typed target and ceiling, rather than a named specification.
    bool custom() const { return name == CUSTOM_SPEC_NAME; }
    bool operator==(const DeliverySpec&) const = default;
};

// The Custom specification: integrated loudness to `lufs` within
// `tolerance` either way, under the true-peak ceiling `tp`, no other limit.
DeliverySpec custom_spec(double lufs, double tp, double tolerance = constants::CUSTOM_TOLERANCE_LU);

// What a type aims at where no target is given: -16 LUFS, an RMS level of
// -20 dBFS, a peak of -1.
double default_target(NormalizationType type);

// The built-in specifications, in the order they are listed; Custom is not
// among them.
const std::vector<DeliverySpec>& builtin_specs();

// The specification named `name` (its short name, letter case ignored)
// among `specs`; nothing when none is.
std::optional<DeliverySpec> find_spec(const std::vector<DeliverySpec>& specs,
                                      std::string_view name);

// The unit of a type's target: "LUFS", "dBFS", or the ceiling's for a peak.
std::string target_unit(const DeliverySpec& spec);
std::string ceiling_unit(const DeliverySpec& spec);

// "±0.5 LU", or "-23.0 to -18.0 dBFS" for an uneven window; "" for none.
std::string tolerance_text(const DeliverySpec& spec);

// The limits beyond type, target and ceiling, in English, joined by "; "
// ("±0.5 LU; max short-term -18.0 LUFS; mono as dual mono"); "" for none.
std::string other_limits_text(const DeliverySpec& spec);

// How much louder a signal of `channels` channels counts under the
// specification than BS.1770 measures it: 3.01 dB for a mono one under dual
// mono, 0 otherwise.
double dual_mono_offset_db(const DeliverySpec& spec, int channels);

// `reading` with every loudness figure (integrated, its gate, the maxima and
// the curves) `db` louder: a mono file as a dual-mono specification counts
// it. Peaks, range and levels in dBFS stay as they are.
LoudnessReading counted_louder(LoudnessReading reading, double db);

// The level of `reading` in the type's terms: what the gain brings to the
// target. -inf when it cannot be measured.
double level_of(const DeliverySpec& spec, const LoudnessReading& reading, int channels);
// The peak the ceiling is held against: the true or the sample peak.
double peak_of(const DeliverySpec& spec, const LoudnessReading& reading);
// The ceiling: a peak normalization's target is its ceiling too.
double ceiling_of(const DeliverySpec& spec);

// "-16.02 LUFS, -1.61 dBTP", "-20.48 dBFS RMS, -3.05 dBFS peak": a reading's
// level and peak as the specification counts them.
std::string figures_text(const DeliverySpec& spec, const LoudnessReading& reading, int channels);
// "--> Result: <figures> (target -16.0 LUFS, -1.5 dBTP)\n"; for Custom and
// every loudness specification without dual mono, result_line() itself.
std::string result_line(const LoudnessReading& reading, const DeliverySpec& spec, int channels);

// One limit of a specification and whether a file holds it.
struct LimitVerdict {
    std::string limit;  // "target", "ceiling", "max short-term", ...
    bool holds = false;
    std::string figure;  // "-23.12 LUFS (-23.0 ±0.5)"
    // A gain can move it: a miss is the render's, not the recording's.
    bool gain_can_change = true;

    bool operator==(const LimitVerdict&) const = default;
};

// Every limit the specification sets, judged on a file's reading. The
// target is judged only where the specification gives a tolerance; output
// constraints are judged on `written` (rate, channels, kbit/s and format
// where known).
struct WrittenFacts {
    int channels = 0;
    std::optional<int> sample_rate_hz;
    std::optional<int> bitrate_kbps;
    std::string format;

    bool operator==(const WrittenFacts&) const = default;
};
std::vector<LimitVerdict> judge(const DeliverySpec& spec, const LoudnessReading& reading,
                                const WrittenFacts& written);

// The peak as shown, to two decimals, at or under the ceiling: what judge()
// says of the ceiling, which the renders aim to hold.
bool holds_ceiling(const DeliverySpec& spec, const LoudnessReading& reading);

// "--> Warning: a.wav is off target: its loudness misses by -0.61 LU and its
// true peak is 0.03 dB over the ceiling; max short-term fails: ...\n" for a
// file some limit of `verdicts` fails (or whose loudness cannot be
// measured), "" for one that holds them all.
std::string off_target_warning(std::string_view file_name, const DeliverySpec& spec,
                               const LoudnessReading& reading, int channels,
                               const std::vector<LimitVerdict>& verdicts);

// "target, ceiling, max short-term hold; noise floor fails: -48.20 dBFS (max -60.0)".
std::string verdicts_text(const std::vector<LimitVerdict>& verdicts);
// Its failing part alone: "noise floor fails: -48.20 dBFS (max -60.0)"; "" for none.
std::string failing_limits_text(const std::vector<LimitVerdict>& verdicts);

// A stretch of a ride: the gain is `depth_db` lower from `start` to `end`
// (seconds), and eases in and out over RIDE_RAMP_SECONDS on either side.
struct RideSegment {
    double start = 0;
    double end = 0;
    double depth_db = 0;

    bool operator==(const RideSegment&) const = default;
};

// How long the gain takes to go down to a ride's depth and back.
inline constexpr double RIDE_RAMP_SECONDS = 0.5;

// A file whose loudest passages would pass a maximum short-term or
// momentary loudness at the gain its target asks for is ridden: the gain is
// lowered over those passages only, as a broadcast engineer rides a fader,
// and raised overall until the whole lands on its target again. Lowering
// all of it would miss the target by as much as the loudest passage stands
// out; a limiter acts on peaks, not on seconds of loudness.
struct Ride {
    double gain_db = 0;
    std::vector<RideSegment> segments;
    // The level the input's figures predict for the ridden file.
    double predicted_level = 0;
};

// The ride that brings `input` (metered as it will be written) to
// `aim_level` (loudness type) with every step under the specification's
// maximum short-term and momentary loudness; no segments where none is
// passed, or the specification sets no such limit.
Ride plan_ride(const DeliverySpec& spec, const LoudnessReading& input, int channels,
               double aim_level);

// The ride's segments as a filter ("" for none): a volume that follows them.
std::string ride_filter(const std::vector<RideSegment>& segments);

}  // namespace sonavel::audio

// What became of each file of a run, and the report that lists it; the
// window and sonavel-cli write the same report.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "audio/ffmpeg_processor.h"
#include "audio/loudness_meter.h"

namespace sonavel::batch {

struct FileOutcome {
    std::string input;
    std::string output;  // "" for an analysis
    // "done", "tagged" (a tag batch wrote the file's tags), "gained" or
    // "undone" (a lossless gain batch changed the file's gain in place, or
    // took such a change back), "off-target"
    // (done, but the file missed the target),
    // "on-target-copied" or "on-target-converted" (already on target: its
    // output is a copy, or a conversion with no gain), "skipped" (the output
    // existed; a tag batch: tagged already, or silent), "failed",
    // "interrupted" (Ctrl-C ended it),
    // "not-run" (sonavel-cli never started it: Ctrl-C or --fail-fast came
    // first), "cancelled" (Cancel in the window ended it, or it never ran),
    // or a check's "pass" or "fail" (the limits that fail its error)
    std::string status;
    std::optional<audio::LoudnessReading> input_loudness;
    std::optional<audio::LoudnessReading> output_loudness;
    // The gain a render used: "linear", "limited", "lowered" or "dynamic"
    std::string mode_used;
    std::string error;  // the failure's text, why it was skipped, or how it missed
    // Album gain: the album's loudness as one programme and its one gain.
    std::optional<double> album_lufs = std::nullopt;
    std::optional<double> album_gain_db = std::nullopt;
    // A video's audio tracks, each with its own figures (the figures above
    // are its default track's); empty for an audio file.
    std::vector<audio::TrackResult> tracks = {};
    // The user's own filters the output was made with, for the report.
    audio::UserFilters filters = {};
    // Loudness tags (name, value as stored): those a tag batch wrote, or
    // those an analysis found in the file.
    std::vector<std::pair<std::string, std::string>> loudness_tags = {};
    // A lossless gain batch: the gain the file's sound moved by (an undo:
    // the gain it took back), and an MP3's steps that make it.
    std::optional<double> lossless_gain_db = std::nullopt;
    std::optional<int> lossless_steps = std::nullopt;
    // Each limit of the specification, judged: by a check on the file, by a
    // normalization on its output. Empty for Custom and other work.
    std::vector<audio::LimitVerdict> verdicts = {};
    // The figures above count a mono file as dual mono, as the specification
    // judged it: every view marks them so.
    bool input_as_dual_mono = false;
    bool output_as_dual_mono = false;
    // The measured file (its input, or a normalization's output): what it
    // is written as, and its size and SHA-256 where the batch read them.
    std::optional<audio::WrittenFacts> facts = std::nullopt;
    std::optional<core::FileFingerprint> fingerprint = std::nullopt;
    // What would bring a file that missed to its target (see
    // audio::ProcessResult::advice).
    std::string advice = {};
};

// One figure of a reading as every report shows it: its name, its value
// (none where the meter could not take it) and its decimals.
struct ReportFigure {
    const char* name;
    std::optional<double> value;
    int decimals;
};
// The figures of one side, in the reports' order: "lufs", "tp", "lra",
// "max_momentary", "max_short_term", "sample_peak", "rms", "noise_floor".
std::vector<ReportFigure> reading_figures(const std::optional<audio::LoudnessReading>& reading);
// The figures the main columns show: the first three of reading_figures().
inline constexpr std::size_t MAIN_FIGURES = 3;

// The loudest of the steps that fall in each of `columns` columns (as many
// as there are steps, at most), so that a short burst is never thinned away;
// -inf where a column holds no step.
std::vector<float> loudest_per_column(const std::vector<float>& steps, std::size_t columns);

// The columns a certificate draws a curve in at most: what a printed page
// can show, and the momentary curve an outcome keeps.
inline constexpr std::size_t CERTIFICATE_CURVE_COLUMNS = 360;

// The reading of a video's track that its figures and verdicts are of: a
// normalization's output, otherwise the track as it is.
const std::optional<audio::LoudnessReading>& track_reading(const audio::TrackResult& track);
// A track's status in a file's words: a check's "pass" or "fail", a
// normalization's "done" or "off-target".
std::string track_status(const audio::TrackResult& track);

// What one finished run of `batch::run_file` became: done, off target (the
// warning's words as its error) or failed (the line where ffmpeg says why).
FileOutcome outcome_of(const std::string& input, const std::string& output,
                       const audio::ProcessResult& result);

// One header row, then one row per outcome; fields quoted where a comma,
// quote or line end needs it; a figure the meter could not take is empty.
// The last column names a video's tracks with their figures ("1 (eng):
// -16.01 LUFS -1.62 dBTP; 2 (deu): ..."; a checked track's verdict after
// them), one row per file all the same, as in the results table; after it
// the loudness tags ("NAME=value; ...").
std::string report_csv(const std::vector<FileOutcome>& outcomes);
// {"files": [{...}, ...]}, with null for a missing figure and the loudness
// tags as an object of names and values; each of a video's tracks with its
// figures, status and limits.
std::string report_json(const std::vector<FileOutcome>& outcomes);

// Writes the report in the form its extension names (".csv" or ".json");
// returns the reason when it cannot.
std::optional<std::string> write_report(const std::string& path,
                                        const std::vector<FileOutcome>& outcomes);

}  // namespace sonavel::batch

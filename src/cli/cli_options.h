// The command line of sonavel-cli: what it was asked to do, checked before
// anything runs.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "audio/delivery_spec.h"
#include "audio/ffmpeg_processor.h"
#include "core/config.h"

namespace sonavel::cli {

// Where what a run aims at came from, as the run's first line says.
enum class TargetSource {
    command_line,  // --type, --target, --lufs or --tp (with --spec custom or none)
    spec_option,   // --spec alone
    settings,      // delivery_spec and normalization_type of options.ini
    gain_default,  // a lossless gain's own, the settings' specification being no loudness one
};

struct CliOptions {
    std::string command;             // "analyze", "check", "normalize", "tag", "gain" or "specs"
    std::vector<std::string> paths;  // files and folders, as given
    // What is aimed at: a specification named with --spec, or Custom with
    // the type, target and ceiling given.
    audio::DeliverySpec spec = audio::custom_spec(-16.0, -1.5);
    TargetSource target_source = TargetSource::command_line;
    std::string mode = "linear";
    std::optional<std::string> peak_handling;  // nothing: the settings decide
    std::string mastering = "Transparent";
    std::string format = "WAV";  // one of OUTPUT_FORMATS_LIST or SAME_AS_INPUT_FORMAT
    // The lossy formats' bit rate in kbit/s, 0 for "auto"; nothing: the
    // settings decide.
    std::optional<int> bitrate_kbps;
    unsigned jobs = 1;
    bool overwrite = false;
    bool fail_fast = false;
    bool verbose = false;
    bool album = false;  // one gain per folder
    bool keep_original_audio = false;
    // Where outputs go: nothing, the settings decide; "" beside each input.
    std::optional<std::string> output_dir;
    // normalize: the user's own filters; none: those of the settings.
    std::optional<std::string> pre_filter;
    std::optional<std::string> post_filter;
    // normalize: the outputs' channels (1, 2; 0 each input's own) and rate
    // (0: each input's own); none: those of the settings.
    std::optional<int> channels;
    std::optional<int> sample_rate_hz;
    // normalize: a video's audio tracks to normalize; none: the settings'.
    std::optional<audio::AudioTrackChoice> audio_tracks;
    bool keep_names = false;                // below an output folder: no "-Normalized"
    std::optional<double> on_target_lu;     // nothing: the settings decide; 0 off
    std::optional<double> max_limiting_db;  // nothing: the settings decide
    bool skip_existing = false;             // skip up-to-date outputs, replace the others
    bool skip_tagged = false;               // tag: leave files that carry their gain tags
    bool undo = false;                      // gain: take back every lossless change
    bool keep_times = false;  // gain, normalize --in-place: keep each file's modification time
    bool in_place = false;    // normalize: each file replaced by its normalized self
    std::string report;       // "": no report
    std::string certificate;  // "": none; else FILE.html
    std::optional<std::string> ffmpeg_dir;  // nothing: the settings decide
};

// What parsing came to: options to run, or a text to print and an exit code
// (0 with the help, 2 with a one-line error naming the argument).
struct ParsedCommandLine {
    std::optional<CliOptions> options;
    int exit_code = 0;
    std::string text;
};

inline constexpr int EXIT_USAGE = 2;

// `arguments` without the program name. `default_jobs` is what --jobs is
// when not given (the number of cores); `specs` are those --spec may name;
// `settings` choose the target where the command line names none, and the
// help says so.
ParsedCommandLine parse_command_line(
    const std::vector<std::string>& arguments, unsigned default_jobs,
    const std::vector<audio::DeliverySpec>& specs = audio::builtin_specs(),
    const core::Config& settings = core::app_config());

// What a run aims at when the command line names no target: the settings'
// specification, or where it is gone (a user's file removed) Custom with
// the settings' type at that type's default target.
audio::DeliverySpec spec_of_settings(const core::Config& settings,
                                     const std::vector<audio::DeliverySpec>& specs);

// The first line of a run that aims at a target (normalize, check, gain,
// analyze --album): "Target: Apple Podcasts, -16.0 LUFS ±1.0 LU (dual
// mono), -1.0 dBTP — from the settings; --spec or --lufs to choose"; ""
// for one that aims at none (analyze, tag, gain --undo).
std::string target_line(const CliOptions& options);

// What a lossless gain aims at where `spec` is chosen: a loudness under a
// true-peak ceiling, so a specification of another type leaves Custom's.
audio::DeliverySpec gain_spec_of(const audio::DeliverySpec& spec);

// What "sonavel-cli specs" prints: one specification a line, its short name
// first, then its title and limits.
std::string specs_listing(const std::vector<audio::DeliverySpec>& specs);

// Whether the folder holds the ffmpeg program.
bool folder_has_ffmpeg(const std::string& folder);

}  // namespace sonavel::cli

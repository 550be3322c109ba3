// The user settings, read from options.ini in the base path once at
// start and written back only by the options dialog.
#pragma once

#include <optional>
#include <string>

#include "core/constants.h"

namespace sonavel::core {

// The folder of the running executable; the language files live there.
std::string get_base_path();
// Where options.ini and the logs live: the base path when it can be written,
// else the per-user data folder (an installed program).
std::string get_data_path();

// A bit rate as `lossy_bitrate` and --bitrate take it: 0 for "auto" (any
// case), a whole number of kbit/s from constants::LOSSY_BITRATE_LOWEST to
// _HIGHEST, blanks around ignored; nothing for anything else.
std::optional<int> parse_lossy_bitrate(const std::string& text);

class Config {
  public:
    // Defaults, then the settings file of the data path.
    Config();
    // The same for another folder that holds both the program and its
    // settings (tests, tools).
    explicit Config(std::string base_path);
    // FFmpeg is looked for beside the program in `base_path`; options.ini is
    // read from and written to `data_path`.
    Config(std::string base_path, std::string data_path);

    void load_options();
    // Writes the settings to options.ini, replacing the file in one step;
    // on failure returns the reason and leaves the file as it was.
    std::optional<std::string> save_options() const;
    void ensure_log_size_valid();

    std::string ffmpeg_path;
    long long log_file_size_kb = 1024;
    bool single_log_entry_enabled = true;
    std::string language;
    std::string theme_mode;
    // One of constants::PEAK_HANDLINGS_LIST; anything else in the file reads
    // as the default.
    std::string peak_handling;
    // Files a batch runs at once: 0 (as many as there are cores) to
    // constants::PARALLEL_FILES_MAX; anything else in the file reads as 0.
    int parallel_files = 0;
    // One gain per folder in linear normalizations and analyses.
    bool album_gain = false;
    // Where outputs go: "" beside each input, else this folder, keeping the
    // path of each input below the folder it was listed from.
    std::string output_folder;
    // With an output folder, outputs keep their inputs' names (no "-Normalized").
    bool keep_names = false;
    // 0, or the tolerance (constants::ON_TARGET_LU_MIN to _MAX) within which
    // a file under the ceiling is left at its level; anything else reads as 0.
    double on_target_lu = 0;
    // Custom's tolerance either side of its target, in LU (or dB for RMS),
    // within constants::CUSTOM_TOLERANCE_LU_MIN to _MAX; anything else reads
    // as the default.
    double custom_tolerance_lu = constants::CUSTOM_TOLERANCE_LU;
    // The most the limiter may take off a file's loudest peak, in dB, within
    // constants::MAX_LIMITING_DB_MIN to _MAX; anything else reads as the
    // default.
    double max_limiting_db = constants::MAX_LIMITING_DB;
    // The lossy formats' bit rate in kbit/s, 0 for "auto" (from the input);
    // a number outside constants::LOSSY_BITRATE_LOWEST to _HIGHEST, or any
    // other text, reads as "auto". Whether the chosen format's encoder takes
    // it is checked when a batch starts.
    int lossy_bitrate_kbps = 0;
    // A video written as itself keeps its original audio tracks.
    bool keep_original_audio = false;
    // A tag batch leaves files that carry their loudness tags already.
    bool skip_tagged = false;
    // A file changed where it is (a lossless gain, its undo, or a file
    // replaced by its normalized self) keeps its modification time. Off unless asked: a copy or
    // sync tool that compares size and time would otherwise pass over the changed sound.
    bool keep_file_times = false;
    // FFmpeg filter-graph texts for one audio stream that a normalization
    // puts before its measurement and render (pre) and after its gain
    // (post); "" for none. Checked when a batch starts.
    std::string pre_filter;
    std::string post_filter;
    // A normalization's output channels: 1 or 2 ("mono", "stereo"), 0 for
    // each input's own ("keep", and anything else); and its rate in Hz, one
    // of constants::OUTPUT_SAMPLE_RATES, 0 for each input's own.
    int channels = 0;
    int sample_rate_hz = 0;
    // The audio tracks of a video written as a video that are normalized:
    // "all", "default" or their numbers ("1,3"), as audio::read_track_choice
    // reads them, which takes what it cannot read for "all". The others are
    // copied as they are.
    std::string video_tracks = "all";
    // The short name of the delivery specification both front ends aim at
    // unless told otherwise, in lower case; a value that cannot be a short
    // name reads as "custom". Whether such a specification exists is asked
    // where the list is known (a user's file may have gone).
    std::string delivery_spec{constants::DEFAULT_DELIVERY_SPEC};
    // Custom's type: one of constants::NORMALIZATION_TYPES_LIST; anything
    // else reads as "loudness".
    std::string normalization_type{constants::NORMALIZATION_TYPES_LIST[0]};

    // The base path when the ffmpeg program lies there; elsewhere than on
    // Windows, where programs live on PATH, the first PATH folder holding it;
    // else "".
    std::string _find_ffmpeg_path() const;

    const std::string& base_path() const { return base_path_; }
    const std::string& data_path() const { return data_path_; }
    // Where options.ini and the logs go from now on (tests keep the
    // program's own folder clean with it).
    void set_data_path(std::string data_path) { data_path_ = std::move(data_path); }

  private:
    std::string base_path_;
    std::string data_path_;
};

// The one settings object, created and loaded on first use.
Config& app_config();

}  // namespace sonavel::core

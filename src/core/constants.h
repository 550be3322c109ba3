// Static data every module reads by name: identity, file names, format and
// encoder tables, settings keys, languages, themes, mastering presets and the
// window's layout measures. Nothing here is computed or changed at run time.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/program_names.h"

namespace sonavel::constants {

// Identity
// The one place of the version and the release day: the top CMakeLists.txt
// reads both from these two lines for the packages and the metadata.
inline constexpr std::string_view VERSION = "4.0.3";
inline constexpr std::string_view EDITION_NAME = "M\u00f6rkvinge Edition \U0001F987";
inline constexpr std::string_view BUILD_DATE = "2026-05-30";
// A copyright names the year the release was published, not the reader's clock.
inline constexpr std::string_view COPYRIGHT_YEAR = BUILD_DATE.substr(0, 4);
inline constexpr std::string_view AUTHOR = "The Sonavel developers";

// The maker's addresses, shown in the About dialog and opened from the menu.
// Placeholders under example.org until the real ones exist.
inline constexpr std::string_view CONTACT_EMAIL = "hello@sonavel.example.org";
inline constexpr std::string_view UPDATE_PAGE_URL = "https://sonavel.example.org/download";
// FFmpeg's own description of its filters, for the user's own filters.
inline constexpr std::string_view FFMPEG_FILTERS_URL = "https://ffmpeg.org/ffmpeg-filters.html";
inline constexpr std::string_view WEBSITE_URL = "https://sonavel.example.org/";
inline constexpr std::string_view DEVELOPER_PROFILE_URL = "https://sonavel.example.org/developers";
inline constexpr std::string_view YOUTUBE_URL = "https://video.example.org/@sonavel";
inline constexpr std::string_view BLUESKY_URL = "https://social.example.org/profile/sonavel";

// Files and folders inside the base path
inline constexpr std::string_view CONFIG_FILE_NAME = "options.ini";
inline constexpr std::string_view LOG_FILE_NAME = "normalization.log";
inline constexpr std::string_view ANALYSIS_LOG_FILE_NAME = "analysis.log";
// The whole text of the window's panel since its batch started, beside the logs.
inline constexpr std::string_view BATCH_TEXT_FILE_NAME = "batch-text.log";
// Beside the program, marks a copy that keeps its settings and logs in its
// own folder (a build tree, a folder on a stick); without it they live in the
// per-user data folder.
inline constexpr std::string_view PORTABLE_MARKER_FILE_NAME = "portable.txt";
inline constexpr std::string_view TEMP_FILE_EXTENSION = ".temp";
inline constexpr std::string_view LANG_FOLDER_NAME = "lang";
inline constexpr std::string_view LANG_FILE_EXTENSION = ".json";

// FFmpeg executables, looked for in the FFmpeg folder
inline constexpr std::string_view FFMPEG_EXECUTABLE_NAME = platform::FFMPEG_PROGRAM_NAME;
inline constexpr std::string_view FFPROBE_EXECUTABLE_NAME = platform::FFPROBE_PROGRAM_NAME;
inline constexpr std::string_view FFPLAY_EXECUTABLE_NAME = platform::FFPLAY_PROGRAM_NAME;

// Audio formats. The order is the order the user sees, and lookups take the
// first matching row.
struct AudioFileExtension {
    std::string_view extension;
    std::string_view format_name;
};
inline constexpr std::array<AudioFileExtension, 7> AUDIO_FILE_EXTENSIONS{{
    {".wav", "WAV"},
    {".mp3", "MP3"},
    {".flac", "FLAC"},
    {".aac", "AAC"},
    {".ogg", "OGG"},
    {".m4a", "M4A"},  // an output only where the input is one ("same as input")
    {".opus", "OPUS"},
}};
// Videos: their sound is normalized and the picture copied as it is. Each is
// an output format of its own only for its own kind ("same as input").
inline constexpr std::array<AudioFileExtension, 5> VIDEO_FILE_EXTENSIONS{{
    {".mp4", "MP4"},
    {".m4v", "M4V"},
    {".mov", "MOV"},
    {".mkv", "MKV"},
    {".webm", "WEBM"},
}};

inline constexpr std::array<std::string_view, 6> OUTPUT_FORMATS_LIST{"WAV", "MP3", "FLAC",
                                                                     "AAC", "OGG", "OPUS"};
// The choice that writes every file in its own format (see
// output_format_of_input); not a format of its own.
inline constexpr std::string_view SAME_AS_INPUT_FORMAT = "SAME";

struct Codec {
    std::string_view format_name;
    std::string_view encoder;
};
inline constexpr std::array<Codec, 9> CODECS{{
    {"WAV", "pcm_f32le"},
    {"MP3", "libmp3lame"},
    {"FLAC", "flac"},
    {"AAC", "aac"},
    {"OGG", "libvorbis"},
    {"OPUS", "libopus"},
    {"M4A", "aac"},
    // Tracks of videos only, written back in their own codec.
    {"AC3", "ac3"},
    {"EAC3", "eac3"},
}};

// The bit rates of the lossy formats, in kbit/s. "auto" takes a lossy
// input of the format's own codec at its own rate, at least the floor (a
// re-encode that lacks bits adds its own artefacts to the input's), and
// other inputs at the rate where the encoder is transparent on music (a
// lossy one of another codec at its own rate where that is higher). Both are for two channels; one
// channel takes half, more channels their share, except the transparent rate
// of one channel, which has a column of its own. A rate asked for must lie
// within min..max.
struct LossyBitrates {
    std::string_view format_name;
    int lossless_kbps;
    // One channel is mostly speech (podcasts, audiobooks, lectures): hosts of
    // spoken-word shows ask 96 to 128 kbit/s of mono MP3, and LAME is
    // transparent on one channel at 128, so half of 320 would only add size.
    int lossless_mono_kbps;
    int floor_kbps;
    int min_kbps;
    int max_kbps;
};
inline constexpr std::array<LossyBitrates, 7> LOSSY_BITRATES{{
    {"MP3", 320, 128, 128, 8, 320},
    {"AAC", 256, 128, 96, 8, 512},
    {"M4A", 256, 128, 96, 8, 512},
    {"OGG", 192, 96, 96, 16, 500},
    {"OPUS", 128, 64, 64, 6, 510},
    {"AC3", 224, 112, 128, 32, 640},
    {"EAC3", 224, 112, 96, 32, 6144},
}};
// `lossy_bitrate` and --bitrate: the input's own rate, or a number of kbit/s
// that some format takes.
inline constexpr std::string_view LOSSY_BITRATE_AUTO = "auto";
inline constexpr int LOSSY_BITRATE_LOWEST = 6;
inline constexpr int LOSSY_BITRATE_HIGHEST = 512;

// Exact, case-sensitive lookups in the tables above.
std::optional<std::string> codec_for_format(std::string_view format_name);
// One of VIDEO_FILE_EXTENSIONS' formats.
bool is_video_format(std::string_view format_name);
// The path ends in one of VIDEO_FILE_EXTENSIONS (any case).
bool is_video_file(std::string_view path);
// The extension of the first row naming the format (audio or video), or
// ".tmp" when none does.
std::string output_extension_for_format(std::string_view format_name);
// The bit rates of a lossy format; nothing for WAV, FLAC and unknown names.
std::optional<LossyBitrates> lossy_bitrates_for_format(std::string_view format_name);
// The format a file is written in: `output_format_name` (the choice "AAC"
// is written as "M4A", AAC in MP4), or for "same as input" the format of
// the input's extension (any case; a video's own container: an ADTS
// ".aac" stays "AAC"), WAV for an extension of no format.
std::string output_format_of_input(std::string_view input_path,
                                   std::string_view output_format_name);

// Settings file
inline constexpr std::string_view CONFIG_SECTION_SETTINGS = "Settings";
inline constexpr std::string_view CONFIG_KEY_FFMPEG_PATH = "ffmpeg_path";
inline constexpr std::string_view CONFIG_KEY_LOG_FILE_SIZE = "log_file_size_kb";
inline constexpr std::string_view CONFIG_KEY_SINGLE_LOG_ENTRY = "single_log_entry_enabled";
inline constexpr std::string_view CONFIG_KEY_LANGUAGE = "language";
inline constexpr std::string_view CONFIG_KEY_THEME_MODE = "theme_mode";
inline constexpr std::string_view CONFIG_KEY_PEAK_HANDLING = "peak_handling";
inline constexpr std::string_view CONFIG_KEY_PARALLEL_FILES = "parallel_files";
inline constexpr std::string_view CONFIG_KEY_ALBUM_GAIN = "album_gain";
inline constexpr std::string_view CONFIG_KEY_KEEP_NAMES = "keep_names";
inline constexpr std::string_view CONFIG_KEY_ON_TARGET_LU = "on_target_lu";
inline constexpr std::string_view CONFIG_KEY_OUTPUT_FOLDER = "output_folder";
inline constexpr std::string_view CONFIG_KEY_LOSSY_BITRATE = "lossy_bitrate";
inline constexpr std::string_view CONFIG_KEY_KEEP_ORIGINAL_AUDIO = "keep_original_audio";
inline constexpr std::string_view CONFIG_KEY_SKIP_TAGGED = "skip_tagged";
inline constexpr std::string_view CONFIG_KEY_KEEP_FILE_TIMES = "keep_file_times";
inline constexpr std::string_view CONFIG_KEY_PRE_FILTER = "pre_filter";
inline constexpr std::string_view CONFIG_KEY_POST_FILTER = "post_filter";
inline constexpr std::string_view CONFIG_KEY_CHANNELS = "channels";
inline constexpr std::string_view CONFIG_KEY_SAMPLE_RATE = "sample_rate";
inline constexpr std::string_view CONFIG_KEY_VIDEO_TRACKS = "video_tracks";
// The rates an output may be asked for, in Hz.
inline constexpr std::array<int, 12> OUTPUT_SAMPLE_RATES{
    8000, 11025, 16000, 22050, 24000, 32000, 44100, 48000, 88200, 96000, 176400, 192000};
inline constexpr std::string_view CONFIG_KEY_DELIVERY_SPEC = "delivery_spec";
inline constexpr std::string_view CONFIG_KEY_CUSTOM_TOLERANCE = "custom_tolerance";
// How far Custom's target may be missed, either way: EBU R 128's ±0.5 LU for
// a programme that can be brought to its target exactly (its ±1 LU is for
// live programmes, where it cannot).
inline constexpr double CUSTOM_TOLERANCE_LU = 0.5;
inline constexpr double CUSTOM_TOLERANCE_LU_MIN = 0.1;
inline constexpr double CUSTOM_TOLERANCE_LU_MAX = 3.0;
// The most a render's limiter may take off the loudest peak, in dB; where a
// file needs more to reach its target, it is brought as close as that
// allows and its row says how far it stayed short and what would reach it.
// A few dB off brief transients goes unheard, and drum-like material keeps
// its loudness range; past about 6 dB drums audibly lose their attack, and
// on material whose loudness lies in its peaks (clicks over near-silence)
// each further dB of gain buys almost no loudness.
inline constexpr std::string_view CONFIG_KEY_MAX_LIMITING = "max_limiting";
inline constexpr double MAX_LIMITING_DB = 6.0;
inline constexpr double MAX_LIMITING_DB_MIN = 0.0;
inline constexpr double MAX_LIMITING_DB_MAX = 24.0;
inline constexpr std::string_view CONFIG_KEY_NORMALIZATION_TYPE = "normalization_type";
// The delivery specification chosen when none is: the typed target and
// ceiling, integrated loudness.
inline constexpr std::string_view DEFAULT_DELIVERY_SPEC = "custom";
inline constexpr std::array<std::string_view, 3> NORMALIZATION_TYPES_LIST{"loudness", "rms",
                                                                          "peak"};

// What a render does where one gain would take the true peak over the
// ceiling: "limit" (the full gain, then a true-peak limiter), "lower" (the
// gain held back so that the peak sits at the ceiling) or "dynamic"
// (loudnorm's dynamic gain).
// Files a batch runs at once: 0 means as many as the machine has cores.
inline constexpr int PARALLEL_FILES_MAX = 64;
// How near the target a file may lie and be left at its level: 0 (off), or
// within these.
inline constexpr double ON_TARGET_LU_MIN = 0.1;
inline constexpr double ON_TARGET_LU_MAX = 2.0;

inline constexpr std::string_view PEAK_HANDLING_LIMIT = "limit";
inline constexpr std::string_view PEAK_HANDLING_LOWER = "lower";
inline constexpr std::string_view PEAK_HANDLING_DYNAMIC = "dynamic";
inline constexpr std::array<std::string_view, 3> PEAK_HANDLINGS_LIST{
    PEAK_HANDLING_LIMIT, PEAK_HANDLING_LOWER, PEAK_HANDLING_DYNAMIC};
inline constexpr std::string_view DEFAULT_PEAK_HANDLING = PEAK_HANDLING_LIMIT;

// Languages
inline constexpr std::array<std::string_view, 4> LANGUAGE_CODES_LIST{"en_US", "de_DE", "pl_PL",
                                                                     "sv_SE"};
inline constexpr std::string_view DEFAULT_LANGUAGE_CODE = "en_US";

// Themes
inline constexpr std::array<std::string_view, 6> THEME_MODES_LIST{
    "light", "m\u00f6rkvinge", "orvane", "aquamarine & blue", "midnight", "modernlight"};
inline constexpr std::string_view DEFAULT_THEME_MODE = "light";

// Mastering presets. A value or entry may be present without a value
// (std::monostate), which counts as missing.
using PresetValue = std::variant<std::monostate, long long, double, std::string>;
using PresetParameters = std::vector<std::pair<std::string, PresetValue>>;
using PresetEntry =
    std::variant<std::monostate, bool, long long, double, std::string, PresetParameters>;
using PresetRecord = std::vector<std::pair<std::string, PresetEntry>>;
using PresetTable = std::vector<std::pair<std::string, PresetRecord>>;

extern const PresetTable MASTERING_PRESETS;
extern const std::vector<std::string> MASTERING_PRESET_NAMES;
inline constexpr std::string_view DEFAULT_MASTERING_PRESET = "Transparent";

struct MasteringHelpFallback {
    std::string_view preset_name;
    std::string_view text;
};
inline constexpr std::array<MasteringHelpFallback, 4> MASTERING_HELP_FALLBACKS{{
    {"Transparent", "Pure loudness normalization without additional coloration."},
    {"Cohesive", "Adds gentle glue and smoothness with subtle compression and soft clipping."},
    {"Punchy",
     "Enhances punch and energy with stronger compression and a tighter transient response."},
    {"Aggressive", "Adds heavy compression and stronger saturation for a louder, denser sound."},
}};

// The targets a user may ask for, bounds included.
inline constexpr double LUFS_TARGET_MIN = -70.0;
inline constexpr double LUFS_TARGET_MAX = 0.0;
inline constexpr double TRUE_PEAK_MIN = -9.0;
inline constexpr double TRUE_PEAK_MAX = 0.0;

// The loudness ReplayGain 2.0's gains bring a file to, and RFC 7845's R128
// gains of Opus files.
inline constexpr double REPLAYGAIN_REFERENCE_LUFS = -18.0;
inline constexpr double R128_REFERENCE_LUFS = -23.0;

// Layout measures of the main window and dialogs
inline constexpr int GUI_PADX = 15;
inline constexpr int GUI_PADY = 6;
inline constexpr int GUI_ENTRY_WIDTH_LUFS_TP = 10;

}  // namespace sonavel::constants

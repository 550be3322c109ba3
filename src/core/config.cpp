#include "core/config.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "core/constants.h"
#include "core/ini_file.h"
#include "core/number_format.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace sonavel::core {

namespace fs = std::filesystem;

namespace {

constexpr long long kDefaultLogSizeKb = 1024;

std::string read_whole_file(const fs::path& path, bool& ok) {
    std::ifstream in(path, std::ios::binary);
    ok = static_cast<bool>(in);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An optional sign and decimal digits, blanks around allowed.
std::optional<long long> parse_whole_number(std::string text) {
    const auto first = text.find_first_not_of(" \t");
    const auto last = text.find_last_not_of(" \t");
    if (first == std::string::npos) return std::nullopt;
    text = text.substr(first, last - first + 1);
    std::size_t digits_start = (text[0] == '+' || text[0] == '-') ? 1 : 0;
    if (digits_start == text.size()) return std::nullopt;
    for (std::size_t i = digits_start; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
    errno = 0;
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (errno == ERANGE) return std::nullopt;
    return value;
}

std::string trimmed_lower(std::string text) {
    const auto first = text.find_first_not_of(" \t");
    const auto last = text.find_last_not_of(" \t");
    text = first == std::string::npos ? "" : text.substr(first, last - first + 1);
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

std::optional<int> parse_lossy_bitrate(const std::string& text) {
    const std::string value = trimmed_lower(text);
    if (value == constants::LOSSY_BITRATE_AUTO) return 0;
    const auto number = parse_whole_number(value);
    if (!number || *number < constants::LOSSY_BITRATE_LOWEST ||
        *number > constants::LOSSY_BITRATE_HIGHEST)
        return std::nullopt;
    return static_cast<int>(*number);
}

namespace {

std::optional<bool> parse_yes_no(std::string text) {
    text = trimmed_lower(std::move(text));
    if (text == "1" || text == "yes" || text == "true" || text == "on") return true;
    if (text == "0" || text == "no" || text == "false" || text == "off") return false;
    return std::nullopt;
}

bool is_file(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

}  // namespace

std::string get_base_path() { return platform::base_path(); }

std::string get_data_path() {
    const std::string base = get_base_path();
    const bool portable = is_file(
        platform::to_fs_path(platform::join_path(base, constants::PORTABLE_MARKER_FILE_NAME)));
    return platform::data_path_for(base, platform::user_data_path(), portable);
}

Config::Config() : Config(get_base_path(), get_data_path()) {}

Config::Config(std::string base_path) : Config(base_path, base_path) {}

Config::Config(std::string base_path, std::string data_path)
    : language(constants::DEFAULT_LANGUAGE_CODE),
      theme_mode(constants::DEFAULT_THEME_MODE),
      peak_handling(constants::DEFAULT_PEAK_HANDLING),
      base_path_(std::move(base_path)),
      data_path_(std::move(data_path)) {
    load_options();
}

std::string Config::_find_ffmpeg_path() const {
    const std::string name(constants::FFMPEG_EXECUTABLE_NAME);
    if (is_file(platform::to_fs_path(platform::join_path(base_path_, name)))) return base_path_;
    for (const auto& folder : platform::program_search_folders())
        if (is_file(platform::to_fs_path(platform::join_path(folder, name)))) return folder;
    return "";
}

void Config::load_options() {
    const fs::path file =
        platform::to_fs_path(platform::join_path(data_path_, constants::CONFIG_FILE_NAME));
    std::error_code error;
    if (!fs::exists(file, error)) {
        ffmpeg_path = _find_ffmpeg_path();
        ensure_log_size_valid();
        return;
    }
    bool readable = false;
    const std::string text = read_whole_file(file, readable);
    const IniFile ini = readable ? IniFile::parse(text) : IniFile();
    const std::string section(constants::CONFIG_SECTION_SETTINGS);
    const auto value = [&](std::string_view key) { return ini.value(section, std::string(key)); };

    // A key that is present keeps even an empty folder; a broken one counts
    // as present, so that a typo never silently points elsewhere.
    if (ini.has_key(section, std::string(constants::CONFIG_KEY_FFMPEG_PATH)))
        ffmpeg_path = value(constants::CONFIG_KEY_FFMPEG_PATH).value_or("");
    else
        ffmpeg_path = _find_ffmpeg_path();

    const auto size = value(constants::CONFIG_KEY_LOG_FILE_SIZE);
    log_file_size_kb =
        size ? parse_whole_number(*size).value_or(kDefaultLogSizeKb) : kDefaultLogSizeKb;
    const auto single = value(constants::CONFIG_KEY_SINGLE_LOG_ENTRY);
    single_log_entry_enabled = single ? parse_yes_no(*single).value_or(true) : true;
    language = value(constants::CONFIG_KEY_LANGUAGE)
                   .value_or(std::string(constants::DEFAULT_LANGUAGE_CODE));
    theme_mode = value(constants::CONFIG_KEY_THEME_MODE)
                     .value_or(std::string(constants::DEFAULT_THEME_MODE));
    peak_handling = std::string(constants::DEFAULT_PEAK_HANDLING);
    if (const auto handling = value(constants::CONFIG_KEY_PEAK_HANDLING))
        for (const auto known : constants::PEAK_HANDLINGS_LIST)
            if (trimmed_lower(*handling) == known) peak_handling = std::string(known);
    parallel_files = 0;
    if (const auto files = value(constants::CONFIG_KEY_PARALLEL_FILES)) {
        const auto number = parse_whole_number(*files);
        if (number && *number >= 0 && *number <= constants::PARALLEL_FILES_MAX)
            parallel_files = static_cast<int>(*number);
    }
    const auto album = value(constants::CONFIG_KEY_ALBUM_GAIN);
    album_gain = album ? parse_yes_no(*album).value_or(false) : false;
    const auto keep = value(constants::CONFIG_KEY_KEEP_NAMES);
    keep_names = keep ? parse_yes_no(*keep).value_or(false) : false;
    on_target_lu = 0;
    if (const auto tolerance = value(constants::CONFIG_KEY_ON_TARGET_LU)) {
        const auto number = parse_decimal(*tolerance);
        if (number && *number >= constants::ON_TARGET_LU_MIN - 1e-9 &&
            *number <= constants::ON_TARGET_LU_MAX + 1e-9)
            on_target_lu = std::round(*number * 10) / 10;
    }
    custom_tolerance_lu = constants::CUSTOM_TOLERANCE_LU;
    if (const auto tolerance = value(constants::CONFIG_KEY_CUSTOM_TOLERANCE)) {
        const auto number = parse_decimal(*tolerance);
        if (number && *number >= constants::CUSTOM_TOLERANCE_LU_MIN - 1e-9 &&
            *number <= constants::CUSTOM_TOLERANCE_LU_MAX + 1e-9)
            custom_tolerance_lu = std::round(*number * 10) / 10;
    }
    max_limiting_db = constants::MAX_LIMITING_DB;
    if (const auto most = value(constants::CONFIG_KEY_MAX_LIMITING)) {
        const auto number = parse_decimal(*most);
        if (number && *number >= constants::MAX_LIMITING_DB_MIN - 1e-9 &&
            *number <= constants::MAX_LIMITING_DB_MAX + 1e-9)
            max_limiting_db = std::round(*number * 10) / 10;
    }
    output_folder = value(constants::CONFIG_KEY_OUTPUT_FOLDER).value_or("");
    lossy_bitrate_kbps = 0;
    if (const auto bitrate = value(constants::CONFIG_KEY_LOSSY_BITRATE))
        lossy_bitrate_kbps = parse_lossy_bitrate(*bitrate).value_or(0);
    const auto keep_original = value(constants::CONFIG_KEY_KEEP_ORIGINAL_AUDIO);
    keep_original_audio = keep_original ? parse_yes_no(*keep_original).value_or(false) : false;
    const auto skip = value(constants::CONFIG_KEY_SKIP_TAGGED);
    skip_tagged = skip ? parse_yes_no(*skip).value_or(false) : false;
    const auto keep_times = value(constants::CONFIG_KEY_KEEP_FILE_TIMES);
    keep_file_times = keep_times ? parse_yes_no(*keep_times).value_or(false) : false;
    pre_filter = value(constants::CONFIG_KEY_PRE_FILTER).value_or("");
    post_filter = value(constants::CONFIG_KEY_POST_FILTER).value_or("");
    channels = 0;
    if (const auto chosen = value(constants::CONFIG_KEY_CHANNELS)) {
        const std::string name = trimmed_lower(*chosen);
        if (name == "1" || name == "mono") channels = 1;
        if (name == "2" || name == "stereo") channels = 2;
    }
    video_tracks = trimmed_lower(value(constants::CONFIG_KEY_VIDEO_TRACKS).value_or("all"));
    sample_rate_hz = 0;
    if (const auto rate = value(constants::CONFIG_KEY_SAMPLE_RATE)) {
        const auto number = parse_whole_number(*rate);
        if (number && std::ranges::find(constants::OUTPUT_SAMPLE_RATES, *number) !=
                          constants::OUTPUT_SAMPLE_RATES.end())
            sample_rate_hz = static_cast<int>(*number);
    }
    delivery_spec = std::string(constants::DEFAULT_DELIVERY_SPEC);
    if (const auto spec = value(constants::CONFIG_KEY_DELIVERY_SPEC)) {
        const std::string name = trimmed_lower(*spec);
        const bool short_name = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
        });
        if (short_name) delivery_spec = name;
    }
    normalization_type = std::string(constants::NORMALIZATION_TYPES_LIST[0]);
    if (const auto type = value(constants::CONFIG_KEY_NORMALIZATION_TYPE))
        for (const auto known : constants::NORMALIZATION_TYPES_LIST)
            if (trimmed_lower(*type) == known) normalization_type = std::string(known);
    ensure_log_size_valid();
}

std::optional<std::string> Config::save_options() const {
    const auto line = [](std::string_view key, const std::string& value) {
        return std::string(key) + " = " + escape_ini_value(value) + "\r\n";
    };
    const std::string content =
        std::string("[").append(constants::CONFIG_SECTION_SETTINGS).append("]\r\n") +
        line(constants::CONFIG_KEY_FFMPEG_PATH, ffmpeg_path) +
        line(constants::CONFIG_KEY_LOG_FILE_SIZE, std::to_string(log_file_size_kb)) +
        line(constants::CONFIG_KEY_SINGLE_LOG_ENTRY, single_log_entry_enabled ? "True" : "False") +
        line(constants::CONFIG_KEY_LANGUAGE, language) +
        line(constants::CONFIG_KEY_THEME_MODE, theme_mode) +
        line(constants::CONFIG_KEY_PEAK_HANDLING, peak_handling) +
        line(constants::CONFIG_KEY_PARALLEL_FILES, std::to_string(parallel_files)) +
        line(constants::CONFIG_KEY_ALBUM_GAIN, album_gain ? "True" : "False") +
        line(constants::CONFIG_KEY_KEEP_NAMES, keep_names ? "True" : "False") +
        line(constants::CONFIG_KEY_ON_TARGET_LU, format_real(on_target_lu)) +
        line(constants::CONFIG_KEY_OUTPUT_FOLDER, output_folder) +
        line(constants::CONFIG_KEY_LOSSY_BITRATE,
             lossy_bitrate_kbps > 0 ? std::to_string(lossy_bitrate_kbps)
                                    : std::string(constants::LOSSY_BITRATE_AUTO)) +
        line(constants::CONFIG_KEY_KEEP_ORIGINAL_AUDIO, keep_original_audio ? "True" : "False") +
        line(constants::CONFIG_KEY_SKIP_TAGGED, skip_tagged ? "True" : "False") +
        line(constants::CONFIG_KEY_KEEP_FILE_TIMES, keep_file_times ? "True" : "False") +
        line(constants::CONFIG_KEY_PRE_FILTER, pre_filter) +
        line(constants::CONFIG_KEY_POST_FILTER, post_filter) +
        line(constants::CONFIG_KEY_CHANNELS, channels == 1   ? "mono"
                                             : channels == 2 ? "stereo"
                                                             : "keep") +
        line(constants::CONFIG_KEY_SAMPLE_RATE,
             sample_rate_hz > 0 ? std::to_string(sample_rate_hz) : "keep") +
        line(constants::CONFIG_KEY_VIDEO_TRACKS, video_tracks) +
        line(constants::CONFIG_KEY_DELIVERY_SPEC, delivery_spec) +
        line(constants::CONFIG_KEY_NORMALIZATION_TYPE, normalization_type) +
        line(constants::CONFIG_KEY_CUSTOM_TOLERANCE, format_real(custom_tolerance_lu)) +
        line(constants::CONFIG_KEY_MAX_LIMITING, format_real(max_limiting_db)) + "\r\n";

    // Written beside the file and then put in its place, so that a crash or
    // a full disk never leaves half a settings file.
    const std::string target = platform::join_path(data_path_, constants::CONFIG_FILE_NAME);
    const std::string partial = target + ".new";
    {
        std::ofstream out(platform::to_fs_path(partial), std::ios::binary | std::ios::trunc);
        out << content;
        out.flush();
        if (!out) {
            platform::remove_file_quietly(partial);
            return "Error: could not write \"" + partial +
                   "\": " + std::generic_category().message(errno);
        }
    }
    if (auto error = platform::replace_file(partial, target)) {
        platform::remove_file_quietly(partial);
        return error;
    }
    return std::nullopt;
}

void Config::ensure_log_size_valid() {
    if (log_file_size_kb <= 0) log_file_size_kb = kDefaultLogSizeKb;
}

Config& app_config() {
    static Config config;
    return config;
}

}  // namespace sonavel::core

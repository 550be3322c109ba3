#include "audio/spec_files.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <system_error>

#include "core/constants.h"
#include "core/number_format.h"
#include "platform/paths.h"

namespace sonavel::audio {

namespace {

std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return "";
    const auto last = text.find_last_not_of(" \t\r");
    return std::string(text.substr(first, last - first + 1));
}

// "Max Short-Term" and "max short-term" are one key; so are "maxshort-term".
std::string key_of(std::string_view text) {
    std::string key;
    for (const char c : text)
        if (c != ' ' && c != '\t')
            key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return key;
}

bool valid_name(const std::string& name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
    });
}

// Reads one value into the specification; a problem as text, "" when read.
using Setter = std::function<std::string(const std::string&, DeliverySpec&)>;

std::string in_quotes(const std::string& text) {
    std::string quoted = "\"";
    quoted += text;
    quoted += '"';
    return quoted;
}

std::string not_a(const std::string& what, const std::string& value) {
    return in_quotes(value) + " is not " + what;
}

// A number from `low` to `high`, handed to `set`.
Setter number(double low, double high, std::function<void(DeliverySpec&, double)> set) {
    return [=](const std::string& value, DeliverySpec& spec) -> std::string {
        const auto number = core::parse_decimal(value);
        if (!number || *number < low || *number > high)
            return not_a(
                "a number from " + core::format_real(low) + " to " + core::format_real(high),
                value);
        set(spec, *number);
        return "";
    };
}

Setter decibels(std::optional<double> DeliverySpec::*field, double low, double high) {
    return number(low, high, [field](DeliverySpec& spec, double value) { spec.*field = value; });
}

Setter whole(std::optional<int> DeliverySpec::*field, int low, int high) {
    return [=](const std::string& value, DeliverySpec& spec) -> std::string {
        const auto number = core::parse_decimal(value);
        // The range first: a number past an int's own is no int to compare with.
        if (!number || *number < low || *number > high || *number != std::trunc(*number))
            return not_a(
                "a whole number from " + std::to_string(low) + " to " + std::to_string(high),
                value);
        spec.*field = static_cast<int>(*number);
        return "";
    };
}

// One of two words (any case): the first sets the flag, the second clears it.
Setter either(const char* yes, const char* no, bool DeliverySpec::*field) {
    return [=](const std::string& value, DeliverySpec& spec) -> std::string {
        const std::string word = key_of(value);
        if (word != yes && word != no) return not_a(std::string(yes) + " or " + no, value);
        spec.*field = word == yes;
        return "";
    };
}

const std::map<std::string, Setter>& setters() {
    static const std::map<std::string, Setter> table = {
        {"title",
         [](const std::string& value, DeliverySpec& spec) {
             spec.title = value;
             return std::string();
         }},
        {"type",
         [](const std::string& value, DeliverySpec& spec) {
             const auto type = type_from_name(value);
             if (!type) return not_a("loudness, rms or peak", value);
             spec.type = *type;
             return std::string();
         }},
        {"target", number(constants::LUFS_TARGET_MIN, 0,
                          [](DeliverySpec& spec, double value) { spec.target = value; })},
        {"tolerance", number(0, 20,
                             [](DeliverySpec& spec, double value) {
                                 spec.tolerance_below = spec.tolerance_above = value;
                             })},
        {"tolerancebelow", decibels(&DeliverySpec::tolerance_below, 0, 20)},
        {"toleranceabove", decibels(&DeliverySpec::tolerance_above, 0, 20)},
        {"ceiling", number(constants::TRUE_PEAK_MIN, constants::TRUE_PEAK_MAX,
                           [](DeliverySpec& spec, double value) { spec.ceiling = value; })},
        {"ceilingpeak", either("true", "sample", &DeliverySpec::true_peak_ceiling)},
        {"maxshort-term", decibels(&DeliverySpec::max_short_term_lufs, -70, 0)},
        {"maxmomentary", decibels(&DeliverySpec::max_momentary_lufs, -70, 0)},
        {"minloudnessrange", decibels(&DeliverySpec::min_range_lu, 0, 50)},
        {"maxloudnessrange", decibels(&DeliverySpec::max_range_lu, 0, 50)},
        {"loudnessrange",
         [](const std::string& value, DeliverySpec& spec) {
             const auto to = value.find(" to ");
             const auto low = to == std::string::npos
                                  ? std::nullopt
                                  : core::parse_decimal(trimmed(value.substr(0, to)));
             const auto high = to == std::string::npos
                                   ? std::nullopt
                                   : core::parse_decimal(trimmed(value.substr(to + 4)));
             if (!low || !high || *low < 0 || *high > 50 || *low > *high)
                 return not_a("a range such as \"4 to 18\" (LU, 0 to 50)", value);
             spec.min_range_lu = *low;
             spec.max_range_lu = *high;
             return std::string();
         }},
        {"dualmono", either("yes", "no", &DeliverySpec::dual_mono)},
        {"maxnoisefloor", decibels(&DeliverySpec::max_noise_floor_dbfs, -120, 0)},
        {"format",
         [](const std::string& value, DeliverySpec& spec) {
             for (const auto format : constants::OUTPUT_FORMATS_LIST)
                 if (key_of(format) == key_of(value)) {
                     spec.output_format = std::string(format);
                     return std::string();
                 }
             return not_a("an output format (WAV, MP3, FLAC, AAC, OGG, OPUS)", value);
         }},
        {"samplerate", whole(&DeliverySpec::sample_rate_hz, 8000, 192000)},
        {"bitrate", whole(&DeliverySpec::bitrate_kbps, 6, 512)},
        {"channels", whole(&DeliverySpec::channels, 1, 8)},
    };
    return table;
}

bool name_taken(const std::vector<DeliverySpec>& specs, const std::string& name) {
    return find_spec(specs, name).has_value() || name == CUSTOM_SPEC_NAME;
}

}  // namespace

SpecFileResult read_spec_text(const std::string& text, const std::string& file_name,
                              const std::vector<DeliverySpec>& taken) {
    SpecFileResult result;
    std::optional<DeliverySpec> current;
    bool faulty = false;
    std::vector<DeliverySpec> names = taken;
    const auto finish = [&] {
        if (current && !faulty) {
            names.push_back(*current);
            result.specs.push_back(std::move(*current));
        }
        current.reset();
        faulty = false;
    };
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    const auto problem = [&](const std::string& what) {
        result.problems.push_back(file_name + ":" + std::to_string(number) + ": " + what);
        faulty = true;
    };
    while (std::getline(lines, line)) {
        ++number;
        if (number == 1 && line.starts_with("\xEF\xBB\xBF")) line.erase(0, 3);
        const std::string content = trimmed(line);
        if (content.empty() || content.starts_with('#') || content.starts_with(';')) continue;
        if (content.starts_with('[')) {
            finish();
            std::string name =
                content.ends_with(']') ? trimmed(content.substr(1, content.size() - 2)) : "";
            for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            current.emplace();
            current->name = name;
            current->title = trimmed(content.substr(1, content.size() - 2));
            current->source.clear();
            if (!valid_name(name))
                problem(in_quotes(content) +
                        " is not a name in brackets (letters, digits, \"-\", \"_\" or \".\")");
            else if (name_taken(names, name))
                problem(in_quotes(name) + " is taken already");
            continue;
        }
        if (!current) {
            problem(in_quotes(content) + " stands before the first [name]");
            faulty = false;  // nothing to leave out yet
            continue;
        }
        const auto equals = content.find('=');
        if (equals == std::string::npos) {
            problem(in_quotes(content) + " is not key = value");
            continue;
        }
        const std::string written_key = trimmed(content.substr(0, equals));
        const std::string value = trimmed(content.substr(equals + 1));
        const auto setter = setters().find(key_of(written_key));
        if (setter == setters().end()) {
            problem(in_quotes(written_key) + " is not a key of a specification");
            continue;
        }
        if (const std::string wrong = setter->second(value, *current); !wrong.empty())
            problem(wrong + " (" + written_key + ")");
    }
    finish();
    return result;
}

SpecFileResult read_spec_folder(const std::string& folder, const std::vector<DeliverySpec>& taken) {
    SpecFileResult result;
    std::error_code error;
    const auto path = platform::to_fs_path(folder);
    if (folder.empty() || !std::filesystem::is_directory(path, error)) return result;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(path, error))
        if (entry.is_regular_file(error) && entry.path().extension() == SPEC_FILE_EXTENSION)
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    std::vector<DeliverySpec> names = taken;
    for (const auto& file : files) {
        std::ifstream stream(file, std::ios::binary);
        const std::string name = platform::to_utf8(file.filename());
        if (!stream) {
            result.problems.push_back(name + ": could not be read");
            continue;
        }
        std::ostringstream text;
        text << stream.rdbuf();
        SpecFileResult read = read_spec_text(text.str(), name, names);
        names.insert(names.end(), read.specs.begin(), read.specs.end());
        result.specs.insert(result.specs.end(), read.specs.begin(), read.specs.end());
        result.problems.insert(result.problems.end(), read.problems.begin(), read.problems.end());
    }
    return result;
}

SpecFileResult all_specs(const std::string& data_folder) {
    SpecFileResult result;
    result.specs = builtin_specs();
    if (data_folder.empty()) return result;
    SpecFileResult own =
        read_spec_folder(platform::join_path(data_folder, SPEC_FOLDER_NAME), result.specs);
    result.specs.insert(result.specs.end(), own.specs.begin(), own.specs.end());
    result.problems = std::move(own.problems);
    return result;
}

}  // namespace sonavel::audio

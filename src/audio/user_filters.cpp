// The check of the user's own filters before a batch runs: what the text
// names is looked up in ffmpeg's own list, and the chain is run once on
// generated sound, so that a typo or a filter that would reach outside the
// sound is refused before any file is touched.
#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "audio/ffmpeg_processor.h"
#include "audio/loudness_meter.h"
#include "core/number_format.h"

namespace sonavel::audio {

namespace {

// Filters that take one audio stream and give one, but read, write or send
// something outside it: frame data into a file, commands from a file or
// from the network.
constexpr std::array<std::string_view, 3> REACHING_OUT{"ametadata", "asendcmd", "azmq"};

// The test sound: two seconds of two different tones, in stereo.
constexpr const char* TEST_SOUND =
    "aevalsrc=0.25*sin(2*PI*440*t)|0.25*sin(2*PI*554*t):s=48000:c=stereo:d=2";
constexpr double TEST_SECONDS = 2.0;
// A filter's own latency or rounding may move the end by a frame or so.
constexpr double LENGTH_TOLERANCE_SECONDS = 0.03;

// The filters of a chain ("highpass=f=80,afftdn"), by name, or why the text
// is not one chain: labels and ';' make a graph of several. Quotes and
// backslashes hide what they enclose, as ffmpeg reads them.
std::variant<std::vector<std::string>, std::string> chain_filters(std::string_view chain) {
    std::vector<std::string> names;
    std::string name;
    bool in_name = true, quoted = false;
    for (std::size_t i = 0; i < chain.size(); ++i) {
        const char c = chain[i];
        if (c == '\\' && i + 1 < chain.size()) {
            if (in_name) name += chain[i + 1];
            ++i;
        } else if (c == '\'') {
            quoted = !quoted;
        } else if (quoted) {
            if (in_name) name += c;
        } else if (c == '[' || c == ']' || c == ';') {
            return std::string(
                "it must be one chain of filters (such as highpass=f=80,afftdn), "
                "without labels or ';'");
        } else if (c == ',') {
            names.push_back(std::move(name));
            name.clear();
            in_name = true;
        } else if (c == '=' || c == '@') {
            in_name = false;
        } else if (in_name && !std::isspace(static_cast<unsigned char>(c))) {
            name += c;
        }
    }
    names.push_back(std::move(name));
    return names;
}

// Each filter's inputs and outputs as `ffmpeg -filters` lists them ("A->A",
// "|->A" for a source, "A->|" for a sink, "N" for a number decided later).
std::map<std::string, std::string> filter_kinds(const std::string& listing) {
    std::map<std::string, std::string> kinds;
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string flags, name, kind;
        if (fields >> flags >> name >> kind && kind.find("->") != std::string::npos)
            kinds[name] = kind;
    }
    return kinds;
}

// What ffmpeg said of a chain it refused: the first line that says what is
// wrong, without the "[Parsed_... @ 0x...]" that starts it.
std::string complaint_of(const std::string& text) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.starts_with('[')) {
            const auto end = line.find("] ");
            if (end != std::string::npos) line.erase(0, end + 2);
        }
        if (line.empty() || line.starts_with(' ') || line.starts_with("Input #") ||
            line.starts_with("Output #") || line.starts_with("Stream mapping") ||
            line.starts_with("Press [q]") || line.starts_with("size="))
            continue;
        // The first words are ffmpeg's own about the chain; the lines after
        // them only say that the run failed.
        return line;
    }
    return "it did not run";
}

// The channel layout of the output's audio stream, as ffmpeg describes it
// ("stereo", "mono", "5.1"), and the time it had reached at its end.
std::optional<std::string> output_layout(const std::string& text) {
    const auto output = text.find("Output #0");
    if (output == std::string::npos) return std::nullopt;
    const auto audio = text.find("Audio: ", output);
    if (audio == std::string::npos) return std::nullopt;
    const auto line_end = text.find('\n', audio);
    std::istringstream fields(text.substr(audio, line_end - audio));
    std::string codec, rate, hz, layout;
    if (!(fields >> codec >> codec >> rate >> hz >> layout)) return std::nullopt;
    if (layout.ends_with(',')) layout.pop_back();
    return layout;
}

std::optional<double> end_time(const std::string& text) {
    const auto at = text.rfind("time=");
    if (at == std::string::npos) return std::nullopt;
    int hours = 0, minutes = 0;
    double seconds = 0;
    if (std::sscanf(text.c_str() + at, "time=%d:%d:%lf", &hours, &minutes, &seconds) != 3)
        return std::nullopt;
    return hours * 3600.0 + minutes * 60.0 + seconds;
}

}  // namespace

std::optional<std::string> FFMpegProcessor::filter_problem(const std::string& chain,
                                                           const std::string& setting) {
    const auto refused = [&](const std::string& why) {
        return setting + " \"" + chain + "\": " + why;
    };
    const auto parsed = chain_filters(chain);
    if (const auto* why = std::get_if<std::string>(&parsed)) return refused(*why);
    // ffmpeg writes its list of filters to its standard output.
    std::string listed;
    const ProcessResult listing = _run_process(
        {ffmpeg_path, "-hide_banner", "-filters"},
        [&listed](const std::string& line) {
            listed += line + "\n";
            return true;
        },
        /*quiet=*/true);
    if (listing.return_code != 0) return refused("ffmpeg could not list its filters");
    const auto kinds = filter_kinds(listed);
    for (const auto& name : std::get<std::vector<std::string>>(parsed)) {
        if (name.empty()) return refused("a filter's name is missing");
        const auto kind = kinds.find(name);
        // ffmpeg names a filter it does not know in its own words below.
        if (kind == kinds.end()) continue;
        if (kind->second.starts_with('|'))
            return refused(name + " makes sound of its own (from a file or a generator); a " +
                           "filter here may only change the sound it is given");
        if (kind->second.ends_with('|'))
            return refused(name + " ends the sound; a filter here must pass it on");
        if (kind->second != "A->A")
            return refused(name + " does not take one audio stream and give one (" + kind->second +
                           ")");
        if (std::ranges::find(REACHING_OUT, name) != REACHING_OUT.end())
            return refused(name + " reads or writes outside the sound (files, commands or the " +
                           "network)");
    }
    const ProcessResult run = _run_process({ffmpeg_path, "-hide_banner", "-nostdin", "-f", "lavfi",
                                            "-i", TEST_SOUND, "-af", chain, "-f", "null", "-"},
                                           {}, /*quiet=*/true);
    if (run.return_code != 0) return refused("FFmpeg refuses it: " + complaint_of(run.text));
    const auto layout = output_layout(run.text);
    if (layout && *layout != "stereo")
        return refused("it changes the channels (stereo sound came out " + *layout +
                       "); the channel choice (channels, --channels) mixes them instead");
    const auto seconds = end_time(run.text);
    if (seconds && std::abs(*seconds - TEST_SECONDS) > LENGTH_TOLERANCE_SECONDS)
        return refused("it changes the length of the sound (" + format_fixed(TEST_SECONDS, 2) +
                       " s came out " + format_fixed(*seconds, 2) +
                       " s); the check of each output compares it " + "with its input's");
    return std::nullopt;
}

}  // namespace sonavel::audio

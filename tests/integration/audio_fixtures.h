// Audio fixtures made with ffmpeg's lavfi sources at test time, and the
// read-back tools the acceptance tests judge our outputs with: ffprobe for
// stream facts and loudgain (libebur128), a loudness meter that is not FFmpeg.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/run_program.h"

namespace sonavel::testing {

inline const std::string FFMPEG_DIR = SONAVEL_FFMPEG_DIR;
inline const std::string FFMPEG = FFMPEG_DIR + "/ffmpeg";
inline const std::string FFPROBE = FFMPEG_DIR + "/ffprobe";

// Runs ffmpeg quietly with the arguments to write `output`; fails the test if
// ffmpeg does.
inline void make_audio(const std::vector<std::string>& args, const std::string& output) {
    std::vector<std::string> command{FFMPEG, "-v", "error", "-y"};
    command.insert(command.end(), args.begin(), args.end());
    command.push_back(output);
    const auto run = run_program(command);
    ASSERT_EQ(run.exit_code, 0) << run.standard_error;
}

// A mono or multichannel signal from an aevalsrc expression ("a|b" for two
// channels), encoded with `codec`.
inline void make_signal(const std::string& expression, int rate, double seconds,
                        const std::string& codec, const std::string& output) {
    make_audio({"-f", "lavfi", "-i",
                "aevalsrc=exprs='" + expression + "':s=" + std::to_string(rate) +
                    ":d=" + std::to_string(seconds),
                "-c:a", codec},
               output);
}

// 20 s of 96 kHz 24-bit stereo noise swelling over 40 dB (a loudness range
// near 20 LU), with a 30 kHz tone riding along: the meter at 96 kHz counts
// it, a 48 kHz output cannot hold it.
inline void make_wide_range(const std::string& output) {
    const std::string swell = "pow(10,-2*(0.5+0.5*cos(2*PI*t/10)))";
    const std::string channel = "(0.25*(2*random(0)-1)+0.04*sin(2*PI*30000*t))*" + swell;
    make_signal(channel + "|" + channel, 96000, 20, "pcm_s24le", output);
}

// 12 s of 48 kHz 5.1: tones in front, noise in the centre and the
// surrounds, a hum in the LFE, which the meter ignores.
inline void make_surround(const std::string& output) {
    make_audio({"-f", "lavfi", "-i",
                "aevalsrc=exprs='0.2*sin(2*PI*300*t)|0.2*sin(2*PI*450*t)|0.3*(2*random(0)-1)|"
                "0.5*sin(2*PI*50*t)|0.25*(2*random(1)-1)|0.25*(2*random(2)-1)':c=5.1:s=48000:d=12",
                "-c:a", "pcm_s16le"},
               output);
}

// A chime: a mono 48 kHz tone at `amplitude` that dies away at `decay` per
// second, cut after `seconds`. The fast fade of the default is what throws
// loudnorm's 3 s window off (it misses -16 LUFS by 14 LU); a faster decay
// makes a higher peak for the loudness.
inline void make_chime(const std::string& output, double seconds, double amplitude,
                       double decay = 8) {
    make_signal(
        std::to_string(amplitude) + "*exp(-" + std::to_string(decay) + "*t)*sin(2*PI*880*t)", 48000,
        seconds, "pcm_s16le", output);
}

// Like a recording: a second of silence, drum hits at full scale over a
// quiet noise bed, and a fade over the last two seconds; 44.1 kHz stereo.
inline void make_recording(const std::string& output, double seconds) {
    const std::string end = std::to_string(seconds);
    const std::string channel =
        "if(lt(t,1),0,0.05*(2*random(0)-1)+0.95*exp(-30*mod(t,0.5))*sin(2*PI*90*t))"
        "*min(1,(" +
        end + "-t)/2)";
    make_signal(channel + "|" + channel, 44100, seconds, "pcm_s16le", output);
}

// The samples ffmpeg decodes from channel `channel` of the first audio
// stream of `file`, as doubles; `options` go before "-i".
inline std::vector<double> decoded_samples(const std::string& file, int channel = 0,
                                           const std::vector<std::string>& options = {}) {
    std::vector<std::string> command{FFMPEG, "-v", "error"};
    command.insert(command.end(), options.begin(), options.end());
    command.insert(command.end(), {"-i", file, "-map", "0:a:0", "-af",
                                   "pan=mono|c0=c" + std::to_string(channel), "-f", "f64le", "-"});
    const auto run = run_program(command);
    EXPECT_EQ(run.exit_code, 0) << run.standard_error;
    std::vector<double> samples(run.standard_output.size() / sizeof(double));
    std::memcpy(samples.data(), run.standard_output.data(), samples.size() * sizeof(double));
    return samples;
}

// A folder on a file system of its own that holds only `kilobytes`: a tmpfs
// mounted for the test (the test command runs as root on Linux). `mounted`
// is false where that is not allowed; the test then skips, saying why.
struct SmallDisk {
    std::filesystem::path folder;
    bool mounted = false;

    SmallDisk(const std::filesystem::path& where, int kilobytes) : folder(where) {
        std::filesystem::create_directories(folder);
        mounted = run_program({"/bin/mount", "-t", "tmpfs", "-o",
                               "size=" + std::to_string(kilobytes) + "k", "tmpfs", folder.string()})
                      .exit_code == 0;
    }
    ~SmallDisk() {
        if (mounted) run_program({"/bin/umount", folder.string()});
    }
    // Makes the file system read-only from now on, with what it holds.
    bool make_read_only() const {
        return run_program({"/bin/mount", "-o", "remount,ro", folder.string()}).exit_code == 0;
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    std::vector<std::string> names() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

struct Loudness {
    double integrated_lufs = 0;
    double range_lu = 0;
    double true_peak_dbtp = 0;
};

// The tab-separated fields of the row of loudgain's output that starts with
// `name`: File, Loudness ("-14.02 LUFS"), Range, True_Peak, True_Peak_dBTP
// ("-1.20 dBTP"), ...
inline Loudness loudgain_row(const std::string& output, const std::string& name) {
    // The first line is the header.
    std::size_t line_start = 0;
    do {
        line_start = output.find('\n', line_start);
        if (line_start != std::string::npos) ++line_start;
    } while (line_start != std::string::npos && output.compare(line_start, name.size(), name) != 0);
    std::vector<std::string> fields;
    std::string field;
    for (std::size_t i = line_start; i < output.size(); ++i) {
        const char c = output[i];
        if (c == '\t' || c == '\n') {
            fields.push_back(field);
            field.clear();
            if (c == '\n') break;
        } else {
            field += c;
        }
    }
    EXPECT_GE(fields.size(), 5u) << output;
    if (fields.size() < 5) return {};
    return {std::stod(fields[1]), std::stod(fields[2]), std::stod(fields[4])};
}

// Integrated loudness and true peak as libebur128 (through loudgain) measures them.
inline Loudness measure_loudness(const std::string& file) {
    const auto run = run_program({"/usr/bin/loudgain", "-O", "-s", "s", "-q", file});
    EXPECT_EQ(run.exit_code, 0) << run.standard_error;
    return loudgain_row(run.standard_output, file);
}

// The files played back to back as one album, as loudgain measures it.
inline Loudness measure_album(const std::vector<std::string>& files) {
    std::vector<std::string> command{"/usr/bin/loudgain", "-a", "-O", "-s", "s", "-q"};
    command.insert(command.end(), files.begin(), files.end());
    const auto run = run_program(command);
    EXPECT_EQ(run.exit_code, 0) << run.standard_error;
    return loudgain_row(run.standard_output, "Album\t");
}

// ffprobe's view of the first audio stream and of the container's tags.
inline std::map<std::string, std::string> probe(const std::string& file) {
    const auto run = run_program(
        {FFPROBE, "-v", "error", "-select_streams", "a:0", "-show_entries",
         "stream=codec_name,sample_rate,channels,sample_fmt,bits_per_raw_sample,bit_rate:"
         "format_tags=title:stream_tags=title",
         "-of", "default=noprint_wrappers=1", file});
    EXPECT_EQ(run.exit_code, 0) << run.standard_error;
    std::map<std::string, std::string> facts;
    std::size_t start = 0;
    while (start < run.standard_output.size()) {
        auto end = run.standard_output.find('\n', start);
        if (end == std::string::npos) end = run.standard_output.size();
        const std::string line = run.standard_output.substr(start, end - start);
        const auto eq = line.find('=');
        if (eq != std::string::npos) {
            std::string key = line.substr(0, eq);
            if (key.starts_with("TAG:")) key = "tag:" + key.substr(4);
            facts[key] = line.substr(eq + 1);
        }
        start = end + 1;
    }
    return facts;
}

}  // namespace sonavel::testing

// The scripted studio the normalize tests share: a music folder with an
// input, stand-ins for ffmpeg and ffprobe that answer each command of a
// normalization as a script says, the exact commands to expect, and what a
// render's encoder was handed on its standard input.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/decoded_meter.h"
#include "audio/ffmpeg_processor.h"
#include "core/constants.h"
#include "samples/bs1770_meter.h"
#include "samples/gain.h"
#include "support/fake_program.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace sonavel::audio::studio {

namespace fs = std::filesystem;
using Calls = std::vector<std::vector<std::string>>;
using Actions = std::vector<std::string>;
using sonavel::testing::FakeProgram;
using sonavel::testing::read_file;
using sonavel::testing::TempDir;
using sonavel::testing::write_file;

inline const std::string COHESIVE =
    "acompressor=threshold=-16dB:ratio=1.7:attack=30:release=350:makeup=1.0,"
    "asoftclip=type=tanh:threshold=0.985:output=0.98";
inline const std::string PUNCHY =
    "acompressor=threshold=-18dB:ratio=2.5:attack=20:release=250:makeup=1.5,"
    "asoftclip=type=tanh:threshold=0.96:output=0.98";
inline const std::string AGGRESSIVE =
    "acompressor=threshold=-22dB:ratio=3.5:attack=10:release=180:makeup=2.0,"
    "asoftclip=type=cubic:threshold=0.94:output=0.97";

// A text as one line of a fake program's script.
inline std::string escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

inline void append(Actions& script, const Actions& more) {
    script.insert(script.end(), more.begin(), more.end());
}

// A meter run that reports these figures: the decoded stream on standard
// output, the progress line on the error stream. `more` goes into the
// stream's figures ("bits=16").
inline Actions meter_says(const std::string& integrated, const std::string& peak,
                          const std::string& range = "6.800",
                          const std::string& clock = "00:00:10.00", const std::string& more = "") {
    return {"meter", "I=" + integrated + " TP=" + peak + " LRA=" + range + more, "err",
            escaped("size=N/A time=" + clock + " bitrate=N/A\n")};
}

// A meter run that finds no loudness to measure in `seconds` of a stream:
// digital silence.
inline Actions unmeasurable_says(const std::string& seconds) {
    return {"meter", "I=-inf", "err", escaped("size=N/A time=00:00:" + seconds + " bitrate=N/A\n")};
}

// How ffmpeg describes an input of 44.1 kHz 24-bit, ten seconds long, before
// its work; the same facts as PROBE_24_BIT below.
inline const std::string DESCRIPTION_24_BIT =
    "Input #0, wav, from 'Track 01.wav':\n  Duration: 00:00:10.00, bitrate: 2116 kb/s\n"
    "  Stream #0:0: Audio: pcm_s24le ([1][0][0][0] / 0x0001), 44100 Hz, stereo, s32 (24 bit), "
    "2116 kb/s\nStream mapping:\n";

// A WAV input of `codec` and `format` ("pcm_s16le", "s16") at `rate`,
// stereo, ten seconds long, as ffmpeg describes it.
inline std::string wav_description(const std::string& codec, const std::string& format,
                                   int rate = 44100) {
    return "Input #0, wav, from 'Track 01.wav':\n  Duration: 00:00:10.00, bitrate: 1411 "
           "kb/s\n  Stream #0:0: Audio: " +
           codec + " ([1][0][0][0] / 0x0001), " + std::to_string(rate) + " Hz, stereo, " + format +
           ", 1411 kb/s\nStream mapping:\n";
}

// The input's stream where ffmpeg does not describe the input (its lines
// lost): ffprobe tells what the stream is.
inline const Actions UNDESCRIBED = meter_says("-20.310", "-9.520");

// A meter run of the input that first describes it.
inline Actions described(const std::string& description, const Actions& meter) {
    Actions actions{"err", escaped(description)};
    append(actions, meter);
    return actions;
}

// A render whose loudnorm summary names this type, writing `content`.
inline Actions render_says(const std::string& summary_type = "Linear",
                           const std::string& content = "RENDERED") {
    return {"err",
            escaped("Input #0, wav, from 'Song {Live}.wav':\nNormalization Type:   " +
                    summary_type + "\n"),
            "output", content};
}

// What ffmpeg answers each command of one normalization with. The input's
// peak leaves room for one gain up to -14 LUFS under a -1 dBTP ceiling.
struct Answers {
    // Before every other answer, to every command.
    Actions first_of_all = {};
    // The input's decoded stream, to its meter and to dynamic mode's look for
    // where the sound starts alike.
    Actions input_meter = described(DESCRIPTION_24_BIT, meter_says("-20.310", "-9.520"));
    Actions render = render_says();
    Actions first_result = meter_says("-14.020", "-1.210");  // on the -14 of most cases
    Actions second_render = render_says("Linear", "SECOND");
    Actions second_result = meter_says("-14.000", "-1.100");
    Actions third_render = render_says("Linear", "THIRD");
    Actions third_result = meter_says("-14.000", "-1.100");
    // A render's own decode of the input, where its samples were not kept;
    // none: the input's meter's answer.
    std::optional<Actions> decode = std::nullopt;
    // Each encoder writes what it was handed as its output (a WAV output
    // whose header then counts every sample), instead of keeping a copy.
    bool encoder_writes_its_input = false;
};

// What a run of Sonavel's own meter ends in: a float WAV stream on stdout.
inline const std::string METER_RUN = "pcm_f32le\t-f\twav\t-";

// What the encoder of render `number` (1 to 3) was handed is kept in this
// file of `folder`.
inline fs::path handed_file(const fs::path& folder, int number) {
    return folder / ("handed." + std::to_string(number) + ".wav");
}

inline Actions script_for(const Answers& answers, const std::string& input,
                          const fs::path& folder) {
    Actions script;
    const auto when = [&](const std::string& condition, const Actions& actions) {
        append(script, {"if", escaped(condition)});
        append(script, actions);
        append(script, {"end", "-"});
    };
    append(script, answers.first_of_all);
    // Every encoder that Sonavel feeds keeps what it was handed.
    for (const int number : {1, 2, 3}) {
        const std::string temp =
            number == 1 ? "Normalized.temp" : "Normalized." + std::to_string(number) + ".temp";
        when("pipe:0\t&&" + temp,
             answers.encoder_writes_its_input
                 ? Actions{"inoutput", "-"}
                 : Actions{"incopy", sonavel::testing::utf8(handed_file(folder, number))});
    }
    // The input's own meter runs (a render has no -hide_banner), and a
    // render's decode of it (-nostats); a lossless render's file whose
    // header cannot tell it is whole is metered too, as its result.
    when(METER_RUN + "&&-hide_banner\t-i\t" + input + "\t", answers.input_meter);
    when(METER_RUN + "&&-nostats\t-i\t" + input + "\t",
         answers.decode.value_or(answers.input_meter));
    when("-y\t&&Normalized.temp", answers.render);
    when(METER_RUN + "&&Normalized.temp", answers.first_result);
    when(METER_RUN + "&&Normalized.2.temp", answers.second_result);
    when(METER_RUN + "&&Normalized.3.temp", answers.third_result);
    when("-y\t&&Normalized.2.temp", answers.second_render);
    when("-y\t&&Normalized.3.temp", answers.third_render);
    return script;
}

// ffprobe's answers: 44.1 kHz 24-bit, ten seconds or 1.09.
inline const std::string PROBE_24_BIT =
    R"({"programs":[],"streams":[{"codec_name":"pcm_s24le","sample_rate":"44100","sample_fmt":"s32","bits_per_raw_sample":"24","channels":2}],"format":{"duration":"10.000000"}})";
inline const std::string PROBE_SHORT =
    R"({"streams":[{"codec_name":"pcm_s16le","sample_rate":"48000","sample_fmt":"s16","channels":2}],"format":{"duration":"1.090000"}})";

inline const std::vector<std::string> CLEARED_TAGS = {
    "-metadata",       "REPLAYGAIN_TRACK_GAIN=",
    "-metadata:s:a:0", "REPLAYGAIN_TRACK_GAIN=",
    "-metadata",       "REPLAYGAIN_TRACK_PEAK=",
    "-metadata:s:a:0", "REPLAYGAIN_TRACK_PEAK=",
    "-metadata",       "REPLAYGAIN_ALBUM_GAIN=",
    "-metadata:s:a:0", "REPLAYGAIN_ALBUM_GAIN=",
    "-metadata",       "REPLAYGAIN_ALBUM_PEAK=",
    "-metadata:s:a:0", "REPLAYGAIN_ALBUM_PEAK=",
    "-metadata",       "REPLAYGAIN_REFERENCE_LOUDNESS=",
    "-metadata:s:a:0", "REPLAYGAIN_REFERENCE_LOUDNESS=",
    "-metadata",       "R128_TRACK_GAIN=",
    "-metadata:s:a:0", "R128_TRACK_GAIN=",
    "-metadata",       "R128_ALBUM_GAIN=",
    "-metadata:s:a:0", "R128_ALBUM_GAIN=",
    "-metadata",       "iTunNORM=",
    "-metadata:s:a:0", "iTunNORM=",
};
// The covers of an MP3, FLAC or M4A output: copied, without real video.
inline const std::vector<std::string> COVERS{"-map", "0:v?", "-map", "-0:V?", "-c:v", "copy"};
// How the MP3 of a 44.1 kHz lossless input is encoded.
inline const std::vector<std::string> MP3_320{"-id3v2_version", "3",          "-ar",  "44100",
                                              "-c:a",           "libmp3lame", "-b:a", "320k"};

// The filter argument of a call: the one after "-af", or a metered
// render's graph.
inline std::string filter_of(const std::vector<std::string>& call) {
    auto af = std::find(call.begin(), call.end(), "-af");
    if (af == call.end()) af = std::find(call.begin(), call.end(), "-filter_complex");
    return af == call.end() || af + 1 == call.end() ? "" : *(af + 1);
}

// The arguments from "-ar" up to "-y", which say how the output is encoded.
inline std::vector<std::string> encoding_of(const std::vector<std::string>& call) {
    const auto ar = std::find(call.begin(), call.end(), "-ar");
    return {ar, std::find(ar, call.end(), "-y")};
}

// The dynamic mode's look for where the sound of `file` starts: the meter's
// decode, stopped once it is found.
inline std::vector<std::string> scan_call(const std::string& file) {
    return {"-hide_banner", "-i", file, "-map", "0:a:0", "-c:a", "pcm_f32le", "-f", "wav", "-"};
}

// A run of Sonavel's own meter over `file` through `filters_before`.
inline std::vector<std::string> meter_call(const std::string& file,
                                           const std::string& filters_before) {
    std::vector<std::string> call{"-hide_banner", "-i", file, "-map", "0:a:0"};
    if (!filters_before.empty()) call.insert(call.end(), {"-af", filters_before});
    call.insert(call.end(), {"-c:a", "pcm_f32le", "-f", "wav", "-"});
    return call;
}

// A render's own decode of `file` through `filter`, where the samples of
// the input's meter were not kept for it.
inline std::vector<std::string> decode_call(const std::string& file, const std::string& filter) {
    std::vector<std::string> call{"-hide_banner", "-nostats", "-i", file, "-map", "0:a:0"};
    if (!filter.empty()) call.insert(call.end(), {"-af", filter});
    call.insert(call.end(), {"-c:a", "pcm_f32le", "-f", "wav", "-"});
    return call;
}

// The encoder of a render of Sonavel's own samples: the input for what the
// output keeps besides its sound, the WAV stream on its standard input for
// the sound; `streams` after the sound's map, `encoding` before "-y". With
// `offset`, time stamps are kept and the sound's first sample is put there:
// -itsoffset moves the input it stands in front of, the sound's own.
inline std::vector<std::string> encoder_call(const std::string& input, const std::string& temp,
                                             const std::vector<std::string>& streams,
                                             const std::vector<std::string>& encoding,
                                             const std::optional<std::string>& offset = {}) {
    std::vector<std::string> call;
    if (offset) call.push_back("-copyts");
    call.insert(call.end(), {"-i", input});
    if (offset) call.insert(call.end(), {"-itsoffset", *offset});
    call.insert(call.end(), {"-f", "wav", "-i", "pipe:0", "-map", "1:a:0"});
    call.insert(call.end(), streams.begin(), streams.end());
    call.insert(call.end(), {"-map_metadata", "0", "-map_metadata", "0:s:a:0"});
    call.insert(call.end(), CLEARED_TAGS.begin(), CLEARED_TAGS.end());
    call.insert(call.end(), encoding.begin(), encoding.end());
    call.insert(call.end(), {"-y", temp});
    return call;
}

inline bool is_encoder(const std::vector<std::string>& call) {
    return std::find(call.begin(), call.end(), "pipe:0") != call.end();
}
inline bool is_decode(const std::vector<std::string>& call) {
    return call.size() > 1 && call[1] == "-nostats";
}

// A WAV stream as a test reads it back: its format, what its header counts,
// and its samples (full scale at 1.0), with the integers of an integer one.
struct Wav {
    int rate = 0;
    int channels = 0;
    int bits = 0;
    bool floats = false;
    std::optional<std::uint64_t> counted_frames;  // none: sizes unknown, as on a pipe
    std::vector<double> samples;
    std::vector<std::int32_t> integers;
    std::size_t frames() const { return channels > 0 ? samples.size() / channels : 0; }
};

inline std::uint32_t le_at(const std::string& bytes, std::size_t at, int size) {
    std::uint32_t value = 0;
    for (int i = 0; i < size; ++i)
        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return value;
}

// None for bytes that are no WAV stream of 16, 24 or 32-bit integers or
// 32-bit floats.
inline std::optional<Wav> read_wav(const std::string& bytes) {
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
        return std::nullopt;
    Wav wav;
    int tag = 0;
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        const std::string id = bytes.substr(at, 4);
        const std::uint32_t size = le_at(bytes, at + 4, 4);
        const std::size_t body = at + 8;
        if (id == "fmt ") {
            tag = static_cast<int>(le_at(bytes, body, 2));
            wav.channels = static_cast<int>(le_at(bytes, body + 2, 2));
            wav.rate = static_cast<int>(le_at(bytes, body + 4, 4));
            wav.bits = static_cast<int>(le_at(bytes, body + 14, 2));
            if (tag == 0xFFFE && size >= 40) tag = static_cast<int>(le_at(bytes, body + 24, 2));
        } else if (id == "data") {
            if (wav.channels <= 0 || (tag != 1 && tag != 3)) return std::nullopt;
            wav.floats = tag == 3;
            if ((wav.floats && wav.bits != 32) ||
                (!wav.floats && wav.bits != 16 && wav.bits != 24 && wav.bits != 32))
                return std::nullopt;
            const std::size_t width = static_cast<std::size_t>(wav.bits / 8);
            const std::size_t block = width * static_cast<std::size_t>(wav.channels);
            std::size_t end = bytes.size();
            if (size != 0xFFFFFFFF) {
                wav.counted_frames = size / block;
                end = std::min(end, body + size);
            }
            for (std::size_t s = body; s + width <= end; s += width) {
                const std::uint32_t raw = le_at(bytes, s, static_cast<int>(width));
                if (wav.floats) {
                    wav.samples.push_back(std::bit_cast<float>(raw));
                    continue;
                }
                // Sign-extended from its top bit.
                const int shift = 32 - wav.bits;
                const auto value = static_cast<std::int32_t>(raw << shift) >> shift;
                wav.integers.push_back(value);
                wav.samples.push_back(std::ldexp(static_cast<double>(value), 1 - wav.bits));
            }
            return wav;
        }
        at = body + size + (size % 2);
    }
    return std::nullopt;
}

// What our meter reads of a stream read back.
inline LoudnessReading reading_of(const Wav& wav) {
    samples::Bs1770Meter meter(wav.rate, wav.channels);
    const std::vector<float> samples(wav.samples.begin(), wav.samples.end());
    meter.add(samples.data(), wav.frames());
    return meter.reading();
}

// The stream the fake ffmpeg gives for `answer` (meter_says' or
// described's), as the input's meter decodes it.
inline Wav fake_stream(const Actions& answer) {
    const auto meter = std::find(answer.begin(), answer.end(), "meter");
    EXPECT_NE(meter, answer.end());
    if (meter == answer.end() || meter + 1 == answer.end()) return {};
    const auto run = sonavel::testing::run_program(
        {sonavel::testing::FAKE_TOOL.string(), "meter", *(meter + 1)});
    const auto wav = read_wav(run.standard_output);
    EXPECT_TRUE(wav) << "the fake's meter stream";
    return wav.value_or(Wav{});
}

// The gain our sample path gives `input` for `target`: from the input's
// reading as it is kept.
inline double gain_to(double target, const Wav& input) {
    return target - kept_reading(reading_of(input)).integrated_lufs;
}

// The samples of `wav` with `gain_db` as our sample path applies it.
inline std::vector<float> with_gain(const Wav& wav, double gain_db) {
    const float factor = samples::gain_factor(gain_db);
    std::vector<float> out;
    for (const double sample : wav.samples) out.push_back(static_cast<float>(sample) * factor);
    return out;
}

// A music folder with an input, a fake ffmpeg and ffprobe, and a processor
// whose callbacks record what they get.
struct Studio {
    TempDir dir;
    fs::path music = dir.path() / "Music";
    std::string input;
    FakeProgram ffmpeg;
    std::optional<FakeProgram> ffprobe;
    std::vector<std::string> messages;  // progress messages ("--> ...")
    std::vector<std::string> lines;     // everything the update callback got
    std::mutex child_mutex;
    std::shared_ptr<platform::ChildProcess> child;
    int children = 0;
    FFMpegProcessor processor;

    explicit Studio(const Answers& answers = {},
                    std::optional<std::string> probe_output = PROBE_24_BIT)
        : input((fs::create_directories(dir.path() / "Music"), music / "Track 01.wav").string()),
          ffmpeg(dir.path(), std::string(constants::FFMPEG_EXECUTABLE_NAME),
                 script_for(answers, input, dir.path())),
          processor(
              dir.path().string(),
              [this](const std::string& line) {
                  lines.push_back(line);
                  if (line.starts_with("-->")) messages.push_back(line);
              },
              [this](std::shared_ptr<platform::ChildProcess> started) {
                  std::lock_guard lock(child_mutex);
                  child = std::move(started);
                  ++children;
              }) {
        write_file(input, "INPUT");
        if (probe_output)
            ffprobe.emplace(dir.path(), std::string(constants::FFPROBE_EXECUTABLE_NAME),
                            std::vector<std::string>{"out", *probe_output});
    }

    std::string output(const std::string& extension) const {
        return (music / ("Track 01-Normalized" + extension)).string();
    }
    std::string temp(const std::string& extension) const {
        return (music / ("Track 01-Normalized.temp" + extension)).string();
    }
    std::string second_temp(const std::string& extension) const {
        return (music / ("Track 01-Normalized.2.temp" + extension)).string();
    }
    Calls probe_calls() const { return ffprobe ? ffprobe->calls() : Calls{}; }
    // ffmpeg's calls but the dynamic mode's look for where the sound starts,
    // its first (the same command as a meter run of the input without
    // filters, so it is told apart by the mode the run was in).
    Calls work_calls() const {
        Calls calls = ffmpeg.calls();
        if (dynamic && !calls.empty() && calls.front().size() > 2 &&
            calls.front() == scan_call(calls.front()[2]))
            calls.erase(calls.begin());
        return calls;
    }
    // The encoders' calls alone, in their order.
    Calls encoder_calls() const {
        Calls encoders;
        for (const auto& call : ffmpeg.calls())
            if (is_encoder(call)) encoders.push_back(call);
        return encoders;
    }
    // What the encoder of render `number` was handed; none where it had no
    // WAV stream.
    std::optional<Wav> handed(int number = 1) const {
        const fs::path file = handed_file(dir.path(), number);
        if (!fs::exists(file)) return std::nullopt;
        return read_wav(read_file(file));
    }
    // The normalization ran in dynamic mode; run() knows, a test that calls
    // normalize() itself says so.
    bool dynamic = false;
    std::size_t files_in_music() const {
        return static_cast<std::size_t>(
            std::distance(fs::directory_iterator(music), fs::directory_iterator()));
    }

    ProcessResult run(const std::string& format, const std::string& mode, const std::string& preset,
                      double lufs = -14.0, double tp = -1.0,
                      const std::string& peak_handling = "limit") {
        dynamic = mode != "linear";
        return processor.normalize(input, output(constants::output_extension_for_format(format)),
                                   audio::custom_spec(lufs, tp),
                                   *constants::codec_for_format(format), {}, mode, format, preset,
                                   peak_handling);
    }
};

// What each rate change of a conversion adds.
inline std::string resampled(const std::string& rate) {
    return "aresample=" + rate + ":resampler=soxr:precision=20";
}

}  // namespace sonavel::audio::studio

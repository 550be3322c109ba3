#include "audio/sample_render.h"

#include <algorithm>

#include "audio/decoded_meter.h"
#include "audio/kept_signal.h"
#include "core/constants.h"

namespace sonavel::audio {

namespace {

// Tags that describe the loudness of the input; on the normalized file a
// player would apply them on top of the new level.
constexpr std::string_view LOUDNESS_TAGS[] = {
    "REPLAYGAIN_TRACK_GAIN",
    "REPLAYGAIN_TRACK_PEAK",
    "REPLAYGAIN_ALBUM_GAIN",
    "REPLAYGAIN_ALBUM_PEAK",
    "REPLAYGAIN_REFERENCE_LOUDNESS",
    "R128_TRACK_GAIN",
    "R128_ALBUM_GAIN",
    "iTunNORM",
};

// The tries of a limiter's gain before it is written: in memory, and over a
// decode of a file too long to be kept (each costs a decode).
constexpr int MEMORY_TRIALS = 8;
constexpr int DECODED_TRIALS = 3;
// The frames handed to the encoder at a time from memory.
constexpr std::size_t CHUNK_FRAMES = 1 << 15;

// A meter for the tries of a limiter's gain, which need the loudness alone.
samples::Bs1770Meter loudness_meter(const SignalFormat& format) {
    return samples::Bs1770Meter(format.rate, format.channels,
                                mask_weights(format.mask, format.channels), /*true_peak=*/false);
}

}  // namespace

std::vector<std::string> stream_and_tag_arguments(const std::string& output_format_name,
                                                  const std::string& audio) {
    std::vector<std::string> arguments{"-map", audio};
    if (output_format_name == "MP3" || output_format_name == "FLAC" || output_format_name == "M4A")
        arguments.insert(arguments.end(), {"-map", "0:v?", "-map", "-0:V?", "-c:v", "copy"});
    arguments.insert(arguments.end(), {"-map_metadata", "0", "-map_metadata", "0:s:a:0"});
    for (const auto tag : LOUDNESS_TAGS) {
        const std::string cleared = std::string(tag) + "=";
        arguments.insert(arguments.end(), {"-metadata", cleared, "-metadata:s:a:0", cleared});
    }
    return arguments;
}

std::string joined(const std::string& chain, const std::string& filter) {
    if (chain.empty()) return filter;
    return filter.empty() ? chain : chain + "," + filter;
}

double SampleRender::gain_in_graph(const GainPlan& plan) const {
    return setup_.filter_after_gain.empty() ? 0.0 : thousandths(plan.gain_db);
}

ProcessResult SampleRender::decode(const GainPlan& plan, const Sink& sink, SignalFormat& format) {
    std::string filter = joined(setup_.chain_before_gain, ride_filter(plan.ride));
    if (!setup_.filter_after_gain.empty())
        filter = joined(filter, "volume=" + format_fixed(thousandths(plan.gain_db), 3) + "dB," +
                                    setup_.filter_after_gain);
    std::vector<std::string> command{processor_.ffmpeg_path, "-hide_banner", "-nostats", "-i",
                                     setup_.input_file,      "-map",         "0:a:0"};
    if (!filter.empty()) command.insert(command.end(), {"-af", filter});
    command.insert(command.end(), std::begin(METER_STREAM_ARGUMENTS),
                   std::end(METER_STREAM_ARGUMENTS));
    MeterFeed feed(/*metered=*/false);
    bool taken = true;
    feed.send_to([&](std::span<const float> samples) {
        format = feed.format();
        if (taken) taken = sink(samples);
    });
    ProcessResult run = processor_._run_process(
        command, {}, /*quiet=*/true,
        [&](std::string_view bytes) {
            feed.take(bytes);
            return feed.fault().empty() && taken;
        },
        {}, /*tracked=*/false);
    if (run.return_code == 0 && taken) {
        std::string fault = feed.fault();
        if (fault.empty() && feed.unfinished_bytes() > 0)
            fault = "the decoded signal ends inside a frame";
        if (fault.empty() && format.channels == 0) fault = "the decode gave no signal";
        if (!fault.empty()) run = {-1, run.text + "Error: " + fault + ".\n"};
    }
    return run;
}

std::optional<ProcessResult> SampleRender::land_limiter(GainPlan& plan, bool& capped) {
    const DecodedSignal& signal = *setup_.signal;
    const double landing = plan.aim_lufs + plan.landing_shift;
    std::optional<ProcessResult> failure;
    const TrialRun in_memory = [&](double gain) -> std::optional<Trial> {
        const double deepest =
            shape_in_memory(signal.kept->samples(), signal.format, gain - gain_in_graph(plan),
                            plan.limit_dbtp, shaped_);
        shaped_gain_ = gain;
        samples::Bs1770Meter meter = loudness_meter(signal.format);
        meter.add(shaped_.data(), shaped_.size() / signal.format.channels);
        return Trial{gain, setup_.level(meter.reading()), deepest};
    };
    const TrialRun decoded = [&](double gain) -> std::optional<Trial> {
        SignalFormat format;
        std::optional<StreamShaper> shaper;
        std::optional<samples::Bs1770Meter> meter;
        std::vector<float> out;
        GainPlan tried = plan;
        tried.gain_db = gain;
        ProcessResult run = decode(
            tried,
            [&](std::span<const float> samples) {
                if (!shaper) {
                    shaper.emplace(format, gain - gain_in_graph(tried), plan.limit_dbtp);
                    meter.emplace(loudness_meter(format));
                }
                out.clear();
                shaper->take(samples, out);
                meter->add(out.data(), out.size() / format.channels);
                return true;
            },
            format);
        if (run.return_code != 0) {
            failure = std::move(run);
            return std::nullopt;
        }
        out.clear();
        shaper->finish(out);
        meter->add(out.data(), out.size() / format.channels);
        return Trial{gain, setup_.level(meter->reading()), shaper->deepest_db()};
    };
    const bool memory = from_memory(plan);
    const auto trial = land(plan.gain_db, landing, setup_.most_gain,
                            memory ? MEMORY_TRIALS : DECODED_TRIALS, memory ? in_memory : decoded);
    if (!trial) return failure;
    plan.gain_db = trial->gain_db;
    // At the most gain the limiter's most allows, that most is what holds
    // the file where it lands (its aim was lowered for it from the start,
    // or the limiter gave up more loudness than planned).
    capped = trial->gain_db >= setup_.most_gain - 1e-6;
    // The limited samples in memory are the last try's: the best must be
    // the one written.
    if (memory && shaped_gain_ != plan.gain_db)
        shape_in_memory(signal.kept->samples(), signal.format, plan.gain_db - gain_in_graph(plan),
                        plan.limit_dbtp, shaped_);
    return std::nullopt;
}

std::string SampleRender::write_samples(const GainPlan& plan,
                                        const std::function<bool(std::string_view)>& write,
                                        std::optional<EncoderFeed>& feed) {
    const DecodedSignal& signal = *setup_.signal;
    EncoderInput handed;
    handed.bits = setup_.shape.reduced_bits();
    handed.dither = setup_.dithered(plan);
    handed.seed = signal.dither_seed;
    handed.skipped_frames = static_cast<std::size_t>(setup_.shape.samples_given_to_priming);
    std::string bytes;
    const auto start = [&](const SignalFormat& format, std::optional<std::size_t> frames) {
        feed.emplace(format, handed);
        bytes = feed->header(frames);
    };
    if (from_memory(plan)) {
        // A limited plan's landing left its samples in `shaped_`.
        if (plan.kind != "limited")
            shape_in_memory(signal.kept->samples(), signal.format, plan.gain_db, std::nullopt,
                            shaped_);
        start(signal.format, shaped_.size() / signal.format.channels);
        const std::size_t step = CHUNK_FRAMES * signal.format.channels;
        for (std::size_t at = 0; at < shaped_.size(); at += step) {
            feed->take(std::span(shaped_).subspan(at, std::min(step, shaped_.size() - at)), bytes);
            if (!write(bytes)) return "";
            bytes.clear();
        }
        if (!bytes.empty()) write(bytes);
        return "";
    }
    std::optional<StreamShaper> shaper;
    std::vector<float> out;
    bool open = true;
    SignalFormat format;
    ProcessResult decoded = decode(
        plan,
        [&](std::span<const float> samples) {
            if (!shaper) {
                shaper.emplace(
                    format, plan.gain_db - gain_in_graph(plan),
                    plan.kind == "limited" ? std::optional(plan.limit_dbtp) : std::nullopt);
                start(format, std::nullopt);
            }
            out.clear();
            shaper->take(samples, out);
            feed->take(out, bytes);
            open = write(bytes);
            bytes.clear();
            return open;
        },
        format);
    if (!open) return "";
    if (decoded.return_code != 0) return decoded.text;
    out.clear();
    shaper->finish(out);
    feed->take(out, bytes);
    write(bytes);
    return "";
}

ProcessResult SampleRender::render(GainPlan& plan, const std::string& temp_file,
                                   LoudnessReading* metered, bool& capped) {
    processor_._enter_step(WorkProgress::Step::rendering);
    const OutputShape& shape = setup_.shape;
    std::vector<std::string> command{processor_.ffmpeg_path};
    if (setup_.encoding.keep_timestamps) {
        // The track keeps its place beside the picture: its first sample
        // where the input's first was, after the samples the priming takes.
        const double first = processor_._first_sample_seconds(setup_.input_file, 0).value_or(0.0);
        const double primed =
            static_cast<double>(shape.samples_given_to_priming) / std::stoi(shape.sample_rate);
        command.insert(command.end(), {"-copyts", "-i", setup_.input_file, "-itsoffset",
                                       format_fixed(first + primed, 6)});
    } else {
        command.insert(command.end(), {"-i", setup_.input_file});
    }
    command.insert(command.end(), {"-f", "wav", "-i", "pipe:0"});
    const std::vector<std::string> streams_and_tags =
        stream_and_tag_arguments(setup_.output_format_name, "1:a:0");
    command.insert(command.end(), streams_and_tags.begin(), streams_and_tags.end());
    if (setup_.output_format_name == "MP3") command.insert(command.end(), {"-id3v2_version", "3"});
    // The edit list that hides AAC's priming counts its length in the
    // movie's time scale, milliseconds unless told: the output's rate makes
    // it exact to the sample.
    if (setup_.output_format_name == "M4A" && !setup_.encoding.keep_timestamps)
        command.insert(command.end(), {"-movie_timescale", shape.sample_rate});
    const std::vector<std::string> shaping_arguments = shape.arguments();
    command.insert(command.end(), shaping_arguments.begin(), shaping_arguments.end());
    command.insert(command.end(), {"-y", temp_file});

    std::optional<EncoderFeed> feed;
    // The encoder starts while the limiter is landed, which hides its
    // start-up; it waits for its input meanwhile.
    const auto feed_encoder = [&](const std::function<bool(std::string_view)>& write) {
        if (plan.kind == "limited")
            if (auto failure = land_limiter(plan, capped))
                return failure->text.empty() ? "Error: the samples of " + setup_.file_name +
                                                   " could not be limited.\n"
                                             : failure->text;
        return write_samples(plan, write, feed);
    };
    ProcessResult run =
        processor_._run_process(command, {}, /*quiet=*/false, {}, feed_encoder, /*tracked=*/true);
    if (run.return_code == 0 && metered && feed) *metered = feed->reading();
    return run;
}

}  // namespace sonavel::audio

// The one place where a batch speaks to the FFmpeg programs. One object lives
// for one batch and is used by one thread at a time; every operation returns
// a ProcessResult and never throws.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "audio/decoded_meter.h"
#include "audio/delivery_spec.h"
#include "audio/loudness_meter.h"
#include "audio/video_tracks.h"
#include "core/constants.h"
#include "core/sha256.h"
#include "platform/child_process.h"
#include "platform/files.h"

namespace sonavel::audio {

// What became of one audio track of a video.
struct TrackResult {
    // "2 (deu, Director's commentary)": its place among the video's audio
    // tracks, counted from 1, with its language and title where it has them.
    std::string label;
    std::optional<LoudnessReading> input_loudness;
    std::optional<LoudnessReading> output_loudness;
    std::string gain_used;
    bool off_target = false;
    // Every limit of the specification judged on the track: by a check on
    // the track as it is, by a normalization on the track it wrote.
    std::vector<LimitVerdict> verdicts = {};
    // A check's verdict on the track; none for any other work.
    std::optional<bool> passed = std::nullopt;
    // What a checked track is written as.
    std::optional<WrittenFacts> facts = std::nullopt;

    bool operator==(const TrackResult&) const = default;
};

// The limits of a video judged on its tracks, as its row gives them: a
// limit that holds on every track once (with the first track's figure), a
// limit that fails once for each track it fails on. With `named` (a video
// of several audio tracks) each figure starts with the track it was read
// on ("track 2 (eng, Commentary): -19.41 LUFS (-23.0 ±0.5 LU)").
std::vector<LimitVerdict> film_verdicts(const std::vector<TrackResult>& tracks, bool named);

// Which audio tracks of a video are checked, or, of one written as a
// video, normalized; the others are copied as they are, packets and all,
// in their places.
struct AudioTrackChoice {
    bool default_only = false;
    // The chosen tracks by their place among the video's audio tracks,
    // counted from 1; empty (and not default_only): every track.
    std::vector<std::size_t> numbers;
    bool all() const { return !default_only && numbers.empty(); }
    bool operator==(const AudioTrackChoice&) const = default;
};

// "all", "default" or track numbers ("1,3"; blanks allowed, each number
// once, in any order), in any case; nothing for any other text.
std::optional<AudioTrackChoice> read_track_choice(std::string_view text);
// The choice as read_track_choice reads it: "all", "default", "1,3".
std::string track_choice_text(const AudioTrackChoice& choice);
// Whether the audio track at `position` (counted from 0) is among those
// `choice` picks, `default_position` being the video's default track.
bool is_chosen(const AudioTrackChoice& choice, std::size_t position, std::size_t default_position);
// Why `choice` cannot be met by a video of `count` audio tracks ("3 audio
// tracks; there is no track 4"), or nothing.
std::optional<std::string> track_choice_problem(const AudioTrackChoice& choice, std::size_t count);

// The user's own filters of a normalization: FFmpeg filter chains for one
// audio stream, each checked by filter_problem() before a batch runs.
struct UserFilters {
    std::string before;  // before the measurement and the render alike
    std::string after;   // after the gain, before the limiter and the check
    bool empty() const { return before.empty() && after.empty(); }
    bool operator==(const UserFilters&) const = default;
};

// Return code 0 is success; any other code is the child's exit code, or -1
// for a failure inside Sonavel, whose text is then a message or the sentinel
// "ffmpeg_not_found". Otherwise the text is every line of the child's error
// stream, each ending in one "\n".
struct ProcessResult {
    ProcessResult() = default;
    ProcessResult(int return_code, std::string text)
        : return_code(return_code), text(std::move(text)) {}

    int return_code = 0;
    std::string text;
    // What the meter read of the input (analysis, and the measuring pass of a
    // normalization) and of the finished output, when it was read.
    std::optional<LoudnessReading> input_loudness;
    std::optional<LoudnessReading> output_loudness;
    // The gain a finished normalization really used: "linear", "limited"
    // (one gain and a true-peak limiter), "lowered" (one gain held under the
    // ceiling) or "dynamic"; "" otherwise.
    std::string gain_used;
    // The finished file missed the target loudness or the ceiling by more
    // than a listener could be told it hit them; its text says by how much.
    bool off_target = false;
    // Album gain: the loudness of the file's album as one programme and the
    // one gain all its files got (an analysis: the gain they would get).
    std::optional<double> album_lufs;
    std::optional<double> album_gain_db;
    // A file already within the tolerance of its target and under the
    // ceiling was not brought to it: "copied" (byte for byte, in its own
    // format) or "converted" (into another format, without gain); "" for
    // every other file.
    std::string on_target;
    // A video's audio tracks, each normalized on its own, in the video's
    // order; the figures above are those of its default track. Empty for an
    // audio file.
    std::vector<TrackResult> tracks;
    // Loudness tags (name, value as stored): those a tag batch wrote into
    // the file (`tags_written`), or those an analysis found in it.
    std::vector<std::pair<std::string, std::string>> loudness_tags;
    bool tags_written = false;
    // Why a tag or lossless gain batch measured the file but changed nothing
    // in it (it is silent, or on target already), or why an undo had nothing
    // to take back; "" otherwise.
    std::string tags_skipped;
    // A lossless gain batch: the gain the file's sound moved by in place
    // (an undo: the gain it took back), and for an MP3 the whole steps of
    // its own gains that make it (each 2^(1/4) in amplitude, about 1.5 dB).
    // None for any other work.
    std::optional<double> lossless_gain_db;
    std::optional<int> lossless_steps;
    // The user's own filters a normalization ran with (none: no filters).
    UserFilters filters;
    // Every limit of the delivery specification a normalization aimed at,
    // judged on the finished file, or a check judged the file by.
    std::vector<LimitVerdict> verdicts;
    // How much louder the input and the output count under the
    // specification than BS.1770 measures them (3.01 dB for a mono file
    // under dual mono, else 0): every view shows the figures as judged.
    double input_counted_db = 0;
    double output_counted_db = 0;
    // What held a file that missed its target back, and what would bring it
    // there: "the limiter may take 6.0 dB off its loudest peak, which holds
    // it 1.34 LU short: more than 7.3 dB of limiting (--max-limiting,
    // max_limiting in the settings) or a target of -15.4 LUFS reaches it";
    // "" for none.
    std::string advice;
    // A check's verdict: the file meets every limit of the specification.
    // None for any other work.
    std::optional<bool> passed;
    // What the measured file is written as: an analysis' or check's input,
    // a normalization's output; none where it is not known.
    std::optional<WrittenFacts> facts;
    // The size and SHA-256 of that file as it was measured, where the batch
    // asked for them (a certificate names the file it speaks for).
    std::optional<core::FileFingerprint> fingerprint;

    bool operator==(const ProcessResult&) const = default;
};

inline constexpr std::string_view FFMPEG_NOT_FOUND = "ffmpeg_not_found";
// The text of a step that the start gate held back.
inline constexpr std::string_view NOT_STARTED_AFTER_CANCEL =
    "Cancelled before the next step started.";

// What ffprobe reported of "codec_name", "sample_rate", "sample_fmt",
// "bits_per_raw_sample", "channels" and "bit_rate" (bit/s) for the first
// audio stream; unknown entries are absent.
using StreamRecord = std::map<std::string, std::string>;

struct AudioInfo {
    StreamRecord stream;
    std::optional<double> duration_seconds;  // the container's, when ffprobe knows it

    bool operator==(const AudioInfo&) const = default;
};

// What the first phase of a linear normalization learned of its input.
// What ffmpeg said of an input's first audio stream, as a specification's
// output constraints judge it: a file copied as it is, or checked.
WrittenFacts input_facts(const std::string& input_file, const std::optional<AudioInfo>& info);

class KeptSignal;

// What a meter run of a render's input gives besides its reading.
struct DecodedSignal {
    SignalFormat format;
    // What the render's dither is seeded from: the signal's first samples,
    // so that the same input with the same settings gives the same bytes.
    std::uint64_t dither_seed = 0;
    // Set before the run, it keeps the samples the run decodes, where they
    // fit in memory (see KeptSignal).
    std::shared_ptr<KeptSignal> kept;
};

struct InputMeasurement {
    // The input as it will be written: mastered and converted to the
    // output's rate and channels.
    LoudnessReading reading;
    // The conversion filter `reading` was taken through ("" for none).
    std::string conversion;
    // The decoded signal `reading` was taken from; its samples are kept
    // only where nothing but the mastering and the conversion made them (a
    // user's filter after the gain is heard in `reading` but belongs after
    // the render's gain).
    DecodedSignal signal;
    std::optional<AudioInfo> info;
    // ffmpeg guessed the input's length from its bit rate.
    bool duration_estimated = false;
    // The input's stamp before it was measured: a file replaced in place
    // after an album's measurement is replaced only if it is still the file
    // that was measured.
    std::optional<platform::FileStamp> stamp;
};

// How an output is encoded beyond its format.
struct OutputEncoding {
    OutputEncoding(int bitrate_kbps = 0, bool same_as_input = false)
        : bitrate_kbps(bitrate_kbps), same_as_input(same_as_input) {}

    // A lossy output's bit rate in kbit/s; 0: from the input (see
    // constants::LOSSY_BITRATES).
    int bitrate_kbps = 0;
    // The output is written as the input's own kind: a FLAC keeps its bit
    // depth too.
    bool same_as_input = false;
    // A video written as itself keeps each original audio track after its
    // normalized one.
    bool keep_original_audio = false;
    // A track of a video on its way back into it: its time stamps are
    // kept, so that it stays in step with the picture.
    bool keep_timestamps = false;
    // The track's container records no encoder delay for its codec, so the
    // decoded input holds its own encoder's priming: the output's priming
    // takes its place instead of coming on top (see
    // OutputShape::samples_given_to_priming).
    bool priming_in_place = false;
    // What the texts call the input where its file is a temporary one (a
    // track of a video); "": its file's name.
    std::string shown_name;
    // The rate a delivery specification or the user asks for; none: the input's.
    std::optional<int> sample_rate_hz;
    // The channels the user asks for (1 or 2, mixed as output_shape says);
    // 0: the input's own.
    int channels = 0;
    // A video written as a video: the audio tracks normalized.
    AudioTrackChoice audio_tracks;
};

// Where the work on one file stands, for a display of a batch's progress:
// the step it is in, and how far the running FFmpeg program has got through
// the sound of its input and how long that lasts, as the step's programs
// tell on their error streams ("time=", "Duration:"); none until they have.
struct WorkProgress {
    enum class Step { measuring, rendering, checking };
    Step step = Step::measuring;
    std::optional<double> done_seconds;
    std::optional<double> length_seconds;

    bool operator==(const WorkProgress&) const = default;
};

class FFMpegProcessor {
  public:
    using UpdateCallback = std::function<void(const std::string&)>;
    using ProgressCallback = std::function<void(const WorkProgress&)>;
    using ProcessCallback = std::function<void(std::shared_ptr<platform::ChildProcess>)>;
    // Asked before every child starts; false: the child is not started and
    // the step fails as cancelled (a Cancel between two passes of a file).
    using StartGate = std::function<bool()>;

    // Only stores its arguments; whether the programs exist is tested by the
    // caller before a batch starts.
    FFMpegProcessor(std::string ffmpeg_dir, UpdateCallback update_callback,
                    ProcessCallback process_callback = {}, StartGate may_start = {});

    // The analysis of one file: one decode onto the meter's pipe. The text
    // is ffmpeg's error stream (its description of the input, its progress)
    // followed by the meter's figures in two lines, "--> Measured: " and
    // "--> Levels: ".
    ProcessResult analyze(const std::string& input_file);

    // Meters the first audio stream of `file` as it is, with nothing else
    // measured, and fills `reading` when the run succeeds.
    ProcessResult meter(const std::string& file, LoudnessReading& reading) {
        return _meter(file, "", reading);
    }

    // The analysis of one file, judged by every limit of `spec`: its
    // measured levels, and its rate, channels, bit rate and format as the
    // decode described them. A file whose loudness cannot be measured fails.
    // A video has each audio track `tracks` picks measured and judged on its
    // own, each in `tracks` of the result with its figures and verdicts; it
    // passes only if every one of them does, and its text names each track
    // that fails. Its row's figures are its default track's (where it is
    // judged; otherwise the first judged track's).
    ProcessResult check(const std::string& input_file, const DeliverySpec& spec,
                        const AudioTrackChoice& tracks = {});

    // The first phase of a linear normalization on its own: meters the input
    // as it will be written to `output_format_name` through the mastering
    // preset, and fails on a silent input. Several files' measurements make
    // an album.
    ProcessResult measure(const std::string& input_file, const std::string& codec,
                          const std::string& output_format_name,
                          const std::string& mastering_preset, InputMeasurement& measured,
                          const std::string& shown_name = "",
                          std::optional<int> sample_rate_hz = std::nullopt, int channels = 0);

    // Renders one input into `output_file` at the target of `spec` under its
    // ceiling (see below for the other limits). "linear" meters the signal that will be
    // written and applies one gain, with `peak_handling` where that gain
    // would pass the ceiling (one of constants::PEAK_HANDLINGS_LIST; any
    // other text counts as "limit"); any other mode is loudnorm's one-pass dynamic
    // normalization, which a silent start does not throw off; an input
    // shorter than loudnorm's 3 s window gets one gain of our own in both.
    // The render goes to a temporary file beside the output, is metered and
    // checked whole, rendered once more when that brings it closer, and
    // replaces the output only when all of that succeeded; no temporary file
    // outlives the call.
    // Linear mode takes the input's `measured` figures instead of metering
    // it again when they are given. With `album_gain_db` (linear mode only)
    // the file gets that gain instead of its own, and lands where the gain
    // takes it: its album's target, with the specification's only the batch's.
    // With `on_target_lu` above 0 and no mastering, an input whose loudness
    // lies within that many LU of the target (an album's file: whose album
    // gain is that small) and whose true peak is under the ceiling is copied
    // as it is where the output is of its own format, and otherwise
    // converted without gain, checked all the same. Missing folders on the
    // way to the output are made before it is written. The output's rate,
    // channels and bit rate follow output_shape() with `encoding`.
    //
    // The target is the delivery specification's: its type's level (see
    // level_of) brought to its target, peaks held under its ceiling, a ride
    // under its maximum short-term and momentary loudness; every limit is
    // judged on the finished file, and one that fails makes it off target.
    // Types other than integrated loudness, and rides, are linear in every
    // mode (loudnorm aims at integrated loudness alone).
    ProcessResult normalize(const std::string& input_file, const std::string& output_file,
                            const DeliverySpec& spec, const std::string& codec,
                            const OutputEncoding& encoding = {}, const std::string& mode = "linear",
                            const std::string& output_format_name = "",
                            const std::string& mastering_preset = "Transparent",
                            const std::string& peak_handling = "limit",
                            const InputMeasurement* measured = nullptr,
                            std::optional<double> album_gain_db = std::nullopt,
                            double on_target_lu = 0);

    // A video (see constants::VIDEO_FILE_EXTENSIONS). Written as a video
    // (`output_format_name` its own container): every audio track is taken
    // out as it is, normalized on its own as normalize() does an audio file
    // (in its own codec, rate and channels where the container takes them,
    // otherwise in the container's usual codec), and put back beside the
    // picture, subtitles, attachments and chapters, which are copied as
    // they are; the result's `tracks` tell each track's figures. Written in
    // an audio format: its default track's sound is normalized into it.
    ProcessResult normalize_video(const std::string& input_file, const std::string& output_file,
                                  const DeliverySpec& spec, const OutputEncoding& encoding,
                                  const std::string& mode, const std::string& output_format_name,
                                  const std::string& mastering_preset,
                                  const std::string& peak_handling, double on_target_lu);

    // Why `chain`, the text of the setting `setting` (its name as the user
    // knows it), cannot be a normalization's own filter, or nothing: it must
    // be one chain of filters, without labels, that FFmpeg parses and runs
    // on two seconds of generated stereo sound, none of them a source or a
    // sink or one that reads, writes or sends anything outside the sound
    // (movie, amovie, ladspa, ...), and it must leave the sound's channels
    // and length as they are.
    std::optional<std::string> filter_problem(const std::string& chain, const std::string& setting);

    // The filters normalize() and measure() put around their own.
    UserFilters user_filters;
    // The most a render's limiter may take off the loudest peak, in dB.
    double max_limiting_db = constants::MAX_LIMITING_DB;
    // Told of every step and of every progress line of every child, quiet
    // or not, on the thread that runs the operation.
    ProgressCallback progress_callback;

    const std::string ffmpeg_path;  // the FFmpeg folder joined with the ffmpeg program name
    const std::string ffmpeg_dir;
    const UpdateCallback update_callback;
    const ProcessCallback process_callback;
    const StartGate may_start;

  protected:
    friend class SampleRender;

    // The step the next children are part of.
    void _enter_step(WorkProgress::Step step);

    // Takes one line of a child's standard output; false when it has seen
    // enough, which ends the child.
    using StdoutHandler = std::function<bool(const std::string&)>;
    // The same for the bytes of a child's standard output, as they come.
    using StdoutBytes = std::function<bool(std::string_view)>;
    // Writes the child's standard input (on a thread of its own) through
    // `write`, which is false once the child takes no more; the input ends
    // when it returns. Its text is why it could not give the child all of
    // its input ("" where it could, or where the child stopped taking it),
    // and fails the run.
    using StdinWriter =
        std::function<std::string(const std::function<bool(std::string_view)>& write)>;

    // Runs command[0] with the command as its arguments; every line of its
    // error stream is captured and, unless `quiet`, handed to the update
    // callback as it comes.
    // With `stdout_line`, the child's standard output is read at the same
    // time and handed over line by line (on another thread), not captured; a
    // child ended because the handler had seen enough counts as a success.
    // With `stdout_bytes`, the standard output is handed over as it comes
    // instead of in lines.
    // A command that asks for the soxr resampler is run with ffmpeg's own
    // instead where this ffmpeg was built without it (see
    // FALLBACK_RESAMPLER_OPTIONS), found out by its first such command.
    // With `stdin_writer`, the child's standard input is a pipe it writes.
    // A child run with `tracked` false tells nothing of its progress (a
    // decoder feeding the encoder whose progress is the step's).
    ProcessResult _run_process(const std::vector<std::string>& command,
                               const StdoutHandler& stdout_line = {}, bool quiet = false,
                               const StdoutBytes& stdout_bytes = {},
                               const StdinWriter& stdin_writer = {}, bool tracked = true);

    // _run_process without the resampler's fallback.
    ProcessResult _run_child(const std::vector<std::string>& command,
                             const StdoutHandler& stdout_line, bool quiet,
                             const StdoutBytes& stdout_bytes, const StdinWriter& stdin_writer,
                             bool tracked);

    // Runs `command`, which ends in METER_STREAM_ARGUMENTS (it may write
    // files before them), and meters the stream on its standard output;
    // fills `reading` when the run succeeds. A stream that cannot be read,
    // or that ends inside a frame, fails the run.
    // With `signal`, what the run decoded besides the reading fills it.
    ProcessResult _run_metered(const std::vector<std::string>& command, bool quiet,
                               LoudnessReading& reading, DecodedSignal* signal = nullptr);

    // Sample rate and format of the input's first audio stream and the
    // input's duration, or nothing when ffprobe is missing or reports no
    // stream.
    std::optional<AudioInfo> _get_audio_info(const std::string& input_file);

    // What ffprobe writes to its standard output when run with `arguments`;
    // nothing when it is missing or could not be run.
    std::optional<std::string> _run_ffprobe(const std::vector<std::string>& arguments);

    // When the first sample ffmpeg decodes from audio track `audio_position`
    // of `file` is played, in the file's own time; nothing when ffprobe
    // cannot tell.
    std::optional<double> _first_sample_seconds(const std::string& file,
                                                std::size_t audio_position);

    // Every stream of a video as ffprobe lists it; nothing when it cannot.
    std::optional<std::vector<MediaStream>> _list_streams(const std::string& input_file);

    // analyze() of the audio track at `audio_position` (counted from 0) of
    // `input_file`; `track` is that track of a video as ffprobe listed it,
    // whose own length is the one it must decode to (none: the container's).
    ProcessResult _analyze_track(const std::string& input_file, std::size_t audio_position,
                                 const MediaStream* track);

    // check() of that track: the figures, the verdicts and `passed` of the
    // result set, `failing` the words of what fails ("" where it passes).
    // A video's track is named in the text by `label`.
    ProcessResult _check_track(const std::string& input_file, const DeliverySpec& spec,
                               std::size_t audio_position, const MediaStream* track,
                               const std::string& label, std::string& failing);

    // check() of a video.
    ProcessResult _check_video(const std::string& input_file, const DeliverySpec& spec,
                               const AudioTrackChoice& choice);

    // Meters the first audio stream of `file` through `filters_before` (a
    // filter chain, may be empty) with Sonavel's own meter, and fills
    // `reading` when the run succeeds. The run's own output says nothing a
    // person needs, so it reaches the update callback only when it fails.
    ProcessResult _meter(const std::string& file, const std::string& filters_before,
                         LoudnessReading& reading, DecodedSignal* signal = nullptr);

    // The error of a silent input, or the figures the gain is set from, shown
    // and in `input_loudness`.
    ProcessResult _accept_input_reading(const std::string& file_name,
                                        const LoudnessReading& reading);

    // Where the sound of `file` (through the user's filters before) starts:
    // the start of the first 400 ms block that the meter's absolute gate
    // lets through, one 100 ms step early, found by the meter on the
    // decoded stream, whose decoder is stopped there. 0 when it starts at
    // once, nothing when no block passes the gate.
    ProcessResult _find_sound_start(const std::string& file, std::optional<double>& start_seconds);

  private:
    // Reports where a child is from one line of its error stream.
    void _take_progress_line(const std::string& line);

    WorkProgress progress_;
};

}  // namespace sonavel::audio

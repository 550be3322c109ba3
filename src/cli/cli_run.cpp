#include "cli/cli_run.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>

#include "audio/ffmpeg_processor.h"
#include "audio/written_length.h"
#include "batch/albums.h"
#include "batch/batch_files.h"
#include "batch/certificate.h"
#include "batch/file_walk.h"
#include "batch/output_plan.h"
#include "batch/output_records.h"
#include "batch/report.h"
#include "batch/scheduler.h"
#include "batch/tagging.h"
#include "cli/cli_progress.h"
#include "core/app_logger.h"
#include "core/config.h"
#include "core/constants.h"
#include "lossless/gain.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/interrupt.h"
#include "platform/paths.h"

namespace sonavel::cli {

namespace fs = std::filesystem;
using batch::FileOutcome;
using batch::write_certificate;
using batch::write_report;

namespace {

// Tidies the text of the path without resolving links: "/music/a/../b.wav" becomes "/music/b.wav".
// If no absolute form can be had, the path is tidied as given. The bytes are copied one by one
// because u8string returns a string type of its own for UTF-8.
std::string absolute_path(const std::string& path) {
    std::error_code error;
    fs::path absolute = fs::absolute(platform::to_fs_path(path), error);
    if (error) absolute = platform::to_fs_path(path);
    const auto text = absolute.lexically_normal().u8string();
    return std::string(text.begin(), text.end());
}

// A path or message as a row shows it: a control character in a file name
// (a line feed, an escape sequence) would split the row or drive the
// terminal, so it shows as "?", the way ls shows one. The reports keep the
// names as they are.
std::string printable(std::string text) {
    // Without the cast, the bytes of UTF-8 letters would be negative where char is signed, and
    // would turn into "?" as well.
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == '\x7f') c = '?';
    return text;
}

// The figures as the specification judged them: a mono file counted as
// dual mono says so beside its loudness.
std::string figures(const std::optional<audio::LoudnessReading>& reading,
                    bool as_dual_mono = false) {
    if (!reading) return "";
    return audio::format_fixed(reading->integrated_lufs, 2) + " LUFS" +
           (as_dual_mono ? " (dual mono)" : "") + "  " +
           audio::format_fixed(reading->true_peak_dbtp, 2) + " dBTP  LRA " +
           audio::format_fixed(reading->range_lu, 1) + " LU";
}

// "  album -14.20 LUFS gain -1.80 dB" with album gain, "" without.
std::string album_figures(const FileOutcome& outcome) {
    if (!outcome.album_lufs || !outcome.album_gain_db) return "";
    return "  album " + audio::format_fixed(*outcome.album_lufs, 2) + " LUFS gain " +
           audio::format_fixed(*outcome.album_gain_db, 2) + " dB";
}

// "  tags REPLAYGAIN_TRACK_GAIN=-6.54 dB, REPLAYGAIN_TRACK_PEAK=0.944061"
// where the file has loudness tags, "" where it has none.
std::string tag_figures(const FileOutcome& outcome) {
    std::string text;
    for (const auto& [name, value] : outcome.loudness_tags)
        text += (text.empty() ? "  tags " : ", ") + printable(name) + "=" + printable(value);
    return text;
}

batch::BatchSettings settings_of(const CliOptions& options) {
    batch::BatchSettings settings;
    settings.task_type = options.command == "gain" && options.undo ? "undo" : options.command;
    settings.spec = options.spec;
    settings.mode = options.mode;
    // A tag's album gain is the album's own, never held back for its peak.
    settings.peak_handling = options.command == "tag"
                                 ? std::string(constants::PEAK_HANDLING_LIMIT)
                                 : options.peak_handling.value_or(core::app_config().peak_handling);
    settings.mastering_preset = options.mastering;
    settings.output_format = options.format;
    // The settings' rate is for the lossy formats; "same" is always "auto".
    if (constants::lossy_bitrates_for_format(options.format))
        settings.lossy_bitrate_kbps =
            options.bitrate_kbps.value_or(core::app_config().lossy_bitrate_kbps);
    settings.album_gain = options.album;
    settings.keep_file_times = options.keep_times || core::app_config().keep_file_times;
    settings.keep_original_audio = options.keep_original_audio;
    settings.on_target_lu = options.on_target_lu.value_or(core::app_config().on_target_lu);
    settings.max_limiting_db = options.max_limiting_db.value_or(core::app_config().max_limiting_db);
    settings.fingerprint = !options.certificate.empty();
    settings.filters = {options.pre_filter.value_or(core::app_config().pre_filter),
                        options.post_filter.value_or(core::app_config().post_filter)};
    settings.channels = options.channels.value_or(core::app_config().channels);
    const int rate = options.sample_rate_hz.value_or(core::app_config().sample_rate_hz);
    if (rate > 0) settings.sample_rate_hz = rate;
    settings.audio_tracks =
        options.audio_tracks.value_or(audio::read_track_choice(core::app_config().video_tracks)
                                          .value_or(audio::AudioTrackChoice{}));
    return settings;
}

// Where the outputs go: --output-dir, else the settings' folder; names are
// kept below a folder only, by --keep-names or (for the settings' folder)
// the settings.
batch::OutputPlace output_place_of(const CliOptions& options) {
    if (options.in_place) return {};
    const auto& config = core::app_config();
    batch::OutputPlace place{options.output_dir.value_or(config.output_folder),
                             options.keep_names || (!options.output_dir && config.keep_names)};
    if (place.folder.empty()) return {};
    place.folder = absolute_path(place.folder);
    return place;
}

// What the scheduler's workers report, behind one lock.
class Run {
  public:
    // `listed` holds every listed file in order: the outcome of one decided
    // before anything runs (skipped), nothing for those of `plan`, in turn.
    // Every output it makes is recorded in `records`, saved at the end.
    Run(const CliOptions& options, batch::BatchSettings settings, FilePlan plan,
        std::vector<std::optional<FileOutcome>> listed, batch::OutputRecords& records,
        std::string ffmpeg_dir, std::FILE* out, std::FILE* err,
        platform::InterruptWatch::Watcher watcher)
        : options_(options),
          listed_(std::move(listed)),
          plan_(std::move(plan)),
          records_(records),
          ffmpeg_dir_(std::move(ffmpeg_dir)),
          out_(out),
          err_(err),
          live_progress_(platform::is_terminal(err)),
          watcher_(watcher),
          settings_(std::move(settings)),
          signature_(batch::settings_signature(settings_)) {
        if (!live_progress_) return;
        // A WAV or FLAC file tells its length in its header, so the share
        // done is weighed by length from the start; the others tell it as
        // their first FFmpeg program starts.
        for (const auto& input : plan_.inputs) {
            auto& file = files_.emplace_back();
            file.name = printable(std::string(batch::base_name(input)));
            if (const auto length = audio::read_written_length(
                    input,
                    constants::output_format_of_input(input, constants::SAME_AS_INPUT_FORMAT));
                length && length->sample_rate > 0)
                file.length_seconds = length->seconds();
        }
    }

    int execute() {
        const std::string log_file = batch::log_file_for(options_.command);
        core::app_logger().log(
            log_file, batch::batch_header_line(batch::local_timestamp_now(), options_.command),
            "w");
        batch::BatchJobs jobs(
            settings_, plan_.inputs,
            options_.command == "normalize" ? plan_.outputs : std::vector<std::string>{});
        const auto file_is = [this](FileProgress::State state) {
            return [this, state](std::size_t index) {
                std::lock_guard lock(mutex_);
                if (live_progress_) files_[index].state = state;
            };
        };
        std::function<void(std::size_t, const audio::WorkProgress&)> progress;
        if (live_progress_)
            progress = [this, steps = steps_of(options_.command)](std::size_t index,
                                                                  const audio::WorkProgress& work) {
                std::lock_guard lock(mutex_);
                take_work(files_[index], work, steps, seconds_taken());
            };
        batch::Scheduler scheduler(
            ffmpeg_dir_, plan_.inputs.size(), options_.jobs, jobs.job(),
            {.started = file_is(FileProgress::State::running),
             .prepared = file_is(FileProgress::State::waiting),
             .resumed = file_is(FileProgress::State::running),
             .shown = [this](std::size_t index, const std::string& line) { show(index, line); },
             .ended =
                 [this](std::size_t index, const audio::ProcessResult& result) {
                     std::lock_guard lock(mutex_);
                     if (live_progress_) files_[index].state = FileProgress::State::finished;
                     return !(options_.fail_fast && result.return_code != 0);
                 },
             .finished = [this, &log_file](batch::FileRun& run) { finish(run, log_file); },
             .done = {},
             .progress = progress},
            jobs.preparation());
        platform::InterruptWatch watch([&scheduler] { scheduler.cancel(); }, watcher_);
        // Counts from the signal itself: a file between two passes starts no
        // second one, whichever thread gets to run first. The run's outcome
        // counts from it too, since the watcher's call may come after the
        // last file has ended.
        scheduler.cancel_when(&platform::InterruptWatch::interrupted);
        scheduler.start();
        while (!scheduler.wait_for(PROGRESS_INTERVAL)) {
            std::lock_guard lock(mutex_);
            draw_progress();
        }
        scheduler.wait();
        const bool interrupted = platform::InterruptWatch::interrupted();
        {
            std::lock_guard lock(mutex_);
            clear_progress();
        }

        // Files that never started (after Ctrl-C or --fail-fast) are listed
        // too, so that a report accounts for every file it was given; the
        // rows name them in one line, which a row each would bury.
        std::size_t not_started = 0;
        for (std::size_t i = 0; i < plan_.inputs.size(); ++i) {
            if (outcomes_[i]) continue;
            FileOutcome outcome;
            outcome.input = plan_.inputs[i];
            outcome.output = plan_.outputs[i];
            outcome.status = "not-run";
            outcome.error = interrupted ? "not started: interrupted"
                                        : "not started after a failure (--fail-fast)";
            outcomes_[i] = std::move(outcome);
            ++not_started;
        }
        if (not_started > 0) {
            std::fprintf(out_, "%zu %s not started%s\n", not_started,
                         not_started == 1 ? "file" : "files",
                         interrupted ? "" : " after a failure (--fail-fast)");
            std::fflush(out_);
        }
        // The report follows the list, whether a file ran or not.
        std::vector<FileOutcome> reported;
        auto ran = outcomes_.begin();
        for (auto& listed : listed_) reported.push_back(listed ? std::move(*listed) : **ran++);
        int code = 0;
        if (options_.command == "normalize")
            if (const auto error = records_.save())
                std::fprintf(err_, "sonavel-cli: %s; the next --skip-existing renders them again\n",
                             error->c_str());
        if (!options_.report.empty()) {
            if (const auto error = write_report(options_.report, reported)) {
                std::fprintf(err_, "sonavel-cli: %s\n", error->c_str());
                code = EXIT_FAILED_FILES;
            }
        }
        if (!options_.certificate.empty()) {
            const batch::CertificateBatch batch{options_.command, options_.spec,
                                                batch::certificate_time_now(),
                                                core::app_config().language};
            if (const auto error = write_certificate(options_.certificate, batch, reported)) {
                std::fprintf(err_, "sonavel-cli: %s\n", error->c_str());
                code = EXIT_FAILED_FILES;
            }
        }
        std::size_t failed = 0, done = 0, on_target = 0, skipped = 0, off_target = 0, not_run = 0,
                    passes = 0, fails = 0, cut_off = 0;
        for (const auto& outcome : reported) {
            passes += outcome.status == "pass";
            fails += outcome.status == "fail";
            failed += outcome.status == "failed";
            done += outcome.status == "done" || outcome.status == "tagged" ||
                    outcome.status == "gained" || outcome.status == "undone";
            on_target += outcome.status.starts_with("on-target");
            skipped += outcome.status == "skipped";
            off_target += outcome.status == "off-target";
            not_run += outcome.status == "not-run";
            cut_off += outcome.status == "interrupted";
        }
        const auto count_of = [](std::size_t count, const char* what) {
            return count ? ", " + std::to_string(count) + what : std::string();
        };
        // Every listed file is in one count; after an interrupt the files it
        // cut off are counted even when there are none, which says it came.
        const std::string unfinished =
            (interrupted ? ", " + std::to_string(cut_off) + " interrupted" : "") +
            count_of(not_run, " not started");
        const std::string elapsed = clock_text(seconds_taken());
        if (options_.command == "check")
            std::fprintf(err_, "%zu checked: %zu pass, %zu fail%s%s in %s\n", reported.size(),
                         passes, fails, count_of(failed, " not measured").c_str(),
                         unfinished.c_str(), elapsed.c_str());
        else
            std::fprintf(err_, "%zu %s%s, %zu skipped%s, %zu failed%s in %s\n", done,
                         options_.command == "tag"    ? "tagged"
                         : options_.command != "gain" ? "done"
                         : options_.undo              ? "undone"
                                                      : "gained",
                         count_of(on_target, " already on target").c_str(), skipped,
                         count_of(off_target, " off target").c_str(), failed, unfinished.c_str(),
                         elapsed.c_str());
        if (interrupted) return EXIT_INTERRUPTED;
        // A file that missed is kept, but a script must not take it for a hit.
        return failed + off_target + fails > 0 ? EXIT_FAILED_FILES : code;
    }

  private:
    static constexpr std::chrono::milliseconds PROGRESS_INTERVAL{250};

    // Lines of files running side by side can alternate, so each bears its file's name. One that
    // lacks a line feed gets it here, or the next output would join it.
    void show(std::size_t index, const std::string& line) {
        if (!options_.verbose) return;
        std::lock_guard lock(mutex_);
        clear_progress();
        std::fprintf(err_, "[%s] %s", std::string(batch::base_name(plan_.inputs[index])).c_str(),
                     line.c_str());
        if (!line.empty() && line.back() != '\n') std::fputc('\n', err_);
    }

    // Rows come out in the order of the inputs, each as soon as all before
    // it are finished.
    void finish(batch::FileRun& run, const std::string& log_file) {
        const std::string& input = plan_.inputs[run.index];
        FileOutcome outcome = batch::outcome_of(input, plan_.outputs[run.index], run.result);
        std::lock_guard lock(mutex_);
        if (outcome.status == "failed" && run.cancelled) {
            outcome.status = "interrupted";
            outcome.error = "";
        } else {
            core::app_logger().log(log_file, batch::file_record(input, run.result.text), "a");
        }
        // A file replaced in place was made from no other file.
        if (options_.command == "normalize" && !options_.in_place && run.result.return_code == 0)
            records_.record(input, outcome.output, signature_);
        report_line(outcome);
        outcomes_[run.index] = std::move(outcome);
    }

    void report_line(const FileOutcome& outcome) {
        // The progress line goes under the row at once, so that many short
        // files do not leave it blank most of the time.
        const bool progress_was_shown = progress_shown_;
        clear_progress();
        if (outcome.status == "done" && options_.command == "analyze") {
            std::fprintf(
                out_, "%s  threshold %s LUFS%s%s  %s\n", figures(outcome.input_loudness).c_str(),
                audio::format_fixed(
                    outcome.input_loudness ? outcome.input_loudness->threshold_lufs : -INFINITY, 1)
                    .c_str(),
                album_figures(outcome).c_str(), tag_figures(outcome).c_str(),
                printable(outcome.input).c_str());
        } else if (outcome.status == "pass" || outcome.status == "fail") {
            std::fprintf(out_, "%-8s %s  %s%s%s\n", outcome.status.c_str(),
                         figures(outcome.input_loudness, outcome.input_as_dual_mono).c_str(),
                         printable(outcome.input).c_str(), outcome.error.empty() ? "" : ": ",
                         printable(outcome.error).c_str());
        } else if (outcome.status == "tagged") {
            std::fprintf(out_, "tagged   %s%s  %s\n", figures(outcome.input_loudness).c_str(),
                         tag_figures(outcome).c_str(), printable(outcome.input).c_str());
        } else if (outcome.status == "gained" || outcome.status == "undone") {
            // A gain's figures are those the file now has; an undo measures nothing.
            const std::string figures_now =
                outcome.output_loudness ? figures(outcome.output_loudness) + "  " : "";
            const std::string change =
                lossless::change_text(outcome.lossless_gain_db.value_or(0), outcome.lossless_steps);
            std::fprintf(out_, "%-8s %s%s%s  %s\n", outcome.status.c_str(), figures_now.c_str(),
                         change.c_str(), album_figures(outcome).c_str(),
                         printable(outcome.input).c_str());
        } else if (outcome.status == "done" || outcome.status == "off-target" ||
                   outcome.status.starts_with("on-target")) {
            // A normalization to a specification says which of its limits hold.
            const std::string limits =
                (outcome.verdicts.empty() ? ""
                                          : "  (" + audio::verdicts_text(outcome.verdicts) + ")") +
                (outcome.advice.empty() ? "" : ": " + outcome.advice);
            // A film written into an audio format loses its picture: said
            // where the user reads, not only in the log.
            const bool sound_alone = constants::is_video_file(outcome.input) &&
                                     options_.format != constants::SAME_AS_INPUT_FORMAT;
            std::fprintf(out_, "%-8s %s%s  %s -> %s%s%s\n", outcome.status.c_str(),
                         figures(outcome.output_loudness, outcome.output_as_dual_mono).c_str(),
                         album_figures(outcome).c_str(), printable(outcome.input).c_str(),
                         printable(outcome.output).c_str(), limits.c_str(),
                         sound_alone ? "  (sound alone: --format same keeps the picture)" : "");
        } else {
            std::fprintf(out_, "%-8s %s%s%s\n", outcome.status.c_str(),
                         printable(outcome.input).c_str(), outcome.error.empty() ? "" : ": ",
                         printable(outcome.error).c_str());
        }
        std::fflush(out_);
        if (progress_was_shown) draw_progress();
    }

    double seconds_taken() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    }

    // Only while stderr is a terminal: one line, redrawn in place.
    void draw_progress() {
        if (!live_progress_) return;
        const int columns = platform::terminal_columns(err_);
        std::fprintf(err_, "\r\x1b[K%s",
                     progress_line(files_, batch::files_at_once(static_cast<int>(options_.jobs)),
                                   seconds_taken(), columns > 0 ? columns : 80)
                         .c_str());
        std::fflush(err_);
        progress_shown_ = true;
    }

    void clear_progress() {
        if (!progress_shown_) return;
        std::fprintf(err_, "\r\x1b[K");
        std::fflush(err_);
        progress_shown_ = false;
    }

    const CliOptions& options_;
    std::vector<std::optional<FileOutcome>> listed_;
    // Members are set up in the order they are declared. outcomes_ takes its size from plan_ and
    // signature_ is made from settings_, so those two must stay ahead of them.
    const FilePlan plan_;
    batch::OutputRecords& records_;
    const std::string ffmpeg_dir_;
    std::FILE* const out_;
    std::FILE* const err_;
    const bool live_progress_;
    const platform::InterruptWatch::Watcher watcher_;
    const batch::BatchSettings settings_;
    const std::string signature_;
    const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();

    std::mutex mutex_;
    // By index of the plan; empty until the file's run is handed over.
    std::vector<std::optional<FileOutcome>> outcomes_ =
        std::vector<std::optional<FileOutcome>>(plan_.inputs.size());
    // By index of the plan, while the progress is shown.
    std::vector<FileProgress> files_;
    bool progress_shown_ = false;
};

}  // namespace

std::variant<FilePlan, std::string> plan_files(const CliOptions& options,
                                               const batch::OutputPlace& place) {
    FilePlan plan;
    std::vector<std::string> roots;           // the folder each input was found in; "": named
    std::map<std::string, std::size_t> seen;  // identity of an input -> its index
    const auto take = [&](const std::string& path, const std::string& root) {
        const std::string absolute = absolute_path(path);
        if (!seen.emplace(platform::same_file_key(absolute), plan.inputs.size()).second) return;
        plan.inputs.push_back(absolute);
        roots.push_back(root);
    };
    for (const auto& path : options.paths) {
        std::error_code error;
        if (fs::is_directory(platform::to_fs_path(path), error)) {
            if (fs::directory_iterator(platform::to_fs_path(path), error); error) {
                plan.unreadable.emplace_back(path, error.message());
                continue;
            }
            const std::string root = absolute_path(path);
            for (const auto& file : batch::walk_audio_files(root))
                if (place.folder.empty() || !batch::lies_in(file, place.folder)) take(file, root);
        } else if (batch::is_accepted_audio_file(path)) {
            take(path, "");
        } else {
            plan.ignored.push_back(path);
        }
    }
    plan.outputs.assign(plan.inputs.size(), "");
    if (options.command != "normalize") return plan;
    // Each file its own output: the inputs are distinct, so no two outputs
    // meet and none is another's input.
    if (options.in_place) {
        plan.outputs = plan.inputs;
        return plan;
    }
    for (std::size_t i = 0; i < plan.inputs.size(); ++i)
        plan.outputs[i] = batch::output_path_for(plan.inputs[i], roots[i], options.format, place);
    if (const auto refusal = batch::refusal_of(plan.inputs, plan.outputs,
                                               options.overwrite || options.skip_existing, place))
        return batch::refusal_text(*refusal);
    return plan;
}

int run(const CliOptions& options, std::FILE* out, std::FILE* err,
        platform::InterruptWatch::Watcher watcher) {
    const std::string ffmpeg_dir =
        options.ffmpeg_dir ? *options.ffmpeg_dir : core::app_config().ffmpeg_path;
    if (!folder_has_ffmpeg(ffmpeg_dir)) {
        std::fprintf(err,
                     "sonavel-cli: --ffmpeg: no ffmpeg in the folder of the settings (\"%s\"); "
                     "name one with --ffmpeg DIR\n",
                     ffmpeg_dir.c_str());
        return EXIT_USAGE;
    }
    const batch::OutputPlace place = output_place_of(options);
    if (options.command == "normalize" && place.folder.empty() && options.keep_names) {
        std::fprintf(err,
                     "sonavel-cli: --keep-names: outputs beside their inputs would take the "
                     "inputs' own names; name a folder with --output-dir\n");
        return EXIT_USAGE;
    }
    if (const auto rates = constants::lossy_bitrates_for_format(options.format);
        options.command == "normalize" && rates && !options.bitrate_kbps) {
        const int kbps = core::app_config().lossy_bitrate_kbps;
        if (kbps != 0 && (kbps < rates->min_kbps || kbps > rates->max_kbps)) {
            std::fprintf(err,
                         "sonavel-cli: lossy_bitrate of the settings: %d is outside %d to %d "
                         "(kbit/s of %s); give --bitrate\n",
                         kbps, rates->min_kbps, rates->max_kbps, options.format.c_str());
            return EXIT_USAGE;
        }
    }
    auto planned = plan_files(options, place);
    if (auto* refusal = std::get_if<std::string>(&planned)) {
        std::fprintf(err, "sonavel-cli: %s\n", refusal->c_str());
        return EXIT_USAGE;
    }
    FilePlan plan = std::move(std::get<FilePlan>(planned));
    for (const auto& path : plan.ignored)
        std::fprintf(err, "sonavel-cli: \"%s\" is not an audio file; left out\n", path.c_str());
    for (const auto& [path, reason] : plan.unreadable)
        std::fprintf(err, "sonavel-cli: \"%s\" cannot be read: %s\n", printable(path).c_str(),
                     reason.c_str());
    // Nothing to do is said, not counted as "0 done": a mistyped folder or
    // one of another kind of files would otherwise pass as success.
    if (plan.inputs.empty()) {
        if (plan.unreadable.size() == options.paths.size()) return EXIT_USAGE;
        std::string named;
        for (const auto& path : options.paths)
            named += (named.empty() ? "\"" : ", \"") + printable(path) + "\"";
        std::fprintf(err, "sonavel-cli: no audio or video files found in %s\n", named.c_str());
        return 1;
    }
    if (options.command == "normalize") {
        if (const auto problem = batch::prepare_output_folder(place)) {
            std::fprintf(err, "sonavel-cli: %s: %s; nothing was run\n",
                         options.output_dir ? "--output-dir" : "output_folder of the settings",
                         problem->c_str());
            return EXIT_USAGE;
        }
    }

    const batch::BatchSettings settings = settings_of(options);
    // A filter that cannot run, or would reach outside the sound, stops the
    // batch before any file is touched.
    if (const auto problem =
            options.command == "normalize"
                ? batch::filters_problem(
                      ffmpeg_dir, settings.filters,
                      options.pre_filter ? "--pre-filter" : "pre_filter of the settings",
                      options.post_filter ? "--post-filter" : "post_filter of the settings")
                : std::nullopt) {
        std::fprintf(err, "sonavel-cli: %s; nothing was run\n", problem->c_str());
        return EXIT_USAGE;
    }
    // Said before any row: the settings the window shares may have chosen it.
    if (const std::string target = target_line(options); !target.empty())
        std::fprintf(err, "%s\n", target.c_str());
    batch::OutputRecords records(batch::output_records_file(core::app_config().data_path()));
    // Why a file is left alone before anything runs: its output exists
    // (without --overwrite) or is up to date (--skip-existing); a tag batch's
    // file takes no tags or is tagged already (--skip-tagged).
    std::vector<std::string> reasons(plan.inputs.size());
    if (options.command == "normalize" && (!options.overwrite || options.skip_existing)) {
        const std::string signature = batch::settings_signature(settings);
        for (std::size_t i = 0; i < plan.inputs.size(); ++i) {
            std::error_code error;
            const bool exists = fs::exists(platform::to_fs_path(plan.outputs[i]), error);
            const bool up_to_date = exists && options.skip_existing &&
                                    records.up_to_date(plan.inputs[i], plan.outputs[i], signature);
            if (up_to_date)
                reasons[i] = "the output is up to date (--skip-existing)";
            else if (exists && !options.overwrite && !options.skip_existing)
                reasons[i] = "the output exists (--overwrite replaces it)";
        }
    }
    if (options.command == "gain") reasons = lossless::reasons_to_leave_alone(plan.inputs);
    if (options.in_place) {
        reasons = batch::reasons_not_to_replace(plan.inputs);
        for (auto& reason : reasons)
            if (reason == batch::READ_ONLY_REASON) reason += " (--in-place leaves it as it is)";
    }
    if (options.command == "tag") {
        reasons = batch::reasons_to_leave_alone(plan.inputs, options.album, options.skip_tagged);
        for (auto& reason : reasons)
            if (reason.starts_with("tagged already")) reason += " (--skip-tagged)";
    }
    std::vector<std::optional<FileOutcome>> listed(plan.inputs.size());
    FilePlan to_run;
    for (std::size_t i = 0; i < plan.inputs.size(); ++i) {
        if (reasons[i].empty()) {
            to_run.inputs.push_back(plan.inputs[i]);
            to_run.outputs.push_back(plan.outputs[i]);
            continue;
        }
        listed[i] = FileOutcome{plan.inputs[i], plan.outputs[i], "skipped", {}, {}, "", reasons[i]};
        std::fprintf(out, "skipped  %s: %s\n", printable(plan.inputs[i]).c_str(),
                     reasons[i].c_str());
    }
    Run run(options, settings, std::move(to_run), std::move(listed), records, ffmpeg_dir, out, err,
            watcher);
    return run.execute();
}

}  // namespace sonavel::cli

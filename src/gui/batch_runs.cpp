// Analysis, tag and normalization batches: the checks and questions on the GUI
// thread, the files on a worker thread, the end back on the GUI thread.
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <QTreeView>
#include <algorithm>
#include <filesystem>
#include <mutex>

#include "audio/ffmpeg_processor.h"
#include "batch/albums.h"
#include "batch/batch_files.h"
#include "batch/file_walk.h"
#include "batch/output_plan.h"
#include "batch/output_records.h"
#include "batch/scheduler.h"
#include "batch/tagging.h"
#include "core/app_logger.h"
#include "core/config.h"
#include "core/constants.h"
#include "core/number_format.h"
#include "gui/file_table_model.h"
#include "gui/qt_text.h"
#include "gui/sonavel_app.h"
#include "i18n/language_store.h"
#include "lossless/gain.h"
#include "platform/paths.h"

namespace sonavel::gui {

namespace {

// The read-only files the question to replace names before "…".
constexpr int REFUSED_NAMES_SHOWN = 5;

// With the error code overload nothing is thrown: a path that cannot be examined counts as absent.
// A folder of that name counts as present.
bool exists(const std::string& path) {
    std::error_code error;
    return std::filesystem::exists(platform::to_fs_path(path), error);
}

// What the scheduler's workers need of one batch. They read nothing of the
// window and report only through task-tagged messages. A file that fails is
// reported and the batch goes on; only a missing ffmpeg, which fails every
// file alike, ends it.
class BatchRun {
  public:
    // `outputs[i]` is where files[i] is written; none for an analysis.
    BatchRun(std::shared_ptr<SharedState> shared, long long task_id, batch::BatchSettings settings,
             std::vector<std::string> files, std::vector<std::string> outputs, bool one_at_a_time)
        : shared_(std::move(shared)),
          task_id_(task_id),
          settings_(std::move(settings)),
          files_(std::move(files)),
          outputs_(std::move(outputs)),
          one_at_a_time_(one_at_a_time),
          log_file_(batch::log_file_for(settings_.task_type)),
          jobs_(settings_, files_, outputs_) {}

    // What the scheduler runs; they live as long as the run.
    batch::Scheduler::FileJob job() { return jobs_.job(); }
    batch::Scheduler::Preparation preparation() { return jobs_.preparation(); }

    // The events of the batch's scheduler; they keep the run alive as long
    // as the scheduler lives.
    static batch::Scheduler::Events events(const std::shared_ptr<BatchRun>& run) {
        // Each handler holds its own copy of the shared pointer, which is why start_task can let
        // its pointer go once the scheduler has the events. A file that resumes after waiting for
        // its album goes through `started` again, and so returns to the running names.
        return {.started = [run](std::size_t index) { run->started(index); },
                .prepared = [run](std::size_t index) { run->prepared(index); },
                .resumed = [run](std::size_t index) { run->started(index); },
                .shown =
                    [run](std::size_t, const std::string& line) {
                        // Several files at once show their text as one block each.
                        if (run->one_at_a_time_) run->post(message::Info{line});
                    },
                .ended =
                    [run](std::size_t index, const audio::ProcessResult& result) {
                        return run->ended(index, result);
                    },
                .finished = [run](batch::FileRun& file_run) { run->finished(file_run); },
                .done =
                    [run] {
                        // The flag is read only when the batch is done, so a Cancel at any time
                        // before that gives "cancelled", even if the last file still ended well.
                        run->post(message::Finish{run->shared_->is_cancelled ? "cancelled"
                                                                             : "completed"});
                    },
                // The window's bar counts files.
                .progress = {}};
    }

  private:
    // Both signs are needed: the message alone, in the output of a run that returned zero, does
    // not count as a missing ffmpeg.
    static bool ffmpeg_missing(const audio::ProcessResult& result) {
        return result.return_code != 0 &&
               result.text.find(audio::FFMPEG_NOT_FOUND) != std::string::npos;
    }

    // The text's key is put together from the task type, as in "status_normalize_running", so a
    // new task type needs a language text of that form.
    std::string running_text(const std::string& names) const {
        return i18n::get_text("status_" + settings_.task_type + "_running", {{"file", names}});
    }
    std::string name_of(std::size_t index) const {
        return std::string(batch::base_name(files_[index]));
    }
    // All messages of the run leave through here and carry the id that start_task drew for this
    // batch, which tells them from those of another batch.
    void post(MessageData data) const { shared_->gui_queue.put_task(task_id_, std::move(data)); }

    // The status line names the files that run now, in list order.
    void post_running_names() {
        // The caller must hold `mutex_`, since the list is read here. When nothing runs, no
        // message is sent and the status line keeps its last names.
        std::string names;
        for (const std::size_t index : running_)
            names += (names.empty() ? "" : ", ") + name_of(index);
        if (!names.empty()) post(message::Status{running_text(names)});
    }

    void started(std::size_t index) {
        post(message::FileStarted{files_[index]});
        // With one file at a time the heading goes out now, so that the lines passed on by `shown`
        // follow it, and the list of running files is not used at all. With several at once,
        // `finished` sends heading and text together.
        if (one_at_a_time_) {
            const std::string status = running_text(name_of(index));
            post(message::Status{status});
            post(message::Info{"\n--- " + status + " ---\n"});
            return;
        }
        std::lock_guard lock(mutex_);
        // Inserting at the upper bound keeps the list sorted whatever order the workers start in:
        // with 1 and 4 running, file 3 goes between them and the names read 1, 3, 4.
        running_.insert(std::upper_bound(running_.begin(), running_.end(), index), index);
        post_running_names();
    }

    // An album's file waits, measured, for the album's other files.
    void prepared(std::size_t index) {
        post(message::FileWaiting{files_[index]});
        if (one_at_a_time_) return;
        std::lock_guard lock(mutex_);
        // A waiting file leaves the running names but does not count as ended, so the progress bar
        // stays where it is until `ended` is called for it.
        std::erase(running_, index);
        post_running_names();
    }

    bool ended(std::size_t index, const audio::ProcessResult& result) {
        // Counting and posting happen under one lock, so the progress numbers enter the queue in
        // rising order. Without it, a worker that counted 3 could post before the one that counted
        // 2. A failed file counts like any other.
        std::lock_guard lock(mutex_);
        post(message::Progress{++ended_});
        if (!one_at_a_time_) {
            std::erase(running_, index);
            post_running_names();
        }
        // False reports the missing ffmpeg to the scheduler. The message to the user is not posted
        // here but in `finished`.
        return !ffmpeg_missing(result);
    }

    // Turns one ended file into messages: its text if several run at once, its log record, then
    // either an error or its result. The log comes before the returns, so a cancelled file and one
    // that follows an error are still logged. Such files get no result message; task_finished
    // finds them unfinished in the table and marks them cancelled.
    void finished(batch::FileRun& run) {
        const std::string& input = files_[run.index];
        if (!one_at_a_time_)
            post(message::Info{"\n--- " + running_text(name_of(run.index)) + " ---\n" +
                               run.shown_text});
        post(message::Log{log_file_, batch::file_record(input, run.result.text), "a"});
        // A child killed by Cancel ends the batch as cancelled, not failed.
        if (run.cancelled || error_posted_) return;
        if (ffmpeg_missing(run.result)) {
            // Several workers can fail on the same missing ffmpeg. The first to be handed over
            // sets the flag, so the user sees one error and not one for each file.
            error_posted_ = true;
            post(message::Error{i18n::get_text("options_error_ffmpeg_executable_title"),
                                i18n::get_text("options_error_ffmpeg_executable_message")});
            return;
        }
        const std::string output = outputs_.empty() ? std::string() : outputs_[run.index];
        post(message::FileResult{batch::outcome_of(input, output, run.result)});
    }

    // The batch's data is constant after construction, so the workers can read it without a lock.
    const std::shared_ptr<SharedState> shared_;
    const long long task_id_;
    const batch::BatchSettings settings_;
    const std::vector<std::string> files_;
    const std::vector<std::string> outputs_;
    const bool one_at_a_time_;
    const std::string log_file_;
    // Must stay below the settings, files and outputs: members are initialized in the order of
    // their declaration, and this one is built from those three.
    batch::BatchJobs jobs_;

    // Guards `running_` and `ended_`, which the events of different workers change. The constant
    // members need no lock.
    std::mutex mutex_;
    std::vector<std::size_t> running_;  // several at once: the files running now, in list order
    int ended_ = 0;
    bool error_posted_ = false;  // only while handing over, one call at a time
};

}  // namespace

// Sorts the listed files into those to write and those to leave, asking about each output that
// exists. An empty return means that the batch must not start, and the user has then already seen
// why. In the plan, `files` and `outputs` run in parallel: the output at an index belongs to the
// file at that index.
std::optional<SonavelApp::OutputPlan> SonavelApp::plan_outputs(
    const batch::BatchSettings& settings) {
    const batch::OutputPlace place = output_place();
    if (output_folder_radio->isChecked() && place.folder.empty()) {
        desktop_->show_error(root, qt(i18n::get_text("output_folder_missing_title")),
                             qt(i18n::get_text("output_folder_missing_message")));
        return std::nullopt;
    }
    // Filled for every listed file, in list order, so one index serves both lists below. The
    // lookup of the root throws for a file without an entry, so each listed file must have its
    // root in `listed_roots_`.
    std::vector<std::string> all_outputs;
    for (const auto& input : file_list)
        all_outputs.push_back(
            batch::output_path_for(input, listed_roots_.at(input), settings.output_format, place));
    // Clashes between the listed files are refused before any question.
    if (const auto refusal = batch::refusal_of(file_list, all_outputs, false, place)) {
        show_refusal(*refusal);
        return std::nullopt;
    }
    // A returned value means failure here. The folder is prepared only after the clash check, so a
    // refused list never gets this far, and before the questions, so that nobody answers them for
    // a folder that cannot be used.
    if (batch::prepare_output_folder(place)) {
        desktop_->show_error(
            root, qt(i18n::get_text("output_folder_error_title")),
            qt(i18n::get_text("output_folder_error_message", {{"folder", place.folder}})));
        return std::nullopt;
    }

    OutputPlan plan{
        {},
        {},
        {},
        batch::OutputRecords(batch::output_records_file(core::app_config().data_path()))};
    // Refers into `plan`, so it may be used only until the plan is handed back.
    batch::OutputRecords& records = *plan.records;
    // Part of the comparison below: an output counts as up to date only for these settings.
    // start_task makes the signature for its new records with the same function, and the two must
    // stay alike.
    const std::string signature = batch::settings_signature(settings);
    bool skip_up_to_date = false;
    for (std::size_t i = 0; i < file_list.size(); ++i) {
        const std::string& input = file_list[i];
        const std::string& output = all_outputs[i];
        if (exists(output)) {
            const bool up_to_date = records.up_to_date(input, output, signature);
            // Once asked for, the up-to-date outputs are kept without a question.
            auto answer = Desktop::Answer::third;
            // The starting answer `third` stands when no question is asked. Say three outputs
            // exist and only the last is out of date: choosing to skip at the first keeps the
            // second silently, while the third is still asked about, with yes and no only.
            if (!up_to_date || !skip_up_to_date) {
                const QString title = qt(i18n::get_text("normalization_overwrite_title"));
                const QString text =
                    qt(i18n::get_text("normalization_overwrite_message",
                                      {{"file", std::string(batch::base_name(output))}}));
                if (up_to_date)
                    answer = desktop_->ask_yes_no_or(
                        root, title, text,
                        qt(i18n::get_text("normalization_overwrite_skip_up_to_date")));
                else
                    answer = desktop_->ask_yes_no(root, title, text) ? Desktop::Answer::yes
                                                                     : Desktop::Answer::no;
            }
            // `third` can only come from an up-to-date output, since the other question does not
            // offer it. The flag is set before the reason is chosen below, so the very file that
            // was asked about is already listed as up to date. A plain no gives "the output
            // exists".
            if (answer == Desktop::Answer::third) skip_up_to_date = true;
            if (answer != Desktop::Answer::yes) {
                batch::FileOutcome kept;
                kept.input = input;
                kept.output = output;
                kept.status = "skipped";
                kept.error = up_to_date && skip_up_to_date ? "the output is up to date"
                                                           : "the output exists";
                plan.skipped.push_back(std::move(kept));
                continue;
            }
        }
        // Reached by outputs that do not exist yet and by those the user agreed to overwrite. Both
        // lists grow together, which keeps their indexes matched.
        plan.files.push_back(input);
        plan.outputs.push_back(output);
    }
    // Only an output that will be written can spoil an input.
    if (const auto refusal = batch::refusal_of(plan.files, plan.outputs, true, place)) {
        show_refusal(*refusal);
        return std::nullopt;
    }
    return plan;
}

// Plans a batch that writes each file over itself, so input and output are the same path. Files
// with a reason against it go to the skipped ones, and one question covers all the others. No
// output records are set, so start_task and what follows it keep none for such a batch. An empty
// return means that the user said no.
std::optional<SonavelApp::OutputPlan> SonavelApp::plan_replacing() {
    OutputPlan plan;
    const auto reasons = batch::reasons_not_to_replace(file_list);
    std::string refused_names;
    int refused = 0;
    for (std::size_t i = 0; i < file_list.size(); ++i) {
        const std::string& input = file_list[i];
        if (reasons[i].empty()) {
            plan.files.push_back(input);
            plan.outputs.push_back(input);
            continue;
        }
        batch::FileOutcome left;
        left.input = input;
        left.status = "skipped";
        left.error = reasons[i];
        plan.skipped.push_back(std::move(left));
        // The question names the files it leaves as they are, a few of them.
        if (reasons[i] != batch::READ_ONLY_REASON) continue;
        // The counter goes on past the names: with 7 read-only files the text shows five names and
        // one ellipsis, while the question gives the count as 7.
        if (++refused <= REFUSED_NAMES_SHOWN)
            refused_names +=
                (refused_names.empty() ? "" : ", ") + std::string(batch::base_name(input));
        else if (refused == REFUSED_NAMES_SHOWN + 1)
            refused_names += ", \u2026";
    }
    // With nothing to replace there is nothing to ask. The plan is still returned, not an empty
    // value, so that start_task can show in the table why each file was left.
    if (plan.files.empty()) return plan;
    std::string message = i18n::get_text("replace_question_message",
                                         {{"count", static_cast<long long>(plan.files.size())}});
    if (refused > 0)
        message += "\n\n" + i18n::get_text("replace_question_read_only",
                                           {{"count", static_cast<long long>(refused)},
                                            {"files", refused_names}});
    if (!desktop_->ask_yes_no(root, qt(i18n::get_text("replace_question_title")), qt(message)))
        return std::nullopt;
    return plan;
}

void SonavelApp::show_refusal(const batch::Refusal& refusal) {
    using Kind = batch::Refusal::Kind;
    // Every kind other than the first two gets the last text, so a new kind needs a branch of its
    // own. All three values are passed whatever the text is.
    const char* key = refusal.kind == Kind::same_output  ? "output_refused_same_output"
                      : refusal.kind == Kind::over_input ? "output_refused_over_input"
                                                         : "output_refused_input_in_folder";
    desktop_->show_error(
        root, qt(i18n::get_text("output_refused_title")),
        qt(i18n::get_text(
            key, {{"first", refusal.first}, {"second", refusal.second}, {"path", refusal.path}})));
}

// Runs in stages: check the choices, fill the settings, plan the files, show the plan in the
// table, lock the controls, start the scheduler. Each return on the way happens before the
// controls are locked, so a refused batch leaves the window usable. From the lock on,
// task_finished is what unlocks it again.
void SonavelApp::start_task(const std::string& task_type) {
    if (shared->is_playing) stop_audio();

    if (file_list.empty()) {
        desktop_->show_warning(root, qt(i18n::get_text("error_no_files_title")),
                               qt(i18n::get_text("error_no_files_message")));
        return;
    }
    // The setting names a folder, and the program is looked for inside it. Should it vanish later,
    // BatchRun notices from the result of a file.
    const std::string ffmpeg_dir = core::app_config().ffmpeg_path;
    if (ffmpeg_dir.empty() ||
        !exists(platform::join_path(ffmpeg_dir, constants::FFMPEG_EXECUTABLE_NAME))) {
        desktop_->show_error(root, qt(i18n::get_text("options_error_invalid_ffmpeg_path_title")),
                             qt(i18n::get_text("options_error_invalid_ffmpeg_path_message")));
        return;
    }
    const bool tagging = task_type == "tag";
    // An undo counts as gaining too, so it shares the checks and the choice of files below;
    // `undoing` marks where the two differ.
    const bool gaining = task_type == "gain" || task_type == "undo";
    const bool undoing = task_type == "undo";
    // Tags are measured against their own reference, whatever the targets
    // say; an album's gain is never held back for its peak, which its peak
    // tag carries. An undo needs no targets at all.
    const auto spec = tagging || undoing ? audio::custom_spec(constants::REPLAYGAIN_REFERENCE_LUFS,
                                                              constants::TRUE_PEAK_MAX)
                                         : chosen_spec();
    if (!spec) {
        desktop_->show_error(root, qt(i18n::get_text("normalization_invalid_lufs_error_title")),
                             qt(i18n::get_text("normalization_invalid_lufs_error_message")));
        return;
    }
    // A gain moved by whole steps has no ride or level of its own to aim at.
    if (gaining && spec->type != audio::NormalizationType::loudness) {
        desktop_->show_error(root, qt(i18n::get_text("gain_loudness_only_title")),
                             qt(i18n::get_text("gain_loudness_only_message")));
        return;
    }
    const bool replacing = task_type == "normalize" && replacing_originals();

    batch::BatchSettings settings;
    settings.task_type = task_type;
    settings.spec = *spec;

    settings.output_format =
        replacing ? std::string(constants::SAME_AS_INPUT_FORMAT) : utf8(output_format_var.get());
    if (const auto rates = constants::lossy_bitrates_for_format(settings.output_format);
        rates && task_type == "normalize") {
        // An unreadable entry is refused, and so is a number outside the format's range, except
        // zero, which passes. With a range of 32 to 320, 16 is refused while 0 and 128 are taken.
        const auto kbps = chosen_bitrate();
        if (!kbps || (*kbps > 0 && (*kbps < rates->min_kbps || *kbps > rates->max_kbps))) {
            desktop_->show_error(
                root, qt(i18n::get_text("output_bitrate_error_title")),
                qt(i18n::get_text("output_bitrate_error_message",
                                  {{"format", settings.output_format},
                                   {"min", static_cast<long long>(rates->min_kbps)},
                                   {"max", static_cast<long long>(rates->max_kbps)}})));
            return;
        }
        settings.lossy_bitrate_kbps = *kbps;
    }
    settings.mode = utf8(mode_var.get());
    // The box counts only in linear mode. The choice of files for a tag batch reads this field,
    // not the box, so it follows the same rule.
    settings.album_gain = album_gain_check->isChecked() && settings.mode == "linear";
    settings.keep_original_audio = keep_original_check->isChecked();
    settings.peak_handling =
        tagging ? std::string(constants::PEAK_HANDLING_LIMIT) : core::app_config().peak_handling;
    // The list shows translated names, while the settings need the internal one. A text that
    // matches no preset comes back empty and falls to the default.
    settings.mastering_preset =
        i18n::get_mastering_preset_name_from_display(utf8(mastering_preset_var.get()));
    if (settings.mastering_preset.empty())
        settings.mastering_preset = std::string(constants::DEFAULT_MASTERING_PRESET);
    settings.on_target_lu = core::app_config().on_target_lu;
    settings.max_limiting_db = core::app_config().max_limiting_db;
    // What measures or writes a file's sound may be handed in as a
    // certificate afterwards.
    settings.fingerprint = !tagging && !gaining;
    settings.keep_file_times = core::app_config().keep_file_times;
    // A check judges the tracks of a video that a normalization would write.
    settings.audio_tracks = audio::read_track_choice(core::app_config().video_tracks)
                                .value_or(audio::AudioTrackChoice{});
    if (task_type == "normalize") {
        // Filters stored by hand are checked as the options dialog checks them.
        settings.filters = {core::app_config().pre_filter, core::app_config().post_filter};
        settings.channels = core::app_config().channels;
        // Zero or less leaves the field as the settings were created, without a rate of the
        // user's.
        if (const int rate = core::app_config().sample_rate_hz; rate > 0)
            settings.sample_rate_hz = rate;
        // Asked before the files are planned, so a filter that is refused costs the user no
        // questions about overwriting.
        if (const auto problem =
                batch::filters_problem(ffmpeg_dir, settings.filters, "pre_filter", "post_filter")) {
            desktop_->show_error(
                root, qt(i18n::get_text("filter_refused_title")),
                qt(i18n::get_text("filter_refused_message", {{"reason", *problem}})));
            return;
        }
    }

    std::vector<std::string> files;
    std::vector<std::string> outputs;
    std::vector<batch::FileOutcome> skipped;
    if (task_type == "normalize") {
        // The settings must be complete at this point, because plan_outputs derives the signature
        // from them. Fields set later would be missing from the comparison with earlier outputs.
        auto planned = replacing ? plan_replacing() : plan_outputs(settings);
        if (!planned) return;
        files = std::move(planned->files);
        outputs = std::move(planned->outputs);
        skipped = std::move(planned->skipped);
        task_records_ = std::move(planned->records);
        task_signature_ = batch::settings_signature(settings);
    } else if (tagging || gaining) {
        // What takes no tags, or has them already, and what takes no
        // lossless gain, is left alone unmeasured.
        const auto reasons = tagging ? batch::reasons_to_leave_alone(file_list, settings.album_gain,
                                                                     skip_tagged_check->isChecked())
                                     : lossless::reasons_to_leave_alone(file_list);
        // The reasons stand in list order, and an empty one means that the file is taken.
        for (std::size_t i = 0; i < file_list.size(); ++i) {
            if (reasons[i].empty()) {
                files.push_back(file_list[i]);
                continue;
            }
            batch::FileOutcome left;
            left.input = file_list[i];
            left.status = "skipped";
            left.error = reasons[i];
            skipped.push_back(std::move(left));
        }
        // Records left here from a normalization would make file_result enter this batch's files
        // in them.
        task_records_.reset();
    } else {
        files = file_list;
        task_records_.reset();
    }
    // What this batch leaves in the table: its files wait, the skipped ones
    // say so; the figures of earlier runs go.
    task_counts_ = {};
    // An undo has neither target nor ceiling. Tags have a target but no ceiling, and a target is
    // given only when the type is loudness.
    task_target_ = {
        spec->type == audio::NormalizationType::loudness && !undoing ? std::optional(spec->target)
                                                                     : std::nullopt,
        !tagging && !undoing && spec->true_peak_ceiling ? std::optional(audio::ceiling_of(*spec))
                                                        : std::nullopt};
    for (auto& outcome : skipped) {
        ++task_counts_.skipped;
        // Copied first, because the outcome is moved in the same call that needs its path, and the
        // order in which arguments are evaluated is not fixed.
        const std::string path = outcome.input;
        file_table->set_outcome(path, FileState::skipped, std::move(outcome), task_target_);
    }
    for (const auto& input : files) file_table->set_state(input, FileState::waiting);
    file_table->settle_sort();
    update_graph();
    // When every file was skipped, the table already tells it all. The scheduler is not started
    // and the controls are never locked.
    if (files.empty()) {
        show_status([] { return i18n::get_text("status_ready"); });
        return;
    }
    // A copy, since the list itself moves into the run below. task_finished goes through it to
    // find the files that did not get to an end.
    task_files_ = files;
    certificate_files_.clear();
    // Skipped files come first, then those of the batch. The batch's own data stays empty until
    // task_finished sets it, so that none from an earlier run stands beside the new list.
    for (const auto& outcome : skipped) certificate_files_.push_back(outcome.input);
    certificate_files_.insert(certificate_files_.end(), files.begin(), files.end());
    certificate_batch_.reset();
    certificate_spec_ = settings.spec;

    // Has to be cleared before the workers start. Left over from an earlier Cancel, it would make
    // this batch report itself as cancelled.
    shared->is_cancelled = false;
    toggle_controls(false);
    clear_process_info();
    start_batch_text();
    current_task_id = ++task_generation;
    active_task_total = static_cast<int>(files.size());
    active_task_type_ = task_type;
    progress_mode_switched = false;

    // The emptied bar is painted at once, before the range of 0 to 0 turns it into a busy one.
    progressbar->setRange(0, 100);
    progressbar->setValue(0);
    progressbar->repaint();
    progressbar->setRange(0, 0);  // busy until the first file is done

    const std::string log_file = batch::log_file_for(task_type);
    // Mode "w" starts the log anew with a header, and BatchRun then appends its records with "a".
    // Without this setting the records are simply added to what the log holds.
    if (core::app_config().single_log_entry_enabled)
        core::app_logger().log(
            log_file, batch::batch_header_line(batch::local_timestamp_now(), task_type), "w");

    // Read now, as the list is moved into the run two steps further on.
    const std::size_t file_count = files.size();
    // Never more than there are files. A single file therefore runs as "one at a time" even if the
    // options allow four, and shows its output line by line.
    const std::size_t at_once =
        std::min(batch::files_at_once(core::app_config().parallel_files), file_count);
    auto run = std::make_shared<BatchRun>(shared, *current_task_id, std::move(settings),
                                          std::move(files), std::move(outputs), at_once == 1);
    // Created and stored before it is started, so that cancel_task finds it from the first file
    // on. The events share ownership of the run, which thus outlives this function.
    batch_scheduler = std::make_unique<batch::Scheduler>(
        ffmpeg_dir, file_count, at_once, run->job(), BatchRun::events(run), run->preparation());
    batch_scheduler->start();
}

void SonavelApp::cancel_task() {
    // Set before the running processes are killed, so that the results of those kills are already
    // met by a raised flag. The table and the controls wait for task_finished.
    shared->is_cancelled = true;
    // Kills every running tree at once; on Windows also through taskkill.
    if (batch_scheduler && batch_scheduler->cancel())
        update_process_info(qt(i18n::get_text("normalization_cancel_process_message")));
}

std::string SonavelApp::outcome_line(const std::string& status_key) const {
    // A batch whose files all ended as its status says needs no counts.
    const BatchCounts& c = task_counts_;
    // Covers all eight counts, so the comparisons below hold only if no file ended in another way.
    // Five files done give the plain status; four done and one failed give the status with both
    // counts. A count added to BatchCounts belongs in this sum and in the list below.
    const int total =
        c.done + c.on_target + c.off_target + c.failed + c.skipped + c.cancelled + c.pass + c.fail;
    if ((status_key == "status_completed" && c.done == total) ||
        (status_key == "status_cancelled" && c.cancelled == total))
        return i18n::get_text(status_key);
    std::string counts;
    for (const auto& [count, key] :
         {std::pair{c.pass, "outcome_pass"}, std::pair{c.fail, "outcome_fail"},
          std::pair{c.done, "outcome_done"}, std::pair{c.on_target, "outcome_on_target"},
          std::pair{c.off_target, "outcome_off_target"}, std::pair{c.failed, "outcome_failed"},
          std::pair{c.skipped, "outcome_skipped"}, std::pair{c.cancelled, "outcome_cancelled"}}) {
        if (count == 0) continue;
        counts += (counts.empty() ? "" : ", ") +
                  i18n::get_text(key, {{"count", static_cast<long long>(count)}});
    }
    if (counts.empty()) return i18n::get_text(status_key);
    return i18n::get_text("status_finished_counts",
                          {{"status", i18n::get_text(status_key)}, {"counts", counts}});
}

// Also used for a file that resumes after waiting for its album. Tag, gain and undo batches show
// as analyzing, like an analysis.
void SonavelApp::file_started(const std::string& path) {
    file_table->set_state(
        path, active_task_type_ == "normalize" ? FileState::normalizing : FileState::analyzing);
}

// Translates the outcome's status into a table state and raises the matching count, exactly one
// for each result. The first test looks only at the beginning, so statuses that continue after
// "on-target" fall under it too. A status that no test knows counts as done.
void SonavelApp::file_result(batch::FileOutcome outcome) {
    FileState state = FileState::done;
    if (outcome.status.starts_with("on-target")) {
        state = FileState::on_target;
        ++task_counts_.on_target;
    } else if (outcome.status == "off-target") {
        state = FileState::off_target;
        ++task_counts_.off_target;
    } else if (outcome.status == "pass") {
        state = FileState::pass;
        ++task_counts_.pass;
    } else if (outcome.status == "fail") {
        state = FileState::fail;
        ++task_counts_.fail;
    } else if (outcome.status == "failed") {
        state = FileState::failed;
        ++task_counts_.failed;
    } else if (outcome.status == "skipped") {  // a tag batch's silent file
        state = FileState::skipped;
        ++task_counts_.skipped;
    } else {
        ++task_counts_.done;
    }
    // Every output a normalization wrote is up to date until its input or
    // the settings change.
    if (task_records_ && state != FileState::failed)
        task_records_->record(outcome.input, outcome.output, task_signature_);
    // Taken before the outcome is moved away, since the path is needed again for the graph, which
    // is redrawn only if the result belongs to the selected row.
    const std::string path = outcome.input;
    file_table->set_outcome(path, state, std::move(outcome), task_target_);
    const QModelIndex current = file_listbox->currentIndex();
    if (current.isValid() && file_table->path_at(current.row()) == path) update_graph();
}

// Closes a batch after a Finish or an error. The order matters: unfinished files are counted as
// cancelled first, so that the closing line has full counts, and the scheduler and the task id go
// last. Any status other than "completed" and "cancelled" is treated as an error, with its message
// if there is one.
void SonavelApp::task_finished(const std::string& status,
                               std::optional<std::pair<std::string, std::string>> message) {
    toggle_controls(true);
    // Files the batch did not finish: Cancel ended them, or an error ended the batch first.
    for (const auto& path : task_files_) {
        const int row = file_table->row_of(path);
        if (row < 0) continue;
        const FileState state = file_table->state_at(row);
        // Only states that still wait for a result are changed. A file that already has its
        // outcome keeps it, even in a cancelled batch.
        if (state == FileState::waiting || state == FileState::analyzing ||
            state == FileState::normalizing) {
            file_table->set_state(path, FileState::cancelled);
            ++task_counts_.cancelled;
        }
    }
    task_files_.clear();
    file_table->settle_sort();
    // These are the three task types for which start_task turned fingerprints on. The time is that
    // of the batch's end, and the spec is the one kept at its start.
    if (active_task_type_ == "analyze" || active_task_type_ == "check" ||
        active_task_type_ == "normalize")
        certificate_batch_ = batch::CertificateBatch{
            active_task_type_, certificate_spec_, batch::certificate_time_now(), {}};
    // Saved however the batch ended, so the files written before a Cancel or an error still count
    // as up to date next time. A failure to save is only reported in the text output.
    if (task_records_) {
        if (const auto error = task_records_->save())
            update_process_info(qt(
                "\n" + i18n::get_text("output_records_save_error", {{"reason", *error}}) + "\n"));
        task_records_.reset();
    }
    // The closing line counts this batch's outcomes, which stay until the next.
    const auto end_line = [this](const std::string& status_key) {
        // The status gets a function instead of a finished text. The line for the text output is
        // then read back from the status bar, so the two agree.
        show_status([this, status_key] { return outcome_line(status_key); });
        update_process_info(QStringLiteral("\n--- ") + status_bar->text() + QStringLiteral(" ---"));
    };
    if (status == "completed") {
        // Several files leave the bar full, a single one leaves it empty. The maximum is raised to
        // at least 1 because a busy bar has a maximum of 0, and a range of 0 to 0 would keep it
        // busy.
        if (active_task_total > 1) {
            progressbar->setRange(0, active_task_total);
            progressbar->setValue(active_task_total);
        } else {
            progressbar->setRange(0, std::max(progressbar->maximum(), 1));
            progressbar->setValue(0);
        }
        end_line("status_completed");
        // True when at least one file failed or did not pass its check, the same value an error
        // gives below.
        desktop_->beep(task_counts_.failed + task_counts_.fail > 0);
    } else if (status == "cancelled") {
        progressbar->setRange(0, std::max(progressbar->maximum(), 1));
        progressbar->setValue(0);
        end_line("status_cancelled");
    } else {
        progressbar->setRange(0, std::max(progressbar->maximum(), 1));
        progressbar->setValue(0);
        show_status([] { return i18n::get_text("status_error"); });
        if (message) {
            flush_process_info();  // all output so far stands behind the box
            desktop_->show_error(root, qt(message->first), qt(message->second));
        }
        desktop_->beep(true);
    }
    // Its workers have ended, or end at once: after an error nothing more starts.
    batch_scheduler.reset();
    current_task_id.reset();
    active_task_total = 0;
    progress_mode_switched = false;
}

}  // namespace sonavel::gui

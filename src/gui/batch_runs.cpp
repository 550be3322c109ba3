// Analysis and normalization batches: the checks and questions on the GUI
// thread, the files on a worker thread, the end back on the GUI thread.
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTreeView>
#include <algorithm>
#include <exception>
#include <filesystem>
#include <thread>
#include <unordered_set>

#include "audio/ffmpeg_processor.h"
#include "batch/batch_files.h"
#include "batch/file_walk.h"
#include "core/app_logger.h"
#include "core/config.h"
#include "core/constants.h"
#include "core/number_format.h"
#include "gui/file_table_model.h"
#include "gui/qt_text.h"
#include "gui/sonavel_app.h"
#include "i18n/language_store.h"
#include "platform/paths.h"

namespace sonavel::gui {

namespace {

bool exists(const std::string& path) {
    std::error_code error;
    return std::filesystem::exists(platform::to_fs_path(path), error);
}

bool in_range(const std::optional<double>& value, double lower, double upper) {
    return value && lower <= *value && *value <= upper;
}

// The body of a batch's worker thread. It reads nothing of the window but
// the shared state, and reports only through task-tagged messages. A file
// that fails is reported and the batch goes on; only a missing ffmpeg, which
// fails every file alike, ends it.
void task_runner(std::shared_ptr<SharedState> shared, batch::BatchSettings settings,
                 std::vector<std::string> files, std::unique_ptr<audio::FFMpegProcessor> processor,
                 long long task_id) {
    GuiQueue& queue = shared->gui_queue;
    const std::string log_file = batch::log_file_for(settings.task_type);
    try {
        bool cancelled = false;
        for (std::size_t i = 0; i < files.size(); ++i) {
            if (shared->is_cancelled) {
                cancelled = true;
                break;
            }
            const std::string& input = files[i];
            const std::string status =
                i18n::get_text("status_" + settings.task_type + "_running",
                               {{"file", std::string(batch::base_name(input))}});
            queue.put_task(task_id, message::Status{status});
            queue.put_task(task_id, message::FileStarted{input});
            queue.put_task(task_id, message::Info{"\n--- " + status + " ---\n"});

            const audio::ProcessResult result = batch::run_file(*processor, settings, input);
            queue.put_task(task_id,
                           message::Log{log_file, batch::file_record(input, result.text), "a"});
            // A child killed by Cancel ends the batch as cancelled, not failed.
            if (shared->is_cancelled) {
                cancelled = true;
                break;
            }
            if (result.return_code != 0 &&
                result.text.find(audio::FFMPEG_NOT_FOUND) != std::string::npos) {
                queue.put_task(
                    task_id,
                    message::Error{i18n::get_text("options_error_ffmpeg_executable_title"),
                                   i18n::get_text("options_error_ffmpeg_executable_message")});
                return;
            }
            const std::string output = settings.task_type == "normalize"
                                           ? batch::output_path_for(input, settings.output_format)
                                           : std::string();
            queue.put_task(task_id, message::FileResult{batch::outcome_of(input, output, result)});
            queue.put_task(task_id, message::Progress{static_cast<int>(i + 1)});
        }
        queue.put_task(task_id, message::Finish{cancelled ? "cancelled" : "completed"});
    } catch (const std::exception& error) {
        // Whatever went wrong, the window must not stay locked.
        queue.put_task(task_id,
                       message::Error{i18n::get_text(settings.task_type + "_ffmpeg_error_title"),
                                      std::string("Unexpected failure: ") + error.what()});
    } catch (...) {
        queue.put_task(task_id,
                       message::Error{i18n::get_text(settings.task_type + "_ffmpeg_error_title"),
                                      "Unexpected failure"});
    }
}

}  // namespace

void SonavelApp::start_task(const std::string& task_type) {
    if (shared->is_playing) stop_audio();

    if (file_list.empty()) {
        desktop_->show_warning(root, qt(i18n::get_text("error_no_files_title")),
                               qt(i18n::get_text("error_no_files_message")));
        return;
    }
    const std::string ffmpeg_dir = core::app_config().ffmpeg_path;
    if (ffmpeg_dir.empty() ||
        !exists(platform::join_path(ffmpeg_dir, constants::FFMPEG_EXECUTABLE_NAME))) {
        desktop_->show_error(root, qt(i18n::get_text("options_error_invalid_ffmpeg_path_title")),
                             qt(i18n::get_text("options_error_invalid_ffmpeg_path_message")));
        return;
    }
    const auto lufs = core::parse_decimal(utf8(lufs_entry_var.get()));
    const auto tp = core::parse_decimal(utf8(tp_entry_var.get()));
    if (!in_range(lufs, constants::LUFS_TARGET_MIN, constants::LUFS_TARGET_MAX) ||
        !in_range(tp, constants::TRUE_PEAK_MIN, constants::TRUE_PEAK_MAX)) {
        desktop_->show_error(root, qt(i18n::get_text("normalization_invalid_lufs_error_title")),
                             qt(i18n::get_text("normalization_invalid_lufs_error_message")));
        return;
    }

    batch::BatchSettings settings;
    settings.task_type = task_type;
    settings.lufs = *lufs;
    settings.tp = *tp;
    settings.output_format = utf8(output_format_var.get());
    std::vector<std::string> files;
    std::vector<batch::FileOutcome> skipped;
    if (task_type == "normalize") {
        // An output that an earlier file of this batch will write counts as
        // existing, so that no file silently replaces another's fresh output.
        std::unordered_set<std::string> claimed;
        for (const auto& input : file_list) {
            const std::string output = batch::output_path_for(input, settings.output_format);
            if (exists(output) || claimed.contains(platform::same_file_key(output))) {
                const bool replace = desktop_->ask_yes_no(
                    root, qt(i18n::get_text("normalization_overwrite_title")),
                    qt(i18n::get_text("normalization_overwrite_message",
                                      {{"file", std::string(batch::base_name(output))}})));
                if (!replace) {
                    batch::FileOutcome kept;
                    kept.input = input;
                    kept.output = output;
                    kept.status = "skipped";
                    kept.error = "the output exists";
                    skipped.push_back(std::move(kept));
                    continue;
                }
            }
            claimed.insert(platform::same_file_key(output));
            files.push_back(input);
        }
    } else {
        files = file_list;
    }
    // What this batch leaves in the table: its files wait, the skipped ones
    // say so; the figures of earlier runs go.
    task_counts_ = {};
    task_target_ = {settings.lufs, settings.tp};
    for (auto& outcome : skipped) {
        ++task_counts_.skipped;
        const std::string path = outcome.input;
        file_table->set_outcome(path, FileState::skipped, std::move(outcome), task_target_);
    }
    for (const auto& input : files) file_table->set_state(input, FileState::waiting);
    file_table->settle_sort();
    update_graph();
    if (files.empty()) {
        status_bar->setText(qt(i18n::get_text("status_ready")));
        return;
    }
    task_files_ = files;

    shared->is_cancelled = false;
    toggle_controls(false);
    clear_process_info();
    current_task_id = ++task_generation;
    active_task_total = static_cast<int>(files.size());
    active_task_type_ = task_type;
    progress_mode_switched = false;

    progressbar->setRange(0, 100);
    progressbar->setValue(0);
    progressbar->repaint();
    progressbar->setRange(0, 0);  // busy until the first file is done

    const std::string log_file = batch::log_file_for(task_type);
    if (core::app_config().single_log_entry_enabled)
        core::app_logger().log(
            log_file, batch::batch_header_line(batch::local_timestamp_now(), task_type), "w");

    const long long task_id = *current_task_id;
    auto state = shared;
    auto processor = std::make_unique<audio::FFMpegProcessor>(
        ffmpeg_dir,
        [state, task_id](const std::string& text) {
            state->gui_queue.put_task(task_id, message::Info{text});
        },
        [state](std::shared_ptr<platform::ChildProcess> child) {
            state->current_norm_process.store(child);
            // A child that starts after Cancel (between two passes of one
            // file) would otherwise run to its end and write its output.
            if (state->is_cancelled) child->terminate();
        });

    settings.mode = utf8(mode_var.get());
    settings.peak_handling = core::app_config().peak_handling;
    settings.mastering_preset =
        i18n::get_mastering_preset_name_from_display(utf8(mastering_preset_var.get()));
    if (settings.mastering_preset.empty())
        settings.mastering_preset = std::string(constants::DEFAULT_MASTERING_PRESET);

    std::thread(task_runner, shared, std::move(settings), std::move(files), std::move(processor),
                task_id)
        .detach();
}

void SonavelApp::cancel_task() {
    shared->is_cancelled = true;
    const auto child = shared->current_norm_process.get();
    if (child && child->running()) {
        // Kills the whole tree; on Windows also through taskkill.
        child->terminate();
        update_process_info(qt(i18n::get_text("normalization_cancel_process_message")));
    }
}

std::string SonavelApp::outcome_line(const std::string& status_key) const {
    // A batch whose files all ended as its status says needs no counts.
    const BatchCounts& c = task_counts_;
    const int total = c.done + c.off_target + c.failed + c.skipped + c.cancelled;
    if ((status_key == "status_completed" && c.done == total) ||
        (status_key == "status_cancelled" && c.cancelled == total))
        return i18n::get_text(status_key);
    std::string counts;
    for (const auto& [count, key] :
         {std::pair{c.done, "outcome_done"}, std::pair{c.off_target, "outcome_off_target"},
          std::pair{c.failed, "outcome_failed"}, std::pair{c.skipped, "outcome_skipped"},
          std::pair{c.cancelled, "outcome_cancelled"}}) {
        if (count == 0) continue;
        counts += (counts.empty() ? "" : ", ") +
                  i18n::get_text(key, {{"count", static_cast<long long>(count)}});
    }
    if (counts.empty()) return i18n::get_text(status_key);
    return i18n::get_text("status_finished_counts",
                          {{"status", i18n::get_text(status_key)}, {"counts", counts}});
}

void SonavelApp::file_started(const std::string& path) {
    file_table->set_state(
        path, active_task_type_ == "analyze" ? FileState::analyzing : FileState::normalizing);
}

void SonavelApp::file_result(batch::FileOutcome outcome) {
    FileState state = FileState::done;
    if (outcome.status == "off-target") {
        state = FileState::off_target;
        ++task_counts_.off_target;
    } else if (outcome.status == "failed") {
        state = FileState::failed;
        ++task_counts_.failed;
    } else {
        ++task_counts_.done;
    }
    const std::string path = outcome.input;
    file_table->set_outcome(path, state, std::move(outcome), task_target_);
    const QModelIndex current = file_listbox->currentIndex();
    if (current.isValid() && file_table->path_at(current.row()) == path) update_graph();
}

void SonavelApp::task_finished(const std::string& status,
                               std::optional<std::pair<std::string, std::string>> message) {
    toggle_controls(true);
    // Files the batch did not finish: Cancel ended them, or an error ended the batch first.
    for (const auto& path : task_files_) {
        const int row = file_table->row_of(path);
        if (row < 0) continue;
        const FileState state = file_table->state_at(row);
        if (state == FileState::waiting || state == FileState::analyzing ||
            state == FileState::normalizing) {
            file_table->set_state(path, FileState::cancelled);
            ++task_counts_.cancelled;
        }
    }
    task_files_.clear();
    file_table->settle_sort();
    const auto end_line = [this](const std::string& text_utf8) {
        const QString text = qt(text_utf8);
        status_bar->setText(text);
        update_process_info(QStringLiteral("\n--- ") + text + QStringLiteral(" ---"));
    };
    if (status == "completed") {
        if (active_task_total > 1) {
            progressbar->setRange(0, active_task_total);
            progressbar->setValue(active_task_total);
        } else {
            progressbar->setRange(0, std::max(progressbar->maximum(), 1));
            progressbar->setValue(0);
        }
        end_line(outcome_line("status_completed"));
        desktop_->beep(task_counts_.failed > 0);
    } else if (status == "cancelled") {
        progressbar->setRange(0, std::max(progressbar->maximum(), 1));
        progressbar->setValue(0);
        end_line(outcome_line("status_cancelled"));
    } else {
        progressbar->setRange(0, std::max(progressbar->maximum(), 1));
        progressbar->setValue(0);
        status_bar->setText(qt(i18n::get_text("status_error")));
        if (message) {
            flush_process_info();  // all output so far stands behind the box
            desktop_->show_error(root, qt(message->first), qt(message->second));
        }
        desktop_->beep(true);
    }
    shared->current_norm_process.clear();
    current_task_id.reset();
    active_task_total = 0;
    progress_mode_switched = false;
}

}  // namespace sonavel::gui

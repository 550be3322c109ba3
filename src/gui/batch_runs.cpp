// Analysis and normalization batches: the checks and questions on the GUI
// thread, the files on a worker thread, the end back on the GUI thread.
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <algorithm>
#include <cctype>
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

// Two outputs are one file when their paths are equal; Windows ignores case.
std::string output_key(std::string path) {
#ifdef _WIN32
    std::transform(path.begin(), path.end(), path.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
#endif
    return path;
}

bool in_range(const std::optional<double>& value, double lower, double upper) {
    return value && lower <= *value && *value <= upper;
}

// The body of a batch's worker thread. It reads nothing of the window but
// the shared state, and reports only through task-tagged messages.
void task_runner(std::shared_ptr<SharedState> shared, batch::BatchSettings settings,
                 std::vector<std::string> files, std::unique_ptr<audio::FFMpegProcessor> processor,
                 long long task_id) {
    GuiQueue& queue = shared->gui_queue;
    const std::string log_file = batch::log_file_for(settings.task_type);
    try {
        bool cancelled = false;
        int off_target = 0;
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
            queue.put_task(task_id, message::Info{"\n--- " + status + " ---\n"});

            const audio::ProcessResult result = batch::run_file(*processor, settings, input);
            queue.put_task(task_id,
                           message::Log{log_file, batch::file_record(input, result.text), "a"});
            // A child killed by Cancel ends the batch as cancelled, not failed.
            if (shared->is_cancelled) {
                cancelled = true;
                break;
            }
            if (result.return_code != 0) {
                const bool not_started =
                    result.text.find(audio::FFMPEG_NOT_FOUND) != std::string::npos;
                queue.put_task(
                    task_id,
                    message::Error{
                        i18n::get_text(not_started ? "options_error_ffmpeg_executable_title"
                                                   : settings.task_type + "_ffmpeg_error_title"),
                        not_started ? i18n::get_text("options_error_ffmpeg_executable_message")
                                    : result.text});
                return;
            }
            if (result.off_target) ++off_target;
            queue.put_task(task_id, message::Progress{static_cast<int>(i + 1)});
        }
        queue.put_task(task_id, message::Finish{cancelled ? "cancelled" : "completed", off_target});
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
    if (task_type == "normalize") {
        // An output that an earlier file of this batch will write counts as
        // existing, so that no file silently replaces another's fresh output.
        std::unordered_set<std::string> claimed;
        for (const auto& input : file_list) {
            const std::string output = batch::output_path_for(input, settings.output_format);
            if (exists(output) || claimed.contains(output_key(output))) {
                const bool replace = desktop_->ask_yes_no(
                    root, qt(i18n::get_text("normalization_overwrite_title")),
                    qt(i18n::get_text("normalization_overwrite_message",
                                      {{"file", std::string(batch::base_name(output))}})));
                if (!replace) continue;
            }
            claimed.insert(output_key(output));
            files.push_back(input);
        }
    } else {
        files = file_list;
    }
    if (files.empty()) {
        status_bar->setText(qt(i18n::get_text("status_ready")));
        return;
    }

    shared->is_cancelled = false;
    toggle_controls(false);
    clear_process_info();
    current_task_id = ++task_generation;
    active_task_total = static_cast<int>(files.size());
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

void SonavelApp::task_finished(const std::string& status,
                               std::optional<std::pair<std::string, std::string>> message,
                               int off_target) {
    toggle_controls(true);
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
        end_line(off_target == 0   ? i18n::get_text("status_completed")
                 : off_target == 1 ? i18n::get_text("status_completed_off_target_one")
                                   : i18n::get_text("status_completed_off_target_many",
                                                    {{"count", std::to_string(off_target)}}));
        desktop_->beep(false);
    } else if (status == "cancelled") {
        progressbar->setRange(0, std::max(progressbar->maximum(), 1));
        progressbar->setValue(0);
        end_line(i18n::get_text("status_cancelled"));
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

// A window that runs batches with the machine's FFmpeg programs on small
// generated files, its logs in a folder of the test's own.
#pragma once

#include <QPlainTextEdit>
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/app_logger.h"
#include "core/constants.h"
#include "gui_support.h"
#include "integration/audio_fixtures.h"
#include "support/temp_dir.h"

namespace sonavel::testing {

inline int count_of(const std::string& text, const std::string& part) {
    int count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

inline std::vector<std::string> files_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A window whose logs and data (the settings, the record of outputs) go to
// folders of the test's own, with the machine's FFmpeg programs and
// single-entry logs, running one file at a time unless a test asks for more.
class BatchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        core::app_config().ffmpeg_path = FFMPEG_DIR;
        core::app_config().single_log_entry_enabled = true;
        core::app_config().parallel_files = 1;
        core::install_logger(std::make_unique<core::AppLogger>(0, true, utf8(logs.path())));
        saved_data_path_ = core::app_config().data_path();
        core::app_config().set_data_path(utf8(data.path()));
    }
    void TearDown() override {
        core::app_config().peak_handling = std::string(constants::DEFAULT_PEAK_HANDLING);
        core::app_config().keep_file_times = false;
        core::app_config().parallel_files = 0;
        core::app_config().set_data_path(saved_data_path_);
        core::reinit_logger();
    }

    std::string audio(const std::string& name, double seconds = 2.0) {
        const std::string path = utf8(media.path() / name);
        make_signal("0.3*sin(2*PI*440*t)*(0.6+0.4*sin(2*PI*0.5*t))", 48000, seconds, "pcm_s16le",
                    path);
        return path;
    }
    // A recording-like file: silence at the start, drum hits over a noisy
    // bed, and a fade at the end; it reaches -14 LUFS under -1 dBTP.
    std::string drums(const std::string& name, double seconds) {
        const std::string path = utf8(media.path() / name);
        const std::string end = std::to_string(seconds);
        make_signal(
            "if(lt(t,1),0,0.12*(2*random(0)-1)+0.45*exp(-30*mod(t,0.5))*sin(2*PI*90*t))"
            "*min(1,(" +
                end + "-t)/2)",
            44100, seconds, "pcm_s16le", path);
        return path;
    }
    void list(const std::vector<std::string>& paths) {
        for (const auto& path : paths) window.desktop->files << gui::qt(path);
        window.app->add_files();
        window.desktop->files.clear();
    }
    bool run_to_end() {
        return process_until([&] { return !window.app->current_task_id; });
    }
    std::string log_text(const char* name) { return read_file(logs.path() / name); }
    std::string panel() {
        window.app->flush_process_info();
        return window.app->process_info->toPlainText().toStdString();
    }
    std::vector<std::string> box_kinds() {
        std::vector<std::string> kinds;
        for (const auto& box : window.desktop->boxes) kinds.push_back(box.kind);
        return kinds;
    }

    TempDir logs;
    TempDir data;
    TempDir media;
    Window window;

  private:
    std::string saved_data_path_;
};

}  // namespace sonavel::testing

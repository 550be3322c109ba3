// Shared pieces of the GUI tests: scripted desktop answers, a window made
// with chosen settings, colour read-back and scratch language files.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QColor>
#include <QComboBox>
#include <QElapsedTimer>
#include <QImage>
#include <QMainWindow>
#include <QTest>
#include <QThread>
#include <QWidget>
#include <deque>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "core/config.h"
#include "gui/desktop.h"
#include "gui/qt_text.h"
#include "gui/sonavel_app.h"
#include "i18n/language_store.h"
#include "platform/paths.h"

namespace sonavel::testing {

// Answers every question from a script and notes what was asked.
class ScriptedDesktop : public gui::Desktop {
  public:
    struct Box {
        std::string kind;
        QString title;
        QString text;
        QString third;  // a question's third answer, when it offered one
    };

    void show_warning(QWidget*, const QString& title, const QString& text) override {
        boxes.push_back({"warning", title, text, {}});
    }
    void show_error(QWidget*, const QString& title, const QString& text) override {
        boxes.push_back({"error", title, text, {}});
    }
    bool ask_yes_no(QWidget*, const QString& title, const QString& text) override {
        boxes.push_back({"question", title, text, {}});
        if (answers.empty()) {
            ADD_FAILURE() << "unexpected question: " << text.toStdString();
            return false;
        }
        const bool answer = answers.front();
        answers.pop_front();
        return answer;
    }
    // From `replies` while it has any; else yes or no from `answers`.
    Answer ask_yes_no_or(QWidget*, const QString& title, const QString& text,
                         const QString& third) override {
        boxes.push_back({"question", title, text, third});
        if (!replies.empty()) {
            const Answer answer = replies.front();
            replies.pop_front();
            return answer;
        }
        if (answers.empty()) {
            ADD_FAILURE() << "unexpected question: " << text.toStdString();
            return Answer::no;
        }
        const bool answer = answers.front();
        answers.pop_front();
        return answer ? Answer::yes : Answer::no;
    }
    QStringList choose_files(QWidget*, const QString&, const QString& filter) override {
        filters.push_back(filter);
        return files;
    }
    QString choose_folder(QWidget*, const QString&, const QString&) override { return folder; }
    QString choose_save_file(QWidget*, const QString& title, const QString& suggested,
                             const QString& offered, QString* chosen_filter) override {
        boxes.push_back({"save", title, suggested, {}});
        filters.push_back(offered);
        if (chosen_filter) *chosen_filter = offered.split(QStringLiteral(";;")).value(save_filter);
        return save_file;
    }
    bool open_url(const QString& url) override {
        opened_urls.push_back(url);
        return true;
    }
    void beep(bool error) override { boxes.push_back({error ? "error beep" : "beep", {}, {}, {}}); }

    std::deque<bool> answers;
    std::deque<Answer> replies;
    QStringList files;
    QString folder;
    QString save_file;       // the answer of a save picker; empty: cancelled
    int save_filter = 0;     // the filter chosen in it
    std::vector<Box> boxes;  // boxes and beeps, in the order they came
    std::vector<QString> filters;
    std::vector<QString> opened_urls;
};

// Settings of the running program for one test, put back afterwards.
class SettingsScope {
  public:
    SettingsScope(std::string language, std::string theme)
        : saved_language_(core::app_config().language),
          saved_theme_(core::app_config().theme_mode),
          saved_ffmpeg_path_(core::app_config().ffmpeg_path),
          saved_single_entry_(core::app_config().single_log_entry_enabled),
          saved_output_folder_(core::app_config().output_folder),
          saved_keep_names_(core::app_config().keep_names),
          saved_on_target_lu_(core::app_config().on_target_lu),
          saved_lossy_bitrate_(core::app_config().lossy_bitrate_kbps),
          saved_skip_tagged_(core::app_config().skip_tagged),
          saved_delivery_spec_(core::app_config().delivery_spec),
          saved_normalization_type_(core::app_config().normalization_type) {
        core::app_config().language = std::move(language);
        core::app_config().theme_mode = std::move(theme);
    }
    ~SettingsScope() {
        core::app_config().language = saved_language_;
        core::app_config().theme_mode = saved_theme_;
        core::app_config().ffmpeg_path = saved_ffmpeg_path_;
        core::app_config().single_log_entry_enabled = saved_single_entry_;
        core::app_config().output_folder = saved_output_folder_;
        core::app_config().keep_names = saved_keep_names_;
        core::app_config().on_target_lu = saved_on_target_lu_;
        core::app_config().lossy_bitrate_kbps = saved_lossy_bitrate_;
        core::app_config().skip_tagged = saved_skip_tagged_;
        core::app_config().delivery_spec = saved_delivery_spec_;
        core::app_config().normalization_type = saved_normalization_type_;
        i18n::load_language(saved_language_);
    }

  private:
    std::string saved_language_;
    std::string saved_theme_;
    std::string saved_ffmpeg_path_;
    bool saved_single_entry_;
    std::string saved_output_folder_;
    bool saved_keep_names_;
    double saved_on_target_lu_;
    int saved_lossy_bitrate_;
    bool saved_skip_tagged_;
    std::string saved_delivery_spec_;
    std::string saved_normalization_type_;
};

// The main window on the offscreen screen, shown and active.
struct Window {
    explicit Window(const std::string& language = "en_US", const std::string& theme = "light")
        : settings(language, theme) {
        // As at start: the configured language is loaded before any window.
        i18n::load_language(language);
        root = std::make_unique<QMainWindow>();
        app = std::make_unique<gui::SonavelApp>(root.get(), desktop);
        root->show();
        root->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(root.get()));
    }
    ~Window() {
        app.reset();
        root.reset();
    }

    SettingsScope settings;
    std::shared_ptr<ScriptedDesktop> desktop = std::make_shared<ScriptedDesktop>();
    std::unique_ptr<QMainWindow> root;
    std::unique_ptr<gui::SonavelApp> app;
};

// Lets the window work (its queue poll, the workers' messages) until the
// condition holds. The limit only keeps a broken build from hanging.
template <typename Condition>
bool process_until(Condition condition, int seconds = 120) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > seconds * 1000) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

// A user's pick in a list: the entry is chosen and the choice event fires.
inline void choose(QComboBox* list, const QString& entry) {
    const int index = list->findText(entry);
    ASSERT_GE(index, 0) << entry.toStdString();
    list->setCurrentIndex(index);
    emit list->activated(index);
}

inline QImage picture(QWidget* widget) { return widget->grab().toImage(); }

inline QColor pixel(QWidget* widget, QPoint at) { return picture(widget).pixelColor(at); }

// Whether the picture holds a pixel of exactly this colour (text strokes do).
inline bool shows_colour(const QImage& image, const QColor& colour) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y).rgb() == colour.rgb()) return true;
    return false;
}

// The language file of the running program, as the test reads it itself.
inline nlohmann::ordered_json language_file(const std::string& code) {
    std::ifstream in(platform::to_fs_path(
        platform::join_path(platform::join_path(platform::base_path(), "lang"), code + ".json")));
    return nlohmann::ordered_json::parse(in);
}

inline QString text_of(const nlohmann::ordered_json& file, const char* key) {
    return QString::fromStdString(file.at(key).get<std::string>());
}

// A language file of the test's own beside the real ones, removed after.
class ScratchLanguage {
  public:
    explicit ScratchLanguage(const nlohmann::ordered_json& content)
        : code_("scratch-" + std::to_string(::getpid())),
          path_(platform::join_path(platform::join_path(platform::base_path(), "lang"),
                                    code_ + ".json")) {
        std::ofstream(platform::to_fs_path(path_), std::ios::binary) << content.dump(2);
    }
    ~ScratchLanguage() { std::remove(path_.c_str()); }
    const std::string& code() const { return code_; }

  private:
    std::string code_;
    std::string path_;
};

}  // namespace sonavel::testing

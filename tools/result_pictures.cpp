// Pictures of the window after a normalization batch with one file of each
// outcome (done, off target, failed, skipped, cancelled), the finished file
// chosen so that the loudness graph shows it, at the window's smallest size;
// and after a tag batch (tags-*.png), the gains the files' tags now hold,
// with tags-as-start-choice.png showing the layout that was not chosen;
// after a lossless gain batch (gain-*.png, gain-as-tag-menu.png the layout
// not chosen) with the question to replace the originals
// (replace-question-*.png); and
// after an analysis whose text passed the panel's limit (panel-limit-*.png);
// and after a check (check-*.png) with its certificate (certificate-*.html),
// and check-as-analysis-verdict.png showing the layout that was not chosen;
// results-shape-choices-in-format-row.png draws the outputs' channels and
// rate where the options dialog does not have them.
// One picture for each theme named on the command line (in English) and
// for each language (in the light theme); each comes from a fresh window
// and a batch of its own, as a user would see it. Questions are answered
// "no", so the file whose output exists is skipped.
//
//   result_pictures OUT_DIR FFMPEG_DIR THEME... -- LANGUAGE...
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QBoxLayout>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QGroupBox>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTreeView>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/app_logger.h"
#include "core/config.h"
#include "core/constants.h"
#include "gui/file_table_model.h"
#include "gui/sonavel_app.h"
#include "i18n/language_store.h"
#include "platform/child_process.h"
#include "platform/paths.h"

namespace {

namespace fs = std::filesystem;
using sonavel::gui::FileState;

class NoDesktop : public sonavel::gui::Desktop {
  public:
    NoDesktop() = default;
    explicit NoDesktop(QString save_file) : save_file_(std::move(save_file)) {}
    void show_warning(QWidget*, const QString&, const QString&) override {}
    void show_error(QWidget*, const QString&, const QString&) override {}
    bool ask_yes_no(QWidget*, const QString& title, const QString& text) override {
        question = {title, text};
        return false;
    }
    Answer ask_yes_no_or(QWidget*, const QString&, const QString&, const QString&) override {
        return Answer::no;
    }
    QStringList choose_files(QWidget*, const QString&, const QString&) override { return {}; }
    QString choose_folder(QWidget*, const QString&, const QString&) override { return {}; }
    QString choose_save_file(QWidget*, const QString&, const QString&, const QString&,
                             QString*) override {
        return save_file_;
    }
    bool open_url(const QString&) override { return false; }
    void beep(bool) override {}

    std::pair<QString, QString> question;  // the last question's title and text

  private:
    QString save_file_;  // where a save picker's answer points; none: cancelled
};

bool make_audio(const std::string& ffmpeg, const std::string& expression, double seconds,
                const fs::path& path) {
    sonavel::platform::StartError error;
    auto child = sonavel::platform::ChildProcess::start(
        {ffmpeg, "-v", "error", "-y", "-f", "lavfi", "-i",
         "aevalsrc=exprs='" + expression + "':s=44100:d=" + std::to_string(seconds), "-ac", "2",
         path.string()},
        sonavel::platform::StdoutMode::discard, error);
    if (!child) return false;
    while (child->read_stderr()) {
    }
    return child->wait() == 0;
}

template <class Done>
bool wait_for(Done done, int seconds) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > seconds * 1000) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return true;
}

// The five files of the batch, in a folder of their own.
std::vector<std::string> make_files(const std::string& ffmpeg, const fs::path& folder) {
    const fs::path lands = folder / "01 Morning Light.wav";
    const fs::path misses = folder / "02 Harbour.flac";
    const fs::path broken = folder / "03 Über den Wolken.mp3";
    const fs::path kept = folder / "04 Långt bort.ogg";
    const fs::path cancelled = folder / "05 Noc.wav";
    const bool made =
        make_audio(ffmpeg,
                   "if(lt(t,1),0,0.12*(2*random(0)-1)+0.45*exp(-30*mod(t,0.5))*sin(2*PI*90*t))*"
                   "min(1,(40-t)/4)*(0.7+0.3*sin(2*PI*t/13))",
                   40, lands) &&
        make_audio(ffmpeg, "0.005*(2*random(0)-1)+0.99*lt(mod(t,0.5),0.0005)", 20, misses) &&
        make_audio(ffmpeg, "0.2*sin(2*PI*330*t)", 5, kept) &&
        make_audio(ffmpeg, "0.2*(2*random(0)-1)", 900, cancelled);
    if (!made) return {};
    std::ofstream(broken) << "ID3, but no audio follows";
    return {lands.string(), misses.string(), broken.string(), kept.string(), cancelled.string()};
}

// The files of a tag batch: four kinds that take tags and a WAV, which does
// not, in a folder of their own.
std::vector<std::string> make_tag_files(const std::string& ffmpeg, const fs::path& folder) {
    fs::create_directories(folder);
    std::vector<std::string> files;
    const char* const names[] = {"01 Sunrise.flac", "02 Tide.mp3", "03 Night Call.opus",
                                 "04 Demo.wav", "05 Interlude.m4a"};
    double level = 0.5;
    for (const char* name : names) {
        const fs::path path = folder / name;
        if (!make_audio(ffmpeg,
                        "if(lt(t,1),0," + std::to_string(level) +
                            "*(0.2*(2*random(0)-1)+exp(-30*mod(t,0.5))*sin(2*PI*90*t)))",
                        12, path))
            return {};
        files.push_back(path.string());
        level *= 0.7;
    }
    return files;
}

void use_settings(const std::string& ffmpeg_dir, const std::string& theme,
                  const std::string& language) {
    auto& settings = sonavel::core::app_config();
    settings.theme_mode = theme;
    settings.language = language;
    settings.ffmpeg_path = ffmpeg_dir;
    // One file at a time, so that Cancel ends the last file only.
    settings.parallel_files = 1;
    sonavel::i18n::load_language(language);
}

// Hides `button` of the row of batch buttons, and its place in the row with it.
void take_out_of_row(sonavel::gui::SonavelApp& app, QPushButton* button) {
    auto* row = static_cast<QBoxLayout*>(app.control_frame->layout());
    for (int i = 0; i < row->count(); ++i)
        if (row->itemAt(i)->layout() && row->itemAt(i)->layout()->indexOf(button) >= 0) {
            delete row->takeAt(i);
            break;
        }
    button->hide();
}

// The other layout the tag batch could have had, for comparison: no button
// of its own, but a choice beside Start of what Start does. Drawn over the
// real window in English only; the program does not have it.
void show_start_choice_instead(sonavel::gui::SonavelApp& app) {
    take_out_of_row(app, app.tag_button);
    auto* choice = new QComboBox(app.control_frame);
    choice->addItems({QStringLiteral("Normalize"), QStringLiteral("Write Tags")});
    choice->setCurrentIndex(1);
    static_cast<QBoxLayout*>(app.control_frame->layout())->insertWidget(1, choice, 1);
    app.start_button->setText(QStringLiteral("Start"));
}

// The window after a tag batch: the gains the files' tags now hold.
bool take_tag_picture(const std::string& ffmpeg_dir, const std::vector<std::string>& files,
                      const std::string& theme, const std::string& language, const fs::path& out,
                      bool as_start_choice = false) {
    use_settings(ffmpeg_dir, theme, language);
    sonavel::core::app_config().skip_tagged = false;  // every picture tags its files anew
    QMainWindow root;
    sonavel::gui::SonavelApp app(&root, std::make_shared<NoDesktop>());
    root.resize(1080, 740);
    root.show();
    app.list_paths(files);
    app.start_task("tag");
    if (!wait_for([&] { return !app.current_task_id; }, 120)) return false;
    app.file_listbox->selectionModel()->setCurrentIndex(
        app.file_table->index(0, 0),
        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    if (as_start_choice) show_start_choice_instead(app);
    wait_for([] { return false; }, 1);  // lets the window paint
    return root.grab().save(QString::fromStdString(out.string()), "PNG");
}

// The other layout the lossless gain could have had: no button of its own,
// but Write Tags as a menu of all three ways of changing a file where it is.
// Drawn over the real window in English only; the program does not have it.
void show_tag_menu_instead(sonavel::gui::SonavelApp& app) {
    take_out_of_row(app, app.gain_button);
    auto* menu = new QMenu(app.tag_button);
    menu->addActions({new QAction(QStringLiteral("Write Tags"), menu),
                      new QAction(QStringLiteral("Apply Lossless Gain"), menu),
                      new QAction(QStringLiteral("Take Back Lossless Gains"), menu)});
    app.tag_button->setMenu(menu);
    app.tag_button->setText(QStringLiteral("Tags and Gain"));
}

// The window after a lossless gain batch, "Replace the original files"
// chosen as the place of the next normalization, and the question that
// normalization asks before it starts (saved as `question_out`), one of the
// files read-only.
bool take_gain_picture(const std::string& ffmpeg_dir, const std::vector<std::string>& files,
                       const std::string& theme, const std::string& language, const fs::path& out,
                       const fs::path& question_out, bool as_tag_menu) {
    use_settings(ffmpeg_dir, theme, language);
    QMainWindow root;
    auto desktop = std::make_shared<NoDesktop>();
    sonavel::gui::SonavelApp app(&root, desktop);
    root.resize(1080, 740);
    root.show();
    app.list_paths(files);
    app.target_entry->setText(QStringLiteral("-16"));
    // Each picture gains the files as they were made: an earlier one's
    // gain is taken back first.
    app.start_task("undo");
    if (!wait_for([&] { return !app.current_task_id; }, 120)) return false;
    app.clear_process_info();
    app.start_task("gain");
    if (!wait_for([&] { return !app.current_task_id; }, 120)) return false;
    app.file_listbox->selectionModel()->setCurrentIndex(
        app.file_table->index(1, 0),
        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    app.output_replace_radio->click();
    if (as_tag_menu) show_tag_menu_instead(app);
    wait_for([] { return false; }, 1);  // lets the window paint
    if (!root.grab().save(QString::fromStdString(out.string()), "PNG")) return false;
    if (question_out.empty()) return true;

    const fs::path locked = sonavel::platform::to_fs_path(files[3]);
    const auto permissions = fs::status(locked).permissions();
    fs::permissions(locked, fs::perms::owner_read | fs::perms::group_read);
    app.start_task("normalize");
    fs::permissions(locked, permissions);
    QMessageBox box(QMessageBox::Question, desktop->question.first, desktop->question.second,
                    QMessageBox::Yes | QMessageBox::No, &root);
    box.show();
    wait_for([] { return false; }, 1);
    return !desktop->question.second.isEmpty() &&
           box.grab().save(QString::fromStdString(question_out.string()), "PNG");
}

// The window after an analysis whose text passed the panel's limit (set low
// here, so that a few files pass it), the panel scrolled to its top, where a
// line says that earlier lines were let go and names the file that holds
// them all.
bool take_panel_picture(const std::string& ffmpeg_dir, const std::vector<std::string>& files,
                        const std::string& theme, const std::string& language,
                        const fs::path& out) {
    use_settings(ffmpeg_dir, theme, language);
    QMainWindow root;
    sonavel::gui::SonavelApp app(&root, std::make_shared<NoDesktop>());
    root.resize(1080, 740);
    root.show();
    app.process_info_line_limit = 40;
    app.list_paths(files);
    app.start_task("analyze");
    if (!wait_for([&] { return !app.current_task_id; }, 120)) return false;
    app.flush_process_info();
    app.process_info->verticalScrollBar()->setValue(0);
    wait_for([] { return false; }, 1);  // lets the window paint
    return root.grab().save(QString::fromStdString(out.string()), "PNG");
}

// The other layout the check could have had: no button of its own, an
// analysis that gives the verdict whenever a specification is chosen.
// Drawn over the real window in English only; the program does not have it.
void show_analysis_verdict_instead(sonavel::gui::SonavelApp& app) {
    take_out_of_row(app, app.check_button);
    app.analyze_button->setText(QStringLiteral("Analyze and Judge"));
}

// The window after a check against the short-form broadcast rules of three
// files, each listed with its output, normalized to those rules first: the
// originals fail, the outputs that meet every limit pass, the first row
// chosen. Its certificate goes to `certificate` (none: not saved).
bool take_check_picture(const std::string& ffmpeg_dir, const std::vector<std::string>& files,
                        const std::string& theme, const std::string& language, const fs::path& out,
                        const fs::path& certificate, bool as_analysis_verdict = false) {
    use_settings(ffmpeg_dir, theme, language);
    sonavel::core::app_config().delivery_spec = "ebu-r128-s1";
    const std::vector<std::string> inputs{files[0], files[1], files[3]};
    std::vector<std::string> listed;  // each input, then its output
    for (const auto& file : inputs) {
        const std::string output =
            sonavel::platform::to_fs_path(file).replace_extension().string() + "-Normalized.wav";
        fs::remove(output);
        listed.insert(listed.end(), {file, output});
    }
    {
        QMainWindow root;
        sonavel::gui::SonavelApp app(&root, std::make_shared<NoDesktop>());
        app.output_format_var.set(QStringLiteral("WAV"));
        app.list_paths(inputs);
        app.start_task("normalize");
        if (!wait_for([&] { return !app.current_task_id; }, 180)) return false;
    }
    QMainWindow root;
    sonavel::gui::SonavelApp app(
        &root, std::make_shared<NoDesktop>(QString::fromStdString(certificate.string())));
    root.resize(1080, 740);
    root.show();
    app.list_paths(listed);
    app.start_task("check");
    if (!wait_for([&] { return !app.current_task_id; }, 180)) return false;
    app.file_listbox->selectionModel()->setCurrentIndex(
        app.file_table->index(0, 0),
        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    if (as_analysis_verdict) show_analysis_verdict_instead(app);
    if (!certificate.empty()) app.save_certificate();
    sonavel::core::app_config().delivery_spec = "custom";
    wait_for([] { return false; }, 1);  // lets the window paint
    return root.grab().save(QString::fromStdString(out.string()), "PNG");
}

// The other place the outputs' channels and rate could have had: beside
// the bit rate in the output group rather than in the options dialog.
// Drawn over the real window in English only; the program does not have it.
void show_shape_choices_in_format_row(sonavel::gui::SonavelApp& app) {
    auto* grid = static_cast<QGridLayout*>(app.output_frame->layout());
    auto* row = static_cast<QBoxLayout*>(grid->itemAtPosition(1, 1)->layout());
    const auto add = [&](const QString& label, const QString& choice) {
        row->insertWidget(row->count() - 1, new QLabel(label, app.output_frame));
        auto* list = new QComboBox(app.output_frame);
        list->addItem(choice);
        row->insertWidget(row->count() - 1, list);
    };
    add(QStringLiteral("Channels:"), QStringLiteral("As each input"));
    add(QStringLiteral("Rate:"), QStringLiteral("As each input"));
}

bool take_picture(const std::string& ffmpeg_dir, const std::vector<std::string>& files,
                  const std::string& theme, const std::string& language, const fs::path& out,
                  bool with_shape_choices = false) {
    use_settings(ffmpeg_dir, theme, language);
    // The outputs of the last picture's batch go; the one to be skipped is back.
    for (const auto& file : files) {
        const fs::path output = sonavel::platform::to_fs_path(file).replace_extension();
        fs::remove(output.string() + "-Normalized.wav");
    }
    std::ofstream(sonavel::platform::to_fs_path(files[3]).replace_extension().string() +
                  "-Normalized.wav")
        << "an older output";

    QMainWindow root;
    sonavel::gui::SonavelApp app(&root, std::make_shared<NoDesktop>());
    root.resize(1080, 740);
    root.show();
    app.list_paths(files);
    app.start_task("normalize");
    const int last = app.file_table->row_of(files.back());
    if (!wait_for([&] { return app.file_table->state_at(last) == FileState::normalizing; }, 120))
        return false;
    app.cancel_task();
    if (!wait_for([&] { return !app.current_task_id; }, 60)) return false;
    app.file_listbox->selectionModel()->setCurrentIndex(
        app.file_table->index(app.file_table->row_of(files.front()), 0),
        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // The languages' pictures show the choices of the lossy formats: the
    // bit rate list and the line that says what a file will be.
    const std::map<std::string, std::pair<QString, QString>> shown_format{
        {"en_US", {"MP3", ""}},
        {"de_DE", {"SAME", ""}},
        {"pl_PL", {"OPUS", "48"}},
        {"sv_SE", {"AAC", "112"}}};
    if (const auto shown = shown_format.find(language);
        shown != shown_format.end() && theme == "light") {
        app.output_format_var.set(shown->second.first);
        if (!shown->second.second.isEmpty())
            app.bitrate_combobox->setEditText(shown->second.second);
        app.update_output_format_info();
    }
    if (with_shape_choices) show_shape_choices_in_format_row(app);
    wait_for([] { return false; }, 1);  // lets the window paint
    return root.grab().save(QString::fromStdString(out.string()), "PNG");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: result_pictures OUT_DIR FFMPEG_DIR THEME... -- LANGUAGE...\n");
        return 2;
    }
    sonavel::core::app_config();
    QApplication application(argc, argv);
    const fs::path out = argv[1];
    const std::string ffmpeg_dir = argv[2];
    const std::string ffmpeg =
        sonavel::platform::join_path(ffmpeg_dir, sonavel::constants::FFMPEG_EXECUTABLE_NAME);
    std::vector<std::string> themes, languages;
    bool after_marker = false;
    for (int i = 3; i < argc; ++i) {
        if (std::string(argv[i]) == "--")
            after_marker = true;
        else
            (after_marker ? languages : themes).push_back(argv[i]);
    }

    const fs::path work =
        fs::temp_directory_path() / ("sonavel-pictures-" + std::to_string(::getpid()));
    fs::create_directories(work / "music");
    // The batches' logs stay in the scratch folder, not beside the program.
    sonavel::core::install_logger(
        std::make_unique<sonavel::core::AppLogger>(0, true, work.string()));
    const auto files = make_files(ffmpeg, work / "music");
    const auto tag_files = make_tag_files(ffmpeg, work / "tags");
    int failures = files.empty() || tag_files.empty() ? 1 : 0;
    const auto shoot = [&](const std::string& theme, const std::string& language,
                           const std::string& name) {
        const fs::path picture = out / (name + ".png");
        const bool made =
            name.starts_with("check-")
                ? take_check_picture(ffmpeg_dir, files, theme, language, picture,
                                     name == "check-as-analysis-verdict"
                                         ? fs::path()
                                         : out / ("certificate-" + name.substr(6) + ".html"),
                                     name == "check-as-analysis-verdict")
            : name.starts_with("tags-") ? take_tag_picture(ffmpeg_dir, tag_files, theme, language,
                                                           picture, name == "tags-as-start-choice")
            : name.starts_with("gain-")
                ? take_gain_picture(ffmpeg_dir, tag_files, theme, language, picture,
                                    name == "gain-as-tag-menu"
                                        ? fs::path()
                                        : out / ("replace-question-" + name.substr(5) + ".png"),
                                    name == "gain-as-tag-menu")
            : name.starts_with("panel-")
                ? take_panel_picture(ffmpeg_dir, tag_files, theme, language, picture)
                : take_picture(ffmpeg_dir, files, theme, language, picture,
                               name == "results-shape-choices-in-format-row");
        if (made) {
            std::printf("%s\n", picture.string().c_str());
        } else {
            std::fprintf(stderr, "no picture for %s\n", name.c_str());
            ++failures;
        }
    };
    if (!files.empty() && !tag_files.empty()) {
        for (const auto& theme : themes) {
            std::string name = theme;
            for (const auto& [from, to] :
                 {std::pair<std::string, std::string>{"ö", "o"}, {" & ", "-"}})
                for (auto at = name.find(from); at != std::string::npos; at = name.find(from))
                    name.replace(at, from.size(), to);
            shoot(theme, "en_US", "results-" + name);
        }
        for (const auto& language : languages) shoot("light", language, "results-" + language);
        shoot("light", "en_US", "results-shape-choices-in-format-row");
        // The panel past its limit in a dark theme and in every language.
        shoot("midnight", "en_US", "panel-limit-midnight");
        for (const auto& language : languages) shoot("light", language, "panel-limit-" + language);
        // A check in a dark theme and in every language, each with its
        // certificate, and the layout that was not chosen.
        shoot("midnight", "en_US", "check-midnight");
        shoot("light", "en_US", "check-as-analysis-verdict");
        for (const auto& language : languages) shoot("light", language, "check-" + language);
#ifdef SONAVEL_WITH_TAGS
        // A tag batch in a light and a dark theme and in every language.
        shoot("midnight", "en_US", "tags-midnight");
        shoot("light", "en_US", "tags-as-start-choice");
        for (const auto& language : languages) shoot("light", language, "tags-" + language);
        // A lossless gain batch with the originals to be replaced next, and
        // that question, likewise; and the layout that was not chosen.
        shoot("midnight", "en_US", "gain-midnight");
        shoot("light", "en_US", "gain-as-tag-menu");
        for (const auto& language : languages) shoot("light", language, "gain-" + language);
#endif
    }
    fs::remove_all(work);
    return failures == 0 ? 0 : 1;
}

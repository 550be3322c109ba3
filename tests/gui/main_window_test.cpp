#include <gtest/gtest.h>

#include <QAccessible>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QIcon>
#include <QImage>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QTreeView>

#include "batch/spec_texts.h"
#include "core/constants.h"
#include "gui/file_table_model.h"
#include "gui/loudness_graph.h"
#include "gui/window_placement.h"
#include "gui_support.h"
#include "support/temp_dir.h"
#include "theme/theme.h"

namespace sonavel::testing {
namespace {

using gui::qt;
namespace fs = std::filesystem;

const QString EDITION = qt(constants::EDITION_NAME);

QStringList entries(QComboBox* list) {
    QStringList all;
    for (int i = 0; i < list->count(); ++i) all << list->itemText(i);
    return all;
}

bool in_error_style(QLineEdit* entry) {
    return theme::style_variant(entry) == QLatin1String(theme::ERROR_ENTRY);
}

QStringList menu_texts(QMenuBar* bar) {
    QStringList texts;
    for (QAction* menu : bar->actions()) {
        texts << menu->text();
        for (QAction* item : menu->menu()->actions())
            if (!item->isSeparator()) texts << item->text();
    }
    return texts;
}

void list_files(gui::SonavelApp& app, const QStringList& names) {
    std::vector<std::string> paths;
    for (const auto& name : names) paths.push_back("/music/" + name.toStdString());
    app.file_list.insert(app.file_list.end(), paths.begin(), paths.end());
    app.file_table->append_rows(paths);
    app.update_player_button_states();
}

QString custom_preset() { return qt(i18n::get_text("preset_custom")); }

// The titles of the built-in specifications, as the language file gives
// those that describe rather than name, then Custom.
QStringList spec_titles(const nlohmann::ordered_json& language) {
    QStringList titles;
    for (const auto& spec : audio::builtin_specs()) {
        const std::string key = "spec_title_" + spec.name;
        titles << qt(language.contains(key) ? language[key].get<std::string>() : spec.title);
    }
    return titles << text_of(language, "preset_custom");
}

// Leaves the entry the way a user does: focus moves on to the next control.
void leave(gui::SonavelApp& app, QLineEdit* entry) {
    entry->setFocus();
    ASSERT_TRUE(entry->hasFocus());
    app.output_combobox->setFocus();
    ASSERT_FALSE(entry->hasFocus());
}

TEST(MainWindow, FirstStartInTheConfiguredLanguage) {
    Window window("de_DE", "light");
    auto& app = *window.app;
    const auto german = language_file("de_DE");

    EXPECT_EQ(window.root->windowTitle(),
              text_of(german, "app_title") + " v" + qt(constants::VERSION) + " - " + EDITION);
    EXPECT_EQ(app.file_frame->title(), text_of(german, "file_selection_group"));
    EXPECT_EQ(app.loudness_frame->title(), text_of(german, "loudness_settings_group"));
    EXPECT_EQ(app.mode_frame->title(), text_of(german, "mode_selection_group"));
    EXPECT_EQ(app.output_frame->title(), text_of(german, "output_format_group"));
    EXPECT_EQ(app.info_frame->title(), text_of(german, "process_information_group"));
    EXPECT_EQ(app.spec_label->text(), text_of(german, "spec_label"));
    EXPECT_EQ(app.start_button->text(), text_of(german, "start_normalization_button"));
    EXPECT_EQ(app.file_table->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(),
              text_of(german, "file_list_header_filename"));
    EXPECT_EQ(
        menu_texts(app.menubar),
        (QStringList{text_of(german, "menu_file"), text_of(german, "menu_file_export_results"),
                     text_of(german, "menu_file_save_certificate"),
                     text_of(german, "menu_file_options"), text_of(german, "menu_file_exit"),
                     text_of(german, "menu_info"), text_of(german, "menu_info_about"),
                     text_of(german, "menu_info_updates")}));

    // Custom, the settings' choice, at the window's first numbers, ready to edit.
    EXPECT_EQ(entries(app.spec_combobox), spec_titles(german));
    EXPECT_EQ(app.spec_combobox->currentIndex(), app.spec_combobox->count() - 1);
    EXPECT_EQ(app.spec_limits_label->text(), text_of(german, "spec_limits_custom"));
    EXPECT_EQ(app.type_combobox->currentText(), text_of(german, "type_loudness"));
    EXPECT_EQ(app.target_entry->text(), "-14.0");
    EXPECT_EQ(app.target_unit_label->text(), "LUFS");
    EXPECT_EQ(app.ceiling_entry->text(), "-1.0");
    EXPECT_EQ(app.ceiling_unit_label->text(), "dBTP");
    for (QWidget* control :
         std::initializer_list<QWidget*>{app.target_entry, app.ceiling_entry, app.type_combobox})
        EXPECT_TRUE(control->isEnabled());

    EXPECT_EQ(app.mastering_preset_var.get(),
              text_of(german, "mastering_character_preset_transparent"));
    EXPECT_EQ(app.mastering_help_label->text(),
              text_of(german, "mastering_character_help_transparent"));
    EXPECT_EQ(app.output_format_var.get(), "WAV");
    EXPECT_EQ(app.mode_var.get(), "linear");
    EXPECT_TRUE(app.radio_linear->isChecked());
    EXPECT_TRUE(app.output_info_frame->isVisible());
    EXPECT_EQ(app.output_specs_label->text(),
              QString::fromStdString(german["output_format_details"]["WAV"]["specs"]));
    EXPECT_EQ(app.output_desc_label->text(),
              QString::fromStdString(german["output_format_details"]["WAV"]["description"]));

    EXPECT_FALSE(app.cancel_button->isEnabled());
    for (QPushButton* button : {app.play_button, app.stop_button, app.prev_button, app.next_button})
        EXPECT_FALSE(button->isEnabled()) << button->text().toStdString();
    EXPECT_EQ(QStringList({app.play_button->text(), app.stop_button->text(),
                           app.prev_button->text(), app.next_button->text()}),
              QStringList({"\u25B6", "\u25A0", "\u00AB", "\u00BB"}));
    EXPECT_EQ(app.status_bar->text(), text_of(german, "status_ready"));
    EXPECT_EQ(app.time_label->text(), "00:00:00 / 00:00:00");
    EXPECT_EQ(app.process_info->toPlainText(), "");
    EXPECT_TRUE(app.process_info->isReadOnly());
    EXPECT_EQ(app.progressbar->value(), 0);
    EXPECT_EQ(app.progressbar->maximum(), 100);

    EXPECT_EQ(window.root->minimumSize(), QSize(1080, 740));
    EXPECT_EQ(window.root->size(), QSize(1120, 760));
}

// At its smallest size, in every language, each one-line label shows its
// whole text: none is cut at the edge of its column.
TEST(MainWindow, EveryLabelShowsItsWholeTextAtTheSmallestSizeInEveryLanguage) {
    for (const char* language : {"en_US", "de_DE", "pl_PL", "sv_SE"}) {
        SCOPED_TRACE(language);
        Window window(language, "light");
        auto& app = *window.app;
        list_files(app, {"01 Morning Light.wav"});
        window.root->resize(window.root->minimumSize());
        // Each specification in turn, for the longest title and the longest
        // line of limits; a list is as wide as its longest entry.
        for (int spec = 0; spec < app.spec_combobox->count(); ++spec) {
            app.spec_combobox->setCurrentIndex(spec);
            app.choose_spec();
            QApplication::processEvents();
            const std::string shown = app.spec_combobox->currentText().toStdString();
            for (const QLabel* label : window.root->findChildren<QLabel*>()) {
                if (!label->isVisible() || label->wordWrap() || label->text().isEmpty()) continue;
                EXPECT_GE(label->width(), label->sizeHint().width())
                    << label->text().toStdString() << " with " << shown;
            }
            for (QComboBox* list : {app.spec_combobox, app.type_combobox, app.mastering_combobox})
                EXPECT_GE(list->width(), list->sizeHint().width())
                    << list->currentText().toStdString() << " with " << shown;
            EXPECT_LE(app.loudness_frame->geometry().bottom(), app.mode_frame->geometry().top())
                << "the groups keep their places";
            EXPECT_GE(app.process_info->height(), app.process_info->minimumHeight());
        }
    }
}

TEST(MainWindow, CentresOnTheScreen) {
    const struct {
        QSize window;
        QRect screen;
        QPoint origin;
    } cases[] = {
        {{1120, 760}, {0, 0, 1920, 1080}, {400, 160}},
        {{1121, 761}, {0, 0, 1921, 1081}, {400, 160}},            // halves rounded down apart
        {{1120, 760}, {1920, 0, 2560, 1440}, {1920 + 720, 340}},  // a second screen
        {{1120, 760}, {0, 0, 800, 600}, {0, 0}},  // larger than the screen: corner stays on it
    };
    for (const auto& c : cases)
        EXPECT_EQ(gui::centered_origin(c.window, c.screen), c.origin) << c.origin.x();

    Window window;
    const QRect screen = window.root->screen()->geometry();
    EXPECT_EQ(window.root->pos(), gui::centered_origin(window.root->size(), screen));
}

TEST(MainWindow, EveryWindowShowsSonavelsIconAtTheSizesDesktopsAskFor) {
    Window window;
    const QIcon icon = window.root->windowIcon();
    ASSERT_FALSE(icon.isNull());
    for (const int size : {16, 32, 48, 256}) {
        EXPECT_TRUE(icon.availableSizes().contains(QSize(size, size))) << size;
        // Drawn, not blank: the background's blue at its centre row's edge.
        const QImage picture = icon.pixmap(size).toImage();
        EXPECT_GT(qAlpha(picture.pixel(size / 8, size / 2)), 200) << size;
    }
    EXPECT_EQ(QGuiApplication::windowIcon().cacheKey(), icon.cacheKey()) << "dialogs too";
}

// The settings of one test in a folder of its own, to be read back.
struct ScratchDataPath {
    ScratchDataPath() { core::app_config().set_data_path(utf8(folder.path())); }
    ~ScratchDataPath() { core::app_config().set_data_path(saved); }
    TempDir folder;
    std::string saved = core::app_config().data_path();
};

// Typing into an entry, the way a user types: the text is replaced.
void type_into(QLineEdit* entry, const char* text) {
    entry->setFocus();
    entry->selectAll();
    QTest::keyClick(entry, Qt::Key_Backspace);
    QTest::keyClicks(entry, text);
}

TEST(MainWindow, ASpecificationSetsItsNumbersAndTypingSwitchesToCustom) {
    ScratchDataPath data;
    Window window;
    auto& app = *window.app;

    // A mark of error goes with a new choice.
    type_into(app.target_entry, "-80");
    leave(app, app.target_entry);
    ASSERT_TRUE(in_error_style(app.target_entry));
    choose(app.spec_combobox, "EBU R 128");
    EXPECT_EQ(app.target_entry->text(), "-23.0");
    EXPECT_EQ(app.ceiling_entry->text(), "-1.0");
    EXPECT_FALSE(in_error_style(app.target_entry));
    EXPECT_EQ(app.spec_limits_label->text(), "Accepted from -23.5 to -22.5\u00A0LUFS");
    EXPECT_EQ(core::app_config().delivery_spec, "ebu-r128");
    ASSERT_TRUE(app.chosen_spec());
    EXPECT_EQ(*app.chosen_spec(), *audio::find_spec(audio::builtin_specs(), "ebu-r128"))
        << "a batch gets every limit, not only the numbers";

    // Typing a number keeps it, and it is Custom's now.
    type_into(app.ceiling_entry, "-2");
    EXPECT_EQ(app.spec_combobox->currentText(), custom_preset());
    EXPECT_EQ(app.ceiling_entry->text(), "-2");
    EXPECT_EQ(app.target_entry->text(), "-23.0") << "the other number stays";
    EXPECT_EQ(app.spec_limits_label->text(), qt(i18n::get_text("spec_limits_custom")));
    EXPECT_EQ(core::app_config().delivery_spec, "custom");
    ASSERT_TRUE(app.chosen_spec());
    EXPECT_EQ(*app.chosen_spec(), audio::custom_spec(-23.0, -2.0));

    // A specification of another type sets the type, the units and the
    // output it asks for.
    choose(app.spec_combobox, "Audiobook store");
    EXPECT_EQ(app.type_combobox->currentText(), qt(i18n::get_text("type_rms")));
    EXPECT_EQ(app.target_entry->text(), "-20.5");
    EXPECT_EQ(app.target_unit_label->text(), "dBFS");
    EXPECT_EQ(app.ceiling_entry->text(), "-3.0");
    EXPECT_EQ(app.ceiling_unit_label->text(), "dBFS") << "a sample-peak ceiling";
    EXPECT_EQ(app.output_format_var.get(), "MP3");
    EXPECT_EQ(app.chosen_bitrate(), 192);
    EXPECT_EQ(core::app_config().lossy_bitrate_kbps, 192);
    EXPECT_EQ(core::app_config().normalization_type, "rms");

    // A type chosen is Custom too, with that type's own first target; a
    // peak's target is its ceiling, so the ceiling rests.
    choose(app.type_combobox, qt(i18n::get_text("type_peak")));
    EXPECT_EQ(app.spec_combobox->currentText(), custom_preset());
    EXPECT_EQ(app.target_entry->text(), "-1.0");
    EXPECT_EQ(app.target_unit_label->text(), "dBTP");
    EXPECT_FALSE(app.ceiling_entry->isEnabled());
    EXPECT_FALSE(app.ceiling_label->isEnabled());
    EXPECT_EQ(core::app_config().normalization_type, "peak");
    ASSERT_TRUE(app.chosen_spec());
    EXPECT_EQ(app.chosen_spec()->type, audio::NormalizationType::peak);
    EXPECT_DOUBLE_EQ(app.chosen_spec()->target, -1.0);
    choose(app.type_combobox, qt(i18n::get_text("type_loudness")));
    EXPECT_EQ(app.target_entry->text(), "-14.0");
    EXPECT_TRUE(app.ceiling_entry->isEnabled());

    // The choice is in the settings file, and the next window starts with it.
    choose(app.spec_combobox, "ATSC A/85");
    EXPECT_NE(read_file(data.folder.path() / "options.ini").find("delivery_spec = atsc-a85\r\n"),
              std::string::npos);
    Window next;
    EXPECT_EQ(next.app->spec_combobox->currentText(), "ATSC A/85");
    EXPECT_EQ(next.app->target_entry->text(), "-24.0");
    EXPECT_EQ(next.app->ceiling_entry->text(), "-2.0");
}

// The line beneath the list names every limit a specification sets beyond
// its type, target and ceiling, in the window's language.
TEST(MainWindow, TheLimitsLineSaysWhatElseASpecificationAsks) {
    Window window;
    const auto builtin = [](const char* name) {
        return *audio::find_spec(audio::builtin_specs(), name);
    };
    audio::DeliverySpec bare;
    bare.name = "bare";
    audio::DeliverySpec odd = bare;
    odd.min_range_lu = 3.0;
    odd.max_momentary_lufs = -10.0;
    odd.channels = 1;
    odd.tolerance_below = 1.0;  // none above
    audio::DeliverySpec narrow = bare;
    narrow.max_range_lu = 8.0;
    const struct {
        audio::DeliverySpec spec;
        const char* line;
    } cases[] = {
        {builtin("ebu-r128-s1"),
         "Accepted from -23.5 to -22.5\u00A0LUFS \u00B7 short-term loudness at most "
         "-18.0\u00A0LUFS"},
        {builtin("spotify"), "Mono counts as dual mono"},
        {builtin("audiobook"),
         "Accepted from -23.0 to -18.0\u00A0dBFS \u00B7 noise floor at most -60.0\u00A0dBFS \u00B7 "
         "written as MP3, 192\u00A0kbit/s, 44100\u00A0Hz"},
        {builtin("video-streaming"),
         "Accepted from -26.0 to -22.0\u00A0LUFS \u00B7 loudness range 4.0 to 18.0\u00A0LU"},
        {odd,
         "Accepted from -17.0 to -16.0\u00A0LUFS \u00B7 momentary loudness at most -10.0\u00A0LUFS "
         "\u00B7 "
         "loudness range at least 3.0\u00A0LU \u00B7 written as channels: 1"},
        {narrow, "Loudness range at most 8.0\u00A0LU"},
        {bare, "No limits beyond its target and ceiling."},
        {audio::custom_spec(-20, -1), "Your own type, target and ceiling, with no other limits."},
    };
    for (const auto& c : cases) EXPECT_EQ(gui::spec_limits_text(c.spec), c.line) << c.spec.name;

    core::app_config().language = "pl_PL";
    window.app->apply_language();
    EXPECT_EQ(gui::spec_limits_text(builtin("ebu-r128-s1")),
              "Dopuszczalnie od -23.5 do -22.5\u00A0LUFS \u00B7 głośność krótkoterminowa najwyżej "
              "-18.0\u00A0LUFS");
    EXPECT_EQ(batch::spec_title(builtin("audiobook")), "Sklep z audiobookami");
    EXPECT_EQ(batch::spec_title(builtin("ebu-r128")), "EBU R 128") << "a name stays a name";
}

// A user's specifications are listed after the built-in ones; a faulty one
// is left out and named in the panel, and the others load.
TEST(MainWindow, AUsersSpecificationsAreListedAndAFaultyOneIsNamed) {
    ScratchDataPath data;
    fs::create_directories(data.folder.path() / "specifications");
    write_file(data.folder.path() / "specifications" / "mine.ini",
               "[my-radio]\ntitle = My radio\ntarget = -18.25\nceiling = -2\n"
               "max momentary = -10\n\n[broken]\ntitle = Broken\ntarget = loud\n");
    Window window;
    auto& app = *window.app;
    core::app_config().delivery_spec = "my-radio";  // as a window's own start reads it
    app.spec_combobox->clear();
    app.fill_spec_list();
    const QStringList titles = entries(app.spec_combobox);
    EXPECT_EQ(titles.mid(titles.size() - 2), (QStringList{"My radio", custom_preset()}));
    EXPECT_FALSE(titles.contains("Broken"));
    EXPECT_EQ(app.spec_combobox->currentText(), "My radio") << "the settings' choice";
    EXPECT_EQ(app.target_entry->text(), "-18.25") << "the number the batch aims at";
    EXPECT_EQ(app.spec_limits_label->text(), "Momentary loudness at most -10.0\u00A0LUFS");
    app.flush_process_info();
    EXPECT_TRUE(app.process_info->toPlainText().contains("mine.ini:9:"))
        << app.process_info->toPlainText().toStdString();
}

TEST(MainWindow, KeyboardChoiceInAListIsAUserChoice) {
    Window window;
    auto& app = *window.app;
    app.spec_combobox->setFocus();
    QTest::keyClick(app.spec_combobox, Qt::Key_Home);  // the first specification
    EXPECT_EQ(app.spec_combobox->currentText(), "EBU R 128");
    EXPECT_EQ(app.target_entry->text(), "-23.0");

    app.output_combobox->setFocus();
    QTest::keyClick(app.output_combobox, Qt::Key_Down);
    EXPECT_EQ(app.output_format_var.get(), "MP3");
    EXPECT_TRUE(app.output_specs_label->text().contains("320 kbit/s"))
        << "the details follow the choice";
}

TEST(MainWindow, EntriesAreCheckedWhenTheyLoseTheFocus) {
    Window window;
    auto& app = *window.app;

    const struct {
        const char* entry;
        const char* text;
        bool in_range;
    } cases[] = {
        {"lufs", "-70", true},     {"lufs", "0", true},      {"lufs", "-70.0", true},
        {"lufs", " -23.5 ", true}, {"lufs", "-7e1", true},   {"lufs", "-70.1", false},
        {"lufs", "0.1", false},    {"lufs", "5", false},     {"lufs", "abc", false},
        {"lufs", "", false},       {"lufs", "-14,5", false}, {"lufs", "nan", false},
        {"tp", "-9.0", true},      {"tp", "0.0", true},      {"tp", "-0", true},
        {"tp", "-9.01", false},    {"tp", "0.5", false},     {"tp", "-", false},
    };
    for (const auto& c : cases) {
        QLineEdit* entry = std::string(c.entry) == "lufs" ? app.target_entry : app.ceiling_entry;
        entry->setFocus();
        entry->selectAll();
        QTest::keyClick(entry, Qt::Key_Backspace);
        QTest::keyClicks(entry, c.text);
        leave(app, entry);
        EXPECT_EQ(in_error_style(entry), !c.in_range) << c.entry << " '" << c.text << "'";
        EXPECT_EQ(entry->text(), c.text) << "the typed text always stays";

        // Typing alone never changes the style: only leaving the entry does.
        entry->setFocus();
        QTest::keyClicks(entry, "9");
        EXPECT_EQ(in_error_style(entry), !c.in_range) << "while typing " << c.text;
        app.output_combobox->setFocus();
    }
}

TEST(MainWindow, LockedEntryLeavesItsErrorMarkOnFocusLoss) {
    Window window;
    auto& app = *window.app;
    app.toggle_controls(false);
    theme::set_style_variant(app.target_entry, theme::ERROR_ENTRY);
    app._validate_entry(app.target_entry, "garbage", -70.0, 0.0);
    EXPECT_FALSE(in_error_style(app.target_entry)) << "a disabled entry takes the normal style";
}

TEST(MainWindow, ToggleControlsForABatchAndForPlayback) {
    Window window;
    auto& app = *window.app;
    const QList<QWidget*> locked{
        app.add_files_button, app.add_folder_button,   app.remove_files_button, app.analyze_button,
        app.start_button,     app.spec_combobox,       app.type_combobox,       app.target_entry,
        app.ceiling_entry,    app.mastering_combobox,  app.output_combobox,     app.radio_linear,
        app.radio_dynamic,    app.output_beside_radio, app.output_folder_radio};
    list_files(app, {"a.wav", "b.wav"});
    app.file_listbox->selectionModel()->select(app.file_table->index(0, 0),
                                               QItemSelectionModel::Select);
    const auto player_states = [&] {
        return std::vector<bool>{app.play_button->isEnabled(), app.stop_button->isEnabled(),
                                 app.prev_button->isEnabled(), app.next_button->isEnabled()};
    };
    const auto players_before = player_states();

    // A batch: everything locked but Cancel, the table, the player and the menus.
    type_into(app.target_entry, "-30");
    app.toggle_controls(false);
    for (QWidget* control : locked)
        EXPECT_FALSE(control->isEnabled()) << control->metaObject()->className();
    EXPECT_TRUE(app.cancel_button->isEnabled());
    EXPECT_TRUE(app.file_listbox->isEnabled());
    EXPECT_TRUE(app.menubar->isEnabled());
    EXPECT_EQ(player_states(), players_before);

    app.toggle_controls(true);
    for (QWidget* control : locked) EXPECT_TRUE(control->isEnabled());
    EXPECT_FALSE(app.spec_combobox->isEditable()) << "the lists stay read-only";
    EXPECT_FALSE(app.cancel_button->isEnabled());
    EXPECT_EQ(app.target_entry->text(), "-30") << "a custom entry keeps what was typed";

    // Playback: the same controls, but Cancel keeps its state either way.
    for (bool cancel_enabled : {false, true}) {
        app.cancel_button->setEnabled(cancel_enabled);
        app.toggle_controls(false, true);
        for (QWidget* control : locked) EXPECT_FALSE(control->isEnabled());
        EXPECT_EQ(app.cancel_button->isEnabled(), cancel_enabled);
        app.toggle_controls(true, true);
        for (QWidget* control : locked) EXPECT_TRUE(control->isEnabled());
        EXPECT_EQ(app.cancel_button->isEnabled(), cancel_enabled);
    }
}

// Where the outputs go is stored as soon as it changes (the folder as the
// last line of the settings) and comes back at the next start; the folder's
// controls and the names check box work only while outputs go to a folder,
// and none of them while a batch runs.
TEST(MainWindow, TheOutputPlaceIsKeptInTheSettingsAndLockedDuringABatch) {
    TempDir data;
    const std::string saved_data_path = core::app_config().data_path();
    core::app_config().set_data_path(utf8(data.path()));
    const fs::path folder = data.path() / "Phone music";
    const auto stored = [&] {
        core::Config read(utf8(data.path()));
        return std::pair{read.output_folder, read.keep_names};
    };
    {
        Window window;
        auto& app = *window.app;
        const auto folder_controls = [&] {
            return std::vector<bool>{app.output_folder_entry->isEnabled(),
                                     app.output_browse_button->isEnabled(),
                                     app.keep_names_check->isEnabled()};
        };
        EXPECT_TRUE(app.output_beside_radio->isChecked()) << "beside each file unless set";
        EXPECT_EQ(folder_controls(), (std::vector<bool>{false, false, false}));

        app.output_folder_radio->click();
        EXPECT_EQ(folder_controls(), (std::vector<bool>{true, true, true}));
        window.desktop->folder = qt(folder.string());
        app.output_browse_button->click();
        EXPECT_EQ(app.output_folder_entry->text().toStdString(), folder.string());
        app.keep_names_check->click();
        EXPECT_EQ(stored(), std::pair(folder.string(), true));
        const std::string ini = read_file(data.path() / "options.ini");
        EXPECT_NE(ini.find("\r\noutput_folder = " + folder.string() + "\r\n"), std::string::npos)
            << ini;

        app.toggle_controls(false);
        for (QWidget* control : std::initializer_list<QWidget*>{
                 app.output_beside_radio, app.output_folder_radio, app.output_folder_entry,
                 app.output_browse_button, app.keep_names_check})
            EXPECT_FALSE(control->isEnabled()) << control->metaObject()->className();
        app.toggle_controls(true);
        EXPECT_EQ(folder_controls(), (std::vector<bool>{true, true, true}));

        // A folder typed by hand counts when the entry is left.
        app.output_folder_entry->setFocus();
        app.output_folder_entry->selectAll();
        QTest::keyClicks(app.output_folder_entry, qt((data.path() / "Car").string()));
        app.keep_names_check->setFocus();
        EXPECT_EQ(stored(), std::pair((data.path() / "Car").string(), true));
    }
    {
        // The next start reads the settings file.
        std::tie(core::app_config().output_folder, core::app_config().keep_names) = stored();
        Window next;
        auto& app = *next.app;
        EXPECT_TRUE(app.output_folder_radio->isChecked()) << "the next start keeps the choice";
        EXPECT_EQ(app.output_folder_entry->text().toStdString(), (data.path() / "Car").string());
        EXPECT_TRUE(app.keep_names_check->isChecked());
        app.output_beside_radio->click();
        EXPECT_FALSE(app.keep_names_check->isEnabled())
            << "beside each file an output with its input's name would be the input";
        EXPECT_EQ(stored().first, "");
    }
    core::app_config().output_folder.clear();
    core::app_config().keep_names = false;
    core::app_config().set_data_path(saved_data_path);
}

TEST(MainWindow, AlbumGainIsALinearChoiceKeptInTheSettings) {
    TempDir data;
    const std::string saved_data_path = core::app_config().data_path();
    core::app_config().set_data_path(utf8(data.path()));
    {
        Window window;
        auto& app = *window.app;
        EXPECT_FALSE(app.album_gain_check->isChecked()) << "off unless the settings say so";
        EXPECT_TRUE(app.album_gain_check->isEnabled());
        app.radio_dynamic->click();
        EXPECT_FALSE(app.album_gain_check->isEnabled()) << "dynamic gain would break an album";
        app.radio_linear->click();
        EXPECT_TRUE(app.album_gain_check->isEnabled());
        app.toggle_controls(false);
        EXPECT_FALSE(app.album_gain_check->isEnabled()) << "locked during a batch";
        app.toggle_controls(true);
        EXPECT_TRUE(app.album_gain_check->isEnabled());

        app.album_gain_check->click();
        EXPECT_TRUE(core::app_config().album_gain);
        EXPECT_NE(read_file(data.path() / "options.ini").find("album_gain = True\r\n"),
                  std::string::npos);
    }
    Window next;
    EXPECT_TRUE(next.app->album_gain_check->isChecked()) << "the next start keeps the choice";
    core::app_config().album_gain = false;
    core::app_config().set_data_path(saved_data_path);
}

TEST(MainWindow, EnablingRefillsASpecificationsEntriesAndClearsErrors) {
    Window window;
    auto& app = *window.app;
    choose(app.spec_combobox, "Spotify");
    app.target_entry_var.set("typed over");
    theme::set_style_variant(app.ceiling_entry, theme::ERROR_ENTRY);
    app.toggle_controls(false);
    EXPECT_EQ(app.target_entry->text(), "typed over") << "disabling touches no entry";
    app.toggle_controls(true);
    EXPECT_EQ(app.target_entry->text(), "-14.0");
    EXPECT_FALSE(in_error_style(app.ceiling_entry));
}

TEST(MainWindow, PlayerButtonsFollowTheListTheSelectionAndPlayback) {
    const struct {
        int files;
        bool select_first;
        bool playing;
        bool play, stop, previous, next;
    } cases[] = {
        {0, false, false, false, false, false, false},
        {1, false, false, false, false, false, false},
        {1, true, false, true, false, false, false},
        {2, false, false, false, false, true, true},
        {2, true, false, true, false, true, true},
        {2, true, true, false, true, false, false},
        {0, false, true, false, true, false, false},
    };
    for (const auto& c : cases) {
        Window window;
        auto& app = *window.app;
        QStringList names;
        for (int i = 0; i < c.files; ++i) names << QString("track %1.wav").arg(i);
        list_files(app, names);
        if (c.select_first)  // the selection event updates the buttons
            app.file_listbox->selectionModel()->select(app.file_table->index(0, 0),
                                                       QItemSelectionModel::Select);
        app.shared->is_playing = c.playing;
        if (c.playing) app.update_player_button_states();
        const std::string what = std::to_string(c.files) + " files, selected " +
                                 std::to_string(c.select_first) + ", playing " +
                                 std::to_string(c.playing);
        EXPECT_EQ(app.play_button->isEnabled(), c.play) << what;
        EXPECT_EQ(app.stop_button->isEnabled(), c.stop) << what;
        EXPECT_EQ(app.prev_button->isEnabled(), c.previous) << what;
        EXPECT_EQ(app.next_button->isEnabled(), c.next) << what;
        app.shared->is_playing = false;
    }
}

TEST(MainWindow, LanguageChangeRetextsAllButTheBuildTimeLabels) {
    Window window("en_US", "light");
    auto& app = *window.app;
    const auto english = language_file("en_US");
    const auto swedish = language_file("sv_SE");

    choose(app.mastering_combobox, text_of(english, "mastering_character_preset_punchy"));
    choose(app.spec_combobox, "ATSC A/85");
    choose(app.output_combobox, "FLAC");
    app.mode_var.set("dynamic");
    app.update_process_info("kept text\n");
    list_files(app, {"a.wav"});
    app.status_bar->setText("Completed");
    const auto build_time_labels = [&] { return QStringList{app.output_format_label->text()}; };
    const QStringList labels_at_start = build_time_labels();

    core::app_config().language = "sv_SE";
    app.apply_language();

    EXPECT_EQ(app.mastering_preset_var.get(),
              text_of(swedish, "mastering_character_preset_punchy"));
    EXPECT_EQ(app.mastering_help_label->text(),
              text_of(swedish, "mastering_character_help_punchy"));
    EXPECT_EQ(entries(app.spec_combobox), spec_titles(swedish));
    EXPECT_EQ(app.spec_combobox->currentText(), "ATSC A/85") << "the choice stays";
    EXPECT_EQ(app.target_entry->text(), "-24.0");
    // The loudness group speaks the new language, its labels too.
    EXPECT_EQ(app.spec_label->text(), text_of(swedish, "spec_label"));
    EXPECT_EQ(app.target_label->text(), text_of(swedish, "target_label"));
    EXPECT_EQ(app.ceiling_label->text(), text_of(swedish, "ceiling_label"));
    EXPECT_EQ(app.mastering_character_label->text(), text_of(swedish, "mastering_character_label"));
    EXPECT_EQ(app.type_combobox->currentText(), text_of(swedish, "type_loudness"));
    EXPECT_EQ(app.spec_limits_label->text(), "Godkänt från -26.0 till -22.0\u00A0LUFS");
    EXPECT_EQ(app.file_frame->title(), text_of(swedish, "file_selection_group"));
    EXPECT_EQ(app.analyze_button->text(), text_of(swedish, "analyze_audio_button"));
    EXPECT_EQ(app.radio_dynamic->text(), text_of(swedish, "mode_dynamic"));
    EXPECT_EQ(app.status_bar->text(), text_of(swedish, "status_ready"));
    EXPECT_EQ(menu_texts(app.menubar).front(), text_of(swedish, "menu_file"));
    EXPECT_EQ(app.output_specs_label->text(),
              QString::fromStdString(swedish["output_format_details"]["FLAC"]["specs"]));

    EXPECT_EQ(build_time_labels(), labels_at_start);
    EXPECT_EQ(app.output_format_var.get(), "FLAC");
    EXPECT_EQ(app.mode_var.get(), "dynamic");
    app.flush_process_info();
    EXPECT_EQ(app.process_info->toPlainText(), "kept text\n");
    EXPECT_EQ(app.file_list.size(), 1u);
}

TEST(MainWindow, ThemeChangeRestylesAndRecoloursTheProcessPanel) {
    Window window("en_US", "light");
    auto& app = *window.app;
    const auto inside = [](QWidget* widget) { return pixel(widget, {4, widget->height() / 2}); };
    const auto edge = [](QWidget* widget) { return pixel(widget, {0, widget->height() / 2}); };
    EXPECT_EQ(inside(app.analyze_button), QColor("#d3d1ce"));
    EXPECT_EQ(inside(app.process_info), QColor("#ffffff"));
    EXPECT_NE(edge(app.process_info), QColor("#ffffff")) << "light draws a sunken border";

    // What the options dialog does after a theme change.
    core::app_config().theme_mode = "midnight";
    app.setup_styles();
    app.color_process_info();
    QApplication::processEvents();
    EXPECT_EQ(app.colors, &theme::MIDNIGHT_PALETTE);
    EXPECT_EQ(inside(app.analyze_button), QColor("#1e293b"));
    app.toggle_controls(false);
    QApplication::processEvents();
    EXPECT_EQ(inside(app.target_entry), QColor("#0f172a")) << "a locked entry shows bg";
    app.toggle_controls(true);
    EXPECT_EQ(inside(app.process_info), QColor("#1e293b"));
    EXPECT_EQ(edge(app.process_info), QColor("#1e293b")) << "a flat border does not show";
    EXPECT_TRUE(shows_colour(picture(app.start_button), QColor("#0f172a")))
        << "the accent button's text is bg in a dark mode";
}

TEST(MainWindow, OutputDetailsHideAndReturnInTheirPlace) {
    auto content = language_file("en_US");
    content["output_format_details"].erase("MP3");
    content["output_format_details"]["FLAC"] = "not an object";
    content["output_format_details"]["AAC"] = nlohmann::ordered_json::object();
    content["output_format_details"]["OGG"].erase("description");
    ScratchLanguage scratch(content);
    Window window(scratch.code());
    auto& app = *window.app;

    const int row_height_with_details = app.output_frame->height();
    const QRect place = app.output_info_frame->geometry();
    for (const char* format : {"MP3", "FLAC", "AAC"}) {
        choose(app.output_combobox, format);
        QApplication::processEvents();
        EXPECT_FALSE(app.output_info_frame->isVisible()) << format;
        EXPECT_EQ(app.output_specs_label->text(), "") << format;
        EXPECT_EQ(app.output_desc_label->text(), "") << format;
        EXPECT_LT(app.output_frame->sizeHint().height(), row_height_with_details)
            << "the group shrinks to its first row";
    }
    choose(app.output_combobox, "OGG");
    EXPECT_TRUE(app.output_info_frame->isVisible()) << "what the entry has is shown";
    EXPECT_EQ(app.output_desc_label->text(), "");
    choose(app.output_combobox, "WAV");
    QApplication::processEvents();
    EXPECT_TRUE(app.output_info_frame->isVisible());
    EXPECT_EQ(app.output_info_frame->geometry().topLeft(), place.topLeft());
}

// A language file without the texts of the loudness group shows the
// missing-key markers, and every choice still works; a title that describes
// falls back to the specification's own.
TEST(MainWindow, MissingSpecificationTextsShowTheirMarkersAndTheChoicesWork) {
    auto content = language_file("en_US");
    for (const char* key : {"preset_custom", "spec_title_audiobook", "type_rms", "app_title"})
        content.erase(key);
    ScratchLanguage scratch(content);
    Window window(scratch.code());
    auto& app = *window.app;
    EXPECT_EQ(app.spec_combobox->currentText(), "[preset_custom]");
    choose(app.spec_combobox, "Audiobook store");
    EXPECT_EQ(app.type_combobox->currentText(), "[type_rms]");
    EXPECT_EQ(app.target_entry->text(), "-20.5");
    EXPECT_TRUE(window.root->windowTitle().startsWith("[app_title] v")) << "the missing-key marker";
}

TEST(MainWindow, ProcessPanelAppendsExactlyWhatItIsGiven) {
    Window window;
    auto& app = *window.app;
    for (int i = 0; i < 300; ++i) app.update_process_info(QString("line %1\n").arg(i));
    app.update_process_info("no break yet");
    app.update_process_info(" - continued\n");
    QApplication::processEvents();  // the panel shows it before the next paint
    const QString text = app.process_info->toPlainText();
    EXPECT_TRUE(text.startsWith("line 0\nline 1\n"));
    EXPECT_TRUE(text.endsWith("line 299\nno break yet - continued\n"));
    EXPECT_EQ(app.info_scrollbar->value(), app.info_scrollbar->maximum()) << "the end is in view";
    EXPECT_GT(app.info_scrollbar->maximum(), 0);
    EXPECT_TRUE(app.process_info->isReadOnly());
}

TEST(MainWindow, PanelShowsItsLastLineWholeAfterAThemeChange) {
    Window window("en_US", "light");
    auto& app = *window.app;
    for (int i = 0; i < 300; ++i) app.update_process_info(QString("line %1\n").arg(i));
    app.update_process_info("\n--- Completed ---");
    const auto last_line_bottom = [&] {
        QApplication::processEvents();
        QTextCursor end(app.process_info->document());
        end.movePosition(QTextCursor::End);
        return app.process_info->cursorRect(end).bottom();
    };
    const int viewport = app.process_info->viewport()->height();
    EXPECT_LE(last_line_bottom(), viewport);

    core::app_config().theme_mode = "m\u00f6rkvinge";
    app.setup_styles();
    app.color_process_info();
    app.apply_language();
    EXPECT_LE(last_line_bottom(), app.process_info->viewport()->height());
}

TEST(MainWindow, MenuItemsDoTheirWork) {
    Window window;
    auto& app = *window.app;
    QAction* info = app.menubar->actions().at(1);
    info->menu()->actions().at(1)->trigger();
    EXPECT_EQ(window.desktop->opened_urls, std::vector<QString>{qt(constants::UPDATE_PAGE_URL)});

    QAction* file = app.menubar->actions().at(0);
    file->menu()->actions().last()->trigger();  // Exit
    EXPECT_FALSE(window.root->isVisible());
}

TEST(MainWindow, CloseBoxEndsTheWindowLikeExit) {
    Window window;
    EXPECT_TRUE(window.root->close());
    EXPECT_FALSE(window.root->isVisible());
}

TEST(MainWindow, TabOrderFollowsTheLayout) {
    Window window;
    auto& app = *window.app;
    list_files(app, {"a.wav", "b.wav"});
    app.file_listbox->selectionModel()->select(app.file_table->index(0, 0),
                                               QItemSelectionModel::Select);
    app.cancel_button->setEnabled(true);

    const std::vector<QWidget*> expected{
        app.file_listbox,        app.add_files_button,    app.add_folder_button,
        app.remove_files_button, app.play_button,         app.prev_button,
        app.next_button,         app.spec_combobox,       app.type_combobox,
        app.target_entry,        app.ceiling_entry,       app.mastering_combobox,
        app.radio_linear,        app.album_gain_check,    app.skip_tagged_check,
        app.output_combobox,     app.output_beside_radio, app.keep_file_times_check,
        app.process_info,        app.loudness_graph,      app.analyze_button,
        app.check_button,        app.tag_button,          app.gain_button,
        app.start_button,        app.cancel_button};
    app.file_listbox->setFocus();
    std::vector<QWidget*> visited{QApplication::focusWidget()};
    for (std::size_t i = 1; i < expected.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited.push_back(QApplication::focusWidget());
    }
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(visited[i], expected[i])
            << i << ": " << (visited[i] ? visited[i]->metaObject()->className() : "none");

    // The output place by keyboard: Tab stops once at its choice, an arrow
    // chooses the folder, and its entry, its button and the names check box
    // follow, then the check box beside the third choice.
    app.output_combobox->setFocus();
    QTest::keyClick(app.output_combobox, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), app.output_beside_radio);
    QTest::keyClick(app.output_beside_radio, Qt::Key_Right);
    EXPECT_TRUE(app.output_folder_radio->isChecked());
    EXPECT_EQ(QApplication::focusWidget(), app.output_folder_radio);
    std::vector<QWidget*> after_choice;
    for (int i = 0; i < 5; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        after_choice.push_back(QApplication::focusWidget());
    }
    EXPECT_EQ(after_choice, (std::vector<QWidget*>{app.output_folder_entry,
                                                   app.output_browse_button, app.keep_names_check,
                                                   app.keep_file_times_check, app.process_info}));
}

// Screen readers read the status line, the clock and the labels that tell
// of the chosen settings as what they show. (Qt announces the change of a
// label without a name of its own; it delivers such events only while an
// assistive tool listens, which an offscreen test cannot be.)
TEST(MainWindow, ChangingLabelsReadOutWhatTheyShow) {
    Window window("en_US");
    auto& app = *window.app;
    const auto name = [](QWidget* widget) {
        return QAccessible::queryAccessibleInterface(widget)->text(QAccessible::Name);
    };

    choose(app.output_combobox, "FLAC");
    choose(app.spec_combobox, "Audiobook store");
    for (QLabel* label : {app.output_specs_label, app.output_desc_label, app.mastering_help_label,
                          app.spec_limits_label, app.target_unit_label, app.ceiling_unit_label}) {
        EXPECT_FALSE(label->text().isEmpty());
        EXPECT_EQ(name(label), label->text());
    }

    app.status_bar->setText("Completed, 2 files missed the target");
    EXPECT_EQ(name(app.status_bar), "Completed, 2 files missed the target");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(app.status_bar)->text(QAccessible::Description),
              "Status");
    core::app_config().language = "de_DE";
    app.apply_language();
    EXPECT_EQ(app.status_bar->text(), text_of(language_file("de_DE"), "status_ready"));
    EXPECT_EQ(name(app.status_bar), app.status_bar->text());
    core::app_config().language = "en_US";
    app.apply_language();

    app.shared->is_playing = true;
    app.shared->current_playback_id = 4;
    app.shared->gui_queue.put_untagged(gui::message::UpdateTime{61, 125, 4});
    app.process_gui_queue();
    EXPECT_EQ(name(app.time_label), "00:01:01 / 00:02:05");
    app.shared->is_playing = false;
    app.shared->current_playback_id = 0;
}

TEST(MainWindow, EveryControlHasAnAccessibleName) {
    Window window("de_DE");
    auto& app = *window.app;
    const auto german = language_file("de_DE");
    const auto name = [](QWidget* widget) {
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
        return face ? face->text(QAccessible::Name) : QString();
    };
    // A list's name on Linux is its shown entry; screen readers take the
    // label from the "labelled by" relation, on Windows from the name.
    const auto labelled_by = [](QWidget* widget) {
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
        for (const auto& [other, relation] : face->relations(QAccessible::Label))
            return other->text(QAccessible::Name);
        return QString();
    };
    EXPECT_EQ(name(app.start_button), text_of(german, "start_normalization_button"));
    EXPECT_EQ(name(app.process_info), text_of(german, "process_information_group"));
    EXPECT_EQ(name(app.file_listbox), text_of(german, "file_selection_group"));
    const struct {
        QWidget* control;
        const char* label_key;
    } labelled[] = {
        {app.spec_combobox, "spec_label"},
        {app.mastering_combobox, "mastering_character_label"},
        {app.target_entry, "target_label"},
        {app.ceiling_entry, "ceiling_label"},
        {app.output_combobox, "output_format_file_format_label"},
    };
    for (const auto& c : labelled) {
        EXPECT_EQ(labelled_by(c.control), text_of(german, c.label_key)) << c.label_key;
        EXPECT_EQ(c.control->accessibleName() + ":", text_of(german, c.label_key)) << c.label_key;
    }
    // The type's list stands in the target's row, with no label of its own.
    EXPECT_EQ(app.type_combobox->accessibleName() + ":", text_of(german, "type_label"));

    for (QWidget* control : window.root->findChildren<QWidget*>()) {
        const bool reads_out = control->focusPolicy() != Qt::NoFocus || control == app.status_bar ||
                               control == app.time_label;
        if (!reads_out || !control->isVisible()) continue;
        EXPECT_FALSE(name(control).isEmpty()) << control->metaObject()->className();
    }
}

}  // namespace
}  // namespace sonavel::testing

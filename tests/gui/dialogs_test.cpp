/*
 * Drives the options dialog and the About dialog through mouse clicks, key presses and direct
 * changes to their fields, then checks the outcome in the widgets, in the live settings of
 * core::app_config() and, where saving matters, in the text of options.ini. Message boxes, the
 * chosen folder and opened pages go through window.desktop, where the tests read or preset them. A
 * typical options test sets the configuration, opens the dialog, edits it and saves. After an
 * accepted save it opens the dialog anew, because the earlier pointer belongs to a dialog that has
 * closed.
 */
#include "gui/dialogs.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <filesystem>

#include "batch/scheduler.h"
#include "core/app_logger.h"
#include "core/constants.h"
#include "core/program_help.h"
#include "gui_support.h"
#include "integration/audio_fixtures.h"
#include "support/temp_dir.h"
#include "theme/theme.h"

namespace sonavel::testing {
namespace {

namespace fs = std::filesystem;
using gui::qt;

// The settings file and the logs go to a folder of the test's own.
class OptionsTest : public ::testing::Test {
  protected:
    // The window is a member and so already exists when this runs; only what happens later, such
    // as opening the dialog, sees these settings. The logger is rebuilt last, once the data path
    // points to the test's folder. Single log entry starts switched on, which the tests of the
    // size entry take as their starting point.
    void SetUp() override {
        saved_data_path_ = core::app_config().data_path();
        saved_log_size_ = core::app_config().log_file_size_kb;
        core::app_config().set_data_path(utf8(data.path()));
        core::app_config().ffmpeg_path = FFMPEG_DIR;
        core::app_config().single_log_entry_enabled = true;
        core::reinit_logger();
    }
    // Closes a dialog that a test, or an ASSERT that ended it early, left open. The logger is
    // rebuilt after the old path is back and before the members are destroyed, so logging has
    // moved away before the folder object goes. Only the data path and the log size are put back
    // here.
    void TearDown() override {
        if (app().options_window) app().options_window->close();
        core::app_config().set_data_path(saved_data_path_);
        core::app_config().log_file_size_kb = saved_log_size_;
        core::reinit_logger();
    }
    gui::SonavelApp& app() { return *window.app; }
    // Returns the dialog already on screen if there is one, so a second call is also the check for
    // a single instance. The cast is unchecked and relies on options_window holding an
    // OptionsDialog.
    gui::OptionsDialog* open() {
        app().show_options();
        return static_cast<gui::OptionsDialog*>(app().options_window.data());
    }
    // After a save that is accepted the dialog closes, so the caller must not use its pointer
    // again without calling open(). After a refused save the pointer stays good.
    void save(gui::OptionsDialog* dialog) {
        QTest::mouseClick(dialog->save_button, Qt::LeftButton);
        QApplication::processEvents();
    }
    bool settings_file_written() { return fs::exists(data.path() / "options.ini"); }
    // With no box shown this gives an empty string, so a comparison with an expected title fails
    // in the normal way instead of reading the back of an empty list.
    std::string last_box_title() {
        return window.desktop->boxes.empty() ? ""
                                             : window.desktop->boxes.back().title.toStdString();
    }

    // Declared before the window so that it is built first and destroyed last: the window is gone
    // before the folder object is.
    TempDir data;
    Window window;

  private:
    std::string saved_data_path_;
    long long saved_log_size_ = 0;
};

TEST_F(OptionsTest, OpeningTwiceRaisesTheOneDialog) {
    gui::OptionsDialog* first = open();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isVisible());
    EXPECT_TRUE(first->isModal());
    EXPECT_EQ(open(), first);
    // Counting the children catches a second dialog that was built but is not the one
    // options_window points to.
    EXPECT_EQ(window.root->findChildren<gui::OptionsDialog*>().size(), 1);
    first->close();
    QApplication::processEvents();
    EXPECT_FALSE(app().options_window) << "the close box stores nothing and forgets the dialog";
    EXPECT_FALSE(settings_file_written());
}

TEST_F(OptionsTest, OpensWithTheSettingsAndTheSizeEntryFollowsTheCheck) {
    // Set before opening, since the dialog fills its fields from the settings at that moment.
    core::app_config().log_file_size_kb = 2048;
    gui::OptionsDialog* dialog = open();
    EXPECT_EQ(dialog->lang_var.get(), "en_US");
    EXPECT_EQ(dialog->theme_var.get(), "light");
    EXPECT_EQ(dialog->ffmpeg_path_var.get(), qt(FFMPEG_DIR));
    EXPECT_EQ(dialog->log_size_var.get(), "2048");
    EXPECT_TRUE(dialog->chk->isChecked());
    EXPECT_FALSE(dialog->log_size_entry->isEnabled());
    // Unticking the single entry is what makes the size editable, and ticking it again locks the
    // entry without clearing its text.
    QTest::mouseClick(dialog->chk, Qt::LeftButton);
    EXPECT_TRUE(dialog->log_size_entry->isEnabled());
    QTest::mouseClick(dialog->chk, Qt::LeftButton);
    EXPECT_FALSE(dialog->log_size_entry->isEnabled());
    EXPECT_EQ(dialog->log_size_var.get(), "2048") << "a disabled entry keeps its value";
}

TEST_F(OptionsTest, FolderWithoutFfmpegKeepsTheDialogAndStoresNothing) {
    gui::OptionsDialog* dialog = open();
    // The folder exists but holds no FFmpeg, so the refusal is about its contents. The theme is
    // changed along with it to show that one bad field holds back the valid ones too.
    dialog->ffmpeg_path_var.set(qt(utf8(data.path())));
    dialog->theme_var.set("midnight");
    save(dialog);
    EXPECT_EQ(last_box_title(), i18n::get_text("options_error_invalid_ffmpeg_path_title"));
    ASSERT_TRUE(app().options_window);
    EXPECT_EQ(dialog->ffmpeg_path_var.get(), qt(utf8(data.path())));
    EXPECT_EQ(dialog->theme_var.get(), "midnight");
    EXPECT_EQ(core::app_config().ffmpeg_path, FFMPEG_DIR);
    EXPECT_EQ(core::app_config().theme_mode, "light");
    EXPECT_FALSE(settings_file_written());
}

TEST_F(OptionsTest, BrowseReplacesTheFolderUnlessCancelled) {
    gui::OptionsDialog* dialog = open();
    // The first click plays the cancelled choice, after which the entry must still show the
    // earlier folder. Only the entry is checked here, as nothing is saved.
    window.desktop->folder = "";
    QTest::mouseClick(dialog->browse_button, Qt::LeftButton);
    EXPECT_EQ(dialog->ffmpeg_path_var.get(), qt(FFMPEG_DIR));
    window.desktop->folder = "/opt/ffmpeg";
    QTest::mouseClick(dialog->browse_button, Qt::LeftButton);
    EXPECT_EQ(dialog->ffmpeg_path_var.get(), "/opt/ffmpeg");
}

TEST_F(OptionsTest, UnchangedSaveWritesAndRebuildsTheLoggerOnly) {
    // A marker text: re-texting the window would overwrite it, so finding it unchanged at the end
    // proves that no re-texting took place.
    app().spec_limits_label->setText("not re-texted");
    const QString sheet = qApp->styleSheet();
    gui::OptionsDialog* dialog = open();
    // Switches the single entry off, which also enables the size entry for the value set next.
    QTest::mouseClick(dialog->chk, Qt::LeftButton);
    dialog->log_size_var.set("12.7");
    save(dialog);
    QApplication::processEvents();
    EXPECT_FALSE(app().options_window);
    EXPECT_TRUE(settings_file_written());
    EXPECT_EQ(core::app_config().log_file_size_kb, 12) << "the fraction is dropped";
    EXPECT_FALSE(core::app_config().single_log_entry_enabled);
    // The setting is in kilobytes and the logger counts bytes, so "12.7" becomes 12 and then 12 *
    // 1024 = 12288.
    EXPECT_EQ(core::app_logger().max_bytes, 12 * 1024) << "the log writer follows the settings";
    EXPECT_FALSE(core::app_logger().single_entry);
    EXPECT_EQ(qApp->styleSheet(), sheet) << "no restyle";
    EXPECT_EQ(app().spec_limits_label->text(), "not re-texted");
    // The line end belongs to the search: without it, a stored 12.7 or 120 would match as well.
    EXPECT_NE(read_file(data.path() / "options.ini").find("log_file_size_kb = 12\r\n"),
              std::string::npos);
}

TEST_F(OptionsTest, PeakHandlingIsChosenByItsButtonAndStored) {
    core::app_config().peak_handling = "limit";
    gui::OptionsDialog* dialog = open();
    // A failed count must end the test here, as the lines below index into the list. Button 0
    // stands for "limit" and button 1 for "lower".
    ASSERT_EQ(dialog->peak_buttons.size(), 3u);
    EXPECT_TRUE(dialog->peak_buttons[0]->isChecked()) << "the setting's button is ticked";
    EXPECT_EQ(dialog->peak_buttons[1]->text().toStdString(),
              i18n::get_text("options_peak_handling_lower"));
    QTest::mouseClick(dialog->peak_buttons[1], Qt::LeftButton);
    EXPECT_FALSE(dialog->peak_buttons[0]->isChecked()) << "one choice at a time";
    save(dialog);
    EXPECT_EQ(core::app_config().peak_handling, "lower");
    EXPECT_NE(read_file(data.path() / "options.ini").find("peak_handling = lower\r\n"),
              std::string::npos);

    // A newly opened dialog must tick the stored choice, which shows that the value is read back
    // and not just written.
    dialog = open();
    EXPECT_TRUE(dialog->peak_buttons[1]->isChecked());
    dialog->close();
    QApplication::processEvents();
    core::app_config().peak_handling = "limit";
}

TEST_F(OptionsTest, FilesAtOnceAreChosenWithTheSpinBoxAndStored) {
    core::app_config().parallel_files = 0;
    gui::OptionsDialog* dialog = open();
    QSpinBox* spin = dialog->parallel_files_spin;
    EXPECT_EQ(spin->value(), 0);
    EXPECT_EQ(spin->text().toStdString(),
              i18n::get_text("options_parallel_files_all_cores",
                             {{"count", static_cast<long long>(batch::files_at_once(0))}}))
        << "0 reads as the machine's cores";
    spin->setFocus();
    QTest::keyClick(spin, Qt::Key_Up);
    QTest::keyClick(spin, Qt::Key_Up);
    QTest::keyClick(spin, Qt::Key_Up);
    EXPECT_EQ(spin->text(), "3");
    // From 3, seventy more steps would reach 73 if nothing stopped them, so this proves the limit
    // only while PARALLEL_FILES_MAX is below 73.
    for (int i = 0; i < 70; ++i) QTest::keyClick(spin, Qt::Key_Up);
    EXPECT_EQ(spin->value(), constants::PARALLEL_FILES_MAX) << "no more than the most";
    // Brings the value back from the limit, so that what is saved differs from both the start
    // value and the maximum.
    spin->setValue(3);
    save(dialog);
    EXPECT_EQ(core::app_config().parallel_files, 3);
    EXPECT_NE(read_file(data.path() / "options.ini").find("parallel_files = 3\r\n"),
              std::string::npos);

    dialog = open();
    EXPECT_EQ(dialog->parallel_files_spin->value(), 3);
    dialog->close();
    QApplication::processEvents();
    core::app_config().parallel_files = 0;
}

// The tolerance of files already on target: off at 0, then 0.1 to 2.0 LU
// in steps of 0.1.
TEST_F(OptionsTest, TheOnTargetToleranceIsChosenWithTheSpinBoxAndStored) {
    core::app_config().on_target_lu = 0;
    gui::OptionsDialog* dialog = open();
    QDoubleSpinBox* spin = dialog->on_target_spin;
    EXPECT_EQ(spin->text().toStdString(), i18n::get_text("options_on_target_off"));
    spin->setFocus();
    QTest::keyClick(spin, Qt::Key_Up);
    EXPECT_EQ(spin->text(), "0.1 LU") << "the least tolerance after off";
    // Four more steps from 0.1 give 0.5, the value that is then saved and looked for in the file.
    for (int i = 0; i < 4; ++i) QTest::keyClick(spin, Qt::Key_Up);
    EXPECT_EQ(spin->text(), "0.5 LU");
    save(dialog);
    EXPECT_DOUBLE_EQ(core::app_config().on_target_lu, 0.5);
    EXPECT_NE(read_file(data.path() / "options.ini").find("on_target_lu = 0.5\r\n"),
              std::string::npos);

    dialog = open();
    EXPECT_DOUBLE_EQ(dialog->on_target_spin->value(), 0.5);
    // Thirty steps from 0.5 would lead to 3.5 without a limit; the box has to stop at the maximum
    // on the way. The comparison allows for the rounding that repeated steps of 0.1 bring.
    for (int i = 0; i < 30; ++i) QTest::keyClick(dialog->on_target_spin, Qt::Key_Up);
    EXPECT_DOUBLE_EQ(dialog->on_target_spin->value(), constants::ON_TARGET_LU_MAX);
    dialog->close();
    QApplication::processEvents();
    core::app_config().on_target_lu = 0;
}

// The advanced group's filters: one FFmpeg refuses is named in an error
// box and stores nothing, with the dialog left open; a good one is stored;
// the link opens FFmpeg's description of its filters; and a filter stored by
// hand that cannot run stops a normalization before it starts.
TEST_F(OptionsTest, FiltersAreTriedBeforeTheyAreStoredAndBeforeABatchRuns) {
    gui::OptionsDialog* dialog = open();
    EXPECT_TRUE(dialog->pre_filter_entry->text().isEmpty());
    QTest::mouseClick(dialog->filters_link, Qt::LeftButton);
    EXPECT_EQ(window.desktop->opened_urls, std::vector<QString>{qt(constants::FFMPEG_FILTERS_URL)});

    // The misspelling is deliberate: FFmpeg has no filter of this name, and its own reason must
    // appear in the box next to the field and the text entered.
    dialog->pre_filter_entry->setText(QStringLiteral("highpas=f=120"));
    save(dialog);
    ASSERT_TRUE(app().options_window) << "the dialog stays open";
    EXPECT_EQ(last_box_title(), i18n::get_text("filter_refused_title"));
    const QString refused = window.desktop->boxes.back().text;
    EXPECT_TRUE(
        refused.contains(QStringLiteral("Before measuring \"highpas=f=120\": FFmpeg "
                                        "refuses it: No such filter: 'highpas'")))
        << refused.toStdString();
    EXPECT_FALSE(settings_file_written());
    EXPECT_EQ(core::app_config().pre_filter, "");

    // The spaces around the filter are to be trimmed before storing. The second filter has several
    // equals signs and colons, which must reach the file unchanged after the first " = ".
    dialog->pre_filter_entry->setText(QStringLiteral(" highpass=f=120 "));
    dialog->post_filter_entry->setText(QStringLiteral("afade=t=out:st=170:d=10"));
    save(dialog);
    EXPECT_FALSE(app().options_window);
    EXPECT_EQ(core::app_config().pre_filter, "highpass=f=120");
    EXPECT_NE(
        read_file(data.path() / "options.ini").find("post_filter = afade=t=out:st=170:d=10\r\n"),
        std::string::npos);

    // Written straight into the settings, past the dialog and its check, so that only the check at
    // the start of a task can catch it.
    core::app_config().pre_filter = "amovie=/etc/hostname";
    app().file_list = {utf8(data.path() / "a.wav")};
    // The refused save above has already left a box, so the test counts from here and expects
    // exactly one more.
    const std::size_t boxes = window.desktop->boxes.size();
    app().start_task("normalize");
    ASSERT_EQ(window.desktop->boxes.size(), boxes + 1);
    EXPECT_TRUE(window.desktop->boxes.back().text.contains(QStringLiteral("amovie makes sound")));
    // No task id means that the normalization never began; the box alone would not prove that.
    EXPECT_FALSE(app().current_task_id);
    core::app_config().pre_filter.clear();
    core::app_config().post_filter.clear();
}

TEST_F(OptionsTest, ThemeChangeRestylesAndRetexts) {
    app().spec_limits_label->setText("not re-texted");
    gui::OptionsDialog* dialog = open();
    dialog->theme_var.set("orvane");
    save(dialog);
    EXPECT_EQ(core::app_config().theme_mode, "orvane");
    EXPECT_EQ(app().colors, &theme::ORVANE_PALETTE);
    // Reads a drawn pixel near the left edge, halfway down. The palette pointer alone would not
    // show that the new style has reached the widget.
    EXPECT_EQ(pixel(app().process_info, {4, app().process_info->height() / 2}), QColor("#0a1c24"));
    EXPECT_EQ(app().spec_limits_label->text(), qt(i18n::get_text("spec_limits_custom")))
        << "re-texted";
    EXPECT_NE(read_file(data.path() / "options.ini").find("theme_mode = orvane\r\n"),
              std::string::npos);
}

TEST_F(OptionsTest, LanguageChangeKeepsTheMasteringPreset) {
    const auto english = language_file("en_US");
    const auto german = language_file("de_DE");
    // The preset is held as its displayed text, so a change of language has to translate the
    // selection: the English text chosen here must become the German text of the same key.
    choose(app().mastering_combobox, text_of(english, "mastering_character_preset_aggressive"));
    gui::OptionsDialog* dialog = open();
    dialog->lang_var.set("de_DE");
    save(dialog);
    EXPECT_EQ(core::app_config().language, "de_DE");
    EXPECT_EQ(app().mastering_preset_var.get(),
              text_of(german, "mastering_character_preset_aggressive"));
    EXPECT_EQ(app().analyze_button->text(), text_of(german, "analyze_audio_button"));
}

TEST_F(OptionsTest, SizeThatIsNoNumberKeepsTheDialogOpen) {
    gui::OptionsDialog* dialog = open();
    // Unticks the single entry first, so that the size entry is enabled and its text counts.
    QTest::mouseClick(dialog->chk, Qt::LeftButton);
    // Covers letters, an empty entry and a decimal comma. "12,5" is refused although "12.7" with a
    // point is accepted and cut to 12.
    for (const char* size : {"abc", "", "12,5"}) {
        dialog->log_size_var.set(size);
        save(dialog);
        EXPECT_EQ(last_box_title(), i18n::get_text("options_error_invalid_log_size_title")) << size;
        EXPECT_EQ(theme::style_variant(dialog->log_size_entry), theme::ERROR_ENTRY);
        // The next round uses the same dialog, so the test must stop here if it has closed.
        ASSERT_TRUE(app().options_window);
    }
    EXPECT_FALSE(settings_file_written());
    EXPECT_TRUE(core::app_config().single_log_entry_enabled) << "nothing stored";
}

TEST_F(OptionsTest, FailingSaveTellsWhyAndAppliesNothing) {
    // A plain file stands where the data folder should be. Nothing can be created beneath a file,
    // so the save fails whatever rights the user running the tests has.
    write_file(data.path() / "not a folder", "");
    core::app_config().set_data_path(utf8(data.path() / "not a folder"));
    // Kept from before the save, to show that the palette is still the same object after the
    // failure.
    const auto* colors = app().colors;
    gui::OptionsDialog* dialog = open();
    dialog->theme_var.set("midnight");
    save(dialog);
    EXPECT_EQ(last_box_title(), i18n::get_text("options_error_save_failed_title"));
    EXPECT_TRUE(window.desktop->boxes.back().text.contains("not a folder"))
        << window.desktop->boxes.back().text.toStdString();
    ASSERT_TRUE(app().options_window) << "the dialog stays open";
    EXPECT_EQ(app().colors, colors) << "the theme is not applied";
}

TEST_F(OptionsTest, MissingThemeKeysFallBackToEnglish) {
    auto content = language_file("de_DE");
    // Only these two keys are missing; the rest of the German text stays. The checks below
    // therefore show that the fallback works key by key: the theme texts turn English while the
    // language group keeps its German title.
    content.erase("options_theme_group");
    content.erase("options_theme_label");
    ScratchLanguage scratch(content);
    core::app_config().language = scratch.code();
    i18n::load_language(scratch.code());
    gui::OptionsDialog* dialog = open();
    EXPECT_EQ(dialog->theme_frame->title(), " Theme Settings ");
    EXPECT_EQ(dialog->theme_label->text(), "App Theme:");
    EXPECT_EQ(dialog->lang_frame->title(), " " + text_of(content, "options_language_group") + " ");
}

// The dialog is modal, yet open() returns at once and the event loop goes on serving the window,
// so a queued message must still arrive.
TEST_F(OptionsTest, QueuePollRunsWhileTheDialogIsOpen) {
    open();
    app().shared->gui_queue.put_untagged(gui::message::Info{"while the dialog is open\n"});
    // Flushes on each try, since the message may not have been taken from the queue yet when the
    // condition is first tested.
    EXPECT_TRUE(process_until([&] {
        app().flush_process_info();
        return app().process_info->toPlainText() == "while the dialog is open\n";
    }));
}

// ---- About

QStringList description_lines(QDialog* dialog) {
    QStringList lines;
    for (QLabel* label : dialog->findChildren<QLabel*>("description_line")) lines << label->text();
    return lines;
}

TEST(AboutDialog, OneInstanceWithTheVersionRow) {
    Window window;
    auto& app = *window.app;
    app.show_about();
    QDialog* dialog = app.about_window;
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isModal());
    app.show_about();
    EXPECT_EQ(app.about_window, dialog);
    // Counts dialogs of every kind under the root, so a second About dialog would show up even if
    // about_window did not point to it.
    EXPECT_EQ(window.root->findChildren<QDialog*>().size(), 1);
    EXPECT_EQ(dialog->windowTitle(), qt(i18n::get_text("menu_info_about")));

    QLabel* edition = nullptr;
    QLabel* version = nullptr;
    // The labels are told apart by their text. The space after the version number is part of it,
    // and the number has to follow the program's version.
    for (QLabel* label : dialog->findChildren<QLabel*>()) {
        if (label->text() == qt(constants::EDITION_NAME)) edition = label;
        if (label->text() == "Version 4.0.3 ") version = label;
    }
    ASSERT_TRUE(edition && version);
    EXPECT_EQ(theme::style_variant(edition), theme::EMOJI_LABEL);
    EXPECT_EQ(edition->parentWidget(), version->parentWidget()) << "side by side in one row";
    // Both x positions are relative to the parent, so comparing them means something only because
    // the line above found the same parent for both.
    EXPECT_LT(version->x(), edition->x());

    const auto texts = [&] {
        QStringList all;
        for (QLabel* label : dialog->findChildren<QLabel*>()) all << label->text();
        return all;
    }();
    EXPECT_TRUE(texts.contains("Created by The Sonavel developers"));
    EXPECT_TRUE(texts.contains("Contact: hello [ at ] sonavel.example.org"));
    dialog->close();
    QApplication::processEvents();
    EXPECT_FALSE(app.about_window);
}

TEST(AboutDialog, DescriptionLinesAndTheYearOfTheRelease) {
    auto content = language_file("en_US");
    // Mixes the three kinds of line end. "\r\n" counts as one break, the "\n" after it makes the
    // empty second line, a lone "\r" also breaks, and the final "\n" adds no fifth line.
    content["about_description"] = "First line.\r\n\nThird line.\rFourth line.\n";
    ScratchLanguage scratch(content);
    // Built after the scratch language, whose code it needs to start in that language.
    Window window(scratch.code());
    auto& app = *window.app;
    app.show_about();
    EXPECT_EQ(description_lines(app.about_window),
              (QStringList{"First line.", "", "Third line.", "Fourth line."}));
    // The year --version prints, whatever the clock says.
    const QString year = QString::fromStdString(std::string(constants::COPYRIGHT_YEAR));
    ASSERT_NE(core::version_text("sonavel").find("Copyright (C) " + year.toStdString() + " "),
              std::string::npos);
    QStringList years;
    for (QLabel* label : app.about_window->findChildren<QLabel*>())
        if (label->text().contains(QStringLiteral("\u00a9"))) years << label->text();
    EXPECT_EQ(years, (QStringList{"Open-source components \u00a9 " + year +
                                      " their respective authors: Qt, FFmpeg, nlohmann/json.",
                                  "Copyright \u00a9 " + year + " the Sonavel developers"}));
}

TEST(AboutDialog, LinksOpenTheirPages) {
    Window window;
    window.app->show_about();
    QList<QLabel*> links;
    // Links are recognised by their style variant and collected in child order. The indexes below
    // depend on that order: 0 is the website and 3 the last link.
    for (QLabel* label : window.app->about_window->findChildren<QLabel*>())
        if (theme::style_variant(label) == theme::LINK_LABEL) links << label;
    ASSERT_EQ(links.size(), 4);
    EXPECT_EQ(links[0]->cursor().shape(), Qt::PointingHandCursor);
    QTest::mouseClick(links[0], Qt::LeftButton);
    QTest::mouseClick(links[3], Qt::LeftButton);
    // Comparing the whole list also proves that each click opened exactly one page, in the order
    // of the clicks.
    EXPECT_EQ(window.desktop->opened_urls,
              (std::vector<QString>{qt(constants::WEBSITE_URL), qt(constants::BLUESKY_URL)}));
    EXPECT_TRUE(window.app->about_window) << "the dialog stays open";
}

}  // namespace
}  // namespace sonavel::testing

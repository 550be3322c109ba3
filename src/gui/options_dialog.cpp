// The options dialog: language, theme, FFmpeg folder, log settings and
// what a render does with peaks over the ceiling, files at once, the
// tolerance of files already on target and the user's own filters, stored
// and applied at once on Save.
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <cmath>
#include <filesystem>
#include <tuple>

#include "audio/ffmpeg_processor.h"
#include "batch/batch_files.h"
#include "batch/scheduler.h"
#include "core/app_logger.h"
#include "core/config.h"
#include "core/constants.h"
#include "core/number_format.h"
#include "gui/dialogs.h"
#include "gui/qt_text.h"
#include "gui/sonavel_app.h"
#include "gui/widgets.h"
#include "gui/window_placement.h"
#include "i18n/language_store.h"
#include "platform/paths.h"
#include "theme/theme.h"

namespace sonavel::gui {

namespace {

// A group caption stands off its frame line by a blank on either side.
QString caption(const std::string& text) { return qt(" " + text + " "); }

// The English words where the language file lacks the theme group's texts.
std::string text_or(const char* key, const char* fallback) {
    // A result that begins with "[" counts as a missing text, so a real translation of these keys
    // must not begin with a bracket.
    const std::string text = i18n::get_text(key);
    return text.starts_with("[") ? fallback : text;
}

// Lists the codes themselves, untranslated, so that the text shown is the value that is stored and
// compared on Save. The width follows `width_chars` and not the longest entry.
QComboBox* code_list(QWidget* parent, int width_chars, const auto& entries) {
    auto* list = new QComboBox(parent);
    for (const auto entry : entries) list->addItem(qt(entry));
    list->setMinimumContentsLength(width_chars);
    list->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    return list;
}

// A whole number of kilobytes: a fraction is dropped; anything that is not
// a number, or too large to hold, is nothing.
std::optional<long long> whole_kilobytes(const QString& text) {
    const auto number = core::parse_decimal(utf8(text));
    // The bound lies just under the largest long long, about 9.22e18, so the cast below can't
    // overflow. "1024.7" gives 1024; infinity and NaN are refused here, as casting them would be
    // undefined.
    if (!number || !std::isfinite(*number) || std::fabs(*number) >= 9.0e18) return std::nullopt;
    return static_cast<long long>(std::trunc(*number));
}

// A label's words as a message names the field ("Before measuring").
std::string without_colon(const QString& label) {
    // "Before measuring: " is trimmed first, so that the colon is the last character and can be
    // cut.
    QString words = label.trimmed();
    if (words.endsWith(QLatin1Char(':'))) words.chop(1);
    return utf8(words);
}

}  // namespace

// Builds the widgets from the current settings and changes none of them; storing is left to
// SonavelApp::save_and_close. The Browse and Save buttons and the link to the filter documentation
// get their actions from SonavelApp::show_options, because those need the desktop and the main
// window. The value holders are made last, once the widgets they wrap exist.
OptionsDialog::OptionsDialog(QWidget* parent) : QDialog(parent) {
    const core::Config& settings = core::app_config();
    setWindowTitle(qt(i18n::get_text("options_dialog_title")));
    resize(600, 320);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(constants::GUI_PADX, constants::GUI_PADY, constants::GUI_PADX,
                               constants::GUI_PADY);
    column->setSpacing(2 * constants::GUI_PADY);

    // The layout installs itself on the group it is constructed with, so callers just add widgets
    // to the returned row.
    const auto group_row = [](QGroupBox* group) {
        auto* row = new QHBoxLayout(group);
        row->setContentsMargins(5, 5, 5, 5);
        row->setSpacing(10);
        return row;
    };

    // Language and theme side by side, sharing the width.
    auto* top_row = new QHBoxLayout;
    top_row->setSpacing(10);
    lang_frame = new QGroupBox(caption(i18n::get_text("options_language_group")), this);
    auto* lang_row = group_row(lang_frame);
    auto* lang_label = new QLabel(qt(i18n::get_text("options_language_label")), lang_frame);
    lang_combobox = code_list(lang_frame, 12, constants::LANGUAGE_CODES_LIST);
    // The buddy gets the focus when the label's shortcut key is pressed, if its text has one.
    lang_label->setBuddy(lang_combobox);
    lang_row->addWidget(lang_label);
    lang_row->addWidget(lang_combobox);
    lang_row->addStretch(1);
    theme_frame = new QGroupBox(caption(text_or("options_theme_group", "Theme Settings")), this);
    auto* theme_row = group_row(theme_frame);
    theme_label = new QLabel(qt(text_or("options_theme_label", "App Theme:")), theme_frame);
    theme_combobox = code_list(theme_frame, 18, constants::THEME_MODES_LIST);
    theme_label->setBuddy(theme_combobox);
    theme_row->addWidget(theme_label);
    theme_row->addWidget(theme_combobox);
    theme_row->addStretch(1);
    top_row->addWidget(lang_frame, 1);
    top_row->addWidget(theme_frame, 1);
    column->addLayout(top_row);

    ffmpeg_frame = new QGroupBox(caption(i18n::get_text("options_ffmpeg_path_group")), this);
    auto* ffmpeg_row = group_row(ffmpeg_frame);
    ffmpeg_entry = new QLineEdit(ffmpeg_frame);
    ffmpeg_entry->setAccessibleName(qt(i18n::get_text("options_ffmpeg_path_group")));
    browse_button = new QPushButton(qt(i18n::get_text("options_browse_button")), ffmpeg_frame);
    // The size hint already fits the translated caption; the 16 pixels are extra room, so a longer
    // translation widens the button instead of being cut.
    browse_button->setMinimumWidth(browse_button->sizeHint().width() + 16);
    ffmpeg_row->addWidget(ffmpeg_entry, 1);
    ffmpeg_row->addWidget(browse_button);
    column->addWidget(ffmpeg_frame);

    log_frame = new QGroupBox(caption(i18n::get_text("options_log_settings_group")), this);
    auto* log_grid = new QGridLayout(log_frame);
    log_grid->setContentsMargins(5, 5, 5, 5);
    log_grid->setSpacing(10);
    chk = new QCheckBox(qt(i18n::get_text("options_log_single_entry_check")), log_frame);
    auto* size_label = new QLabel(qt(i18n::get_text("options_log_size_label")), log_frame);
    log_size_entry = new QLineEdit(log_frame);
    // Room for ten digits in the entry's own font, plus 12 pixels for the frame and margins.
    log_size_entry->setFixedWidth(10 * log_size_entry->fontMetrics().horizontalAdvance('0') + 12);
    size_label->setBuddy(log_size_entry);
    log_grid->addWidget(chk, 0, 0, 1, 2, Qt::AlignLeft);
    log_grid->addWidget(size_label, 1, 0, Qt::AlignLeft);
    log_grid->addWidget(log_size_entry, 1, 1, Qt::AlignLeft);
    log_grid->setColumnStretch(2, 1);
    column->addWidget(log_frame);
    connect(chk, &QCheckBox::toggled, this, [this] { toggle_log_size(); });

    peak_frame = new QGroupBox(caption(i18n::get_text("options_peak_handling_group")), this);
    auto* peak_column = new QVBoxLayout(peak_frame);
    peak_column->setContentsMargins(5, 5, 5, 5);
    peak_column->setSpacing(4);
    // Pairs each button with the code that is stored for it; the pairs are moved into
    // peak_handling_var below, which reads and sets the choice by code.
    std::vector<std::pair<QRadioButton*, QString>> peak_choices;
    for (const auto handling : constants::PEAK_HANDLINGS_LIST) {
        // The text key is built from the code, so a new entry in PEAK_HANDLINGS_LIST also needs an
        // "options_peak_handling_" text in the language files.
        auto* button = new QRadioButton(
            qt(i18n::get_text("options_peak_handling_" + std::string(handling))), peak_frame);
        peak_column->addWidget(button);
        peak_buttons.push_back(button);
        peak_choices.emplace_back(button, qt(handling));
    }
    column->addWidget(peak_frame);

    parallel_frame = new QGroupBox(caption(i18n::get_text("options_parallel_files_group")), this);
    auto* parallel_row = group_row(parallel_frame);
    auto* parallel_label =
        new QLabel(qt(i18n::get_text("options_parallel_files_label")), parallel_frame);
    parallel_files_spin = new QSpinBox(parallel_frame);
    // 0 is a real setting here: as the minimum it is shown by the special text below, which names
    // the number of files that files_at_once(0) gives.
    parallel_files_spin->setRange(0, constants::PARALLEL_FILES_MAX);
    parallel_files_spin->setSpecialValueText(
        qt(i18n::get_text("options_parallel_files_all_cores",
                          {{"count", static_cast<long long>(batch::files_at_once(0))}})));
    parallel_files_spin->setValue(settings.parallel_files);
    parallel_label->setBuddy(parallel_files_spin);
    parallel_row->addWidget(parallel_label);
    parallel_row->addWidget(parallel_files_spin);
    parallel_row->addStretch(1);
    column->addWidget(parallel_frame);

    on_target_frame = new QGroupBox(caption(i18n::get_text("options_on_target_group")), this);
    auto* on_target_row = group_row(on_target_frame);
    auto* on_target_label =
        new QLabel(qt(i18n::get_text("options_on_target_label")), on_target_frame);
    on_target_label->setWordWrap(true);
    on_target_spin = new QDoubleSpinBox(on_target_frame);
    // Set before the range and the value, because the spin box rounds both to its decimals. With
    // one decimal a stored 0.25 could not be shown as it is.
    on_target_spin->setDecimals(1);
    on_target_spin->setSingleStep(0.1);
    on_target_spin->setRange(0, constants::ON_TARGET_LU_MAX);
    on_target_spin->setSuffix(QStringLiteral(" LU"));
    // Shown in place of "0.0 LU", since the special text replaces the minimum value.
    on_target_spin->setSpecialValueText(qt(i18n::get_text("options_on_target_off")));
    on_target_spin->setValue(settings.on_target_lu);
    on_target_label->setBuddy(on_target_spin);
    on_target_row->addWidget(on_target_label, 1);
    on_target_row->addWidget(on_target_spin);
    column->addWidget(on_target_frame);

    advanced_frame = new QGroupBox(caption(i18n::get_text("options_advanced_group")), this);
    // The explanation above the grid of entries, in the lines the language
    // file breaks it into: a wrapped label makes the dialog too short for
    // the entries below it.
    auto* advanced_column = new QVBoxLayout(advanced_frame);
    advanced_column->setContentsMargins(5, 5, 5, 5);
    advanced_column->setSpacing(6);
    auto* filters_help = new QLabel(qt(i18n::get_text("options_filters_help")), advanced_frame);
    advanced_column->addWidget(filters_help);
    auto* advanced = new QGridLayout;
    advanced->setHorizontalSpacing(10);
    advanced->setVerticalSpacing(6);
    advanced_column->addLayout(advanced);
    // Counts the grid rows: each pass puts its label and entry on one row and then steps on, so
    // after two filters it is 2, the row of the link.
    int row = 0;
    // The tuples hold the addresses of the member pointers, so the loop creates the widgets and
    // fills the members in one go. save_and_close later reads both the entries and the labels, the
    // latter to name a refused filter.
    for (auto [entry, label, key, text] :
         {std::tuple{&pre_filter_entry, &pre_label, "options_pre_filter_label",
                     settings.pre_filter},
          std::tuple{&post_filter_entry, &post_label, "options_post_filter_label",
                     settings.post_filter}}) {
        *label = new QLabel(qt(i18n::get_text(key)), advanced_frame);
        *entry = new QLineEdit(qt(text), advanced_frame);
        (*entry)->setPlaceholderText(qt(i18n::get_text("options_filter_none")));
        (*label)->setBuddy(*entry);
        advanced->addWidget(*label, row, 0);
        advanced->addWidget(*entry, row++, 1);
    }
    filters_link = new LinkLabel(
        qt(i18n::get_text("options_filters_link")),
        [this] {
            // Empty until show_options assigns it after construction; calling an empty function
            // would throw.
            if (open_filter_docs) open_filter_docs();
        },
        advanced_frame);
    advanced->addWidget(filters_link, row, 0, 1, 2, Qt::AlignLeft);
    advanced->setColumnStretch(1, 1);

    // The outputs' channels and rate, and a video's tracks, on one row.
    auto* shape_row = new QHBoxLayout;
    shape_row->setSpacing(10);
    // Takes the member pointer by reference and sets it, so the member can be used right after the
    // call. The order of the calls is the order of the lists on the row.
    const auto choice = [&](const char* label_key, QComboBox*& list) {
        auto* label = new QLabel(qt(i18n::get_text(label_key)), advanced_frame);
        list = new QComboBox(advanced_frame);
        label->setBuddy(list);
        shape_row->addWidget(label);
        shape_row->addWidget(list);
    };
    choice("options_channels_label", channels_combobox);
    // Each entry carries the number that is stored as its data, and the translated text is for
    // display alone. save_and_close reads the data back, so the texts may change freely but the
    // numbers may not.
    channels_combobox->addItem(qt(i18n::get_text("options_channels_keep")), 0);
    channels_combobox->addItem(qt(i18n::get_text("options_channels_mono")), 1);
    channels_combobox->addItem(qt(i18n::get_text("options_channels_stereo")), 2);
    channels_combobox->setCurrentIndex(channels_combobox->findData(settings.channels));
    choice("options_sample_rate_label", sample_rate_combobox);
    sample_rate_combobox->addItem(qt(i18n::get_text("options_sample_rate_keep")), 0);
    for (const int rate : constants::OUTPUT_SAMPLE_RATES)
        sample_rate_combobox->addItem(QString::number(rate) + QStringLiteral(" Hz"), rate);
    // findData gives -1 for a stored rate that isn't in the list, which would leave the box blank.
    // The lower bound of 0 chooses the first entry instead, the one that keeps the rate.
    sample_rate_combobox->setCurrentIndex(
        std::max(0, sample_rate_combobox->findData(settings.sample_rate_hz)));
    // Track numbers are typed ("1,3"); all and the default are chosen.
    choice("options_video_tracks_label", video_tracks_combobox);
    video_tracks_combobox->setEditable(true);
    // Without this, pressing Enter would add the typed track numbers to the list as a new entry.
    video_tracks_combobox->setInsertPolicy(QComboBox::NoInsert);
    video_tracks_combobox->addItem(qt(i18n::get_text("options_video_tracks_all")),
                                   QStringLiteral("all"));
    video_tracks_combobox->addItem(qt(i18n::get_text("options_video_tracks_default")),
                                   QStringLiteral("default"));
    video_tracks_combobox->lineEdit()->setAccessibleName(
        qt(i18n::get_text("options_video_tracks_label")));
    // A stored "all" or "default" is found by its data and shown in the user's language. Any other
    // value, such as "1,3", has no entry and goes into the edit field as text.
    if (const int listed = video_tracks_combobox->findData(qt(settings.video_tracks)); listed >= 0)
        video_tracks_combobox->setCurrentIndex(listed);
    else
        video_tracks_combobox->setEditText(qt(settings.video_tracks));
    shape_row->addStretch(1);
    advanced_column->addLayout(shape_row);
    column->addWidget(advanced_frame);

    column->addStretch(1);
    save_button = new QPushButton(qt(i18n::get_text("options_save_button")), this);
    save_button->setMinimumWidth(save_button->sizeHint().width() + 40);
    // Enter in one of the entries presses Save.
    save_button->setDefault(true);
    column->addWidget(save_button, 0, Qt::AlignHCenter);

    // The holders give the dialog's code one way to read and set a value, whatever the widget
    // behind it. They are filled from the settings below, after the lists have their entries,
    // since a code can only be selected once it is listed.
    lang_var = ValueHolder::of(lang_combobox);
    theme_var = ValueHolder::of(theme_combobox);
    ffmpeg_path_var = ValueHolder::of(ffmpeg_entry);
    log_size_var = ValueHolder::of(log_size_entry);
    single_log_var = ValueHolder::of(chk);
    peak_handling_var = ValueHolder::of(std::move(peak_choices));
    lang_var.set(qt(settings.language));
    theme_var.set(qt(settings.theme_mode));
    ffmpeg_path_var.set(qt(settings.ffmpeg_path));
    log_size_var.set(QString::number(settings.log_file_size_kb));
    // The checkbox is read and set as "1" or "0"; save_and_close compares with "1".
    single_log_var.set(settings.single_log_entry_enabled ? "1" : "0");
    peak_handling_var.set(qt(settings.peak_handling));
    // The checkbox signals only a change, so a stored "0" that leaves it unchecked sends nothing.
    // This call brings the size entry in line in either case.
    toggle_log_size();
}

// Only the entry's enabled state changes. Its text stays, and save_and_close still checks and
// stores it while the entry is disabled.
void OptionsDialog::toggle_log_size() { log_size_entry->setEnabled(!chk->isChecked()); }

// Returns false when there is no dialog, which tells the caller to build one; otherwise the open
// one comes to the front and gets the focus.
bool raise_open_dialog(QDialog* dialog) {
    if (!dialog) return false;
    dialog->raise();
    dialog->activateWindow();
    return true;
}

// Returns at once, as show() does not wait like exec() would; results arrive through the dialog's
// signals. The dialog deletes itself when closed, so it must be created with new and not be used
// after it closes.
void show_modal(QDialog* dialog) {
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->show();
    center_window(dialog);
}

// Opens at most one options dialog: options_window remembers the open one, and a second call
// raises it. The handlers may keep the raw dialog pointer, because their connections belong to the
// dialog's own buttons and end when those are destroyed.
void SonavelApp::show_options() {
    if (raise_open_dialog(options_window)) return;
    auto* dialog = new OptionsDialog(root);
    options_window = dialog;
    connect(dialog->browse_button, &QPushButton::clicked, this, [this, dialog] {
        const QString folder =
            desktop_->choose_folder(dialog, qt(i18n::get_text("options_ffmpeg_path_dialog_title")),
                                    dialog->ffmpeg_path_var.get());
        // An empty result leaves the folder in the entry as it was.
        if (!folder.isEmpty()) dialog->ffmpeg_path_var.set(folder);
    });
    dialog->open_filter_docs = [this] { desktop_->open_url(qt(constants::FFMPEG_FILTERS_URL)); };
    connect(dialog->save_button, &QPushButton::clicked, this,
            [this, dialog] { save_and_close(dialog); });
    show_modal(dialog);
}

// Checks the folder, log size, filters and tracks in turn. The first that fails shows its message
// and returns with the dialog open and no setting assigned yet. Only when they have all passed are
// the settings filled, the logger restarted, the file written and the window updated.
void SonavelApp::save_and_close(OptionsDialog* dialog) {
    const std::string folder = utf8(dialog->ffmpeg_path_var.get());
    std::error_code error;
    // The form with an error code doesn't throw; a path that can't be examined counts as not
    // found.
    if (!std::filesystem::exists(
            platform::to_fs_path(platform::join_path(folder, constants::FFMPEG_EXECUTABLE_NAME)),
            error)) {
        desktop_->show_error(dialog, qt(i18n::get_text("options_error_invalid_ffmpeg_path_title")),
                             qt(i18n::get_text("options_error_invalid_ffmpeg_path_message")));
        return;
    }
    const auto size = whole_kilobytes(dialog->log_size_var.get());
    // Done before the test, so the error look is also taken off again once the size has been
    // corrected.
    theme::set_style_variant(dialog->log_size_entry, size ? "" : theme::ERROR_ENTRY);
    if (!size) {
        desktop_->show_error(dialog, qt(i18n::get_text("options_error_invalid_log_size_title")),
                             qt(i18n::get_text("options_error_invalid_log_size_message")));
        return;
    }

    // A filter that FFmpeg refuses, or that would reach outside the sound,
    // is not stored.
    const audio::UserFilters filters{utf8(dialog->pre_filter_entry->text().trimmed()),
                                     utf8(dialog->post_filter_entry->text().trimmed())};
    // Gets the folder from the dialog, which has passed the check above, and not the stored one.
    // The labels let the reason name the field at fault in the user's language.
    if (const auto problem =
            batch::filters_problem(folder, filters, without_colon(dialog->pre_label->text()),
                                   without_colon(dialog->post_label->text()))) {
        desktop_->show_error(dialog, qt(i18n::get_text("filter_refused_title")),
                             qt(i18n::get_text("filter_refused_message", {{"reason", *problem}})));
        return;
    }

    // Tracks chosen from the list, or typed as numbers.
    QComboBox* tracks = dialog->video_tracks_combobox;
    // Typing into an editable box doesn't move its current index, so the entry is looked up by the
    // text shown. The translated text for all tracks is found and gives "all"; a typed "1,3" gives
    // -1 and is read as it stands.
    const int listed = tracks->findText(tracks->currentText());
    const auto track_choice = audio::read_track_choice(
        listed >= 0 ? utf8(tracks->itemData(listed).toString()) : utf8(tracks->currentText()));
    if (!track_choice) {
        desktop_->show_error(dialog, qt(i18n::get_text("options_video_tracks_invalid_title")),
                             qt(i18n::get_text("options_video_tracks_invalid_message")));
        return;
    }

    core::Config& settings = core::app_config();
    settings.ffmpeg_path = folder;
    settings.channels = dialog->channels_combobox->currentData().toInt();
    settings.sample_rate_hz = dialog->sample_rate_combobox->currentData().toInt();
    // Stores the text made from the parsed choice, not the characters typed.
    settings.video_tracks = audio::track_choice_text(*track_choice);
    settings.pre_filter = filters.before;
    settings.post_filter = filters.after;
    settings.log_file_size_kb = *size;
    settings.single_log_entry_enabled = dialog->single_log_var.get() == "1";
    settings.peak_handling = utf8(dialog->peak_handling_var.get());
    settings.parallel_files = dialog->parallel_files_spin->value();
    settings.on_target_lu = dialog->on_target_spin->value();
    // Comes after the log size and the single-entry flag are assigned, so the logger restarts with
    // the new values.
    core::reinit_logger();
    const std::string language = utf8(dialog->lang_var.get());
    const std::string theme_mode = utf8(dialog->theme_var.get());
    // Both comparisons must come before the two assignments below, which overwrite the old values
    // they need.
    const bool language_changed = language != settings.language;
    const bool theme_changed = theme_mode != settings.theme_mode;
    settings.language = language;
    settings.theme_mode = theme_mode;
    // save_options returns the reason when it fails and nothing on success.
    if (const auto failure = settings.save_options()) {
        // The file stays as it was; so does the window.
        desktop_->show_error(
            dialog, qt(i18n::get_text("options_error_save_failed_title")),
            qt(i18n::get_text("options_error_save_failed_message", {{"reason", *failure}})));
        return;
    }
    // Styles and the colours of the panel and results are redone only for a new theme, and before
    // apply_language, which runs for either change.
    if (theme_changed) {
        setup_styles();
        color_process_info();
        color_results();
    }
    if (language_changed || theme_changed) apply_language();
    // Last, because closing also deletes the dialog.
    dialog->close();
}

}  // namespace sonavel::gui

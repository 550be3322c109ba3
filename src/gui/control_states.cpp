// Keeps the main window's controls consistent with the user's choices and
// with what is running.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QTreeView>
#include <algorithm>

#include "core/app_logger.h"
#include "core/config.h"
#include "core/constants.h"
#include "core/number_format.h"
#include "gui/qt_text.h"
#include "gui/sonavel_app.h"
#include "i18n/language_store.h"
#include "theme/theme.h"

namespace sonavel::gui {

std::string window_title() {
    return i18n::get_text("app_title") + " v" + std::string(constants::VERSION) + " - " +
           std::string(constants::EDITION_NAME);
}

namespace {

// About 20 ms of work for the panel.
constexpr qsizetype INFO_SLICE_CHARS = 256 * 1024;

QString json_text(const i18n::Json& object, const char* member) {
    const auto found = object.find(member);
    return found != object.end() && found->is_string() ? qt(found->get<std::string>()) : QString();
}

}  // namespace

void SonavelApp::restyle_entry(QLineEdit* entry, bool in_error) {
    theme::set_style_variant(entry, in_error ? theme::ERROR_ENTRY : "");
}

void SonavelApp::_validate_entry(QLineEdit* entry, const QString& text, double lower,
                                 double upper) {
    if (!entry->isEnabled()) {
        restyle_entry(entry, false);
        return;
    }
    const auto value = core::parse_decimal(utf8(text));
    restyle_entry(entry, !(value && lower <= *value && *value <= upper));
}

void SonavelApp::fill_bitrate_list() {
    const std::optional<int> chosen = bitrate_combobox->count() > 0 ? chosen_bitrate() : 0;
    const QString typed = bitrate_combobox->currentText();
    const QSignalBlocker quiet(bitrate_combobox);
    bitrate_combobox->clear();
    bitrate_combobox->addItem(qt(i18n::get_text("output_bitrate_auto")));
    for (const int kbps : {32, 48, 64, 96, 128, 160, 192, 256, 320})
        bitrate_combobox->addItem(QString::number(kbps));
    if (chosen == 0)
        bitrate_combobox->setCurrentIndex(0);
    else
        bitrate_combobox->setEditText(typed);
    // Wide enough for "Auto" in every language and for three digits.
    bitrate_combobox->setMinimumContentsLength(6);
    update_bitrate_state();
}

std::optional<int> SonavelApp::chosen_bitrate() const {
    const QString text = bitrate_combobox->currentText().trimmed();
    if (text.compare(bitrate_combobox->itemText(0).trimmed(), Qt::CaseInsensitive) == 0) return 0;
    return core::parse_lossy_bitrate(utf8(text));
}

void SonavelApp::update_bitrate_state() {
    const auto rates = constants::lossy_bitrates_for_format(utf8(output_format_var.get()));
    const bool enabled = rates && output_combobox->isEnabled();
    bitrate_combobox->setEnabled(enabled);
    output_bitrate_label->setEnabled(enabled);
    bitrate_unit_label->setEnabled(enabled);
    const auto kbps = chosen_bitrate();
    const bool taken =
        !rates || (kbps && (*kbps == 0 || (rates->min_kbps <= *kbps && *kbps <= rates->max_kbps)));
    restyle_entry(bitrate_combobox->lineEdit(), enabled && !taken);
    const bool format_open = output_combobox->isEnabled() ||
                             (replacing_originals() && output_replace_radio->isEnabled());
    keep_original_check->setEnabled(format_open &&
                                    output_format_var.get() == qt(constants::SAME_AS_INPUT_FORMAT));
}

void SonavelApp::store_bitrate() {
    const auto kbps = chosen_bitrate();
    core::Config& config = core::app_config();
    if (!kbps || config.lossy_bitrate_kbps == *kbps) return;
    config.lossy_bitrate_kbps = *kbps;
    // As with album gain: the choice holds for this session even where the
    // file cannot be written.
    (void)config.save_options();
}

void SonavelApp::update_output_format_info() {
    const auto data = i18n::language_store().language_data();
    const std::string format_name = utf8(output_format_var.get());
    QString specs;
    QString description;
    if (const auto details = data->find("output_format_details");
        details != data->end() && details->is_object()) {
        if (const auto format = details->find(format_name);
            format != details->end() && format->is_object()) {
            specs = json_text(*format, "specs");
            description = json_text(*format, "description");
        }
    }
    // A lossy format's line says the rate it will be written at.
    if (const auto rates = constants::lossy_bitrates_for_format(format_name)) {
        const auto kbps = chosen_bitrate();
        const QString rate =
            kbps && *kbps > 0
                ? QString::number(*kbps) + QStringLiteral(" kbit/s")
                : qt(i18n::get_text("output_bitrate_auto_specs",
                                    {{"lossless", static_cast<long long>(rates->lossless_kbps)}}));
        specs.replace(QStringLiteral("{bitrate}"), rate);
    }
    update_bitrate_state();
    output_specs_label->setText(specs);
    output_desc_label->setText(description);
    // A damaged entry shows what it has; one with neither text hides the panel.
    output_info_frame->setVisible(!specs.isEmpty() || !description.isEmpty());
}

void SonavelApp::update_album_gain_state() {
    album_gain_check->setEnabled(radio_linear->isEnabled() && radio_linear->isChecked());
}

void SonavelApp::update_output_place_state() {
    const bool to_folder = output_folder_radio->isEnabled() && output_folder_radio->isChecked();
    output_folder_entry->setEnabled(to_folder);
    output_browse_button->setEnabled(to_folder);
    keep_names_check->setEnabled(to_folder);
}

bool SonavelApp::replacing_originals() const { return output_replace_radio->isChecked(); }

void SonavelApp::choose_replacing(bool replacing) {
    // The format chosen before comes back when another place is chosen.
    if (replacing) {
        format_before_replacing_ = output_format_var.get();
        output_format_var.set(qt(constants::SAME_AS_INPUT_FORMAT));
    } else if (!format_before_replacing_.isEmpty()) {
        output_format_var.set(format_before_replacing_);
    }
    output_combobox->setEnabled(!replacing && output_replace_radio->isEnabled());
    update_output_format_info();
}

batch::OutputPlace SonavelApp::output_place() const {
    if (!output_folder_radio->isChecked()) return {};
    const QString folder = output_folder_entry->text().trimmed();
    // A relative folder would depend on where the program was started from.
    return {folder.isEmpty() ? std::string()
                             : utf8(QDir::cleanPath(QFileInfo(folder).absoluteFilePath())),
            keep_names_check->isChecked()};
}

void SonavelApp::store_output_place() {
    // Replacing is not stored: the settings keep the place chosen before.
    if (replacing_originals()) return;
    core::Config& config = core::app_config();
    const batch::OutputPlace place = output_place();
    const bool keep_names = keep_names_check->isChecked();
    if (config.output_folder == place.folder && config.keep_names == keep_names) return;
    config.output_folder = place.folder;
    config.keep_names = keep_names;
    // The choice holds for this session even where the file cannot be
    // written; the options dialog is where a failed save is shown.
    (void)config.save_options();
}

void SonavelApp::browse_output_folder() {
    const QString folder = desktop_->choose_folder(
        root, qt(i18n::get_text("output_folder_dialog_title")), output_folder_entry->text());
    if (folder.isEmpty()) return;
    output_folder_entry->setText(QDir::toNativeSeparators(folder));
    store_output_place();
}

void SonavelApp::update_mastering_help_text() {
    mastering_help_label->setText(
        qt(i18n::get_mastering_help_text(utf8(mastering_preset_var.get()))));
}

void SonavelApp::toggle_controls(bool enable, bool for_playback) {
    for (QPushButton* button :
         {add_files_button, add_folder_button, remove_files_button, analyze_button, check_button,
          tag_button, gain_button, start_button})
        button->setEnabled(enable);
    skip_tagged_check->setEnabled(enable);
    keep_file_times_check->setEnabled(enable);
    // Enabled lists stay read-only: they are never editable.
    for (QComboBox* list : {spec_combobox, type_combobox, mastering_combobox})
        list->setEnabled(enable);
    output_combobox->setEnabled(enable && !replacing_originals());
    radio_linear->setEnabled(enable);
    radio_dynamic->setEnabled(enable);
    update_album_gain_state();
    output_beside_radio->setEnabled(enable);
    output_folder_radio->setEnabled(enable);
    output_replace_radio->setEnabled(enable);
    update_output_place_state();
    update_bitrate_state();
    if (!for_playback) cancel_button->setEnabled(!enable);
    // Enabling fills a specification's numbers in again; locking leaves
    // what the entries hold.
    if (enable)
        update_entry_states();
    else
        for (QWidget* control :
             std::initializer_list<QWidget*>{target_entry, target_label, target_unit_label,
                                             ceiling_entry, ceiling_label, ceiling_unit_label})
            control->setEnabled(false);
}

void SonavelApp::update_process_info(const QString& message) {
    // Each insertion makes the panel lay out the lines in view again, so a
    // burst of messages (a busy ffmpeg, a drain of the queue) goes in as one
    // insertion and one scroll when control returns to the event loop: the
    // same text, in the same order, before the next paint.
    pending_info_ += message;
    batch_text_.append(utf8(message));
    schedule_info_flush();
}

void SonavelApp::schedule_info_flush() {
    if (flush_scheduled_) return;
    flush_scheduled_ = true;
    QTimer::singleShot(0, this, [this] {
        flush_scheduled_ = false;
        // A flood goes in a slice per turn, so that the window keeps
        // answering while it catches up.
        write_pending_info(INFO_SLICE_CHARS);
        if (pending_start_ < pending_info_.size()) schedule_info_flush();
    });
}

void SonavelApp::flush_process_info() { write_pending_info(pending_info_.size()); }

void SonavelApp::write_pending_info(qsizetype most) {
    qsizetype end = std::min(pending_info_.size(), pending_start_ + most);
    if (end < pending_info_.size() && pending_info_[end - 1].isHighSurrogate()) --end;
    if (end > pending_start_) {
        // The panel is read-only for the user only; the program writes
        // through a cursor of its own, which leaves the user's selection alone.
        QTextCursor cursor(process_info->document());
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(
            QStringView(pending_info_).mid(pending_start_, end - pending_start_).toString());
        trim_process_info();
        info_scrollbar->setValue(info_scrollbar->maximum());
        batch_text_.flush();
    }
    pending_start_ = end;
    if (pending_start_ == pending_info_.size()) {
        pending_info_.clear();
        pending_start_ = 0;
    }
}

void SonavelApp::trim_process_info() {
    QTextDocument* document = process_info->document();
    const int notice = info_lines_dropped_ ? 1 : 0;
    const int excess = document->blockCount() - notice - process_info_line_limit;
    if (excess <= 0) return;
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    cursor.movePosition(QTextCursor::Start);
    cursor.movePosition(QTextCursor::NextBlock, QTextCursor::MoveAnchor, notice);
    cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, excess);
    cursor.removeSelectedText();
    if (!info_lines_dropped_) {
        const auto file = batch_text_.path();
        cursor.insertText(
            qt(file ? i18n::get_text("process_info_lines_dropped",
                                     {{"lines", process_info_line_limit},
                                      {"file", utf8(QDir::toNativeSeparators(qt(*file)))}})
                    : i18n::get_text("process_info_lines_dropped_unkept",
                                     {{"lines", process_info_line_limit}})) +
            QLatin1Char('\n'));
        info_lines_dropped_ = true;
    }
    cursor.endEditBlock();
}

void SonavelApp::clear_process_info() {
    pending_info_.clear();
    pending_start_ = 0;
    info_lines_dropped_ = false;
    process_info->clear();
}

void SonavelApp::start_batch_text() {
    batch_text_.start(core::app_logger().path_of(std::string(constants::BATCH_TEXT_FILE_NAME)));
}

void SonavelApp::update_player_button_states() {
    if (shared->is_playing) {
        play_button->setEnabled(false);
        stop_button->setEnabled(true);
        prev_button->setEnabled(false);
        next_button->setEnabled(false);
        return;
    }
    play_button->setEnabled(file_listbox->selectionModel()->hasSelection());
    stop_button->setEnabled(false);
    prev_button->setEnabled(file_list.size() > 1);
    next_button->setEnabled(file_list.size() > 1);
}

}  // namespace sonavel::gui

// The options dialog and the about dialog. Both are modal, one of each at a
// time, themed by the application's style sheet; the window's queue poll
// keeps running while they are open.
#pragma once

#include <QDialog>
#include <functional>
#include <vector>

#include "gui/value_holder.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;

namespace sonavel::gui {

// Raises and focuses `dialog` when it is open; false when there is none.
bool raise_open_dialog(QDialog* dialog);
// Shows `dialog` modal over the whole application, centred, deleted when
// closed. Returns at once: the window's event loop, and with it the queue
// poll, runs on while the dialog holds the input.
void show_modal(QDialog* dialog);

// The settings as copies the user edits; nothing reaches the settings
// before a successful Save.
class OptionsDialog : public QDialog {
  public:
    explicit OptionsDialog(QWidget* parent);

    QGroupBox* lang_frame = nullptr;
    QComboBox* lang_combobox = nullptr;
    QGroupBox* theme_frame = nullptr;
    QLabel* theme_label = nullptr;
    QComboBox* theme_combobox = nullptr;
    QGroupBox* ffmpeg_frame = nullptr;
    QLineEdit* ffmpeg_entry = nullptr;
    QPushButton* browse_button = nullptr;
    QGroupBox* log_frame = nullptr;
    QCheckBox* chk = nullptr;
    QLineEdit* log_size_entry = nullptr;
    QGroupBox* peak_frame = nullptr;
    std::vector<QRadioButton*> peak_buttons;  // in constants::PEAK_HANDLINGS_LIST's order
    QGroupBox* parallel_frame = nullptr;
    // Files a batch runs at once; 0 shows as all the machine's cores.
    QSpinBox* parallel_files_spin = nullptr;
    QGroupBox* on_target_frame = nullptr;
    // Within this many LU of the target a file is left at its level; 0 shows as off.
    QDoubleSpinBox* on_target_spin = nullptr;
    // The user's own filters of a normalization, with a link to FFmpeg's
    // description of them, which opens through `open_filter_docs`.
    QGroupBox* advanced_frame = nullptr;
    QLabel* pre_label = nullptr;
    QLineEdit* pre_filter_entry = nullptr;
    QLabel* post_label = nullptr;
    QLineEdit* post_filter_entry = nullptr;
    QLabel* filters_link = nullptr;
    // The outputs' channels (data 0, 1, 2) and rate (data 0 or Hz), and the
    // audio tracks of a video that are normalized (data "all", "default";
    // numbers typed).
    QComboBox* channels_combobox = nullptr;
    QComboBox* sample_rate_combobox = nullptr;
    QComboBox* video_tracks_combobox = nullptr;
    std::function<void()> open_filter_docs;
    QPushButton* save_button = nullptr;

    ValueHolder lang_var;
    ValueHolder theme_var;
    ValueHolder ffmpeg_path_var;
    ValueHolder single_log_var;  // "1" or "0"
    ValueHolder log_size_var;
    ValueHolder peak_handling_var;  // one of constants::PEAK_HANDLINGS_LIST

    // The size entry is usable only while the single-entry check is off.
    void toggle_log_size();
};

}  // namespace sonavel::gui

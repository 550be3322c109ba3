// The main window's controller: builds every control of the window and its
// menu bar, keeps the controls consistent, and holds the state that batches
// and the player share with the window.
#pragma once

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "audio/delivery_spec.h"
#include "batch/batch_files.h"
#include "batch/certificate.h"
#include "batch/output_plan.h"
#include "batch/output_records.h"
#include "batch/report.h"
#include "batch/scheduler.h"
#include "core/batch_transcript.h"
#include "gui/desktop.h"
#include "gui/file_table_model.h"
#include "gui/shared_state.h"
#include "gui/value_holder.h"
#include "theme/palettes.h"

class QAction;
class QApplication;
class QCheckBox;
class QComboBox;
class QDialog;
class QFrame;
class QGridLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QMainWindow;
class QMenuBar;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QScrollBar;
class QTimer;
class QTreeView;
class QWidget;

namespace sonavel::gui {

class LoudnessGraph;
class OptionsDialog;

// The numbers a target of `type` may be: -70 to 0 (LUFS, dBFS), or -9 to 0
// for a peak, which the ceiling's range is too.
std::pair<double, double> target_range(audio::NormalizationType type);
// The line beneath the list: a specification's limits beyond its type,
// target and ceiling, in the window's language.
std::string spec_limits_text(const audio::DeliverySpec& spec);

class SonavelApp : public QObject {
  public:
    // `desktop` answers message boxes and pickers; Qt's own dialogs when null.
    explicit SonavelApp(QMainWindow* root, std::shared_ptr<Desktop> desktop = nullptr);
    ~SonavelApp() override;
    SonavelApp(const SonavelApp&) = delete;
    SonavelApp& operator=(const SonavelApp&) = delete;

    // The window and its language
    void setup_styles();
    void create_widgets();
    void create_menu();
    void apply_language();
    void on_closing();

    // The delivery specification
    // The built-in specifications and the user's, then Custom, keeping the
    // choice; the settings' choice the first time.
    void fill_spec_list();
    // A specification chosen in the list: its type, target and ceiling in
    // the entries, its output format and bit rate where it sets them, and
    // the choice in the settings.
    void choose_spec();
    // The chosen specification's output format and bit rate, where it sets them.
    void apply_spec_output();
    // A type chosen, or a target or ceiling typed: Custom, keeping the
    // entries (a new type brings its own default target).
    void switch_to_custom(bool type_changed);
    // The specification the controls show: the chosen one, or Custom built
    // from the type and the entries; nothing while an entry reads as no
    // number in its range.
    std::optional<audio::DeliverySpec> chosen_spec() const;
    // The chosen specification, or null for Custom.
    const audio::DeliverySpec* named_spec() const;
    // The type the type list shows.
    audio::NormalizationType chosen_type() const;
    // The choice of a specification and type, into the settings at once.
    void store_spec_choice();
    // The specifications the list offers, but Custom.
    std::vector<audio::DeliverySpec> specs;

    // Control states and input checks
    // The entries follow the chosen specification (Custom keeps what is
    // typed), their units the type, and the limits line the specification.
    void update_entry_states();
    // The album gain check box is enabled with the controls in linear mode only.
    void update_album_gain_state();
    void _validate_entry(QLineEdit* entry, const QString& text, double lower, double upper);
    void update_output_format_info();
    // The bit rate the control shows: 0 for "Auto", the number, or nothing
    // when it reads as neither.
    std::optional<int> chosen_bitrate() const;
    // Enabled for the lossy formats while nothing runs; red while it reads
    // as no bit rate the format takes.
    void update_bitrate_state();
    void store_bitrate();
    // "Auto" in the current language and the usual rates, keeping the choice.
    void fill_bitrate_list();
    // The folder's entry, its button and the names check box are enabled
    // while the outputs go to a folder and nothing runs.
    void update_output_place_state();
    // The choice of where the outputs go, into the settings at once.
    void store_output_place();
    void browse_output_folder();
    // Where the outputs go, as the controls show it.
    batch::OutputPlace output_place() const;
    // Whether each file is to be replaced by its normalized self: the format
    // list then shows "same as input" and cannot be changed. The choice is
    // not kept in the settings, so that no window opens ready to replace.
    bool replacing_originals() const;
    void choose_replacing(bool replacing);
    void update_mastering_help_text();
    void toggle_controls(bool enable = true, bool for_playback = false);
    void update_process_info(const QString& message);
    // Puts what update_process_info holds back into the panel now.
    void flush_process_info();
    // Empties the panel, including what it has not shown yet.
    void clear_process_info();
    // Starts the whole text of a batch afresh in its file beside the logs
    // (core::constants::BATCH_TEXT_FILE_NAME).
    void start_batch_text();
    // The panel keeps the last this many lines, so that a long batch does
    // not fill the memory with its text; the whole text is in the batch's
    // file, which a line at the panel's top names once lines were let go.
    int process_info_line_limit = PROCESS_INFO_LINE_LIMIT;
    static constexpr int PROCESS_INFO_LINE_LIMIT = 20000;
    void update_player_button_states();

    // File list
    void add_files();
    void add_folder();
    void remove_selected_files();
    // The table's selected rows, top to bottom.
    std::vector<int> selected_rows() const;
    void update_status_bar();
    // Shows `text` in the status line, and again in the new language when
    // the language or the theme changes.
    void show_status(std::function<std::string()> text);
    // Files and folders from outside the pickers (dropped on the table, given
    // on the command line): a folder is walked like the folder button walks
    // it, a file is taken when its extension is accepted.
    void list_paths(const std::vector<std::string>& paths);

    // GUI message queue
    void process_gui_queue();

    // Batch runs
    void start_task(const std::string& task_type);
    void cancel_task();
    void task_finished(const std::string& status,
                       std::optional<std::pair<std::string, std::string>> message = std::nullopt);
    void file_started(const std::string& path);
    void file_result(batch::FileOutcome outcome);
    // The results of the table as a CSV or JSON report, the kind chosen in the picker.
    void export_results();
    // The graph shown, as a PNG picture.
    void save_graph();
    // The last check, analysis or normalization as a certificate, of its
    // files as the table shows them.
    void save_certificate();
    // The actions of the table's menu for `row` (-1: none): open its output,
    // or the output's folder, once the output is written.
    void fill_table_menu(QMenu& menu, int row);

    // Preview player
    void play_audio();
    void stop_audio();
    void play_next();
    void play_previous();
    // `position`: the row of the table as it is shown.
    void _start_playback(int position);

    // The dialogs
    void show_options();
    void save_and_close(OptionsDialog* dialog);
    void show_about();

    // The palette's colours on the process panel, which the style sheet
    // leaves alone.
    void color_process_info();
    // The theme's colours on the table's states and on the graph.
    void color_results();

    // State
    QMainWindow* root;
    std::vector<std::string> file_list;
    // is_cancelled, is_playing, ffprobe_checked, gui_queue and the player's
    // child slot, shared with the workers.
    std::shared_ptr<SharedState> shared = std::make_shared<SharedState>();
    int current_track_index = -1;
    long long playback_generation = 0;  // playbacks started so far; numbers them
    double total_duration_sec = 0;
    long long task_generation = 0;
    std::optional<long long> current_task_id;
    // The running batch's files, several at once; none between batches.
    std::unique_ptr<batch::Scheduler> batch_scheduler;
    int active_task_total = 0;
    bool progress_mode_switched = false;
    QPointer<QDialog> options_window;
    QPointer<QDialog> about_window;

    QApplication* style = nullptr;
    const theme::Palette* colors = nullptr;
    QMenuBar* menubar = nullptr;

    // Controls, in the order of the layout
    QWidget* main_frame = nullptr;
    QWidget* top_frame = nullptr;
    QGroupBox* file_frame = nullptr;
    QTreeView* file_listbox = nullptr;
    FileTableModel* file_table = nullptr;
    QScrollBar* list_scrollbar = nullptr;
    QWidget* file_button_frame = nullptr;
    QPushButton* add_files_button = nullptr;
    QPushButton* add_folder_button = nullptr;
    QPushButton* remove_files_button = nullptr;
    QWidget* file_controls_frame = nullptr;  // the file buttons and the player, side by side
    QWidget* player_frame = nullptr;
    QLabel* time_label = nullptr;
    QWidget* controls_subframe = nullptr;
    QPushButton* play_button = nullptr;
    QPushButton* stop_button = nullptr;
    QWidget* nav_subframe = nullptr;
    QPushButton* prev_button = nullptr;
    QPushButton* next_button = nullptr;
    QWidget* settings_frame = nullptr;
    QGroupBox* loudness_frame = nullptr;
    // The delivery specification: its title, or Custom, which keeps what is
    // typed. Each item carries the specification's short name.
    QLabel* spec_label = nullptr;
    QComboBox* spec_combobox = nullptr;
    // The chosen specification's limits beyond its type, target and ceiling.
    QLabel* spec_limits_label = nullptr;
    // Type, target and ceiling: set by a specification, typed for Custom;
    // typing in them or choosing a type switches to Custom. The type stands
    // in the target's row.
    QComboBox* type_combobox = nullptr;
    QLabel* target_label = nullptr;
    QLineEdit* target_entry = nullptr;
    QLabel* target_unit_label = nullptr;
    QLabel* ceiling_label = nullptr;
    QLineEdit* ceiling_entry = nullptr;
    QLabel* ceiling_unit_label = nullptr;
    QLabel* mastering_character_label = nullptr;
    QComboBox* mastering_combobox = nullptr;
    QLabel* mastering_help_label = nullptr;
    QGroupBox* mode_frame = nullptr;
    QRadioButton* radio_linear = nullptr;
    QRadioButton* radio_dynamic = nullptr;
    // Stored in the settings as soon as it changes; linear mode only.
    QCheckBox* album_gain_check = nullptr;
    // Tag batches: files that carry their loudness tags are left alone.
    QCheckBox* skip_tagged_check = nullptr;
    QGroupBox* output_frame = nullptr;
    QLabel* output_format_label = nullptr;
    QComboBox* output_combobox = nullptr;
    // The lossy formats' bit rate: "Auto" or a number of kbit/s, typed or
    // chosen; stored in the settings as soon as it reads as one.
    QLabel* output_bitrate_label = nullptr;
    QComboBox* bitrate_combobox = nullptr;
    QLabel* bitrate_unit_label = nullptr;
    // Videos are written as themselves only under "same as input".
    QCheckBox* keep_original_check = nullptr;
    QFrame* output_info_frame = nullptr;
    QLabel* output_specs_label = nullptr;
    QLabel* output_desc_label = nullptr;
    QWidget* output_place_frame = nullptr;
    QRadioButton* output_beside_radio = nullptr;
    QRadioButton* output_folder_radio = nullptr;
    QLineEdit* output_folder_entry = nullptr;
    QPushButton* output_browse_button = nullptr;
    // Below a folder only: outputs beside their inputs would take their names.
    QCheckBox* keep_names_check = nullptr;
    QRadioButton* output_replace_radio = nullptr;
    // Files replaced, or given a lossless gain, keep their modification
    // time (keep_file_times).
    QCheckBox* keep_file_times_check = nullptr;
    QWidget* bottom_frame = nullptr;
    QGroupBox* info_frame = nullptr;
    QPlainTextEdit* process_info = nullptr;
    QScrollBar* info_scrollbar = nullptr;
    QGroupBox* graph_frame = nullptr;
    LoudnessGraph* loudness_graph = nullptr;
    QAction* export_action = nullptr;
    QAction* certificate_action = nullptr;
    QWidget* control_frame = nullptr;
    QPushButton* analyze_button = nullptr;
    QPushButton* check_button = nullptr;
    QPushButton* tag_button = nullptr;  // hidden in a build without tags
    // Lossless gain, applied or taken back, from its menu; hidden with tags.
    QPushButton* gain_button = nullptr;
    QAction* gain_apply_action = nullptr;
    QAction* gain_undo_action = nullptr;
    QPushButton* start_button = nullptr;
    QPushButton* cancel_button = nullptr;
    QProgressBar* progressbar = nullptr;
    QLabel* status_bar = nullptr;
    // What the status line shows, in the window's language: "Ready", the
    // files listed, a batch's closing line. Empty while a batch's own
    // messages fill the line, which then stays as it is.
    std::function<std::string()> status_text_;

    // Value holders
    ValueHolder time_label_var;
    ValueHolder mastering_preset_var;
    ValueHolder target_entry_var;
    ValueHolder ceiling_entry_var;
    ValueHolder mode_var;
    ValueHolder output_format_var;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void create_top_area();
    void create_file_frame();
    void create_settings_frame();
    void create_output_place(QGridLayout* output);
    void create_bottom_area();
    void arrange_settings_and_panels();
    void name_controls_for_assistive_tools();
    void restyle_entry(QLineEdit* entry, bool in_error);
    void apply_table_texts();
    void fit_table_columns();
    // Shows the file of the table's current row in the graph.
    void update_graph();
    void show_save_error(const QString& path);
    // The table's menu for `row` at `at` (viewport coordinates): that row's
    // output, and its folder, opened by the desktop.
    void show_table_menu(int row, QPoint at);
    // The table's menu from the keyboard (the menu key, Shift+F10): for the
    // current row, below it.
    void show_table_menu_for_current_row();
    // The closing line of a batch: `status_key`'s text with the counts of its outcomes.
    std::string outcome_line(const std::string& status_key) const;
    void handle_message(const GuiMessage& message);
    void flush_info_run();
    bool is_current_playback(long long playback_id) const;
    // An error the player posted; during a batch it leaves the batch alone.
    void player_error(const std::string& title, const std::string& text);
    void schedule_info_flush();
    void write_pending_info(qsizetype most);
    // Lets the panel's earliest lines go past its limit, and says so at its top.
    void trim_process_info();
    // Appends the paths not listed yet to file_list and the table, in one
    // step; `root` is the folder they were found in, "" for files listed on
    // their own.
    void append_to_file_list(const std::vector<std::string>& paths, const std::string& root);
    // The audio files below `folder`, but for those in the output folder.
    std::vector<std::string> walk_folder(const std::string& folder) const;
    bool take_dropped_files(QEvent* event);

    std::shared_ptr<Desktop> desktop_;
    bool closing_ = false;
    QTimer* poll_timer_ = nullptr;
    // The texts of file_list, for duplicates, each with the folder it was
    // listed from: an output below an output folder keeps the path below it.
    std::unordered_map<std::string, std::string> listed_roots_;
    // Text for the panel not written yet: from pending_start_ to the end.
    QString pending_info_;
    qsizetype pending_start_ = 0;
    bool flush_scheduled_ = false;
    bool info_follows_end_ = true;
    bool info_lines_dropped_ = false;  // the panel's first line says so
    core::BatchTranscript batch_text_;
    std::string info_run_;  // output lines of the current drain not handed to the panel yet

    // The batch the window follows: its files, what it aims at and how they ended.
    struct BatchCounts {
        int done = 0, on_target = 0, off_target = 0, failed = 0, skipped = 0, cancelled = 0,
            pass = 0, fail = 0;
    };
    std::vector<std::string> task_files_;
    // What the last finished check, analysis or normalization gives a
    // certificate (none after a tag batch), and its files.
    std::optional<batch::CertificateBatch> certificate_batch_;
    std::vector<std::string> certificate_files_;
    audio::DeliverySpec certificate_spec_;  // what the running batch judges by
    std::string active_task_type_;
    BatchTarget task_target_;
    BatchCounts task_counts_;
    // A normalization's record of the outputs it writes, saved at its end,
    // and the settings they are made with.
    std::optional<batch::OutputRecords> task_records_;
    std::string task_signature_;

    // The files a normalization runs and where each goes, the files the
    // questions about existing outputs left out, and the records that tell
    // which outputs are up to date.
    struct OutputPlan {
        std::vector<std::string> files;
        std::vector<std::string> outputs;
        std::vector<batch::FileOutcome> skipped;
        std::optional<batch::OutputRecords> records;  // none: files replaced in place
    };
    // Nothing when the batch cannot run as planned; the user has been told why.
    std::optional<OutputPlan> plan_outputs(const batch::BatchSettings& settings);
    // Each file its own output, once the user has agreed to replace them;
    // read-only files and videos are left out, by name.
    std::optional<OutputPlan> plan_replacing();
    QString format_before_replacing_;
    void show_refusal(const batch::Refusal& refusal);
};

}  // namespace sonavel::gui

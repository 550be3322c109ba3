#include "gui/sonavel_app.h"

#include <QAction>
#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QIcon>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QShortcut>
#include <QTimer>
#include <QTreeView>

#include "audio/spec_files.h"
#include "core/config.h"
#include "core/constants.h"
#include "gui/file_table_model.h"
#include "gui/loudness_graph.h"
#include "gui/qt_text.h"
#include "gui/widgets.h"
#include "gui/window_placement.h"
#include "i18n/language_store.h"
#include "theme/theme.h"

namespace sonavel::gui {

namespace constants = sonavel::constants;

namespace {

constexpr int PADX = constants::GUI_PADX;
constexpr int PADY = constants::GUI_PADY;

// Margins around one control inside a grid cell or box. Without an
// alignment the control fills the space it is given.
QBoxLayout* padded(QWidget* widget, QMargins margins, Qt::Alignment alignment = {}) {
    // The layout has no parent yet. The caller must add it to another layout, which then owns it
    // and gives the widget its parent if needed.
    auto* box = new QVBoxLayout;
    box->setContentsMargins(margins);
    box->setSpacing(0);
    box->addWidget(widget, 0, alignment);
    return box;
}

// The width of `count` digits in the widget's own font, as text controls
// measure their width in characters.
int chars_wide(QWidget* widget, int count) {
    // Polishing applies the style's font first. With digits 8 pixels wide, a count of 4 gives 32;
    // the callers add some pixels for the control's frame.
    widget->ensurePolished();
    return count * widget->fontMetrics().horizontalAdvance(QLatin1Char('0'));
}

// Buttons side by side that share the width equally, 2 pixels either side.
QWidget* button_row(QWidget* parent, std::initializer_list<QPushButton*> buttons) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (QPushButton* button : buttons) {
        // The buttons were created under another parent. From here the row owns them, and they
        // move, hide and die with it.
        button->setParent(row);
        layout->addLayout(padded(button, {2, 0, 2, 0}), 1);
    }
    return row;
}

QFrame* separator_line(QWidget* parent) {
    auto* line = new QFrame(parent);
    // Without a frame, the widget is a strip one pixel high that shows only what the theme's
    // variant paints.
    line->setFrameShape(QFrame::NoFrame);
    line->setFixedHeight(1);
    theme::set_style_variant(line, theme::SEPARATOR_LINE);
    return line;
}

// The width of a player button: four characters, as the symbols need.
constexpr int PLAYER_BUTTON_CHARS = 4;
constexpr int HELP_WRAP_LENGTH = 520;
constexpr int DESCRIPTION_WRAP_LENGTH = 480;
// At the smallest window; a taller window gives the table the rest.
constexpr int FILE_TABLE_ROWS = 3;
constexpr int ROW_HEIGHT = 28;
constexpr int PROCESS_INFO_MIN_LINES = 4;
// The loudness group's rows stand closer than the other groups' to keep
// its five rows within the smallest window.
constexpr int LOUDNESS_ROW_PADY = 3;

// The sizes the build drew from the icon's SVG; each picture says its size,
// and Qt takes the nearest for a title bar, a task bar or a switcher.
QIcon application_icon() {
    // The names come from the resource folder at run time, so a picture added there needs no
    // change here. With no pictures the icon stays empty.
    QIcon icon;
    for (const QString& name : QDir(QStringLiteral(":/icons")).entryList(QDir::Files))
        icon.addFile(QStringLiteral(":/icons/") + name);
    return icon;
}

// Windows turns Shift+F10 into a context-menu event itself.
bool is_shift_f10(const QKeyEvent& key) {
#ifdef Q_OS_WIN
    (void)key;
    // Answering true here as well could open the menu a second time, on top of the one from the
    // context-menu event.
    return false;
#else
    // The modifiers are compared as a whole, so Ctrl+Shift+F10 does not count.
    return key.key() == Qt::Key_F10 && key.modifiers() == Qt::ShiftModifier;
#endif
}

}  // namespace

SonavelApp::SonavelApp(QMainWindow* root_window, std::shared_ptr<Desktop> desktop)
    : root(root_window), desktop_(desktop ? std::move(desktop) : std::make_shared<QtDesktop>()) {
    setup_styles();
    auto loaded_specs = audio::all_specs(core::app_config().data_path());
    specs = std::move(loaded_specs.specs);
    create_widgets();
    status_text_ = [] { return i18n::get_text("status_ready"); };
    apply_language();
    // A user's file that is partly unreadable says so where the user looks
    // first; the rest of its specifications are in the list.
    for (const auto& problem : loaded_specs.problems)
        update_process_info(qt(i18n::get_text("spec_file_problem", {{"problem", problem}}) + "\n"));
    poll_timer_ = new QTimer(this);
    poll_timer_->setSingleShot(true);
    connect(poll_timer_, &QTimer::timeout, this, [this] { process_gui_queue(); });
    process_gui_queue();
    root->installEventFilter(this);
    center_window(root);
}

SonavelApp::~SonavelApp() = default;

void SonavelApp::setup_styles() {
    style = qApp;
    // Only the address of the returned colours is kept, so the object behind it has to live as
    // long as the window reads colours from it.
    colors = &theme::apply_theme(*style, root, core::app_config().theme_mode);
}

// The order of the calls matters: each area is the parent of widgets made later, and some steps
// read controls of an earlier area. Most buttons are still without text here; apply_language gives
// them theirs.
void SonavelApp::create_widgets() {
    root->setWindowTitle(qt(window_title()));
    // Every window of the program, the dialogs too, shows Sonavel's icon.
    QGuiApplication::setWindowIcon(application_icon());
    root->resize(1120, 760);
    root->setMinimumSize(1080, 740);

    main_frame = new QWidget(root);
    root->setCentralWidget(main_frame);
    auto* main_layout = new QVBoxLayout(main_frame);
    main_layout->setContentsMargins(6, 6, 6, 6);
    main_layout->setSpacing(0);

    // The results table across the whole width; below it two columns: the
    // loudness, the mode and the panel on the left, the output and the graph
    // on the right; the table, the panel and the graph share the height the
    // settings leave.
    create_top_area();
    // The table's stretch of 3 stands against 2 for the settings below. The rows added without a
    // stretch keep the height they ask for.
    main_layout->addLayout(padded(top_frame, {PADX, PADY, PADX, 0}), 3);
    create_settings_frame();
    create_bottom_area();
    // Comes after both calls above, because it places info_frame and graph_frame, which
    // create_bottom_area makes, inside settings_frame, which create_settings_frame makes.
    arrange_settings_and_panels();
    main_layout->addLayout(padded(settings_frame, {PADX, PADY, PADX, 0}), 2);
    main_layout->addLayout(padded(bottom_frame, {PADX, 0, PADX, PADY}));

    progressbar = new QProgressBar(main_frame);
    progressbar->setRange(0, 100);
    progressbar->setValue(0);
    progressbar->setTextVisible(false);
    main_layout->addLayout(padded(progressbar, {PADX, 0, PADX, PADY}));

    status_bar = new QLabel(main_frame);
    status_bar->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    main_layout->addLayout(padded(status_bar, {PADX, 0, PADX, 0}));

    create_menu();
    // No user action has sent a signal yet, so the format details and the player's buttons are
    // brought in line with the first values by hand.
    update_output_format_info();
    update_player_button_states();
}

void SonavelApp::create_top_area() {
    top_frame = new QWidget(main_frame);
    auto* box = new QVBoxLayout(top_frame);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    // Sets file_frame, which the next line adds, and uses top_frame as its parent, so it stands
    // between the two.
    create_file_frame();
    box->addWidget(file_frame);
}

void SonavelApp::create_file_frame() {
    file_frame = new QGroupBox(top_frame);
    auto* grid = new QGridLayout(file_frame);
    grid->setContentsMargins(8, 0, 8, 6);
    grid->setSpacing(0);
    grid->setColumnStretch(0, 1);
    grid->setRowStretch(0, 1);

    file_listbox = new QTreeView(file_frame);
    // The model is a child of the view and is deleted with it.
    file_table = new FileTableModel(file_listbox);
    // The view gets its selection model here, so the connections to selectionModel() below must
    // follow. Another call of setModel would bring a new selection model and leave them on the old
    // one.
    file_listbox->setModel(file_table);
    file_listbox->setRootIsDecorated(false);
    file_listbox->setItemsExpandable(false);
    // Lets Qt measure one row and use its height for all, which keeps long lists quick. It holds
    // only while no row is taller than the others.
    file_listbox->setUniformRowHeights(true);
    file_listbox->setSelectionMode(QAbstractItemView::ExtendedSelection);
    file_listbox->setSelectionBehavior(QAbstractItemView::SelectRows);
    file_listbox->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Nothing needs scrolling sideways: fit_table_columns fixes the other columns and lets the
    // name take what is left.
    file_listbox->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    file_listbox->setTextElideMode(Qt::ElideMiddle);
    file_listbox->setAllColumnsShowFocus(true);
    // The name takes what the figures leave; a click on a heading sorts, a
    // third click goes back to the order of listing.
    QHeaderView* header = file_listbox->header();
    // The name column is the one that stretches, as set in fit_table_columns; a stretching last
    // column would compete with it.
    header->setStretchLastSection(false);
    header->setMinimumSectionSize(24);
    header->setSectionsMovable(false);
    header->setSortIndicatorClearable(true);
    // Turning sorting on sorts at once by the header's current section. With -1 set beforehand,
    // the table starts in the order of listing.
    header->setSortIndicator(-1, Qt::AscendingOrder);
    file_listbox->setSortingEnabled(true);
    // Three rows, one more row's height for the header and 2 pixels for the border: 28 * 4 + 2 =
    // 114.
    file_listbox->setMinimumHeight(ROW_HEIGHT * (FILE_TABLE_ROWS + 1) + 2);
    // The width the view would ask for is ignored, so the table takes what the window offers and
    // does not push it wider.
    file_listbox->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Expanding);
    list_scrollbar = file_listbox->verticalScrollBar();
    // Files and folders dropped on the table are listed as the pickers list them.
    file_listbox->setAcceptDrops(true);
    // Drops and the mouse's context menu reach the viewport, not the view, so each of the two
    // needs the filter.
    file_listbox->viewport()->installEventFilter(this);
    file_listbox->installEventFilter(this);  // the menu from the keyboard
    grid->addLayout(padded(file_listbox, {0, 8, 0, 10}), 0, 0);
    // The player's buttons follow the selection, while the graph below follows the current row;
    // the two can change separately.
    connect(file_listbox->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { update_player_button_states(); });
    connect(file_listbox->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this] { update_graph(); });
    // Delete works in the table also while a batch has the buttons locked.
    auto* delete_key =
        new QShortcut(QKeySequence::Delete, file_listbox, nullptr, nullptr, Qt::WidgetShortcut);
    // As a widget shortcut it fires only while the table itself has the focus, so Delete in an
    // entry field still deletes a character.
    connect(delete_key, &QShortcut::activated, this, [this] { remove_selected_files(); });

    // Below the table: the file buttons on the left half, the player on the right.
    file_controls_frame = new QWidget(file_frame);
    auto* controls_row = new QHBoxLayout(file_controls_frame);
    controls_row->setContentsMargins(0, 0, 0, 0);
    controls_row->setSpacing(0);
    add_files_button = new QPushButton(file_frame);
    add_folder_button = new QPushButton(file_frame);
    remove_files_button = new QPushButton(file_frame);
    // Takes the three buttons over from file_frame, so they end up inside file_controls_frame.
    file_button_frame =
        button_row(file_controls_frame, {add_files_button, add_folder_button, remove_files_button});
    controls_row->addWidget(file_button_frame, 1);
    grid->addWidget(file_controls_frame, 1, 0);
    connect(add_files_button, &QPushButton::clicked, this, [this] { add_files(); });
    connect(add_folder_button, &QPushButton::clicked, this, [this] { add_folder(); });
    connect(remove_files_button, &QPushButton::clicked, this, [this] { remove_selected_files(); });

    player_frame = new QWidget(file_controls_frame);
    auto* player = new QGridLayout(player_frame);
    player->setContentsMargins(0, 0, 0, 0);
    player->setSpacing(0);
    // Equal shares for the clock, the play buttons and the previous and next buttons keep the
    // middle group in the centre while there is room.
    for (int column = 0; column < 3; ++column) player->setColumnStretch(column, 1);

    time_label = new QLabel(player_frame);
    theme::set_style_variant(time_label, theme::MONOSPACE_LABEL);
    time_label_var = ValueHolder::of(time_label);
    time_label_var.set(QStringLiteral("00:00:00 / 00:00:00"));
    player->addLayout(padded(time_label, {5, 0, 5, 0}), 0, 0, Qt::AlignLeft | Qt::AlignVCenter);

    // The width is fixed from the font, not from the symbol, so all four buttons are equally wide:
    // with digits 8 pixels wide, 4 * 8 + 12 = 44.
    const auto player_button = [this](QWidget* parent, const char* symbol) {
        auto* button = new QPushButton(QString::fromUtf8(symbol), parent);
        button->setFixedWidth(chars_wide(button, PLAYER_BUTTON_CHARS) + 12);
        return button;
    };
    controls_subframe = new QWidget(player_frame);
    auto* controls = new QHBoxLayout(controls_subframe);
    controls->setContentsMargins(0, 0, 0, 0);
    controls->setSpacing(0);
    play_button = player_button(controls_subframe, "\u25B6");
    stop_button = player_button(controls_subframe, "\u25A0");
    controls->addLayout(padded(play_button, {5, 0, 5, 0}));
    controls->addWidget(stop_button);
    player->addWidget(controls_subframe, 0, 1, Qt::AlignCenter);

    nav_subframe = new QWidget(player_frame);
    auto* nav = new QHBoxLayout(nav_subframe);
    nav->setContentsMargins(0, 0, 0, 0);
    nav->setSpacing(0);
    prev_button = player_button(nav_subframe, "\u00AB");
    next_button = player_button(nav_subframe, "\u00BB");
    nav->addLayout(padded(prev_button, {5, 0, 5, 0}));
    nav->addWidget(next_button);
    player->addWidget(nav_subframe, 0, 2, Qt::AlignRight | Qt::AlignVCenter);
    controls_row->addSpacing(3 * PADX);
    controls_row->addWidget(player_frame, 1);

    connect(play_button, &QPushButton::clicked, this, [this] { play_audio(); });
    connect(stop_button, &QPushButton::clicked, this, [this] { stop_audio(); });
    connect(prev_button, &QPushButton::clicked, this, [this] { play_previous(); });
    connect(next_button, &QPushButton::clicked, this, [this] { play_next(); });
}

void SonavelApp::create_settings_frame() {
    settings_frame = new QWidget(main_frame);

    // Loudness: a label column and a field column that keep to the left,
    // each list as wide as its longest entry, so that every entry shows
    // whole in every language; the specification's limits beneath it.
    loudness_frame = new QGroupBox(settings_frame);
    auto* loudness = new QGridLayout(loudness_frame);
    loudness->setContentsMargins(0, 0, 0, PADY);
    loudness->setSpacing(0);
    loudness->setColumnStretch(2, 1);
    const QMargins cell{PADX, LOUDNESS_ROW_PADY, PADX, LOUDNESS_ROW_PADY};
    const auto row_label = [&](int row) {
        auto* label = new QLabel(loudness_frame);
        loudness->addLayout(padded(label, cell, Qt::AlignLeft | Qt::AlignVCenter), row, 0);
        return label;
    };
    const auto list = [&](QLabel* label, int row) {
        auto* combo = new QComboBox(loudness_frame);
        combo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        label->setBuddy(combo);
        loudness->addLayout(padded(combo, cell, Qt::AlignLeft | Qt::AlignVCenter), row, 1);
        return combo;
    };
    // A number with its unit after it, in a row that keeps to the left.
    const auto number_entry = [&](QHBoxLayout* row, QLineEdit*& field, QLabel*& unit) {
        field = new QLineEdit(loudness_frame);
        field->setFixedWidth(chars_wide(field, constants::GUI_ENTRY_WIDTH_LUFS_TP) + 10);
        field->installEventFilter(this);
        unit = new QLabel(loudness_frame);
        row->addWidget(field);
        row->addSpacing(PADY);
        row->addWidget(unit);
        row->addStretch(1);
    };
    const auto field_row = [&](int row) {
        auto* box = new QHBoxLayout;
        box->setContentsMargins(PADX, LOUDNESS_ROW_PADY, PADX, LOUDNESS_ROW_PADY);
        box->setSpacing(0);
        loudness->addLayout(box, row, 1, 1, 2);
        return box;
    };

    spec_label = row_label(0);
    spec_combobox = list(spec_label, 0);
    spec_limits_label = new WrappingLabel(HELP_WRAP_LENGTH, loudness_frame);
    loudness->addLayout(padded(spec_limits_label, {PADX, 0, PADX, LOUDNESS_ROW_PADY}), 1, 1, 1, 2);
    // The type reads with its number: "Target: RMS level -20.0 dBFS".
    target_label = row_label(2);
    QHBoxLayout* target_row = field_row(2);
    type_combobox = new QComboBox(loudness_frame);
    type_combobox->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    for (const auto type : constants::NORMALIZATION_TYPES_LIST)
        type_combobox->addItem(QString(), qt(type));
    target_row->addWidget(type_combobox);
    target_row->addSpacing(PADX);
    number_entry(target_row, target_entry, target_unit_label);
    target_label->setBuddy(target_entry);
    ceiling_label = row_label(3);
    number_entry(field_row(3), ceiling_entry, ceiling_unit_label);
    ceiling_label->setBuddy(ceiling_entry);
    mastering_character_label = row_label(4);
    mastering_combobox = list(mastering_character_label, 4);

    mastering_help_label = new WrappingLabel(HELP_WRAP_LENGTH, loudness_frame);
    loudness->addLayout(padded(mastering_help_label, {PADX, 0, PADX, 0}), 5, 0, 1, 3);

    mastering_preset_var = ValueHolder::of(mastering_combobox);
    target_entry_var = ValueHolder::of(target_entry);
    ceiling_entry_var = ValueHolder::of(ceiling_entry);
    for (const auto& name : i18n::language_store().MASTERING_PRESET_DISPLAY_NAMES)
        mastering_combobox->addItem(qt(name));
    mastering_preset_var.set(qt(constants::DEFAULT_MASTERING_PRESET));

    connect(spec_combobox, &QComboBox::activated, this, [this] { choose_spec(); });
    connect(type_combobox, &QComboBox::activated, this, [this] { switch_to_custom(true); });
    // Only what the user types: the program's own fills leave the choice.
    for (QLineEdit* field : {target_entry, ceiling_entry})
        connect(field, &QLineEdit::textEdited, this, [this] { switch_to_custom(false); });
    connect(mastering_combobox, &QComboBox::activated, this,
            [this] { update_mastering_help_text(); });

    // Mode: two radio buttons on one holder.
    mode_frame = new QGroupBox(settings_frame);
    auto* modes = new QVBoxLayout(mode_frame);
    modes->setContentsMargins(0, 0, 0, 0);
    modes->setSpacing(0);
    radio_linear = new QRadioButton(mode_frame);
    radio_dynamic = new QRadioButton(mode_frame);
    modes->addLayout(padded(radio_linear, {PADX, PADY, PADX, 0}, Qt::AlignLeft));
    modes->addLayout(padded(radio_dynamic, {PADX, PADY, PADX, 0}, Qt::AlignLeft));
    mode_var = ValueHolder::of(
        {{radio_linear, QStringLiteral("linear")}, {radio_dynamic, QStringLiteral("dynamic")}});
    mode_var.set(QStringLiteral("linear"));
    // An album keeps the levels between its files only under one linear gain.
    album_gain_check = new QCheckBox(mode_frame);
    album_gain_check->setChecked(core::app_config().album_gain);
    // Beside it, as the row's other choice of how files are measured: a tag
    // batch takes both.
    skip_tagged_check = new QCheckBox(mode_frame);
    skip_tagged_check->setChecked(core::app_config().skip_tagged);
    auto* album_row = new QHBoxLayout;
    album_row->setSpacing(0);
    album_row->addLayout(padded(album_gain_check, {PADX, PADY, PADX, PADY}, Qt::AlignLeft));
    album_row->addLayout(padded(skip_tagged_check, {PADX, PADY, PADX, PADY}, Qt::AlignLeft));
    album_row->addStretch(1);
    modes->addLayout(album_row);
    connect(skip_tagged_check, &QCheckBox::toggled, this, [](bool checked) {
        core::Config& config = core::app_config();
        if (config.skip_tagged == checked) return;
        config.skip_tagged = checked;
        (void)config.save_options();
    });
    connect(radio_linear, &QRadioButton::toggled, this, [this] { update_album_gain_state(); });
    connect(album_gain_check, &QCheckBox::toggled, this, [](bool checked) {
        core::Config& config = core::app_config();
        if (config.album_gain == checked) return;
        config.album_gain = checked;
        // The choice holds for this session even where the file cannot be
        // written; the options dialog is where a failed save is shown.
        (void)config.save_options();
    });

    // Output: the format list and, below it, the details of the chosen format.
    output_frame = new QGroupBox(settings_frame);
    auto* output = new QGridLayout(output_frame);
    output->setContentsMargins(0, 0, 0, 0);
    output->setSpacing(0);
    output->setColumnStretch(2, 1);
    output_format_label =
        new QLabel(qt(i18n::get_text("output_format_file_format_label")), output_frame);
    output->addLayout(padded(output_format_label, cell, Qt::AlignLeft | Qt::AlignVCenter), 0, 0);
    output_combobox = new QComboBox(output_frame);
    // Each item carries its format's name; "same as input" shows in words.
    for (const auto format : constants::OUTPUT_FORMATS_LIST)
        output_combobox->addItem(qt(format), qt(format));
    output_combobox->addItem(qt(i18n::get_text("output_format_same")),
                             qt(constants::SAME_AS_INPUT_FORMAT));
    output_format_label->setBuddy(output_combobox);
    output->addLayout(padded(output_combobox, cell, Qt::AlignLeft | Qt::AlignVCenter), 0, 1);
    keep_original_check = new QCheckBox(output_frame);
    keep_original_check->setChecked(core::app_config().keep_original_audio);
    output->addLayout(padded(keep_original_check, cell, Qt::AlignLeft | Qt::AlignVCenter), 0, 2);
    connect(keep_original_check, &QCheckBox::toggled, this, [](bool checked) {
        core::Config& config = core::app_config();
        if (config.keep_original_audio == checked) return;
        config.keep_original_audio = checked;
        (void)config.save_options();
    });
    output_format_var =
        ValueHolder([list = output_combobox] { return list->currentData().toString(); },
                    [list = output_combobox](const QString& format) {
                        if (const int at = list->findData(format); at >= 0)
                            list->setCurrentIndex(at);
                    });
    output_format_var.set(qt(constants::OUTPUT_FORMATS_LIST.front()));
    connect(output_combobox, &QComboBox::activated, this, [this] { update_output_format_info(); });

    output_bitrate_label = new QLabel(output_frame);
    output->addLayout(padded(output_bitrate_label, cell, Qt::AlignLeft | Qt::AlignVCenter), 1, 0);
    bitrate_combobox = new QComboBox(output_frame);
    bitrate_combobox->setEditable(true);
    bitrate_combobox->setInsertPolicy(QComboBox::NoInsert);
    output_bitrate_label->setBuddy(bitrate_combobox);
    bitrate_unit_label = new QLabel(QStringLiteral("kbit/s"), output_frame);
    auto* bitrate_row = new QHBoxLayout;
    // Under the format's row, which keeps the space between them.
    bitrate_row->setContentsMargins(PADX, 0, PADX, 0);
    bitrate_row->setSpacing(PADY);
    bitrate_row->addWidget(bitrate_combobox);
    bitrate_row->addWidget(bitrate_unit_label);
    bitrate_row->addStretch(1);
    output->addLayout(bitrate_row, 1, 1, 1, 2);
    fill_bitrate_list();
    const int stored_bitrate = core::app_config().lossy_bitrate_kbps;
    bitrate_combobox->setCurrentIndex(0);
    if (stored_bitrate > 0) bitrate_combobox->setEditText(QString::number(stored_bitrate));
    connect(bitrate_combobox, &QComboBox::editTextChanged, this, [this] {
        update_bitrate_state();
        update_output_format_info();
    });
    connect(bitrate_combobox->lineEdit(), &QLineEdit::editingFinished, this,
            [this] { store_bitrate(); });
    connect(bitrate_combobox, &QComboBox::activated, this, [this] { store_bitrate(); });

    // The panel carries its own margins, so that hiding it takes them along
    // and the group shrinks to its first row.
    output_info_frame = new QFrame(output_frame);
    auto* details = new QVBoxLayout(output_info_frame);
    details->setContentsMargins(PADX, PADY, PADX, 0);
    details->setSpacing(0);
    output_specs_label = new WrappingLabel(DESCRIPTION_WRAP_LENGTH, output_info_frame);
    output_desc_label = new WrappingLabel(DESCRIPTION_WRAP_LENGTH, output_info_frame);
    details->addWidget(output_specs_label);
    details->addLayout(padded(separator_line(output_info_frame), {0, 3, 0, 3}));
    details->addWidget(output_desc_label);
    output->addWidget(output_info_frame, 2, 0, 1, 3);
    create_output_place(output);
}

void SonavelApp::create_output_place(QGridLayout* output) {
    // Where the outputs go: beside their inputs, or below a folder of the
    // user's, optionally under their inputs' own names. Stored as it changes.
    output_place_frame = new QWidget(output_frame);
    auto* place = new QGridLayout(output_place_frame);
    place->setContentsMargins(0, PADY, 0, PADY);
    place->setSpacing(0);
    place->setColumnStretch(1, 1);
    place->addLayout(padded(separator_line(output_place_frame), {PADX, 0, PADX, PADY}), 0, 0, 1, 3);
    auto* choices = new QHBoxLayout;
    choices->setContentsMargins(PADX, 0, PADX, 0);
    choices->setSpacing(3 * PADX);
    output_beside_radio = new QRadioButton(output_place_frame);
    output_folder_radio = new QRadioButton(output_place_frame);
    choices->addWidget(output_beside_radio);
    choices->addWidget(output_folder_radio);
    choices->addStretch(1);
    place->addLayout(choices, 1, 0, 1, 3);
    // The folder below the choice, as wide as the group allows: a path's
    // end says most, and the whole of it is in the tooltip.
    output_folder_entry = new QLineEdit(output_place_frame);
    place->addLayout(padded(output_folder_entry, {PADX, PADY, 2, 0}, Qt::AlignVCenter), 2, 0, 1, 2);
    output_browse_button = new QPushButton(output_place_frame);
    place->addLayout(padded(output_browse_button, {2, PADY, PADX, 0}, Qt::AlignVCenter), 2, 2);
    keep_names_check = new QCheckBox(output_place_frame);
    place->addLayout(padded(keep_names_check, {PADX, PADY, PADX, 0}, Qt::AlignLeft), 3, 0, 1, 3);
    // The third place on a row of its own: no output at all, each file
    // replaced by its normalized self.
    auto* replacing = new QHBoxLayout;
    replacing->setContentsMargins(PADX, PADY, PADX, 0);
    replacing->setSpacing(3 * PADX);
    output_replace_radio = new QRadioButton(output_place_frame);
    keep_file_times_check = new QCheckBox(output_place_frame);
    replacing->addWidget(output_replace_radio);
    replacing->addWidget(keep_file_times_check);
    replacing->addStretch(1);
    place->addLayout(replacing, 4, 0, 1, 3);
    output->addWidget(output_place_frame, 3, 0, 1, 3);
    connect(output_folder_entry, &QLineEdit::textChanged, output_folder_entry,
            [entry = output_folder_entry](const QString& text) { entry->setToolTip(text); });

    const core::Config& config = core::app_config();
    output_folder_entry->setText(qt(config.output_folder));
    (config.output_folder.empty() ? output_beside_radio : output_folder_radio)->setChecked(true);
    keep_names_check->setChecked(config.keep_names);
    keep_file_times_check->setChecked(config.keep_file_times);
    update_output_place_state();

    connect(output_folder_radio, &QRadioButton::toggled, this, [this] {
        update_output_place_state();
        store_output_place();
    });
    connect(output_folder_entry, &QLineEdit::editingFinished, this,
            [this] { store_output_place(); });
    connect(output_browse_button, &QPushButton::clicked, this, [this] { browse_output_folder(); });
    connect(keep_names_check, &QCheckBox::toggled, this, [this] { store_output_place(); });
    connect(output_replace_radio, &QRadioButton::toggled, this,
            [this](bool checked) { choose_replacing(checked); });
    connect(keep_file_times_check, &QCheckBox::toggled, this, [](bool checked) {
        core::Config& config = core::app_config();
        if (config.keep_file_times == checked) return;
        config.keep_file_times = checked;
        (void)config.save_options();
    });
}

// Gives settings_frame its only layout and places the groups in it. Every group named here must
// exist before the call.
void SonavelApp::arrange_settings_and_panels() {
    auto* left = new QVBoxLayout;
    left->setSpacing(0);
    left->addWidget(loudness_frame);
    left->addSpacing(PADY);
    left->addWidget(mode_frame);
    left->addSpacing(PADY);
    // Has the only stretch in its column, so the panel takes the height the two groups above
    // leave; the graph does the same on the right.
    left->addWidget(info_frame, 1);
    auto* right = new QVBoxLayout;
    right->setSpacing(0);
    right->addWidget(output_frame);
    right->addSpacing(PADY);
    right->addWidget(graph_frame, 1);
    // Shares that give the loudness lists their full names and the output's
    // texts room to wrap, in every language.
    auto* columns = new QHBoxLayout(settings_frame);
    columns->setContentsMargins(0, 0, 0, 0);
    columns->setSpacing(0);
    // Shares of 5 to 3: of 800 pixels beside the gap, 500 go to the left and 300 to the right, as
    // far as the groups' smallest widths allow.
    columns->addLayout(left, 5);
    columns->addSpacing(2 * PADX);
    columns->addLayout(right, 3);
}

void SonavelApp::create_bottom_area() {
    bottom_frame = new QWidget(main_frame);
    auto* grid = new QGridLayout(bottom_frame);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    grid->setColumnStretch(0, 1);

    // The panel and the graph stand in the columns of the settings.
    info_frame = new QGroupBox(settings_frame);
    auto* info = new QGridLayout(info_frame);
    info->setContentsMargins(8, 0, 8, 8);
    info->setSpacing(0);
    process_info = new QPlainTextEdit(info_frame);
    process_info->setReadOnly(true);
    process_info->setUndoRedoEnabled(false);  // the panel may hold millions of lines
    process_info->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    process_info->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    info_scrollbar = process_info->verticalScrollBar();
    // A panel that shows its end goes on showing it when a restyle or a new
    // window size changes how many lines fit.
    connect(info_scrollbar, &QScrollBar::valueChanged, this,
            [this](int value) { info_follows_end_ = value == info_scrollbar->maximum(); });
    connect(info_scrollbar, &QScrollBar::rangeChanged, this, [this](int, int maximum) {
        if (info_follows_end_) info_scrollbar->setValue(maximum);
    });
    // The panel takes all the height the window has to spare, and keeps a
    // few lines even on the smallest window.
    process_info->setMinimumHeight(
        process_info->fontMetrics().lineSpacing() * PROCESS_INFO_MIN_LINES + 12);
    info->addWidget(process_info, 0, 0);

    graph_frame = new QGroupBox(settings_frame);
    auto* graph = new QVBoxLayout(graph_frame);
    graph->setContentsMargins(8, 0, 8, 8);
    loudness_graph = new LoudnessGraph(graph_frame);
    loudness_graph->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    graph->addWidget(loudness_graph);
    loudness_graph->installEventFilter(this);
    color_process_info();
    color_results();

    analyze_button = new QPushButton(bottom_frame);
    check_button = new QPushButton(bottom_frame);
    tag_button = new QPushButton(bottom_frame);
    gain_button = new QPushButton(bottom_frame);
    // Its menu holds both ways, so that taking a gain back is as near as
    // giving it.
    auto* gain_menu = new QMenu(gain_button);
    gain_apply_action = gain_menu->addAction(QString());
    gain_undo_action = gain_menu->addAction(QString());
    gain_button->setMenu(gain_menu);
    start_button = new QPushButton(bottom_frame);
    theme::set_style_variant(start_button, theme::ACCENT_BUTTON);
    cancel_button = new QPushButton(bottom_frame);
    cancel_button->setEnabled(false);
    control_frame = button_row(bottom_frame, {analyze_button, check_button, tag_button, gain_button,
                                              start_button, cancel_button});
    grid->addLayout(padded(control_frame, {0, 12, 0, 4}), 0, 0);
#ifndef SONAVEL_WITH_TAGS
    tag_button->hide();
    gain_button->hide();
    skip_tagged_check->hide();
#endif
    connect(analyze_button, &QPushButton::clicked, this, [this] { start_task("analyze"); });
    connect(check_button, &QPushButton::clicked, this, [this] { start_task("check"); });
    connect(tag_button, &QPushButton::clicked, this, [this] { start_task("tag"); });
    connect(gain_apply_action, &QAction::triggered, this, [this] { start_task("gain"); });
    connect(gain_undo_action, &QAction::triggered, this, [this] { start_task("undo"); });
    connect(start_button, &QPushButton::clicked, this, [this] { start_task("normalize"); });
    connect(cancel_button, &QPushButton::clicked, this, [this] { cancel_task(); });
}

// Writes the whole style sheet of the panel anew from `colors`, so nothing of an earlier theme
// stays in it.
void SonavelApp::color_process_info() {
    // A flat relief draws the border in the panel's own colour, so none shows.
    const QString info_bg = qt(colors->info_bg);
    // Fills the third place of the sheet below: a sunken relief gives "border: 1px inset" with the
    // separator's colour, any other "border: 1px solid" with the background's.
    const QString border = colors->text_relief == "sunken"
                               ? QStringLiteral("inset %1").arg(qt(colors->separator))
                               : QStringLiteral("solid %1").arg(info_bg);
    // All six values go in with one call of arg, which replaces them in a single pass; a percent
    // sign inside a value is not taken for a place to fill.
    process_info->setStyleSheet(
        QStringLiteral("QPlainTextEdit { background-color: %1; color: %2; border: 1px %3; "
                       "font-family: \"%4\"; font-size: 9pt; selection-background-color: %5; "
                       "selection-color: %6; }")
            .arg(info_bg, qt(colors->fg), border, theme::monospace_font_family(),
                 qt(colors->accent), qt(colors->tree_selected_fg)));
}

void SonavelApp::create_menu() {
    // A new bar each time: QMainWindow deletes the one it replaces.
    menubar = new QMenuBar(root);
    QMenu* file_menu = menubar->addMenu(qt(i18n::get_text("menu_file")));
    export_action = file_menu->addAction(qt(i18n::get_text("menu_file_export_results")));
    connect(export_action, &QAction::triggered, this, [this] { export_results(); });
    certificate_action = file_menu->addAction(qt(i18n::get_text("menu_file_save_certificate")));
    connect(certificate_action, &QAction::triggered, this, [this] { save_certificate(); });
    connect(file_menu, &QMenu::aboutToShow, this, [this] {
        export_action->setEnabled(file_table->rowCount() > 0);
        certificate_action->setEnabled(certificate_batch_.has_value() && !current_task_id);
    });
    connect(file_menu->addAction(qt(i18n::get_text("menu_file_options"))), &QAction::triggered,
            this, [this] { show_options(); });
    file_menu->addSeparator();
    connect(file_menu->addAction(qt(i18n::get_text("menu_file_exit"))), &QAction::triggered, this,
            [this] { on_closing(); });
    QMenu* info_menu = menubar->addMenu(qt(i18n::get_text("menu_info")));
    connect(info_menu->addAction(qt(i18n::get_text("menu_info_about"))), &QAction::triggered, this,
            [this] { show_about(); });
    connect(info_menu->addAction(qt(i18n::get_text("menu_info_updates"))), &QAction::triggered,
            this, [this] { desktop_->open_url(qt(constants::UPDATE_PAGE_URL)); });
    root->setMenuBar(menubar);
}

void SonavelApp::apply_language() {
    auto& store = i18n::language_store();
    const std::string mastering_preset =
        i18n::get_mastering_preset_name_from_display(mastering_preset_var.get().toStdString());
    i18n::load_language(core::app_config().language);

    root->setWindowTitle(qt(window_title()));
    create_menu();

    file_frame->setTitle(qt(i18n::get_text("file_selection_group")));
    loudness_frame->setTitle(qt(i18n::get_text("loudness_settings_group")));
    mode_frame->setTitle(qt(i18n::get_text("mode_selection_group")));
    output_frame->setTitle(qt(i18n::get_text("output_format_group")));
    info_frame->setTitle(qt(i18n::get_text("process_information_group")));
    graph_frame->setTitle(qt(i18n::get_text("graph_group")));

    add_files_button->setText(qt(i18n::get_text("add_files_button")));
    add_folder_button->setText(qt(i18n::get_text("add_folder_button")));
    remove_files_button->setText(qt(i18n::get_text("remove_files_button")));

    spec_label->setText(qt(i18n::get_text("spec_label")));
    target_label->setText(qt(i18n::get_text("target_label")));
    ceiling_label->setText(qt(i18n::get_text("ceiling_label")));
    mastering_character_label->setText(qt(i18n::get_text("mastering_character_label")));
    for (int i = 0; i < type_combobox->count(); ++i)
        type_combobox->setItemText(
            i, qt(i18n::get_text("type_" + utf8(type_combobox->itemData(i).toString()))));
    fill_spec_list();
    mastering_combobox->clear();
    for (const auto& name : store.MASTERING_PRESET_DISPLAY_NAMES)
        mastering_combobox->addItem(qt(name));
    mastering_preset_var.set(qt(i18n::get_mastering_preset_display_name(mastering_preset)));
    update_mastering_help_text();

    analyze_button->setText(qt(i18n::get_text("analyze_audio_button")));
    check_button->setText(qt(i18n::get_text("check_audio_button")));
    tag_button->setText(qt(i18n::get_text("tag_audio_button")));
    tag_button->setToolTip(qt(i18n::get_text("tag_audio_button_tooltip")));
    gain_button->setText(qt(i18n::get_text("gain_audio_button")));
    gain_button->setToolTip(qt(i18n::get_text("gain_audio_button_tooltip")));
    gain_apply_action->setText(qt(i18n::get_text("gain_apply_action")));
    gain_undo_action->setText(qt(i18n::get_text("gain_undo_action")));
    check_button->setToolTip(qt(i18n::get_text("check_audio_button_tooltip")));
    start_button->setText(qt(i18n::get_text("start_normalization_button")));
    cancel_button->setText(qt(i18n::get_text("cancel_normalization_button")));
    if (status_text_) status_bar->setText(qt(status_text_()));
    radio_linear->setText(qt(i18n::get_text("mode_linear")));
    radio_dynamic->setText(qt(i18n::get_text("mode_dynamic")));
    album_gain_check->setText(qt(i18n::get_text("mode_album_gain")));
    skip_tagged_check->setText(qt(i18n::get_text("mode_skip_tagged")));
    output_beside_radio->setText(qt(i18n::get_text("output_beside_files")));
    output_folder_radio->setText(qt(i18n::get_text("output_in_folder")));
    output_browse_button->setText(qt(i18n::get_text("options_browse_button")));
    output_browse_button->setMinimumWidth(output_browse_button->sizeHint().width() + 16);
    keep_names_check->setText(qt(i18n::get_text("output_keep_names")));
    output_replace_radio->setText(qt(i18n::get_text("output_replace_originals")));
    keep_file_times_check->setText(qt(i18n::get_text("output_keep_file_times")));
    keep_file_times_check->setToolTip(qt(i18n::get_text("output_keep_file_times_tooltip")));
    keep_original_check->setText(qt(i18n::get_text("output_keep_original_audio")));
    output_combobox->setItemText(output_combobox->findData(qt(constants::SAME_AS_INPUT_FORMAT)),
                                 qt(i18n::get_text("output_format_same")));
    output_bitrate_label->setText(qt(i18n::get_text("output_bitrate_label")));
    fill_bitrate_list();
    apply_table_texts();
    play_button->setText(QStringLiteral("\u25B6"));
    stop_button->setText(QStringLiteral("\u25A0"));
    prev_button->setText(QStringLiteral("\u00AB"));
    next_button->setText(QStringLiteral("\u00BB"));
    update_entry_states();
    update_output_format_info();
    name_controls_for_assistive_tools();
}

void SonavelApp::name_controls_for_assistive_tools() {
    // Screen readers and test robots find controls by these names. Buttons
    // with text and labelled entries are named by Qt itself; the rest here.
    const auto without_colon = [](QString label) {
        label = label.trimmed();
        if (label.endsWith(QLatin1Char(':'))) label.chop(1);
        return label;
    };
    file_listbox->setAccessibleName(file_frame->title());
    process_info->setAccessibleName(info_frame->title());
    loudness_graph->setAccessibleName(graph_frame->title());
    spec_combobox->setAccessibleName(without_colon(spec_label->text()));
    // The target's row shows no word for the type: its entries say it.
    type_combobox->setAccessibleName(without_colon(qt(i18n::get_text("type_label"))));
    mastering_combobox->setAccessibleName(without_colon(mastering_character_label->text()));
    target_entry->setAccessibleName(without_colon(target_label->text()));
    ceiling_entry->setAccessibleName(without_colon(ceiling_label->text()));
    output_combobox->setAccessibleName(without_colon(output_format_label->text()));
    bitrate_combobox->setAccessibleName(without_colon(output_bitrate_label->text()));
    bitrate_combobox->lineEdit()->setAccessibleName(bitrate_combobox->accessibleName());
    output_folder_entry->setAccessibleName(qt(i18n::get_text("output_folder_entry_name")));
    // The symbols on the player's buttons and the clock say nothing to a
    // screen reader; the language files have no words for them.
    play_button->setAccessibleName(QStringLiteral("Play"));
    stop_button->setAccessibleName(QStringLiteral("Stop"));
    prev_button->setAccessibleName(QStringLiteral("Previous"));
    next_button->setAccessibleName(QStringLiteral("Next"));
    progressbar->setAccessibleName(QStringLiteral("Progress"));
    // A label's name is what it shows only while no name is set, and Qt
    // announces a change of its text only then: the clock and the status
    // line say what they are in their description instead.
    time_label->setAccessibleDescription(QStringLiteral("Playback time"));
    status_bar->setAccessibleDescription(QStringLiteral("Status"));
}

// Reached from the menu's exit entry and from the window's Close event. It stops the playback and
// the task before the window goes.
void SonavelApp::on_closing() {
    if (closing_) return;
    // Set before root->close(), which sends a Close event that leads back here through
    // eventFilter. That second call returns at once, and without the flag the two would call each
    // other without end.
    closing_ = true;
    stop_audio();
    cancel_task();
    root->close();
}

bool SonavelApp::eventFilter(QObject* watched, QEvent* event) {
    if (watched == root && event->type() == QEvent::Close) {
        on_closing();
        return false;
    }
    if (watched == file_listbox->viewport() && take_dropped_files(event)) return true;
    if (watched == file_listbox->viewport() && event->type() == QEvent::ContextMenu) {
        const QPoint at = static_cast<QContextMenuEvent*>(event)->pos();
        show_table_menu(file_listbox->indexAt(at).row(), at);
        return true;
    }
    // The menu key reaches the focused table as a context-menu event of its
    // own (the mouse's go to the viewport); Shift+F10 does so on Windows
    // only, and comes as a plain key press elsewhere.
    if (watched == file_listbox &&
        ((event->type() == QEvent::ContextMenu &&
          static_cast<QContextMenuEvent*>(event)->reason() == QContextMenuEvent::Keyboard) ||
         (event->type() == QEvent::KeyPress && is_shift_f10(*static_cast<QKeyEvent*>(event))))) {
        show_table_menu_for_current_row();
        return true;
    }
    if (watched == loudness_graph && event->type() == QEvent::ContextMenu) {
        QMenu menu(loudness_graph);
        QAction* save = menu.addAction(qt(i18n::get_text("graph_save_png")));
        save->setEnabled(loudness_graph->series().has_value());
        connect(save, &QAction::triggered, this, [this] { save_graph(); });
        menu.exec(static_cast<QContextMenuEvent*>(event)->globalPos());
        return true;
    }
    if (event->type() == QEvent::FocusOut) {
        if (watched == target_entry || watched == ceiling_entry) {
            const auto [lower, upper] = target_range(
                watched == target_entry ? chosen_type() : audio::NormalizationType::peak);
            auto* entry = static_cast<QLineEdit*>(watched);
            _validate_entry(entry, entry->text(), lower, upper);
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace sonavel::gui

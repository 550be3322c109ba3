/*
 * Fills a style sheet template with one palette's colours, font families and arrow images and sets
 * it on the whole application. A theme switch runs from the mode name through the palette to the
 * finished sheet, and then repolishes the drop-down lists below the root widget. Single widgets
 * pick a special look through a dynamic property that the template's attribute selectors match, so
 * a variant's name must be spelled alike in both places. The arrow images are files shared by all
 * sheets built during a run. The font lookups need a running application object, so no sheet can
 * be built before it exists.
 */
#include "theme/theme.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QFileInfo>
#include <QFontDatabase>
#include <QImage>
#include <QPainter>
#include <QPolygonF>
#include <QStyle>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QVariant>
#include <QWidget>
#include <exception>

namespace sonavel::theme {

namespace {

constexpr char BASE_STYLE[] = "Fusion";

// Passes the length along because a string_view need not end in a null character; the result is a
// copy of its own, decoded from UTF-8.
QString text(std::string_view value) {
    return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

// Style sheets draw images only from files, so each arrow colour and
// direction is drawn once into a folder that lives as long as the program.
QString arrow_image(std::string_view color, bool up = false) {
    // Made at the first call and removed with its images at program exit. It must stay static: a
    // folder local to one call would be deleted on return, leaving the sheet with paths to missing
    // files.
    static QTemporaryDir folder;
    // The name holds both things that decide the pixels, the colour without its "#" and the
    // direction: "#000000" gives arrow-000000.png pointing down and arrow-000000-up.png pointing
    // up. Anything else that comes to change the drawing has to enter the name too, or an older
    // image would be reused.
    const QString path =
        folder.filePath(QStringLiteral("arrow-%1%2.png").arg(text(color).mid(1), up ? "-up" : ""));
    // Palettes that share a colour share its image, and going back to an earlier theme draws
    // nothing new.
    if (!QFileInfo::exists(path)) {
        constexpr int scale = 2;  // crisp on high-density screens as well
        // 18 by 10 pixels, twice the 9px by 5px that the sheet gives its arrows; the two sizes
        // must keep the same proportions or the triangle is distorted.
        QImage image(9 * scale, 5 * scale, QImage::Format_ARGB32_Premultiplied);
        // A new QImage has undefined pixels, so without this the area around the triangle would
        // show garbage.
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(text(color)));
        // y grows downwards: the down arrow has its base at 0 and its tip at 10, the up arrow the
        // reverse. The tip's x is 9, the middle of the 18 pixels.
        const double base = up ? 5 * scale : 0, tip = up ? 0 : 5 * scale;
        painter.drawPolygon(
            QPolygonF({QPointF(0, base), QPointF(9 * scale, base), QPointF(4.5 * scale, tip)}));
        // The painter has to let go of the image before it is changed and saved. The pixel ratio
        // comes after painting because a painter scales its coordinates by it, and the corners
        // above, already in raw pixels, would land outside the image.
        painter.end();
        image.setDevicePixelRatio(scale);
        image.save(path);
    }
    // The path is returned whether or not the image could be saved; a failed save costs the arrow
    // only, and the next call tries again because the file is still missing.
    return path;
}

// Asks the font database first, so the sheet gets the wanted name only where that family is
// installed; otherwise it gets the family name of the system's font for the given role.
QString family_or(const char* wanted, QFontDatabase::SystemFont fallback) {
    return QFontDatabase::hasFamily(wanted) ? QString(wanted)
                                            : QFontDatabase::systemFont(fallback).family();
}

// Rules of equal weight are decided by their order in the sheet: the later
// wins. Each widget's state rules are therefore written from the weakest
// state to the strongest, so that, for instance, "under the pointer" beats
// "pressed" and the focused accent border beats the error border.
constexpr char STYLE_TEMPLATE[] = R"(
* { font-family: "%font%"; font-size: 9pt; }
QMainWindow, QDialog { background-color: %bg%; color: %fg%; }
QFrame, QLabel, QCheckBox, QRadioButton, QGroupBox { background-color: %bg%; color: %fg%; }
QLabel { padding: 2px; }
QLabel:disabled { color: %disabled_fg%; }
QCheckBox:disabled, QRadioButton:disabled { color: %disabled_fg%; }
QLabel[variant="monospace"] { font-family: "%mono%"; font-size: 10pt; }
QLabel[variant="title"] { font-size: 11pt; font-weight: bold; }
QLabel[variant="heading"] { font-weight: bold; }
QLabel[variant="emoji"] { font-family: "%emoji%"; font-size: 10pt; }
QLabel[variant="link"] { color: #4a90e2; }
QFrame[variant="separator"] { background-color: %separator%; border: none;
    min-height: 1px; max-height: 1px; }

QCheckBox, QRadioButton { spacing: 6px; outline: none; }
QCheckBox::indicator, QRadioButton::indicator { width: 12px; height: 12px;
    background-color: %entry_bg%; border: 1px solid %separator%; }
QRadioButton::indicator { border-radius: 7px; }
QCheckBox::indicator:checked, QRadioButton::indicator:checked { background-color: %accent%; }
QCheckBox::indicator:hover, QRadioButton::indicator:hover { background-color: %button_hover%; }

QGroupBox { border: 1px solid %separator%; margin-top: 9px; padding-top: 8px; }
QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left; left: 8px;
    top: 0px; padding: 0px 3px; background-color: %bg%; color: %accent%; font-weight: bold; }

QPushButton { background-color: %button_bg%; color: %fg%; border: 1px solid %separator%;
    padding: 4px 0px; }
QPushButton:disabled { background-color: %bg%; color: %disabled_fg%; }
QPushButton:focus { border-color: %accent%; }
QPushButton:pressed { background-color: %separator%; }
QPushButton:hover { background-color: %button_hover%; border-color: %accent%; }
QPushButton[variant="accent"] { background-color: %accent%; color: %accent_text%;
    border: 1px solid %accent%; font-weight: bold; }
QPushButton[variant="accent"]:disabled { background-color: %bg%; color: %disabled_fg%;
    border-color: %separator%; }
QPushButton[variant="accent"]:hover { background-color: %fg%; color: %bg%; }

QLineEdit { background-color: %entry_bg%; color: %fg%; border: 1px solid %separator%;
    padding: 4px; selection-background-color: %accent%; selection-color: %accent_text%; }
QLineEdit[variant="error"] { background-color: %error_bg%; border-color: %error_border%; }
QLineEdit:focus, QLineEdit[variant="error"]:focus { border-color: %accent%; }
QLineEdit:disabled, QLineEdit[variant="error"]:disabled { background-color: %bg%;
    color: %disabled_fg%; }

QComboBox { background-color: %entry_bg%; color: %fg%; border: 1px solid %separator%;
    padding: 4px; combobox-popup: 0; }
QComboBox:disabled { background-color: %bg%; color: %disabled_fg%; }
QComboBox:focus, QComboBox:hover { border-color: %accent%; }
QComboBox::drop-down { border: none; width: 20px; }
QComboBox::down-arrow { image: url("%arrow%"); width: 9px; height: 5px; }
QComboBox::down-arrow:disabled { image: url("%arrow_disabled%"); }
QComboBox QAbstractItemView { background-color: %entry_bg%; color: %fg%; border: 0px;
    outline: none; selection-background-color: %accent%; selection-color: %list_selected_fg%; }

QSpinBox { background-color: %entry_bg%; color: %fg%; border: 1px solid %separator%;
    padding: 4px; padding-right: 20px; selection-background-color: %accent%;
    selection-color: %accent_text%; }
QSpinBox:disabled { background-color: %bg%; color: %disabled_fg%; }
QSpinBox:focus, QSpinBox:hover { border-color: %accent%; }
QSpinBox::up-button, QSpinBox::down-button { subcontrol-origin: border; width: 18px;
    border: none; background-color: transparent; }
QSpinBox::up-button { subcontrol-position: top right; }
QSpinBox::down-button { subcontrol-position: bottom right; }
QSpinBox::up-button:hover, QSpinBox::down-button:hover { background-color: %button_hover%; }
QSpinBox::up-arrow { image: url("%arrow_up%"); width: 9px; height: 5px; }
QSpinBox::down-arrow { image: url("%arrow%"); width: 9px; height: 5px; }
QSpinBox::up-arrow:disabled { image: url("%arrow_up_disabled%"); }
QSpinBox::down-arrow:disabled { image: url("%arrow_disabled%"); }

QTreeView { background-color: %entry_bg%; color: %fg%; border: 1px solid %separator%;
    outline: none; }
QTreeView::item { height: 28px; padding-left: 4px; }
QTreeView::item:selected { background-color: %tree_selected%; color: %tree_selected_fg%; }
QHeaderView { background-color: %bg%; }
QHeaderView::section { background-color: %bg%; color: %disabled_fg%;
    border: 1px solid %separator%; padding: 4px; font-weight: bold; }
QHeaderView::section:hover { background-color: %button_hover%; color: %fg%; }

QProgressBar { background-color: %entry_bg%; border: 1px solid %separator%; min-height: 14px;
    max-height: 14px; }
QProgressBar::chunk { background-color: %accent%; }

QScrollBar { background-color: %bg%; border: none; }
QScrollBar:vertical { width: 14px; }
QScrollBar:horizontal { height: 14px; }
QScrollBar::handle { background-color: %disabled_fg%; border-radius: 3px; margin: 3px; }
QScrollBar::handle:vertical { min-height: 24px; }
QScrollBar::handle:horizontal { min-width: 24px; }
QScrollBar::handle:hover { background-color: %accent%; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; border: none; }
QScrollBar::add-page, QScrollBar::sub-page { background: none; }
)";

}  // namespace

// Does nothing when the variant is already set, so callers may repeat it on each change of a value
// without paying for a repolish. An empty string takes a variant away, since no selector of the
// template matches it; on a widget that never had one it returns at once.
void set_style_variant(QWidget* widget, const char* variant) {
    if (style_variant(widget) == QLatin1String(variant)) return;
    widget->setProperty(VARIANT_PROPERTY, QString::fromLatin1(variant));
    // A dynamic property is only read when the widget is polished.
    widget->style()->unpolish(widget);
    // Polishing has to follow both the new property and the unpolish: it is the step that matches
    // the widget against the sheet's rules again.
    widget->style()->polish(widget);
    // Only schedules a repaint, so several changes in one event are drawn together.
    widget->update();
}

// A widget without the property gives an invalid QVariant and so an empty string, the same answer
// as for a variant set to "".
QString style_variant(const QWidget* widget) {
    return widget->property(VARIANT_PROPERTY).toString();
}

QString ui_font_family() { return family_or("Segoe UI", QFontDatabase::GeneralFont); }

QString monospace_font_family() { return family_or("Courier", QFontDatabase::FixedFont); }

// Elsewhere the UI font's letters, with the emoji from whichever colour
// emoji font the system falls back to.
QString emoji_font_family() {
    return QFontDatabase::hasFamily("Segoe UI Emoji") ? QStringLiteral("Segoe UI Emoji")
                                                      : ui_font_family();
}

// Replaces each placeholder throughout the template, one after the other. A placeholder added to
// the template needs an entry in the table here, or its raw name stays in the sheet and spoils the
// rule it stands in.
QString build_style_sheet(const Palette& colors, bool is_dark) {
    // Text on an accent-coloured surface: the window background's colour in dark themes, as
    // #0f172a on #3b82f6 in midnight, and white in light ones. It also serves the selected row of
    // a drop-down list, whose background is the accent.
    const QString accent_text = is_dark ? text(colors.bg) : QStringLiteral("#ffffff");
    // Both percent signs belong to a name, so "%accent%" cannot match inside "%accent_text%" and
    // names that begin alike may stand in any order.
    const std::pair<const char*, QString> fields[] = {
        {"%font%", ui_font_family()},
        {"%mono%", monospace_font_family()},
        {"%emoji%", emoji_font_family()},
        {"%arrow_disabled%", arrow_image(colors.disabled_fg)},
        {"%arrow%", arrow_image(colors.fg)},
        {"%arrow_up_disabled%", arrow_image(colors.disabled_fg, true)},
        {"%arrow_up%", arrow_image(colors.fg, true)},
        {"%bg%", text(colors.bg)},
        {"%fg%", text(colors.fg)},
        {"%separator%", text(colors.separator)},
        {"%entry_bg%", text(colors.entry_bg)},
        {"%disabled_fg%", text(colors.disabled_fg)},
        {"%error_bg%", text(colors.error_bg)},
        {"%error_border%", text(ERROR_BORDER)},
        {"%button_bg%", text(colors.button_bg)},
        {"%button_hover%", text(colors.button_hover)},
        {"%accent%", text(colors.accent)},
        {"%accent_text%", accent_text},
        {"%list_selected_fg%", accent_text},
        {"%tree_selected%", text(colors.tree_selected)},
        {"%tree_selected_fg%", text(colors.tree_selected_fg)},
    };
    QString sheet = QString::fromLatin1(STYLE_TEMPLATE);
    for (const auto& [name, value] : fields) sheet.replace(QLatin1String(name), value);
    return sheet;
}

// Puts the base style in place before the sheet, which draws on top of it. The application takes
// ownership of the created style, so nothing here deletes it. Names are compared without regard to
// case, as the style factory treats its keys.
void _apply_flat_theme(QApplication& style, const Palette& colors, bool is_dark) {
    // The same base style on every system, so that every colour of the sheet
    // takes effect and the window looks alike everywhere.
    if (style.style()->name().compare(QLatin1String(BASE_STYLE), Qt::CaseInsensitive) != 0)
        style.setStyle(QStyleFactory::create(QLatin1String(BASE_STYLE)));
    // Replaces the previous sheet as a whole, so nothing of the old theme lingers; Qt then
    // restyles the existing widgets, which makes this the costly step of a switch.
    style.setStyleSheet(build_style_sheet(colors, is_dark));
}

// Repolishes each combo box's list view in place, keeping the view and its entries. A null parent
// is accepted and does nothing. The inner try stands inside the loop so that an exception from one
// box does not keep the rest from being reset.
void _reset_combobox_popdowns(QWidget* parent) {
    if (!parent) return;
    try {
        QList<QComboBox*> boxes = parent->findChildren<QComboBox*>();
        // findChildren searches all levels below the parent but leaves out the parent itself,
        // which may be a combo box too.
        if (auto* self = qobject_cast<QComboBox*>(parent)) boxes.prepend(self);
        for (QComboBox* box : boxes) {
            try {
                QAbstractItemView* list = box->view();
                list->style()->unpolish(list);
                list->style()->polish(list);
                list->update();
            } catch (const std::exception&) {
                // One box that cannot be reset keeps its old list colours.
            }
        }
    } catch (const std::exception&) {
    }
}

// An unknown mode gets the light palette and counts as not dark, so the two lookups still fit
// together. With a null root the application is styled all the same and only the lists are
// skipped. The returned reference is to a constant table, so callers may keep it.
const Palette& apply_theme(QApplication& style, QWidget* root, std::string_view mode) {
    const Palette& colors = palette_for_mode(mode);
    // The root window's background, the drop-down lists' colours and every
    // widget kind's look all come from the one sheet.
    _apply_flat_theme(style, colors, is_dark_mode(mode));
    // Has to come after the new sheet is set: polishing reads the sheet in force at that moment,
    // and the lists would otherwise take the old colours again.
    _reset_combobox_popdowns(root);
    return colors;
}

}  // namespace sonavel::theme

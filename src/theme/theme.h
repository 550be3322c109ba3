// Turns a palette into the look of every themed widget: one style sheet on
// the Fusion base style, set on the application so that a theme switch
// restyles every existing widget at once.
#pragma once

#include <QString>
#include <string_view>

#include "theme/palettes.h"

class QApplication;
class QWidget;

namespace sonavel::theme {

// Style variants are chosen with this dynamic property; set_style_variant
// also makes the widget take its new look at once.
inline constexpr char VARIANT_PROPERTY[] = "variant";
inline constexpr char ACCENT_BUTTON[] = "accent";       // push button
inline constexpr char ERROR_ENTRY[] = "error";          // text entry
inline constexpr char SEPARATOR_LINE[] = "separator";   // plain frame
inline constexpr char MONOSPACE_LABEL[] = "monospace";  // label (the player's clock)
inline constexpr char TITLE_LABEL[] = "title";          // label, large and bold
inline constexpr char HEADING_LABEL[] = "heading";      // label, bold
inline constexpr char EMOJI_LABEL[] = "emoji";          // label whose text has emoji
inline constexpr char LINK_LABEL[] = "link";            // label that opens a web page
void set_style_variant(QWidget* widget, const char* variant);
QString style_variant(const QWidget* widget);

// "Segoe UI" where the system has it, else the system's UI font; the same
// for "Courier" and the system's fixed-pitch font.
QString ui_font_family();
QString monospace_font_family();
// "Segoe UI Emoji" where the system has it, else the UI font (the system
// then draws emoji from its own emoji font).
QString emoji_font_family();

// The whole style sheet of a palette.
QString build_style_sheet(const Palette& colors, bool is_dark);

// Chooses the palette of `mode`, styles every widget from it through the
// application `style`, colours the root window and resets the drop-down
// lists below `root`; returns the palette.
const Palette& apply_theme(QApplication& style, QWidget* root, std::string_view mode = "light");
void _apply_flat_theme(QApplication& style, const Palette& colors, bool is_dark);
// Makes every combo box at or below `parent` build its drop-down list anew
// in the current colours; failures are ignored.
void _reset_combobox_popdowns(QWidget* parent);

}  // namespace sonavel::theme

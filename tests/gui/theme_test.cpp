/*
 * Puts real widgets under each colour theme and compares single pixels with the palettes, so a
 * state whose colour loses to another's shows up as a wrong pixel. The fixture owns one window: a
 * test adds widgets to it, applies a mode, brings a widget into a state (focused, pressed, ticked,
 * disabled, under the pointer) and samples its field, border or indicator. Widgets and the pointer
 * keep their state between steps, so each check depends on what the steps before it left behind.
 * The choice of a palette by name is tested without a window.
 */
#include "theme/theme.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QVBoxLayout>

#include "gui_support.h"

namespace sonavel::testing {
namespace {

using theme::Palette;

// Compares colours by value, not spelling: "#CB850C" and "#cb850c" give equal QColors.
QColor colour(std::string_view text) { return QColor(gui::qt(text)); }

// A small themed window of its own for widgets in chosen states.
class ThemeTest : public ::testing::Test {
  protected:
    void apply(std::string_view mode) {
        colors = &theme::apply_theme(*qApp, &root, mode);
        // Runs the events the switch has posted, so that a pixel read next shows the new theme.
        QApplication::processEvents();
    }
    // The layout hands the widget to the window, which deletes it. Focus and hover colours need an
    // active window, hence the wait; EXPECT is used because ASSERT cannot return from a function
    // with a result.
    template <typename W>
    W* add(W* widget) {
        layout->addWidget(widget);
        root.show();
        root.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&root));
        return widget;
    }
    // The pointer moves onto the widget, or off it onto the window's corner.
    void hover(QWidget* widget, bool under_pointer) {
        // The pointer stays where it was put, so a test must move it off again before it checks a
        // state without hover.
        if (under_pointer)
            QTest::mouseMove(widget, widget->rect().center());
        else
            QTest::mouseMove(&root, {1, 1});
        QApplication::processEvents();
    }
    // A pixel inside the border, away from any text.
    static QColor field(QWidget* widget) { return pixel(widget, {3, widget->height() / 2}); }
    // Column 0 is the left edge itself, and half the height keeps clear of the corners; field()
    // reads three pixels further in.
    static QColor border(QWidget* widget) { return pixel(widget, {0, widget->height() / 2}); }
    // The style decides where the indicator sits, so its rectangle is asked for instead of
    // assumed. initFrom() supplies the widget's own rectangle and state for that.
    static QColor indicator(QAbstractButton* button) {
        QStyleOptionButton option;
        option.initFrom(button);
        const bool radio = qobject_cast<QRadioButton*>(button) != nullptr;
        const QRect box = button->style()->subElementRect(
            radio ? QStyle::SE_RadioButtonIndicator : QStyle::SE_CheckBoxIndicator, &option,
            button);
        return pixel(button, box.center());
    }

    QMainWindow root;
    // Members are initialised in order of declaration: root must come before central, and central
    // before layout.
    QWidget* central = [this] {
        auto* widget = new QWidget;
        root.setCentralWidget(widget);
        return widget;
    }();
    QVBoxLayout* layout = new QVBoxLayout(central);
    const Palette* colors = nullptr;
};

TEST(Palettes, ModeChoosesPaletteAndDarkness) {
    const struct {
        const char* mode;
        const Palette* palette;
        bool dark;
    } cases[] = {
        {"light", &theme::LIGHT_PALETTE, false},
        {"m\u00f6rkvinge", &theme::MORKVINGE_PALETTE, true},
        {"orvane", &theme::ORVANE_PALETTE, true},
        {"aquamarine & blue", &theme::AQUAMARINE_BLUE_PALETTE, true},
        {"midnight", &theme::MIDNIGHT_PALETTE, true},
        {"modernlight", &theme::MODERNLIGHT_PALETTE, false},
        {"Midnight", &theme::LIGHT_PALETTE, false},  // letter case counts
        {"M\u00d6RKVINGE", &theme::LIGHT_PALETTE, false},
        {"sepia", &theme::LIGHT_PALETTE, false},
        {"", &theme::LIGHT_PALETTE, false},
    };
    for (const auto& c : cases) {
        // Compares addresses, so two palettes with equal colours would still be told apart.
        // Unknown names, the empty one included, fall back to the light palette.
        EXPECT_EQ(&theme::palette_for_mode(c.mode), c.palette) << c.mode;
        EXPECT_EQ(theme::is_dark_mode(c.mode), c.dark) << c.mode;
    }
    EXPECT_EQ(theme::MODERNLIGHT_PALETTE.accent, theme::ACCENT_BLUE);
}

TEST_F(ThemeTest, AccentButtonTextFollowsTheMode) {
    auto* button = add(new QPushButton("Start"));
    // Set once, before any theme: the variant has to survive every switch in the loop.
    theme::set_style_variant(button, theme::ACCENT_BUTTON);
    const struct {
        const char* mode;
        const char* background;
        const char* text;
    } cases[] = {
        {"light", "#0a64ad", "#ffffff"},
        {"Light", "#0a64ad", "#ffffff"},
        {"modernlight", "#3b82f6", "#ffffff"},
        {"m\u00f6rkvinge", "#CB850C", "#171717"},
        {"midnight", "#3b82f6", "#0f172a"},
        {"orvane", "#00b7ff", "#02131b"},
        {"aquamarine & blue", "#4bd1ca", "#12202b"},
    };
    // The expected colours are literals, so an unintended change to a palette fails here too. The
    // text colour is searched for in the whole picture, as the place of the glyphs is not known.
    for (const auto& c : cases) {
        apply(c.mode);
        const QImage image = picture(button);
        EXPECT_EQ(field(button), QColor(c.background)) << c.mode;
        EXPECT_TRUE(shows_colour(image, QColor(c.text))) << c.mode;
    }
    // Under the pointer the colours swap: fg behind bg text.
    apply("midnight");
    hover(button, true);
    EXPECT_EQ(field(button), colour(theme::MIDNIGHT_PALETTE.fg));
    EXPECT_TRUE(shows_colour(picture(button), colour(theme::MIDNIGHT_PALETTE.bg)));
    // Without the pointer and enabled state, nothing of the accent is left: window background and
    // plain separator border.
    hover(button, false);
    button->setEnabled(false);
    EXPECT_EQ(field(button), colour(theme::MIDNIGHT_PALETTE.bg));
    EXPECT_EQ(border(button), colour(theme::MIDNIGHT_PALETTE.separator));
}

TEST_F(ThemeTest, PushButtonStatesInOrder) {
    auto* button = add(new QPushButton("Add"));
    auto* other = add(new QPushButton("Other"));
    apply("light");
    const Palette& light = theme::LIGHT_PALETTE;
    // Keeps the focus off the button under test, whose border would otherwise be the accent.
    other->setFocus();
    EXPECT_EQ(field(button), colour(light.button_bg));
    EXPECT_EQ(border(button), colour(light.separator));
    // setDown() holds the pressed look without a mouse button, so it lasts while the pointer moves
    // on.
    button->setDown(true);
    EXPECT_EQ(field(button), colour(light.separator)) << "pressed";
    hover(button, true);
    EXPECT_EQ(field(button), colour(light.button_hover)) << "under the pointer beats pressed";
    EXPECT_EQ(border(button), colour(light.accent));
    // Pressed and hover are both undone first, so the accent border below can come from focus
    // alone.
    button->setDown(false);
    hover(button, false);
    button->setFocus();
    EXPECT_EQ(border(button), colour(light.accent)) << "focused";
    button->setEnabled(false);
    EXPECT_EQ(field(button), colour(light.bg));
    EXPECT_TRUE(shows_colour(picture(button), colour(light.disabled_fg)));
}

TEST_F(ThemeTest, ErrorEntryShowsTheAccentBorderOnlyWhenFocused) {
    auto* entry = add(new QLineEdit("-80"));
    auto* other = add(new QLineEdit);
    apply("modernlight");
    const Palette& modern = theme::MODERNLIGHT_PALETTE;
    other->setFocus();
    EXPECT_EQ(field(entry), colour(modern.entry_bg));
    EXPECT_EQ(border(entry), colour(modern.separator));

    // The error variant colours field and border; focus then takes over the border only, and
    // disabling takes over the field.
    theme::set_style_variant(entry, theme::ERROR_ENTRY);
    EXPECT_EQ(field(entry), colour(modern.error_bg));
    EXPECT_EQ(border(entry), colour(theme::ERROR_BORDER));
    entry->setFocus();
    EXPECT_EQ(border(entry), colour(modern.accent)) << "the focused accent border wins";
    EXPECT_EQ(field(entry), colour(modern.error_bg));
    other->setFocus();
    entry->setEnabled(false);
    EXPECT_EQ(field(entry), colour(modern.bg)) << "disabled beats the error field";

    theme::set_style_variant(entry, "");
    // Enabled again before the check, since the disabled colour would hide whether the error field
    // is really gone.
    entry->setEnabled(true);
    EXPECT_EQ(field(entry), colour(modern.entry_bg));
}

TEST_F(ThemeTest, IndicatorUnderThePointerBeatsTicked) {
    auto* check = add(new QCheckBox("single entry"));
    auto* radio = add(new QRadioButton("linear"));
    apply("m\u00f6rkvinge");
    const Palette& dark = theme::MORKVINGE_PALETTE;
    // The list names the common base class, as the two pointers differ in type.
    for (QAbstractButton* button : std::initializer_list<QAbstractButton*>{check, radio}) {
        const char* kind = button->metaObject()->className();
        EXPECT_EQ(indicator(button), colour(dark.entry_bg)) << kind;
        button->setChecked(true);
        EXPECT_EQ(indicator(button), colour(dark.accent)) << kind;
        hover(button, true);
        EXPECT_EQ(indicator(button), colour(dark.button_hover)) << kind;
        hover(button, false);
    }
}

TEST_F(ThemeTest, SwitchRestylesExistingWidgetsAndTheirLists) {
    auto* list = add(new QComboBox);
    list->addItems({"WAV", "MP3"});
    apply("midnight");
    EXPECT_EQ(field(list), colour(theme::MIDNIGHT_PALETTE.entry_bg));
    // Opened once under the dark theme so that the list already exists when the theme changes.
    list->showPopup();
    QApplication::processEvents();
    // Two pixels above the bottom is clear of the first row, WAV, which is the current one and
    // drawn in the accent.
    const QColor dark_list =
        pixel(list->view()->viewport(), {2, list->view()->viewport()->height() - 2});
    list->hidePopup();
    EXPECT_EQ(dark_list, colour(theme::MIDNIGHT_PALETTE.entry_bg));

    apply("light");
    EXPECT_EQ(field(list), colour(theme::LIGHT_PALETTE.entry_bg));
    EXPECT_EQ(pixel(&root, {1, 1}), colour(theme::LIGHT_PALETTE.bg)) << "the root window";
    list->showPopup();
    QApplication::processEvents();
    QWidget* viewport = list->view()->viewport();
    // The picture is taken while the list is open; the checks can then run after it is hidden.
    const QImage image = picture(viewport);
    list->hidePopup();
    EXPECT_EQ(image.pixelColor(2, image.height() - 2), colour(theme::LIGHT_PALETTE.entry_bg))
        << "a list opened before the switch shows the new colours";
    EXPECT_TRUE(shows_colour(image, colour(theme::LIGHT_PALETTE.accent)))
        << "the chosen row in the accent";
}

TEST_F(ThemeTest, StyleVariantIsReadBack) {
    auto* button = add(new QPushButton("x"));
    // A widget never given a variant reads as the empty string, the same value that clears one.
    EXPECT_EQ(theme::style_variant(button), "");
    theme::set_style_variant(button, theme::ACCENT_BUTTON);
    EXPECT_EQ(theme::style_variant(button), theme::ACCENT_BUTTON);
}

}  // namespace
}  // namespace sonavel::testing

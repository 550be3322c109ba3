// The about dialog: name, version, edition, build date, description, credit,
// contact, links to the project's pages and the licence lines.
#include <QDialog>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/constants.h"
#include "gui/dialogs.h"
#include "gui/qt_text.h"
#include "gui/sonavel_app.h"
#include "gui/widgets.h"
#include "i18n/language_store.h"
#include "theme/theme.h"

namespace sonavel::gui {

namespace {

// The address with its at sign written out, so that it is not harvested as
// easily: "hello [ at ] example.org".
std::string spelled_out_email(std::string_view address) {
    std::string text(address);
    if (const auto at = text.find('@'); at != std::string::npos) text.replace(at, 1, " [ at ] ");
    return text;
}

// Lines split at LF, CR or CR LF; a final line break adds no empty line.
QStringList text_lines(const QString& text) {
    QString unified = text;
    // The pairs must go first. Were single CRs turned into LF before them, "a\r\nb" would become
    // "a\n\nb" and split into three lines instead of two.
    unified.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    unified.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QStringList lines = unified.split(QLatin1Char('\n'));
    // Splitting "a\n" gives "a" and an empty tail, which goes. Only one is removed, so "a\n\n"
    // still keeps its blank line, and the size check leaves an empty text as one empty line.
    if (lines.size() > 1 && lines.back().isEmpty()) lines.removeLast();
    return lines;
}

}  // namespace

// Rows are appended to one vertical layout in the order of the calls below, so the order of the
// code is the order on screen. The lambdas build and place the rows; a dialog that is already open
// is brought up instead of being built a second time.
void SonavelApp::show_about() {
    if (raise_open_dialog(about_window)) return;
    auto* dialog = new QDialog(root);
    about_window = dialog;
    dialog->setWindowTitle(qt(i18n::get_text("menu_info_about")));
    dialog->resize(455, 585);

    auto* outer = new QVBoxLayout(dialog);
    outer->setContentsMargins(constants::GUI_PADX, constants::GUI_PADY, constants::GUI_PADX,
                              constants::GUI_PADY);
    auto* frame = new QGroupBox(
        QStringLiteral(" ") + qt(i18n::get_text("app_title")) + QStringLiteral(" "), dialog);
    outer->addWidget(frame);
    auto* rows = new QVBoxLayout(frame);
    // A little room at the sides, so that the widest centred line stands off
    // the frame; left-aligned rows add the rest of their margin.
    constexpr int SIDE = 6;
    rows->setContentsMargins(SIDE, 0, SIDE, constants::GUI_PADY);
    // The layout adds no gaps of its own, so the distance between rows comes only from what the
    // helpers are given as `above` and `below`.
    rows->setSpacing(0);

    const auto label = [frame](const std::string& text, const char* variant = "") {
        auto* made = new QLabel(qt(text), frame);
        theme::set_style_variant(made, variant);
        return made;
    };
    // A text longer than the dialog is wide widens the dialog rather than
    // being cut or wrapped out of its row.
    const auto centred = [rows](QWidget* widget, int above = 0, int below = 0) {
        rows->addSpacing(above);
        rows->addWidget(widget, 0, Qt::AlignHCenter);
        rows->addSpacing(below);
    };
    // The row's margin and the SIDE of the surrounding layout add up to GUI_PADX. The left
    // alignment keeps the widget at its own width, so a link does not stretch over the empty rest
    // of its row.
    const auto left = [rows](QWidget* widget, int above = 0, int below = 0) {
        auto* row = new QHBoxLayout;
        row->setContentsMargins(constants::GUI_PADX - SIDE, above, constants::GUI_PADX - SIDE,
                                below);
        row->addWidget(widget, 0, Qt::AlignLeft);
        rows->addLayout(row);
    };
    const auto separator = [rows, frame] {
        auto* line = new QFrame(frame);
        line->setFixedHeight(1);
        theme::set_style_variant(line, theme::SEPARATOR_LINE);
        auto* row = new QHBoxLayout;
        row->setContentsMargins(constants::GUI_PADX - SIDE, constants::GUI_PADY,
                                constants::GUI_PADX - SIDE, constants::GUI_PADY);
        // Added without an alignment, the line takes the full width of its row.
        row->addWidget(line);
        rows->addLayout(row);
    };

    centred(label(i18n::get_text("app_title_long"), theme::TITLE_LABEL), constants::GUI_PADY, 2);
    // Version and edition differ in style and so need a label each. A widget holds the two because
    // `centred` takes a single widget, and the space after the version is their only gap, as the
    // layout's spacing is zero.
    auto* version_row = new QWidget(frame);
    auto* version_layout = new QHBoxLayout(version_row);
    version_layout->setContentsMargins(0, 0, 0, 0);
    version_layout->setSpacing(0);
    version_layout->addWidget(
        label(i18n::get_text("about_version", {{"version", std::string(constants::VERSION)}}) + " ",
              theme::HEADING_LABEL));
    version_layout->addWidget(label(std::string(constants::EDITION_NAME), theme::EMOJI_LABEL));
    centred(version_row);
    centred(label(i18n::get_text("about_build_date",
                                 {{"build_date", std::string(constants::BUILD_DATE)}})),
            0, constants::GUI_PADY);
    separator();
    // Each line gets a label and a row of its own, so a translation may have as many lines as it
    // likes. All these labels share one object name.
    for (const QString& line : text_lines(qt(i18n::get_text("about_description")))) {
        QLabel* description_line = label(utf8(line));
        description_line->setObjectName(QStringLiteral("description_line"));
        left(description_line);
    }
    separator();
    left(label(i18n::get_text("about_author", {{"author", std::string(constants::AUTHOR)}}),
               theme::HEADING_LABEL));
    left(label(i18n::get_text("about_email",
                              {{"email", spelled_out_email(constants::CONTACT_EMAIL)}})),
         0, constants::GUI_PADY);

    // One entry makes a heading and the links below it; a further group needs only a row here and
    // its texts in the language files.
    const struct {
        const char* header;
        std::vector<std::pair<const char*, std::string_view>> links;
    } groups[] = {
        {"about_website_header",
         {{"about_website_1", constants::WEBSITE_URL},
          {"about_website_2", constants::DEVELOPER_PROFILE_URL}}},
        {"about_youtube_header", {{"about_youtube_link", constants::YOUTUBE_URL}}},
        {"about_bluesky_header", {{"about_bluesky_link", constants::BLUESKY_URL}}},
    };
    for (const auto& group : groups) {
        left(label(i18n::get_text(group.header), theme::HEADING_LABEL), constants::GUI_PADY, 0);
        for (const auto& [key, address] : group.links) {
            // The click comes after the loop has moved on, so the handler holds its own copy of
            // the address rather than a reference to the loop's variable.
            const QString url = qt(address);
            left(new LinkLabel(
                qt(i18n::get_text(key)), [this, url] { desktop_->open_url(url); }, frame));
        }
    }
    separator();
    const std::string year(constants::COPYRIGHT_YEAR);
    centred(label(i18n::get_text("about_opensource", {{"year", year}})));
    centred(label(i18n::get_text("about_license")));
    centred(label(i18n::get_text("about_copyright", {{"year", year}})));
    // The stretch takes up spare height, which keeps the button at the lower edge when the dialog
    // is taller than its rows.
    rows->addStretch(1);
    auto* ok = new QPushButton(qt(i18n::get_text("about_ok_button")), frame);
    // Measured from the translated text, so a longer word for OK widens the button and keeps the
    // same extra room.
    ok->setMinimumWidth(ok->sizeHint().width() + 40);
    ok->setDefault(true);
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::close);
    centred(ok, constants::GUI_PADY, 0);

    show_modal(dialog);
}

}  // namespace sonavel::gui

/*
 * Turns requests for messages, questions, pickers, links and sounds into calls on Qt and the
 * platform's beep. The dialog calls block until the user answers, then hand back a plain bool,
 * enum value or path, so callers deal with no widgets. No state is kept between calls, so they may
 * come in any order.
 */
#include "gui/desktop.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

#include "platform/beep.h"

namespace sonavel::gui {

void QtDesktop::show_warning(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::warning(parent, title, text);
}

void QtDesktop::show_error(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::critical(parent, title, text);
}

bool QtDesktop::ask_yes_no(QWidget* parent, const QString& title, const QString& text) {
    return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}

Desktop::Answer QtDesktop::ask_yes_no_or(QWidget* parent, const QString& title, const QString& text,
                                         const QString& third) {
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, parent);
    QPushButton* third_button = box.addButton(third, QMessageBox::AcceptRole);
    box.setDefaultButton(QMessageBox::No);
    // Escape and closing the box count as No, so dismissing the question never picks the third
    // answer.
    box.setEscapeButton(QMessageBox::No);
    box.exec();
    // With a button of our own in the box, exec() returns an opaque value for it, so the answer is
    // found by comparing button pointers.
    if (box.clickedButton() == third_button) return Answer::third;
    return box.clickedButton() == box.button(QMessageBox::Yes) ? Answer::yes : Answer::no;
}

QStringList QtDesktop::choose_files(QWidget* parent, const QString& title, const QString& filter) {
    return QFileDialog::getOpenFileNames(parent, title, QString(), filter);
}

QString QtDesktop::choose_folder(QWidget* parent, const QString& title,
                                 const QString& start_folder) {
    return QFileDialog::getExistingDirectory(parent, title, start_folder);
}

QString QtDesktop::choose_save_file(QWidget* parent, const QString& title, const QString& suggested,
                                    const QString& filters, QString* chosen_filter) {
    // Qt also reads `chosen_filter`: a filter already named there is the one preselected.
    return QFileDialog::getSaveFileName(parent, title, suggested, filters, chosen_filter);
}

bool QtDesktop::open_url(const QString& url) { return QDesktopServices::openUrl(QUrl(url)); }

void QtDesktop::beep(bool error) {
    // The toolkit has one sound only.
    if (!platform::system_beep(error)) QApplication::beep();
}

}  // namespace sonavel::gui

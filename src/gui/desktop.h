// Everything the window asks of the desktop outside itself: message boxes,
// file and folder pickers, the web browser, the system sounds. Tests put scripted answers in
// its place; the real one uses Qt's dialogs.
#pragma once

#include <QString>
#include <QStringList>

class QWidget;

namespace sonavel::gui {

class Desktop {
  public:
    virtual ~Desktop() = default;

    virtual void show_warning(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void show_error(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) = 0;
    // Yes, No, or the answer `third` names; No is the default.
    enum class Answer { yes, no, third };
    virtual Answer ask_yes_no_or(QWidget* parent, const QString& title, const QString& text,
                                 const QString& third) = 0;
    // Several files; an empty list when the user cancels.
    virtual QStringList choose_files(QWidget* parent, const QString& title,
                                     const QString& filter) = 0;
    // One folder; empty text when the user cancels.
    virtual QString choose_folder(QWidget* parent, const QString& title,
                                  const QString& start_folder = {}) = 0;
    // A file to write, starting at `suggested` (a path); `chosen_filter` is
    // set to the filter the user chose. Empty text when the user cancels.
    virtual QString choose_save_file(QWidget* parent, const QString& title,
                                     const QString& suggested, const QString& filters,
                                     QString* chosen_filter) = 0;
    // Opens the address in the default web browser; false when none could.
    virtual bool open_url(const QString& url) = 0;
    // The system's sound for a finished task, or for a failed one.
    virtual void beep(bool error) = 0;
};

class QtDesktop : public Desktop {
  public:
    void show_warning(QWidget* parent, const QString& title, const QString& text) override;
    void show_error(QWidget* parent, const QString& title, const QString& text) override;
    bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) override;
    Answer ask_yes_no_or(QWidget* parent, const QString& title, const QString& text,
                         const QString& third) override;
    QStringList choose_files(QWidget* parent, const QString& title, const QString& filter) override;
    QString choose_folder(QWidget* parent, const QString& title,
                          const QString& start_folder) override;
    QString choose_save_file(QWidget* parent, const QString& title, const QString& suggested,
                             const QString& filters, QString* chosen_filter) override;
    bool open_url(const QString& url) override;
    void beep(bool error) override;
};

}  // namespace sonavel::gui

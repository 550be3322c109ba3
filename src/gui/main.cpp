#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMainWindow>
#include <cstdio>
#include <string>
#include <vector>

#include "core/app_logger.h"
#include "core/config.h"
#include "core/program_help.h"
#include "gui/sonavel_app.h"
#include "gui/window_arguments.h"
#include "i18n/language_store.h"
#include "platform/command_line.h"
#include "platform/console.h"

int main(int argc, char* argv[]) {
    using sonavel::gui::WindowArguments;
    // Help and version are answered before anything else: without a display,
    // and without reading the settings.
    sonavel::platform::use_utf8_console();
    std::vector<std::string> raw = sonavel::platform::program_arguments(argc, argv);
    raw.erase(raw.begin());
    switch (sonavel::gui::parse_window_arguments(raw).action) {
        case WindowArguments::Action::show_help:
            std::fputs(sonavel::gui::window_help_text().c_str(), stdout);
            return 0;
        case WindowArguments::Action::show_version:
            std::printf("%s\n", sonavel::core::version_text("sonavel").c_str());
            return 0;
        case WindowArguments::Action::open_window:
            break;
    }

    // Settings, log writer and language exist before any window.
    sonavel::core::app_config();
    sonavel::core::app_logger();
    sonavel::i18n::_ensure_language_data_loaded();

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Sonavel"));
    QApplication::setDesktopFileName(QStringLiteral("sonavel"));
    QMainWindow root;
    sonavel::gui::SonavelApp app(&root);
    // Files and folders named on the command line are listed as if dropped;
    // Qt has taken its own options out of the arguments by now.
    std::vector<std::string> given;
    for (const QString& argument : QApplication::arguments().mid(1))
        given.push_back(argument.toStdString());
    std::vector<std::string> paths;
    for (const std::string& path : sonavel::gui::parse_window_arguments(given).paths)
        paths.push_back(
            QDir::toNativeSeparators(QFileInfo(QString::fromStdString(path)).absoluteFilePath())
                .toStdString());
    if (!paths.empty()) app.list_paths(paths);
    root.show();
    return QApplication::exec();
}

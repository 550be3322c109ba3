#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMainWindow>
#include <string>
#include <vector>

#include "core/app_logger.h"
#include "core/config.h"
#include "gui/sonavel_app.h"
#include "i18n/language_store.h"

int main(int argc, char* argv[]) {
    // Settings, log writer and language exist before any window.
    sonavel::core::app_config();
    sonavel::core::app_logger();
    sonavel::i18n::_ensure_language_data_loaded();

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Sonavel"));
    QApplication::setDesktopFileName(QStringLiteral("sonavel"));
    QMainWindow root;
    sonavel::gui::SonavelApp app(&root);
    // Files and folders named on the command line are listed as if dropped.
    std::vector<std::string> paths;
    for (const QString& argument : QApplication::arguments().mid(1))
        paths.push_back(
            QDir::toNativeSeparators(QFileInfo(argument).absoluteFilePath()).toStdString());
    if (!paths.empty()) app.list_paths(paths);
    root.show();
    return QApplication::exec();
}

#include <QApplication>
#include <QMainWindow>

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
    root.show();
    return QApplication::exec();
}

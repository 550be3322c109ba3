// GUI tests run on Qt's offscreen platform: no display is needed, and the
// window behaves as on screen (layout, focus, painting into images).
#include <gtest/gtest.h>

#include <QApplication>
#include <QByteArray>

#include "core/config.h"
#include "support/temp_dir.h"

namespace {

QtMessageHandler standard_handler = nullptr;

// The offscreen platform says at every window what it cannot do; that says
// nothing about the program, so it stays out of the test output.
void quiet_platform(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message.startsWith(QLatin1String("This plugin does not support"))) return;
    standard_handler(type, context, message);
}

}  // namespace

int main(int argc, char** argv) {
    standard_handler = qInstallMessageHandler(quiet_platform);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // ffplay plays into SDL's silent driver: no sound card needed.
    qputenv("SDL_AUDIODRIVER", "dummy");
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    // The window stores a choice as soon as it is made: into a folder of
    // this run's, never beside the test program, where the next run would
    // start from it.
    const sonavel::testing::TempDir data;
    sonavel::core::app_config().set_data_path(data.path().string());
    return RUN_ALL_TESTS();
}

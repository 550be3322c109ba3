// How fast the process panel takes a flood of output: appends 200,000 lines
// of ffmpeg-like progress text one message at a time, as a batch does, then
// lets the window paint, and prints the seconds it took (goal: under 2 s).
// Then what one message costs on its own after many lines, once the panel
// is full and lets its first line go for each new one: a long batch must not
// slow down as it goes.
//
//   process_panel [--lines N] [--runs N]
#include <QApplication>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextDocument>
#include <QString>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "gui/sonavel_app.h"

namespace {

using Clock = std::chrono::steady_clock;

double append_lines(int lines) {
    QMainWindow root;
    sonavel::gui::SonavelApp app(&root);
    root.show();
    QApplication::processEvents();
    const auto line = [](int i) {
        return QStringLiteral("size=%1KiB time=00:%2:%3.04 bitrate=1411.2kbits/s speed=412x")
            .arg(i * 3)
            .arg(i / 60 % 60, 2, 10, QLatin1Char('0'))
            .arg(i % 60, 2, 10, QLatin1Char('0'));
    };
    const auto start = Clock::now();
    for (int i = 0; i < lines; ++i) app.update_process_info(line(i) + QLatin1Char('\n'));
    // The panel has caught up when its last line is there (the block after
    // it is the empty one its line break opens).
    const QString last = line(lines - 1);
    while (app.process_info->document()->lastBlock().previous().text() != last)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    root.repaint();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Milliseconds one message costs when it goes in on its own (a quiet
// moment of a batch: one insertion, one scroll, one paint), after `held`
// lines (the panel keeps the last of them up to its limit).
double message_cost_ms(int held, int messages) {
    QMainWindow root;
    sonavel::gui::SonavelApp app(&root);
    root.resize(1080, 740);
    root.show();
    QString filler;
    for (int i = 0; i < held; ++i)
        filler += QStringLiteral("size=%1KiB time=00:00:01.04 bitrate=1411.2kbits/s\n").arg(i);
    app.update_process_info(filler);
    app.flush_process_info();
    QApplication::processEvents();
    const auto start = Clock::now();
    for (int i = 0; i < messages; ++i) {
        app.update_process_info(QStringLiteral("[Normalizing] file %1 of 5000\n").arg(i));
        QApplication::processEvents();
        root.repaint();
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / messages;
}

}  // namespace

int main(int argc, char** argv) {
    int lines = 200000;
    int runs = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--lines")) lines = std::stoi(argv[i + 1]);
        if (!std::strcmp(argv[i], "--runs")) runs = std::stoi(argv[i + 1]);
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);

    std::vector<double> seconds;
    for (int run = 0; run < runs; ++run) {
        seconds.push_back(append_lines(lines));
        std::printf("run %d: %d lines in %.3f s\n", run + 1, lines, seconds.back());
    }
    std::sort(seconds.begin(), seconds.end());
    std::printf("median: %.3f s for %d lines (goal: under 2 s)\n", seconds[seconds.size() / 2],
                lines);
    for (const int held : {0, 100000, 300000})
        std::printf("one message alone, after %d lines: %.3f ms\n", held,
                    message_cost_ms(held, 2000));
    return 0;
}

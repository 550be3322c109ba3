// How the window copes with big batches:
//  (a) adding a folder tree of 100,000 empty ".wav" files to the list, until
//      the table is drawn (goal: under 2 s);
//  (b) draining 200,000 queued output lines of a batch into the process
//      panel, and the longest gap between two ticks of a 10 ms timer
//      meanwhile, which is how long the window stopped answering (goals:
//      under 1.5 s, no gap over 250 ms).
//
//   file_list_and_queue [--files N] [--lines N]
#include <QApplication>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QTimer>
#include <QTreeView>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "gui/sonavel_app.h"

namespace {

namespace fs = std::filesystem;

// Answers the folder picker with one folder and asks nothing else.
class FolderDesktop : public sonavel::gui::Desktop {
  public:
    explicit FolderDesktop(QString folder) : folder_(std::move(folder)) {}
    void show_warning(QWidget*, const QString&, const QString&) override {}
    void show_error(QWidget*, const QString&, const QString&) override {}
    bool ask_yes_no(QWidget*, const QString&, const QString&) override { return false; }
    Answer ask_yes_no_or(QWidget*, const QString&, const QString&, const QString&) override {
        return Answer::no;
    }
    QStringList choose_files(QWidget*, const QString&, const QString&) override { return {}; }
    QString choose_folder(QWidget*, const QString&, const QString&) override { return folder_; }
    QString choose_save_file(QWidget*, const QString&, const QString&, const QString&,
                             QString*) override {
        return {};
    }
    bool open_url(const QString&) override { return false; }
    void beep(bool) override {}

  private:
    QString folder_;
};

fs::path make_tree(int files) {
    std::random_device seed;
    const fs::path root = fs::temp_directory_path() / ("sonavel-bench-" + std::to_string(seed()));
    constexpr int per_folder = 1000;
    for (int i = 0; i < files; ++i) {
        const fs::path folder = root / ("disc " + std::to_string(i / per_folder));
        if (i % per_folder == 0) fs::create_directories(folder);
        std::ofstream(folder / ("track " + std::to_string(i) + ".wav"));
    }
    return root;
}

void add_folder(int files) {
    const fs::path tree = make_tree(files);
    QMainWindow root;
    sonavel::gui::SonavelApp app(
        &root, std::make_shared<FolderDesktop>(QString::fromStdString(tree.string())));
    root.show();
    QApplication::processEvents();

    QElapsedTimer clock;
    clock.start();
    app.add_folder();
    QApplication::processEvents();
    root.repaint();
    const double seconds = clock.nsecsElapsed() / 1e9;
    std::printf("(a) %zu files listed from a folder tree in %.3f s (goal: under 2 s)\n",
                app.file_list.size(), seconds);
    fs::remove_all(tree);
}

void drain_lines(int lines) {
    QMainWindow root;
    sonavel::gui::SonavelApp app(&root);
    root.show();
    QApplication::processEvents();
    app.current_task_id = 1;
    for (int i = 0; i < lines; ++i)
        app.shared->gui_queue.put_task(
            1,
            sonavel::gui::message::Info{"size=" + std::to_string(i * 3) +
                                        "KiB time=00:01:23.04 bitrate=1411.2kbits/s speed=412x\n"});

    QElapsedTimer clock;
    QElapsedTimer since_tick;
    qint64 longest_gap = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout,
                     [&] { longest_gap = std::max(longest_gap, since_tick.restart()); });
    clock.start();
    since_tick.start();
    ticker.start(10);
    const int expected_blocks = lines + 1;  // the text ends in a line feed
    while (app.process_info->document()->blockCount() < expected_blocks)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    root.repaint();
    const double seconds = clock.nsecsElapsed() / 1e9;
    longest_gap = std::max(longest_gap, since_tick.elapsed());
    std::printf(
        "(b) %d queued lines drained into the panel in %.3f s, longest gap between timer ticks "
        "%lld ms (goals: under 1.5 s, no gap over 250 ms)\n",
        lines, seconds, static_cast<long long>(longest_gap));
}

}  // namespace

int main(int argc, char** argv) {
    int files = 100000;
    int lines = 200000;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--files")) files = std::stoi(argv[i + 1]);
        if (!std::strcmp(argv[i], "--lines")) lines = std::stoi(argv[i + 1]);
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    add_folder(files);
    drain_lines(lines);
    return 0;
}

// How fast the window shows results: (a) the results of 10,000 files
// reaching the table through the window's message queue, then a repaint,
// with the table in its listed order and sorted by output loudness; (b) the
// loudness graph of a three-hour file drawn at the window's size and at a
// full-screen size.
//
//   results_table [--files N] [--hours H]
#include <QApplication>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QTreeView>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "audio/loudness_meter.h"
#include "gui/file_table_model.h"
#include "gui/loudness_graph.h"
#include "gui/sonavel_app.h"

namespace {

using sonavel::audio::LoudnessReading;
using sonavel::gui::message::FileResult;

// Short-term values that wander like music: verses, choruses, a quiet bridge.
std::vector<float> music_like(std::size_t steps, unsigned seed) {
    // The seed settles the whole curve, so repeated runs draw and store the same values and their
    // times can be compared.
    std::mt19937 random(seed);
    std::normal_distribution<float> wobble(0.0f, 0.8f);
    std::vector<float> values(steps);
    for (std::size_t i = 0; i < steps; ++i) {
        // Ten steps make a second: step 600 lies at t = 60.
        const double t = static_cast<double>(i) / 10.0;
        // The comparison counts as 0 or 1, so 6 is taken off during the last minute of each ten:
        // at t = 550, fmod gives 550, which is above 540. The sine swings 4 either way around -18.
        values[i] = static_cast<float>(-18.0 + 4.0 * std::sin(t / 40.0) -
                                       6.0 * (std::fmod(t, 600.0) > 540.0)) +
                    wobble(random);
    }
    return values;
}

// All results are queued before the clock starts, so the time covers taking them off the queue and
// painting, not making them.
void fill_table(int files, bool sorted) {
    QMainWindow root;
    sonavel::gui::SonavelApp app(&root);
    root.resize(1080, 740);
    root.show();
    QApplication::processEvents();
    std::vector<std::string> paths;
    for (int i = 0; i < files; ++i)
        paths.push_back("/music/disc " + std::to_string(i / 100) + "/track " + std::to_string(i) +
                        ".flac");
    app.file_list = paths;
    app.file_table->append_rows(paths);
    // Sorting is asked for before any result exists, so that whatever ordering by the arriving
    // figures costs falls within the timed part.
    if (sorted)
        app.file_listbox->sortByColumn(sonavel::gui::COLUMN_OUTPUT_LUFS, Qt::AscendingOrder);
    // No batch runs here; the window is given the number under which the results are queued below.
    app.current_task_id = 1;
    std::mt19937 random(7);
    std::uniform_real_distribution<double> loudness(-30.0, -8.0);
    for (const auto& path : paths) {
        sonavel::batch::FileOutcome outcome;
        outcome.input = path;
        outcome.status = "done";
        outcome.mode_used = "limited";
        LoudnessReading in;
        in.integrated_lufs = loudness(random);
        in.true_peak_dbtp = -0.3;
        in.range_lu = 7.5;
        in.short_term_lufs = music_like(2400, 1);  // four minutes
        LoudnessReading out = in;
        // The random value lies between -30 and -8, so the outputs spread closely around the
        // target: -30 gives -14.11 and -8 gives -13.89. The sorted run thus has differing values
        // to order.
        out.integrated_lufs = -14.0 + (loudness(random) + 19.0) / 100.0;
        out.true_peak_dbtp = -1.1;
        outcome.input_loudness = in;
        outcome.output_loudness = out;
        app.shared->gui_queue.put_task(1, FileResult{std::move(outcome)});
    }

    QElapsedTimer clock;
    clock.start();
    app.process_gui_queue();
    // repaint() paints at once, where update() would only schedule a paint and leave it out of the
    // measured time.
    root.repaint();
    const double ms = clock.nsecsElapsed() / 1e6;
    std::printf(
        "(a) results of %d files into the table, %s, and a repaint: %.1f ms (goal: under "
        "200 ms)\n",
        files, sorted ? "sorted by output loudness" : "in listed order", ms);
}

void draw_graph(double hours) {
    // Three hours make 3 * 3600 * 10 = 108,000 steps for each curve.
    const auto steps = static_cast<std::size_t>(hours * 3600 * 10);
    sonavel::gui::LoudnessGraph graph;
    sonavel::gui::GraphSeries series;
    series.file_name = QStringLiteral("long set.flac");
    series.input = music_like(steps, 1);
    series.output = music_like(steps, 2);
    series.target_lufs = -14.0;
    series.ceiling_dbtp = -1.0;
    series.peak_dbtp = -1.1;
    graph.set_texts({QStringLiteral("Select a file"), QStringLiteral("Input"),
                     QStringLiteral("Output"), QStringLiteral("Target"), QStringLiteral("Time"),
                     QStringLiteral("True peak {peak} dBTP (ceiling {ceiling})"),
                     QStringLiteral("True peak {peak} dBTP")});
    // Texts and colours are given by position, so their order here must follow that of the fields
    // they fill.
    graph.set_colours(
        {Qt::white, Qt::black, Qt::gray, Qt::darkGray, Qt::blue, Qt::darkGreen, Qt::red});
    graph.set_series(std::move(series));
    for (const QSize size : {QSize(414, 130), QSize(1920, 600)}) {
        std::vector<double> times;
        // With seven rounds the sorted middle is index 7 / 2 = 3, so one slow round does not shift
        // the printed figure.
        for (int round = 0; round < 7; ++round) {
            QElapsedTimer clock;
            clock.start();
            const QImage picture = graph.picture(size);
            times.push_back(clock.nsecsElapsed() / 1e6);
            if (picture.isNull()) std::printf("no picture\n");
        }
        std::sort(times.begin(), times.end());
        std::printf(
            "(b) graph of a %.0f-hour file (%zu steps a curve) at %dx%d: %.1f ms median "
            "of 7 (goal: under 50 ms)\n",
            hours, steps, size.width(), size.height(), times[times.size() / 2]);
    }
}

}  // namespace

int main(int argc, char** argv) {
    int files = 10000;
    double hours = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--files")) files = std::stoi(argv[i + 1]);
        if (!std::strcmp(argv[i], "--hours")) hours = std::stod(argv[i + 1]);
    }
    // QApplication chooses its platform when it is constructed, so the variable must be set before
    // that. A value already in the environment is kept, which lets the same run use a real screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    fill_table(files, false);
    fill_table(files, true);
    draw_graph(hours);
    return 0;
}

// A long run: normalizes thousands of short generated files in one batch,
// through sonavel-cli --jobs 2 and through the window (offscreen, 2 files at
// once), and watches the running program as each file ends: its resident
// memory, its open file descriptors and its child processes (a zombie is a
// child that ended and was never waited for). Goals: resident memory grows
// by less than 20 MB from the 100th file to the end (the window's, whose
// panel keeps the last lines of the batch's text, by less than 30 MB),
// measured as it stands, descriptors and
// children do not grow with the files done, and a file of the last hundred
// takes within 10% of the time of one of the first hundred. It also prints
// the CPU time a file costs the program itself and its children, at the
// start and at the end, so that a slower end can be told apart from a busier
// program.
//
//   soak [--files N] [--seconds S] [--front cli|window|both]
#include <sys/types.h>
#include <unistd.h>

#include <QApplication>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTextDocument>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "core/app_logger.h"
#include "core/config.h"
#include "gui/sonavel_app.h"
#include "platform/line_splitter.h"
#include "support/process_tree.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using sonavel::bench::make_recording;
using sonavel::bench::seconds_since;

namespace {

const std::string FFMPEG_DIR = "/usr/bin";

// What the watched process looked like when a file ended.
struct Sample {
    double seconds = 0;  // since the batch started
    double resident_mb = 0;
    int descriptors = 0;
    int children = 0;
    int zombies = 0;
    double own_cpu_seconds = 0;       // the program's threads, all along
    double children_cpu_seconds = 0;  // its children that ended and were waited for
};

// The CPU times in /proc/PID/stat: fields 14 and 15 for the process, 16
// and 17 for its waited-for children, in clock ticks, after the command
// name (which may hold spaces, so fields count from its closing bracket).
void read_cpu_times(pid_t pid, Sample& s) {
    const std::string stat = sonavel::testing::proc_text("/proc/" + std::to_string(pid) + "/stat");
    const auto name_end = stat.rfind(')');
    if (name_end == std::string::npos) return;
    std::istringstream fields(stat.substr(name_end + 2));
    std::string skipped;
    for (int field = 3; field < 14; ++field) fields >> skipped;
    double user = 0, system = 0, children_user = 0, children_system = 0;
    fields >> user >> system >> children_user >> children_system;
    const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
    s.own_cpu_seconds = (user + system) / tick;
    s.children_cpu_seconds = (children_user + children_system) / tick;
}

Sample sample_of(pid_t pid, Clock::time_point start) {
    Sample s;
    s.seconds = seconds_since(start);
    const fs::path proc = "/proc/" + std::to_string(pid);
    std::ifstream statm(proc / "statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    s.resident_mb = static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) /
                    (1024.0 * 1024.0);
    std::error_code error;
    for (auto it = fs::directory_iterator(proc / "fd", error); !error && it != fs::end(it);
         it.increment(error))
        ++s.descriptors;
    for (const auto& child : sonavel::testing::children_of(pid)) {
        ++s.children;
        if (child.state == "Z") ++s.zombies;
    }
    read_cpu_times(pid, s);
    return s;
}

// Prints the figures of one front end's run and whether they meet the goals,
// `growth_goal_mb` the most its resident memory may grow from file 100 on.
bool report(const char* front, const std::vector<Sample>& samples, double growth_goal_mb) {
    const std::size_t n = samples.size(), window = 100;
    if (n < 2 * window) {
        std::printf("%s: only %zu files ended; too few to compare\n", front, n);
        return false;
    }
    const Sample& early = samples[window - 1];
    double peak_mb = 0;
    int most_descriptors = 0, most_children = 0, most_zombies = 0;
    for (std::size_t i = window - 1; i < n; ++i) {
        peak_mb = std::max(peak_mb, samples[i].resident_mb);
        most_descriptors = std::max(most_descriptors, samples[i].descriptors);
        most_children = std::max(most_children, samples[i].children);
        most_zombies = std::max(most_zombies, samples[i].zombies);
    }
    // From the first file's end, so that starting the batch (and cold
    // caches) does not count as the first hundred's.
    const double first = (samples[window].seconds - samples[0].seconds) / window;
    const double last = (samples[n - 1].seconds - samples[n - 1 - window].seconds) / window;
    const double growth = peak_mb - early.resident_mb;
    const double change = last / first - 1;
    std::printf("%s: %zu files in %.0f s\n", front, n, samples.back().seconds);
    std::printf(
        "  resident memory: %.1f MB at file 100, %.1f MB at the end, peak %.1f MB: "
        "growth %.1f MB (goal < %.0f)\n",
        early.resident_mb, samples.back().resident_mb, peak_mb, growth, growth_goal_mb);
    std::printf("  open descriptors: %d at file 100, %d at the end, at most %d\n",
                early.descriptors, samples.back().descriptors, most_descriptors);
    std::printf(
        "  children when a file ended: at most %d (2 files at once), zombies at most "
        "%d, at the end %d children\n",
        most_children, most_zombies, samples.back().children);
    std::printf("  seconds a file: first 100 %.3f, last 100 %.3f: %+.1f%% (goal within 10%%)\n",
                first, last, change * 100);
    // Where a slower end comes from: the program's own work, or its
    // children's (ffmpeg and ffprobe), in CPU seconds a file.
    const auto cpu_per_file = [&](std::size_t from, std::size_t to, auto field) {
        return (samples[to].*field - samples[from].*field) / static_cast<double>(to - from);
    };
    std::printf(
        "  CPU seconds a file, first 100 and last 100: the program %.4f and %.4f, its "
        "children %.3f and %.3f\n",
        cpu_per_file(0, window, &Sample::own_cpu_seconds),
        cpu_per_file(n - 1 - window, n - 1, &Sample::own_cpu_seconds),
        cpu_per_file(0, window, &Sample::children_cpu_seconds),
        cpu_per_file(n - 1 - window, n - 1, &Sample::children_cpu_seconds));
    std::fflush(stdout);
    return growth < growth_goal_mb && samples.back().descriptors <= early.descriptors &&
           samples.back().children == 0 && std::abs(change) <= 0.10;
}

std::vector<Sample> soak_cli(const fs::path& cli, const fs::path& folder) {
    std::vector<Sample> samples;
    sonavel::platform::StartError error;
    const auto child = sonavel::platform::ChildProcess::start(
        {cli.string(), "normalize", folder.string(), "--jobs", "2", "--ffmpeg", FFMPEG_DIR},
        sonavel::platform::StdoutMode::capture, error);
    if (!child) {
        std::fprintf(stderr, "%s\n", error.message.c_str());
        return samples;
    }
    const auto start = Clock::now();
    const auto pid = static_cast<pid_t>(child->pid());
    // Each row is a file that ended; its stderr holds only the summary.
    sonavel::platform::LineSplitter rows;
    while (const auto chunk = child->read_stdout())
        for (const auto& row : rows.feed(*chunk)) {
            if (!row.starts_with("done ")) std::fprintf(stderr, "%s", row.c_str());
            samples.push_back(sample_of(pid, start));
        }
    while (child->read_stderr()) {
    }
    child->wait();
    return samples;
}

// The window's run, and what its process information panel held at the end.
struct WindowRun {
    std::vector<Sample> samples;
    int panel_lines = 0;
    int panel_characters = 0;
};

WindowRun soak_window(const fs::path& folder, int argc, char** argv) {
    QApplication application(argc, argv);
    auto& settings = sonavel::core::app_config();
    settings.ffmpeg_path = FFMPEG_DIR;
    settings.parallel_files = 2;
    QMainWindow root;
    sonavel::gui::SonavelApp app(&root);
    root.resize(1080, 740);
    root.show();
    app.list_paths({folder.string()});
    WindowRun run;
    auto& samples = run.samples;
    const auto start = Clock::now();
    app.start_task("normalize");
    while (app.current_task_id) {
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        while (static_cast<int>(samples.size()) < app.progressbar->value())
            samples.push_back(sample_of(::getpid(), start));
    }
    // The last file's figures as they stand once the batch is over.
    if (!samples.empty()) samples.back() = sample_of(::getpid(), start);
    app.flush_process_info();
    run.panel_lines = app.process_info->document()->blockCount();
    run.panel_characters = app.process_info->document()->characterCount();
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    int files = 5000, seconds = 4;
    std::string front = "both";
    // A mistyped option must not start a run of an hour and more.
    for (int i = 1; i < argc; i += 2) {
        const std::string option = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (option == "--files" && value)
            files = std::atoi(value);
        else if (option == "--seconds" && value)
            seconds = std::atoi(value);
        else if (option == "--front" && value)
            front = value;
        else {
            std::fprintf(stderr,
                         "usage: soak [--files N] [--seconds S] [--front cli|window|both]\n");
            return 2;
        }
    }
    if (files < 200 || seconds < 1 || (front != "cli" && front != "window" && front != "both")) {
        std::fprintf(stderr,
                     "soak: needs 200 files or more, 1 s or more, and a front end of "
                     "cli, window or both\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const fs::path dir =
        fs::temp_directory_path() / ("sonavel-soak-" + std::to_string(std::random_device()()));
    fs::create_directories(dir / "files");
    // The window's settings and logs go here; sonavel-cli beside it keeps its
    // own beside itself.
    sonavel::core::app_config().set_data_path(dir.string());
    sonavel::core::reinit_logger();

    // Ten different recordings, each linked under many names.
    std::printf("Generating %d files of %d s...\n", files, seconds);
    std::fflush(stdout);
    std::vector<fs::path> originals;
    for (int i = 0; i < 10; ++i) {
        originals.push_back(dir / ("original" + std::to_string(i) + ".wav"));
        if (!make_recording(FFMPEG_DIR + "/ffmpeg", originals.back().string(), seconds,
                            0.05 + 0.01 * i, 0.45, i + 1)) {
            std::fprintf(stderr, "generating the files failed\n");
            return 1;
        }
    }
    for (int i = 0; i < files; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "track %05d.wav", i);
        fs::create_hard_link(originals[static_cast<std::size_t>(i) % originals.size()],
                             dir / "files" / name);
    }
    const auto remove_outputs = [&] {
        for (const auto& entry : fs::directory_iterator(dir / "files"))
            if (entry.path().stem().string().ends_with("-Normalized")) fs::remove(entry.path());
    };

    bool met = true;
    if (front == "cli" || front == "both") {
        const fs::path cli = fs::absolute(fs::path(argv[0])).parent_path() / "sonavel-cli";
        met = report("sonavel-cli --jobs 2", soak_cli(cli, dir / "files"), 20) && met;
        remove_outputs();
    }
    if (front == "window" || front == "both") {
        const auto run = soak_window(dir / "files", argc, argv);
        met = report("window, 2 files at once", run.samples, 30) && met;
        std::printf("  the panel held %d lines, %d characters, at the end\n", run.panel_lines,
                    run.panel_characters);
    }
    fs::remove_all(dir);
    std::printf(met ? "all goals met\n" : "a goal was missed\n");
    return met ? 0 : 1;
}

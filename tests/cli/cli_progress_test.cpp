// The progress line of sonavel-cli, as a terminal of a given width shows it.
#include "cli/cli_progress.h"

#include <gtest/gtest.h>

namespace sonavel::cli {
namespace {

using State = FileProgress::State;
using Step = audio::WorkProgress::Step;

// Builds one row of input for progress_line and take_work. The defaults describe a file no step
// has reported on: share 0, no work and a pass beginning at second 0. A length of nullopt stands
// for a file whose length is not known yet.
FileProgress file(const std::string& name, std::optional<double> length, State state,
                  double done = 0, std::optional<audio::WorkProgress> work = std::nullopt,
                  double pass_began = 0) {
    FileProgress file;
    file.name = name;
    file.length_seconds = length;
    file.state = state;
    file.done = done;
    file.work = work;
    file.pass_began_seconds = pass_began;
    return file;
}

// A batch of `count` files of three seconds: the first `finished` done, the
// next `running` halfway through their render, a second through its sound
// half a second before `now`.
std::vector<FileProgress> batch(int count, int finished, int running, double now) {
    // Names count from 1, so batch(300, 298, 2, 60) leaves f299.wav and f300.wav running.
    std::vector<FileProgress> files;
    for (int i = 1; i <= count; ++i) {
        // Sixteen bytes hold "f", the ten digits of the largest int, ".wav" and the closing zero,
        // so no positive count cuts a name short.
        char name[16];
        std::snprintf(name, sizeof name, "f%03d.wav", i);
        // With 279 finished and 4 running, files 280 to 283 run and 284 to 300 wait.
        const bool runs = i > finished && i <= finished + running;
        // Finished files keep a share of 0, and finished and waiting ones carry the same work as
        // running ones. The expected lines therefore hold only if the state decides: finished
        // counts as whole, whatever its share says.
        files.push_back(file(name, 3.0,
                             i <= finished ? State::finished
                             : runs        ? State::running
                                           : State::waiting,
                             runs ? 0.5 : 0,
                             audio::WorkProgress{Step::rendering, 1.0, std::nullopt}, now - 0.5));
    }
    return files;
}

// One recording of 19:03, 41.5% through, its render begun ten seconds in.
std::vector<FileProgress> one_long(const std::string& name = "interview.wav", double done = 0.415,
                                   audio::WorkProgress work = {Step::rendering, 468.0, 1142.995},
                                   double pass_began = 10) {
    // The pass's total is slightly below the file's length: cut to whole seconds it would read
    // 19:02, while the lines expect 19:03.
    return {file(name, 1143.0, State::running, done, work, pass_began)};
}

// Shares are cut down and times left rounded up. In the first case 279 finished files and 4 halves
// make 281 of 300, 93.67%, shown as 93%; 59 s * 19 / 281 is 3.99 s, shown as 00:04. An unknown
// length takes the mean of the known ones: 100, 150 and 200 give 100 / 450, or 22%.
TEST(ProgressLine, TellsTheShareByLengthTheTimeLeftAndWhatFewFilesDo) {
    const struct {
        const char* what;
        std::vector<FileProgress> files;
        std::size_t at_once;
        double elapsed;
        std::size_t columns;
        std::string line;
    } cases[] = {
        {"many files are counted, not named", batch(300, 279, 4, 59), 4, 59, 100,
         "[ 93% 279/300 done, 4 running, 00:59, about 00:04 left]"},
        {"the last files of a big batch are named", batch(300, 298, 2, 60), 4, 60, 120,
         "[ 99% 298/300 done, 01:00, about 00:01 left \u00b7 f299.wav rendering 00:01/00:03 "
         "\u00b7 f300.wav rendering 00:01/00:03]"},
        {"between two files of a big batch, the few running are counted still",
         batch(300, 100, 3, 40), 4, 40, 160,
         "[ 33% 100/300 done, 3 running, 00:40, about 01:19 left]"},
        {"one at a time, the running file is named", batch(300, 100, 1, 40), 1, 40, 120,
         "[ 33% 100/300 done, 00:40, about 01:20 left \u00b7 f101.wav rendering 00:01/00:03]"},
        {"a long file weighs more than a short one",
         {file("short.wav", 60.0, State::finished), file("long.wav", 500.0, State::waiting)},
         1,
         10,
         100,
         "[ 10% 1/2 done, 00:10, about 01:24 left]"},
        {"an unknown length counts as long as the known ones on average",
         {file("a.wav", 100.0, State::finished), file("b.mp3", std::nullopt, State::waiting),
          file("c.wav", 200.0, State::waiting)},
         1,
         5,
         100,
         "[ 22% 1/3 done, 00:05, about 00:18 left]"},
        {"with no length known yet every file counts the same",
         {file("a.mp3", std::nullopt, State::finished),
          file("b.mp3", std::nullopt, State::running, 0.5,
               audio::WorkProgress{Step::measuring, std::nullopt, std::nullopt}),
          file("c.mp3", std::nullopt, State::waiting)},
         1,
         6,
         100,
         "[ 50% 1/3 done, 00:06, about 00:06 left \u00b7 b.mp3 measuring]"},
        {"one long file", one_long(), 4, 25, 100,
         "[ 41% 0/1 done, 00:25, about 00:36 left \u00b7 interview.wav rendering 07:48/19:03]"},
        {"a render no one foresaw needs at least what its pace says",
         one_long("interview.wav", 0.965, {Step::rendering, 405.0, 1142.995}, 27.5), 4, 30, 100,
         "[ 96% 0/1 done, 00:30, about 00:05 left \u00b7 interview.wav rendering 06:45/19:03]"},
        {"nor at the pace of a pass's first seconds",
         one_long("interview.wav", 0.965, {Step::rendering, 30.0, 1142.995}, 29.5), 4, 30, 100,
         "[ 96% 0/1 done, 00:30, about 00:02 left \u00b7 interview.wav rendering 00:30/19:03]"},
        {"no estimate in the first seconds",
         one_long("interview.wav", 0.2, {Step::measuring, 60.0, 1142.995}), 4, 2.5, 100,
         "[ 20% 0/1 done, 00:02 \u00b7 interview.wav measuring 01:00/19:03]"},
        {"no estimate before some work is done", batch(300, 2, 4, 10), 4, 10, 100,
         "[  1% 2/300 done, 4 running, 00:10]"},
        {"two files in a hundred columns give way their lengths", batch(300, 298, 2, 60), 4, 60,
         100,
         "[ 99% 298/300 done, 01:00, about 00:01 left \u00b7 f299.wav rendering 00:01 \u00b7 "
         "f300.wav rendering 00:01]"},
        {"a narrow terminal shortens the name", one_long(), 4, 25, 76,
         "[ 41% 0/1 done, 00:25, about 00:36 left \u00b7 interview\u2026 rendering 07:48/19:03]"},
        {"a shortened name ends in no blank", one_long("Chapter 01 - The Long Road Home.wav"), 4,
         25, 80,
         "[ 41% 0/1 done, 00:25, about 00:36 left \u00b7 Chapter 01 -\u2026 rendering "
         "07:48/19:03]"},
        {"narrower, the length gives way to the name", one_long(), 4, 25, 72,
         "[ 41% 0/1 done, 00:25, about 00:36 left \u00b7 interview.w\u2026 rendering 07:48]"},
        {"a wide character takes two columns", one_long("インタビュー録音.wav"), 4, 25, 76,
         "[ 41% 0/1 done, 00:25, about 00:36 left \u00b7 インタビ\u2026 rendering 07:48/19:03]"},
        {"narrower, the file's part gives way to the figures", one_long(), 4, 50, 50,
         "[ 41% 0/1 done, 00:50, about 01:11 left]"},
        {"narrower still, the share and the time left", one_long(), 4, 25, 30,
         "[ 41% 0/1, about 00:36 left]"},
        {"at the narrowest, the share alone", one_long(), 4, 25, 12, "[ 41%]"},
    };
    // The estimate is the longer of two. In the case with a share of 0.965 after 30 s, the share
    // alone leaves 1.1 s, but the render did 405 s of sound in 2.5 s, so its other 738 s need 4.6
    // s, shown as 00:05. Half a second into a pass, that pace is not used yet.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // In these cases running files are named when none is waiting or when one runs at a time;
        // otherwise they are counted, even where 160 columns would hold their names.
        EXPECT_EQ(progress_line(c.files, c.at_once, c.elapsed, c.columns), c.line);
    }
}

// A file's share moves with each report of its processor, a step taking an
// equal part of what the file has left, and never goes back; the time its
// pass over the sound began is kept for the pace of that pass.
TEST(ProgressLine, AFilesShareFollowsItsStepsAndNeverGoesBack) {
    // The rows are one sequence, not separate cases: each starts from the share the row before it
    // left, so their order matters.
    const struct {
        audio::WorkProgress work;
        double now;  // seconds into the run
        double done;
        // A pass begins anew when the step changes or its position falls back, as from 100 to 10
        // at second 3. The render's reports at 6 and 8 keep the 4 it began at.
        double pass_began;
    } normalization[] = {
        {{Step::measuring, std::nullopt, 100.0}, 0, 0.0, 0},
        {{Step::measuring, 50.0, 100.0}, 1, 1.0 / 6, 0},
        {{Step::measuring, 100.0, 100.0}, 2, 1.0 / 3, 0},
        // A second meter of the input starts over: the share stays, its
        // pass begins anew.
        {{Step::measuring, 10.0, 100.0}, 3, 1.0 / 3, 3},
        {{Step::rendering, std::nullopt, 100.0}, 4, 1.0 / 3, 4},
        {{Step::rendering, 50.0, 100.0}, 6, 1.0 / 3 + 1.0 / 6, 4},
        {{Step::rendering, 100.0, 100.0}, 8, 2.0 / 3, 4},
        // A check takes half of what is left, as a correction may follow.
        {{Step::checking, 50.0, std::nullopt}, 9, 2.0 / 3 + 1.0 / 12, 9},
        // A correction's render takes half of what is left, its check half
        // of the rest: the share moves on, short of the whole.
        {{Step::rendering, 100.0, 100.0}, 12, 0.75 + 0.125, 12},
        {{Step::checking, 100.0, std::nullopt}, 13, 0.875 + 0.0625, 13},
    };
    // One file takes all the reports. It starts without a length, so the checks, which report no
    // total, can be measured only against the 100 s learned on the way: 50 of 100 is half a check,
    // 1/12 of the file.
    FileProgress normalized = file("song.wav", std::nullopt, State::running);
    for (const auto& report : normalization) {
        SCOPED_TRACE(report.now);
        take_work(normalized, report.work, steps_of("normalize"), report.now);
        // Thirds and twelfths have no exact binary form, hence the tolerance; the pass's start is
        // a report's time taken over unchanged and compares exactly.
        EXPECT_NEAR(normalized.done, report.done, 1e-9);
        EXPECT_EQ(normalized.pass_began_seconds, report.pass_began);
    }
    EXPECT_EQ(normalized.length_seconds, 100.0) << "learned from its first program";

    FileProgress analyzed = file("song.wav", 200.0, State::running);
    // The report has no total, so the file's own length serves: 50 / 200 is 0.25. Were the step
    // only a third of the work, as in normalizing, the share would be 1/12.
    take_work(analyzed, {Step::measuring, 50.0, std::nullopt}, steps_of("analyze"), 0);
    EXPECT_NEAR(analyzed.done, 0.25, 1e-9) << "its one step is all of it";
}

// Parts of a second are dropped, so 59.9 is still 00:59. Hours appear from 3600 on, without a
// leading zero: 4500 is 3600 + 15 * 60, or 1:15:00. A negative time reads as zero.
TEST(ProgressLine, ClockWrapsMinutesIntoHours) {
    const struct {
        double seconds;
        const char* text;
    } cases[] = {{0, "00:00"},      {59.9, "00:59"},   {468, "07:48"}, {3599, "59:59"},
                 {3600, "1:00:00"}, {4500, "1:15:00"}, {-1, "00:00"}};
    for (const auto& c : cases) EXPECT_EQ(clock_text(c.seconds), c.text) << c.seconds;
}

}  // namespace
}  // namespace sonavel::cli

// The scheduler with the fake tool standing in for ffmpeg: its children go
// through the processor's callbacks exactly as ffmpeg's do.
#include "batch/scheduler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "core/constants.h"
#include "support/eventually.h"
#include "support/fake_program.h"
#include "support/processes.h"
#include "support/temp_dir.h"

namespace sonavel::batch {
namespace {

namespace fs = std::filesystem;
using audio::FFMpegProcessor;
using audio::ProcessResult;
using sonavel::testing::eventually;
using sonavel::testing::FAKE_TOOL;
using sonavel::testing::process_gone;
using sonavel::testing::TempDir;
using Indexes = std::vector<std::size_t>;

// One file's child: the fake tool with `actions`, its error stream shown.
ProcessResult run_fake(FFMpegProcessor& processor, std::vector<std::string> actions) {
    actions.insert(actions.begin(), FAKE_TOOL.string());
    platform::StartError error;
    auto child = platform::ChildProcess::start(actions, platform::StdoutMode::discard, error);
    if (!child) return {-1, error.message};
    processor.process_callback(child);
    std::string text;
    while (auto chunk = child->read_stderr()) text += *chunk;
    if (!text.empty()) processor.update_callback(text);
    return {child->wait(), text};
}

std::optional<long long> read_pid(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    if (!std::getline(in, line) || !in.good() || line.empty()) return std::nullopt;
    return std::stoll(line);
}

// What the events of one batch said, in the order they came.
class Record {
  public:
    // `go_on` answers each ended file; by default every file goes on.
    Scheduler::Events events(std::function<bool(const ProcessResult&)> go_on = {}) {
        return {.started = [this](std::size_t index) { add(started_, index); },
                .prepared = [this](std::size_t index) { add(prepared_, index); },
                .resumed = [this](std::size_t index) { add(resumed_, index); },
                .shown = {},
                .ended =
                    [this, go_on](std::size_t index, const ProcessResult& result) {
                        add(ended_, index);
                        return !go_on || go_on(result);
                    },
                .finished =
                    [this](FileRun& run) {
                        std::lock_guard lock(mutex_);
                        finished_.push_back(run.index);
                        runs_.push_back(run);
                    },
                .done =
                    [this] {
                        std::lock_guard lock(mutex_);
                        ++done_;
                    },
                .progress =
                    [this](std::size_t index, const audio::WorkProgress& progress) {
                        std::lock_guard lock(mutex_);
                        progress_.emplace_back(index, progress);
                    }};
    }
    Indexes started() const { return get(started_); }
    Indexes prepared() const { return get(prepared_); }
    Indexes resumed() const { return get(resumed_); }
    Indexes ended() const { return get(ended_); }
    Indexes finished() const { return get(finished_); }
    std::vector<FileRun> runs() const {
        std::lock_guard lock(mutex_);
        return runs_;
    }
    int done() const {
        std::lock_guard lock(mutex_);
        return done_;
    }
    std::vector<std::pair<std::size_t, audio::WorkProgress>> progress() const {
        std::lock_guard lock(mutex_);
        return progress_;
    }

  private:
    void add(Indexes& list, std::size_t index) {
        std::lock_guard lock(mutex_);
        list.push_back(index);
    }
    Indexes get(const Indexes& list) const {
        std::lock_guard lock(mutex_);
        return list;
    }

    mutable std::mutex mutex_;
    Indexes started_, prepared_, resumed_, ended_, finished_;
    std::vector<FileRun> runs_;
    int done_ = 0;
    std::vector<std::pair<std::size_t, audio::WorkProgress>> progress_;
};

TEST(Scheduler, ResultsComeInListOrderWhenLaterFilesFinishFirst) {
    Record record;
    Scheduler scheduler(
        "", 4, 2,
        [&](FFMpegProcessor& processor, std::size_t index) {
            // The first file ends last: the other worker runs the other three first.
            if (index == 0) eventually([&] { return record.ended().size() == 3; });
            if (index == 2) throw std::runtime_error("a fault of our own");
            return run_fake(processor, {"err", "file " + std::to_string(index) + "\\n", "exit",
                                        index == 3 ? "3" : "0"});
        },
        record.events());
    scheduler.start();
    scheduler.wait();

    EXPECT_EQ(record.started(), (Indexes{0, 1, 2, 3}));
    EXPECT_EQ(record.ended(), (Indexes{1, 2, 3, 0}));
    EXPECT_EQ(record.finished(), (Indexes{0, 1, 2, 3}));
    const auto runs = record.runs();
    ASSERT_EQ(runs.size(), 4u);
    for (const std::size_t index : {0, 1, 3}) {
        const std::string line = "file " + std::to_string(index) + "\n";
        EXPECT_EQ(runs[index].shown_text, line) << "each file keeps its own lines";
        EXPECT_EQ(runs[index].result.text, line);
        EXPECT_EQ(runs[index].result.return_code, index == 3 ? 3 : 0);
        EXPECT_FALSE(runs[index].cancelled);
    }
    EXPECT_EQ(runs[2].result.return_code, -1) << "a fault is that file's failure";
    EXPECT_NE(runs[2].result.text.find("a fault of our own"), std::string::npos);
    EXPECT_EQ(record.done(), 1);
    EXPECT_FALSE(scheduler.cancel()) << "nothing left to kill";
}

// Each worker's processor tells where its file stands, and the event names
// that file, whichever worker runs it.
TEST(Scheduler, EachFilesProgressComesWithItsIndex) {
    Record record;
    Scheduler scheduler(
        "", 4, 2,
        [&](FFMpegProcessor& processor, std::size_t index) {
            processor.progress_callback(
                {audio::WorkProgress::Step::rendering, 10.0 * static_cast<double>(index), 60.0});
            return ProcessResult{};
        },
        record.events());
    scheduler.start();
    scheduler.wait();

    auto progress = record.progress();
    std::ranges::sort(progress, {}, [](const auto& report) { return report.first; });
    ASSERT_EQ(progress.size(), 4u);
    for (std::size_t index = 0; index < 4; ++index) {
        EXPECT_EQ(progress[index].first, index);
        EXPECT_EQ(progress[index].second.done_seconds, 10.0 * static_cast<double>(index));
    }
}

TEST(Scheduler, CancelWhileTwoFilesRunKillsBothTreesAndStartsNothingMore) {
    TempDir dir;
    Record record;
    const auto grandchild_file = [&](std::size_t index) {
        return dir.path() / ("grandchild-" + std::to_string(index));
    };
    Scheduler scheduler(
        "", 3, 2,
        [&](FFMpegProcessor& processor, std::size_t index) {
            return run_fake(processor,
                            {"spawn", grandchild_file(index).string(), "sleep", "60000"});
        },
        record.events());
    scheduler.start();
    std::optional<long long> grandchildren[2];
    ASSERT_TRUE(eventually([&] {
        for (std::size_t i = 0; i < 2; ++i) grandchildren[i] = read_pid(grandchild_file(i));
        return grandchildren[0] && grandchildren[1] && scheduler.running_children().size() == 2;
    }));
    const auto children = scheduler.running_children();

    EXPECT_TRUE(scheduler.cancel());
    scheduler.wait();

    EXPECT_EQ(record.started(), (Indexes{0, 1})) << "the third file never starts";
    EXPECT_EQ(record.finished(), (Indexes{0, 1})) << "both killed files are handed over";
    for (const auto& run : record.runs()) {
        EXPECT_TRUE(run.cancelled);
        EXPECT_NE(run.result.return_code, 0);
    }
    for (const auto& child : children) EXPECT_FALSE(child->running());
    for (const auto& pid : grandchildren)
        EXPECT_TRUE(eventually([&] { return process_gone(*pid); })) << *pid << " survived";
    EXPECT_TRUE(scheduler.running_children().empty());
    EXPECT_EQ(record.done(), 1);
}

TEST(Scheduler, AChildStartedAfterCancelIsEndedAsItStarts) {
    Record record;
    Scheduler* self = nullptr;
    Scheduler scheduler(
        "", 2, 1,
        [&](FFMpegProcessor& processor, std::size_t) {
            // Cancel falls between two passes of the file, when no child runs.
            self->cancel();
            return run_fake(processor, {"sleep", "60000", "exit", "0"});
        },
        record.events());
    self = &scheduler;
    scheduler.start();
    scheduler.wait();

    EXPECT_EQ(record.started(), Indexes{0});
    const auto runs = record.runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_TRUE(runs[0].cancelled);
    EXPECT_NE(runs[0].result.return_code, 0) << "killed, not slept out";
}

// Between a file's two passes, Cancel (or a request for it that Cancel has
// not met yet, as Ctrl-C's signal is) starts no second pass: the processor's
// next child is never started, and no further file begins.
TEST(Scheduler, CancelBetweenTwoPassesStartsNoSecondPass) {
    for (const bool through_request : {false, true}) {
        SCOPED_TRACE(through_request ? "a request" : "Cancel");
        TempDir dir;
        const testing::FakeProgram ffmpeg(
            dir.path(), std::string(constants::FFMPEG_EXECUTABLE_NAME), {"exit", "0"});
        const std::string input = (dir.path() / "song.wav").string();
        testing::write_file(input, "");
        Record record;
        Scheduler* self = nullptr;
        std::atomic<bool> requested = false;
        Scheduler scheduler(
            dir.path().string(), 3, 1,
            [&](FFMpegProcessor& processor, std::size_t) {
                const ProcessResult first = run_fake(processor, {"exit", "0"});
                EXPECT_EQ(first.return_code, 0);
                if (through_request)
                    requested = true;
                else
                    self->cancel();
                return processor.analyze(input);
            },
            record.events());
        self = &scheduler;
        scheduler.cancel_when([&] { return requested.load(); });
        scheduler.start();
        scheduler.wait();

        EXPECT_TRUE(ffmpeg.calls().empty()) << "the second pass never started";
        EXPECT_EQ(record.started(), Indexes{0}) << "nor did the next file";
        const auto runs = record.runs();
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_TRUE(runs[0].cancelled);
        EXPECT_NE(runs[0].result.return_code, 0);
        EXPECT_NE(runs[0].result.text.find(audio::NOT_STARTED_AFTER_CANCEL), std::string::npos)
            << runs[0].result.text;
    }
}

TEST(Scheduler, CancelBeforeTheStartRunsNothingAndAfterTheEndChangesNothing) {
    Record before;
    Scheduler cancelled_first(
        "", 2, 2, [&](FFMpegProcessor& processor, std::size_t) { return run_fake(processor, {}); },
        before.events());
    EXPECT_FALSE(cancelled_first.cancel());
    cancelled_first.start();
    cancelled_first.wait();
    EXPECT_TRUE(before.started().empty());
    EXPECT_TRUE(before.finished().empty());
    EXPECT_EQ(before.done(), 1) << "the front end still hears that the batch ended";
    EXPECT_TRUE(cancelled_first.cancelled());

    Record after;
    Scheduler finished_first(
        "", 2, 2, [&](FFMpegProcessor& processor, std::size_t) { return run_fake(processor, {}); },
        after.events());
    finished_first.start();
    finished_first.wait();
    EXPECT_FALSE(finished_first.cancel());
    EXPECT_EQ(after.finished(), (Indexes{0, 1}));
    for (const auto& run : after.runs()) EXPECT_FALSE(run.cancelled);
}

TEST(Scheduler, AStopAfterAFailureStartsNoMoreFilesButHandsOverTheRunningOnes) {
    const struct {
        const char* what;
        std::size_t workers;
        std::size_t failing;
        Indexes started;
    } cases[] = {
        {"one at a time", 1, 1, {0, 1}},
        // The second file runs on until the first has failed, and still counts.
        {"two at once", 2, 0, {0, 1}},
    };
    for (const auto& c : cases) {
        Record record;
        Scheduler scheduler(
            "", 4, c.workers,
            [&](FFMpegProcessor& processor, std::size_t index) {
                // Both run at once: the first fails only once the second has
                // started, which then runs on until the first has ended.
                if (c.workers == 2 && index == 0)
                    eventually([&] { return record.started().size() == 2; });
                if (c.workers == 2 && index == 1)
                    eventually([&] { return !record.ended().empty(); });
                return run_fake(processor, {"exit", index == c.failing ? "1" : "0"});
            },
            record.events([](const ProcessResult& result) { return result.return_code == 0; }));
        scheduler.start();
        scheduler.wait();
        EXPECT_EQ(record.started(), c.started) << c.what;
        EXPECT_EQ(record.finished(), c.started) << c.what;
        EXPECT_FALSE(scheduler.cancelled()) << c.what;
        EXPECT_EQ(record.done(), 1) << c.what;
    }
}

TEST(Scheduler, APreparationRunsForEveryFileBeforeAnyJob) {
    // 1, 2 and 3 workers: more files than workers, as many, fewer.
    for (const std::size_t workers : {1u, 2u, 3u}) {
        SCOPED_TRACE(workers);
        Record record;
        std::mutex mutex;
        std::vector<std::string> order;
        const auto note = [&](std::string what) {
            std::lock_guard lock(mutex);
            order.push_back(std::move(what));
        };
        Scheduler scheduler(
            "", 4, workers,
            [&](FFMpegProcessor& processor, std::size_t index) {
                note("job " + std::to_string(index));
                return run_fake(processor, {"err", "rendered " + std::to_string(index) + "\n"});
            },
            record.events(),
            {[&](FFMpegProcessor& processor, std::size_t index) {
                 note("prepare " + std::to_string(index));
                 // The third file cannot be prepared: it ends there.
                 return run_fake(processor, {"err", "measured " + std::to_string(index) + "\n",
                                             "exit", index == 2 ? "1" : "0"});
             },
             [&] { note("all prepared"); }});
        scheduler.start();
        scheduler.wait();

        ASSERT_EQ(order.size(), 8u);
        const auto prepared_end = std::find(order.begin(), order.end(), "all prepared");
        ASSERT_EQ(prepared_end - order.begin(), 4) << "every preparation before the settling";
        // Files at once end in any order.
        std::vector<std::string> jobs(prepared_end + 1, order.end());
        std::sort(jobs.begin(), jobs.end());
        EXPECT_EQ(jobs, (std::vector<std::string>{"job 0", "job 1", "job 3"}))
            << "no job for the file that failed, the others after the settling";
        EXPECT_EQ(record.started(), (Indexes{0, 1, 2, 3}));
        Indexes prepared = record.prepared();
        std::sort(prepared.begin(), prepared.end());
        EXPECT_EQ(prepared, (Indexes{0, 1, 3}));
        EXPECT_EQ(record.resumed(), (Indexes{0, 1, 3}));
        EXPECT_EQ(record.finished(), (Indexes{0, 1, 2, 3})) << "still in list order";
        const auto runs = record.runs();
        ASSERT_EQ(runs.size(), 4u);
        EXPECT_EQ(runs[0].shown_text, "measured 0\nrendered 0\n")
            << "a file's text runs on from its preparation into its job";
        EXPECT_EQ(runs[2].result.return_code, 1);
        EXPECT_EQ(runs[2].shown_text, "measured 2\n");
        EXPECT_EQ(record.done(), 1);
    }
}

TEST(Scheduler, CancelDuringThePreparationStartsNoJob) {
    Record record;
    bool settled = false;
    std::atomic<int> jobs = 0;
    Scheduler scheduler(
        "", 3, 2,
        [&](FFMpegProcessor& processor, std::size_t) {
            ++jobs;
            return run_fake(processor, {"exit", "0"});
        },
        record.events(),
        {[&](FFMpegProcessor& processor, std::size_t index) {
             // The first file is prepared at once, the other two are still at it.
             return run_fake(processor, {"sleep", index == 0 ? "0" : "60000", "exit", "0"});
         },
         [&] { settled = true; }});
    scheduler.start();
    ASSERT_TRUE(eventually([&] {
        return record.prepared() == Indexes{0} && scheduler.running_children().size() == 2;
    }));
    EXPECT_TRUE(scheduler.cancel());
    scheduler.wait();

    EXPECT_FALSE(settled) << "no settling after Cancel";
    EXPECT_EQ(jobs, 0);
    EXPECT_TRUE(record.resumed().empty());
    EXPECT_EQ(record.finished(), Indexes{}) << "the prepared first file has no run to hand over";
    EXPECT_EQ(record.done(), 1);
}

TEST(Scheduler, FilesAtOnceFromTheSetting) {
    EXPECT_EQ(files_at_once(0), std::max(1u, std::thread::hardware_concurrency()));
    EXPECT_EQ(files_at_once(1), 1u);
    EXPECT_EQ(files_at_once(64), 64u);
}

}  // namespace
}  // namespace sonavel::batch

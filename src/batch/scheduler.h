// The one loop that runs the files of a batch, for the window and for
// sonavel-cli alike: several files at once, each worker with its own
// processor, the results handed over in the order of the list.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/ffmpeg_processor.h"

namespace sonavel::batch {

// How a finished file's run went.
struct FileRun {
    std::size_t index = 0;
    audio::ProcessResult result;
    // Every line the processor showed while the file ran, in the order it came.
    std::string shown_text;
    // Cancel came before the run ended: its children were killed, and a
    // failure is Cancel's doing, not the file's.
    bool cancelled = false;
};

// The number of files at once for a setting of 0 (as many as the machine
// has cores) or 1 and up.
std::size_t files_at_once(int setting);

class Scheduler {
  public:
    // Runs the file at `index` of the list with the worker's processor.
    using FileJob = std::function<audio::ProcessResult(audio::FFMpegProcessor&, std::size_t index)>;

    // Every callback runs on a worker thread and must not call back into the
    // scheduler.
    struct Events {
        // A file starts; files start in the order of the list. With a
        // preparation this is the start of its preparation.
        std::function<void(std::size_t index)> started;
        // A file's preparation succeeded; the file waits for its job.
        std::function<void(std::size_t index)> prepared;
        // A prepared file's job starts, again in the order of the list.
        std::function<void(std::size_t index)> resumed;
        // A line the processor shows while the file runs, as it comes; the
        // lines of files that run at once interleave.
        std::function<void(std::size_t index, const std::string& line)> shown;
        // A file's run is over, in whatever order files end. False starts no
        // more files (those running go on and are still handed over).
        std::function<bool(std::size_t index, const audio::ProcessResult& result)> ended;
        // A file's run, in the order of the list: each waits for the runs of
        // the files before it. One call at a time.
        std::function<void(FileRun& run)> finished;
        // Every worker has ended (all files handed over, or nothing more to
        // start); called once, by the last worker as the last thing it does
        // (by `start` when the list is empty).
        std::function<void()> done;
        // Where the work on a running file stands, as its processor tells
        // it (see audio::WorkProgress), from its preparation on.
        std::function<void(std::size_t index, const audio::WorkProgress& progress)> progress;
    };

    // A first pass over every file, for jobs that need to know something of
    // all the files before any of them runs (an album's gain). A file's text
    // runs on from its preparation into its job.
    struct Preparation {
        // Runs for every file first, several at once. A file whose
        // preparation fails ends with that result and runs no job.
        FileJob job;
        // Once every preparation has ended, before the first job starts;
        // not after Cancel or a stop.
        std::function<void()> done;
    };

    Scheduler(std::string ffmpeg_dir, std::size_t file_count, std::size_t workers, FileJob job,
              Events events, Preparation preparation = {});
    // Waits for the workers; a scheduler that is still running is cancelled first.
    ~Scheduler();
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    void start();
    // Kills every running child tree at once and starts nothing more. Safe
    // from any thread, at any time, more than once. True when a child was
    // running.
    bool cancel();
    // Until every worker has ended: all files handed over, or nothing more
    // to start after Cancel or an `ended` that said stop.
    void wait();
    // The same for at most `limit`; true when every worker has ended.
    bool wait_for(std::chrono::milliseconds limit);
    bool cancelled() const;
    // Asked, besides Cancel, before every child starts: true holds back every
    // start from then on. For a request that must count at once, before the
    // thread that calls `cancel` has run (Ctrl-C between two passes).
    void cancel_when(std::function<bool()> requested);
    // The children of the files running now.
    std::vector<std::shared_ptr<platform::ChildProcess>> running_children() const;

  private:
    void work();
    // The preparation of every file; false when the jobs must not start.
    bool prepare(audio::FFMpegProcessor& processor, std::size_t& index, std::string& shown_text);
    // Stores a file's last run and hands over what is due.
    void complete(FileRun run);
    void hand_over();
    // Under the lock.
    void stop();
    // Under the lock: Cancel, or a request for it that `cancel` has not met yet.
    bool cancel_due() const;

    const std::string ffmpeg_dir_;
    const std::size_t file_count_;
    const std::size_t workers_;
    const FileJob job_;
    const Events events_;
    const Preparation preparation_;

    mutable std::mutex mutex_;
    std::vector<std::optional<FileRun>> runs_;
    std::vector<std::shared_ptr<platform::ChildProcess>> children_;
    std::size_t next_ = 0;
    std::size_t next_to_prepare_ = 0;
    std::vector<bool> ended_early_;           // its preparation failed: no job
    std::vector<std::string> prepared_text_;  // what its preparation showed
    std::size_t workers_prepared_ = 0;
    bool preparation_over_ = false;
    std::condition_variable preparation_over_changed_;
    std::size_t next_to_hand_over_ = 0;
    bool stopping_ = false;
    bool cancelled_ = false;
    std::function<bool()> cancel_requested_;
    std::size_t worker_count_ = 0;
    std::size_t active_workers_ = 0;
    std::condition_variable workers_ended_;

    // Held while runs are handed over, so that one worker at a time does it.
    std::mutex hand_over_mutex_;
    std::vector<std::thread> threads_;
};

}  // namespace sonavel::batch

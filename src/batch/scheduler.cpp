/*
 * Runs a list of files on a fixed set of threads, each with its own processor, and hands the
 * results over in list order whatever order they end in. A worker takes the next index under
 * mutex_, runs the job without the lock, then stores the run in runs_, from which every run now
 * due is handed over. With a preparation, the workers first share a pass over the list and meet at
 * a barrier before a job starts. Stopping works by flags the workers read between files; cancel()
 * also terminates the children registered in children_.
 */
#include "batch/scheduler.h"

#include <algorithm>
#include <exception>

namespace sonavel::batch {

// hardware_concurrency() may return 0 when the count is unknown, hence the floor of 1.
std::size_t files_at_once(int setting) {
    if (setting > 0) return static_cast<std::size_t>(setting);
    return std::max(1u, std::thread::hardware_concurrency());
}

namespace {

// An exception that left a worker's thread would end the whole program. As a result with code -1
// it becomes the run of this file, so the hand-over does not stall at its index.
audio::ProcessResult run_job(const Scheduler::FileJob& job, audio::FFMpegProcessor& processor,
                             std::size_t index) {
    try {
        return job(processor, index);
    } catch (const std::exception& error) {
        return {-1, std::string("Unexpected failure: ") + error.what()};
    } catch (...) {
        return {-1, "Unexpected failure"};
    }
}

}  // namespace

// Eight workers for three files become three. An empty list still gives one here, and start() then
// launches none. prepared_text_ asks the member preparation_, because the parameter has been moved
// from by then.
Scheduler::Scheduler(std::string ffmpeg_dir, std::size_t file_count, std::size_t workers,
                     FileJob job, Events events, Preparation preparation)
    : ffmpeg_dir_(std::move(ffmpeg_dir)),
      file_count_(file_count),
      workers_(std::clamp<std::size_t>(workers, 1, std::max<std::size_t>(file_count, 1))),
      job_(std::move(job)),
      events_(std::move(events)),
      preparation_(std::move(preparation)),
      runs_(file_count),
      ended_early_(file_count, false),
      prepared_text_(preparation_.job ? file_count : 0) {}

// The lock is released before cancel(), which takes mutex_ itself. A scheduler that is already
// stopping is only waited for, so its running files may finish.
Scheduler::~Scheduler() {
    bool running = false;
    {
        std::lock_guard lock(mutex_);
        running = next_to_hand_over_ < file_count_ && !stopping_;
    }
    if (running) cancel();
    wait();
}

void Scheduler::start() {
    const std::size_t count = std::min(workers_, file_count_);
    if (count == 0) {
        if (events_.done) events_.done();
        return;
    }
    {
        std::lock_guard lock(mutex_);
        // Set before the first thread exists: a quick worker would otherwise take itself for the
        // last one, here or at the barrier in prepare().
        active_workers_ = worker_count_ = count;
    }
    for (std::size_t i = 0; i < count; ++i)
        threads_.emplace_back([this] {
            work();
            std::unique_lock lock(mutex_);
            if (--active_workers_ > 0) return;
            // Wakes wait_for() before `done` runs, so wait_for() can return true while `done` is
            // still at work; wait() joins the threads and so covers it too.
            workers_ended_.notify_all();
            lock.unlock();
            if (events_.done) events_.done();
        });
}

// Called with mutex_ held, so a worker about to wait at the barrier cannot miss the wake-up.
void Scheduler::stop() {
    stopping_ = true;
    preparation_over_changed_.notify_all();
}

// The flag and the list change under one lock: a child is either in children_ and terminated here,
// or it finds cancelled_ set when it registers in work().
bool Scheduler::cancel() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    stop();
    bool killed = false;
    for (const auto& child : children_) {
        killed = killed || child->running();
        child->terminate();
    }
    return killed;
}

void Scheduler::wait() {
    for (auto& thread : threads_)
        if (thread.joinable()) thread.join();
}

bool Scheduler::wait_for(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return workers_ended_.wait_for(lock, limit, [this] { return active_workers_ == 0; });
}

std::vector<std::shared_ptr<platform::ChildProcess>> Scheduler::running_children() const {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<platform::ChildProcess>> running;
    for (const auto& child : children_)
        if (child->running()) running.push_back(child);
    return running;
}

bool Scheduler::cancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

// The request is called with mutex_ held, so it must not call into the scheduler. It leaves
// cancelled_ as it is.
bool Scheduler::cancel_due() const {
    return cancelled_ || (cancel_requested_ && cancel_requested_());
}

void Scheduler::cancel_when(std::function<bool()> requested) {
    std::lock_guard lock(mutex_);
    cancel_requested_ = std::move(requested);
}

void Scheduler::work() {
    // The processor's callbacks hold references to these two locals, so they are declared before
    // it and outlive it; a callback reports for whatever file `index` names at that moment.
    std::size_t index = 0;
    std::string shown_text;
    audio::FFMpegProcessor processor(
        ffmpeg_dir_,
        [&](const std::string& line) {
            shown_text += line;
            if (events_.shown) events_.shown(index, line);
        },
        [this](std::shared_ptr<platform::ChildProcess> child) {
            std::lock_guard lock(mutex_);
            // A child that Cancel met on its way (the gate let it start just
            // before) would otherwise run to its end and write its output.
            if (cancelled_) child->terminate();
            // Dropping ended children at each new start keeps the list from growing with the
            // batch.
            std::erase_if(children_, [](const auto& c) { return !c->running(); });
            children_.push_back(std::move(child));
        },
        [this] {
            std::lock_guard lock(mutex_);
            return !cancel_due();
        });
    if (events_.progress)
        processor.progress_callback = [&](const audio::WorkProgress& progress) {
            events_.progress(index, progress);
        };
    if (preparation_.job && !prepare(processor, index, shown_text)) return;
    while (true) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_ || cancel_due() || next_ >= file_count_) return;
            index = next_++;
            // prepare() has already completed this file with its failure.
            if (ended_early_[index]) continue;
            // Under the lock, so that files are announced in list order.
            if (!preparation_.job) {
                if (events_.started) events_.started(index);
                shown_text.clear();
            } else {
                if (events_.resumed) events_.resumed(index);
                shown_text = std::move(prepared_text_[index]);
            }
        }
        FileRun run;
        run.index = index;
        run.result = run_job(job_, processor, index);
        run.shown_text = std::move(shown_text);
        complete(std::move(run));
    }
}

bool Scheduler::prepare(audio::FFMpegProcessor& processor, std::size_t& index,
                        std::string& shown_text) {
    while (true) {
        {
            std::lock_guard lock(mutex_);
            // Leaving the loop instead of the method keeps this worker in the barrier's count
            // below.
            if (stopping_ || cancel_due() || next_to_prepare_ >= file_count_) break;
            index = next_to_prepare_++;
            if (events_.started) events_.started(index);
        }
        shown_text.clear();
        audio::ProcessResult result = run_job(preparation_.job, processor, index);
        if (result.return_code != 0) {
            {
                // vector<bool> packs its elements together, so even writes to different files need
                // the lock.
                std::lock_guard lock(mutex_);
                ended_early_[index] = true;
            }
            complete({index, std::move(result), std::move(shown_text), false});
            continue;
        }
        std::lock_guard lock(mutex_);
        prepared_text_[index] = std::move(shown_text);
        if (events_.prepared) events_.prepared(index);
    }
    // The last worker to get here ends the preparation for all.
    std::unique_lock lock(mutex_);
    // With three workers, the first two count to 1 and 2 and wait; the third reaches 3 and goes on
    // to end the preparation.
    if (++workers_prepared_ < worker_count_) {
        preparation_over_changed_.wait(lock, [this] { return preparation_over_ || stopping_; });
        return !stopping_;
    }
    if (cancel_due()) stop();  // wakes the workers waiting above
    if (stopping_) return false;
    // Unlocked for the callback; the others stay at the barrier until preparation_over_ is set.
    // Cancel can come in meanwhile, so stopping_ is read again at the end.
    lock.unlock();
    if (preparation_.done) preparation_.done();
    lock.lock();
    preparation_over_ = true;
    preparation_over_changed_.notify_all();
    return !stopping_;
}

void Scheduler::complete(FileRun run) {
    // Called without a lock, so calls for different files can overlap, and before this file's run
    // can reach `finished`.
    const bool go_on = !events_.ended || events_.ended(run.index, run.result);
    {
        std::lock_guard lock(mutex_);
        run.cancelled = cancel_due();
        if (!go_on) stop();
        runs_[run.index] = std::move(run);
    }
    hand_over();
}

void Scheduler::hand_over() {
    // Every worker comes here after storing its run: whoever holds the lock
    // sees each run stored before it looked, and a run stored after that is
    // handed over when its own worker gets the lock.
    std::lock_guard hand_over_lock(hand_over_mutex_);
    while (true) {
        FileRun run;
        {
            std::lock_guard lock(mutex_);
            // If files end in the order 2, 0, 1, then 2 is stored and waits, 0 is handed over
            // alone, and the worker of 1 hands over 1 and 2. `finished` runs without mutex_, so
            // other workers can go on taking files.
            if (next_to_hand_over_ >= file_count_ || !runs_[next_to_hand_over_]) return;
            run = std::move(*runs_[next_to_hand_over_]);
            runs_[next_to_hand_over_].reset();
            ++next_to_hand_over_;
        }
        if (events_.finished) events_.finished(run);
    }
}

}  // namespace sonavel::batch

#include "audio/kept_signal.h"

#include <algorithm>
#include <atomic>

#include "platform/memory.h"

namespace sonavel::audio {

namespace {

std::atomic<std::size_t> budget_used{0};

// The budget is taken in steps of this many bytes, so that a file's samples
// cost one atomic operation per step rather than per read.
constexpr std::size_t RESERVATION_STEP = std::size_t{32} << 20;

bool reserve(std::size_t bytes) {
    const std::size_t budget = kept_signals_budget_bytes();
    std::size_t used = budget_used.load();
    do {
        if (used + bytes > budget) return false;
    } while (!budget_used.compare_exchange_weak(used, used + bytes));
    return true;
}

}  // namespace

std::size_t kept_signals_budget_bytes() {
    static const std::size_t budget = [] {
        const auto memory = platform::physical_memory_bytes();
        if (!memory) return KEPT_SIGNALS_MOST_BYTES / 4;
        return static_cast<std::size_t>(
            std::min<std::uint64_t>(*memory / 4, KEPT_SIGNALS_MOST_BYTES));
    }();
    return budget;
}

KeptSignal::~KeptSignal() { release(); }

void KeptSignal::release() {
    budget_used -= reserved_;
    reserved_ = 0;
    std::vector<float>().swap(samples_);
}

void KeptSignal::add(const float* samples, std::size_t count) {
    if (dropped_) return;
    const std::size_t needed = samples_.size() + count;
    if (needed > samples_.capacity()) {
        // Grown by half at a time, as a vector grows, but with the budget's
        // leave for the whole of what it holds.
        const std::size_t capacity =
            std::max({needed, samples_.capacity() + samples_.capacity() / 2,
                      RESERVATION_STEP / sizeof(float)});
        const std::size_t bytes = capacity * sizeof(float) * KEPT_COPIES;
        if (!reserve(bytes - reserved_)) {
            dropped_ = true;
            release();
            return;
        }
        reserved_ = bytes;
        samples_.reserve(capacity);
    }
    samples_.insert(samples_.end(), samples, samples + count);
}

}  // namespace sonavel::audio

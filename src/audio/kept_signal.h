// A file's decoded signal kept in memory from its measurement to its render,
// so that it is decoded once: the render shapes these samples instead of
// decoding the file again. All files at once share one budget of memory; a
// file that finds no room in it is decoded again for its render.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "audio/decoded_meter.h"

namespace sonavel::audio {

// The room every kept signal of the program shares: a quarter of the
// machine's memory, at most KEPT_SIGNALS_MOST_BYTES. Each kept sample needs
// room for itself and for the shaped copy its render makes (KEPT_COPIES).
std::size_t kept_signals_budget_bytes();
// 2 GiB: fifteen files at once of five minutes of 48 kHz stereo each, or one
// of an hour and a half; longer files, or more at once, cost one more decode
// each (about a third of an encode), which is cheaper than a machine that
// starts to swap.
inline constexpr std::size_t KEPT_SIGNALS_MOST_BYTES = std::size_t{2} << 30;
inline constexpr std::size_t KEPT_COPIES = 2;

class KeptSignal {
  public:
    KeptSignal() = default;
    ~KeptSignal();
    KeptSignal(const KeptSignal&) = delete;
    KeptSignal& operator=(const KeptSignal&) = delete;

    // Keeps `count` more samples where the budget has room for them; once it
    // has none, what was kept is dropped and nothing more is.
    void add(const float* samples, std::size_t count);
    // Every sample added so far is here.
    bool whole() const { return !dropped_; }
    const std::vector<float>& samples() const { return samples_; }
    std::size_t frames() const {
        return format.channels > 0 ? samples_.size() / static_cast<std::size_t>(format.channels)
                                   : 0;
    }

    SignalFormat format;

  private:
    void release();

    std::vector<float> samples_;
    std::size_t reserved_ = 0;  // bytes of the budget held
    bool dropped_ = false;
};

}  // namespace sonavel::audio

// The limiter's gain path: from the gain each frame's peaks need to a
// smooth gain that is never above what any peak needs over the frames its
// points are interpolated from.
#pragma once

#include <cstdint>
#include <vector>

namespace sonavel::samples {

// Gains are integers in steps of 2^-24, so that the moving sums of the
// attack are exact (a running float sum would drift over an hour and could
// end a hair over the gain a peak needs), and every gain is a float exactly.
inline constexpr std::int64_t UNITY_GAIN = std::int64_t{1} << 24;

// The points between frames j and j + 1 are interpolated from frames
// j - POINTS_BEFORE to j + POINTS_AFTER (see true_peak.h).
inline constexpr long long POINTS_BEFORE = 15;
inline constexpr long long POINTS_AFTER = 16;

class GainShaper {
  public:
    // The gain goes down over `attack` frames before a peak, smoothed by
    // `averages` moving averages one after another (1: a straight ramp,
    // 2: an S curve), and back up over `release` frames after it, in a
    // straight line from wherever it turns.
    GainShaper(long long attack, int averages, long long release);

    // The frames between the need of a frame going in and its gain coming
    // out of next().
    long long delay() const { return delay_; }

    // Takes the need of the next frame; gives the gain of the frame delay()
    // before it. A frame's gain stays at or under the need of every frame
    // from POINTS_AFTER frames after it to POINTS_BEFORE frames before it.
    std::int64_t next(std::int64_t need);

    // While idle, every value the gain is made of is 1: needs of 1 give
    // gains of 1, and pass() takes a run of them at once.
    bool idle() const { return unity_run_ > spread_; }
    void pass(long long frames);

  private:
    struct Box {
        std::vector<std::int64_t> ring;
        std::size_t at = 0;
        std::int64_t sum = 0;
    };
    struct Low {
        long long frame;
        std::int64_t gain;
    };

    long long spread_ = 0;  // the frames the averages reach back over
    long long delay_;
    long long hold_;
    double release_frames_;
    long long frame_ = 0;  // of the next need
    // The lowest need over the hold: a queue of rising needs in a ring.
    std::vector<Low> lows_;
    std::size_t low_first_ = 0, low_count_ = 0;
    double released_ = static_cast<double>(UNITY_GAIN);
    double slope_ = 0;
    long long unity_run_;  // frames since the released gain was last under 1
    std::vector<Box> boxes_;
    std::int64_t divisor_ = 1;
    double inverse_divisor_;
};

}  // namespace sonavel::samples

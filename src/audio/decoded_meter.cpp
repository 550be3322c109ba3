/*
 * Turns a WAV stream of 32-bit floats, arriving in pieces of any size, into loudness figures, and
 * finds where its sound begins. Bytes gather in pending_ until the header is whole; that sets the
 * format, the frame size and the meter, and from then on pending_ holds only the start of a frame
 * split between two reads. Whole frames go on to the meter, the kept signal and the sink. The
 * first fault sticks: later bytes are dropped and no reading is given. The search for the start
 * looks through the meter's 100 ms steps after each read.
 */
#include "audio/decoded_meter.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "audio/kept_signal.h"

namespace sonavel::audio {

namespace {

// The header's little-endian fields.
std::uint32_t u32(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return value;
}
std::uint16_t u16(std::string_view bytes, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                      static_cast<unsigned char>(bytes[at + 1]) << 8);
}

constexpr std::uint16_t FORMAT_FLOAT = 3;
constexpr std::uint16_t FORMAT_EXTENSIBLE = 0xFFFE;
// A header longer than this is no header of a stream ffmpeg writes.
constexpr std::size_t MAX_HEADER_BYTES = 1 << 16;
constexpr int MAX_CHANNELS = 64;

// The speaker bits of a WAV channel mask that BS.1770-4 weighs otherwise.
constexpr std::uint32_t LOW_FREQUENCY = 0x8;
constexpr std::uint32_t SURROUNDS = 0x10 | 0x20 | 0x200 | 0x400;  // back and side, left and right

}  // namespace

// One weight per set bit, lowest bit first, the order in which WAV interleaves its channels: mask
// 0x3F with 6 channels gives 1, 1, 1, 0, 1.41, 1.41. A mask that does not name exactly as many
// speakers as there are channels, such as the 0 of a plain header, gives an empty list.
std::vector<double> mask_weights(std::uint32_t mask, int channels) {
    if (std::popcount(mask) != channels) return {};
    std::vector<double> weights;
    for (std::uint32_t bit = 1; bit != 0; bit <<= 1) {
        if (!(mask & bit)) continue;
        if (bit == LOW_FREQUENCY)
            weights.push_back(0.0);
        else
            weights.push_back(bit & SURROUNDS ? 1.41 : 1.0);
    }
    return weights;
}

void MeterFeed::take(std::string_view bytes) {
    if (!fault_.empty()) return;
    if (!header_done_) {
        // Cannot wrap below zero: a header still unread at the limit sets the fault, and no later
        // call gets this far.
        const std::size_t room = MAX_HEADER_BYTES - pending_.size();
        const std::size_t used = std::min(room, bytes.size());
        pending_.append(bytes.substr(0, used));
        bytes.remove_prefix(used);
        read_header();
        if (!header_done_) {
            if (fault_.empty() && pending_.size() >= MAX_HEADER_BYTES)
                fault_ = "the stream's header does not end";
            return;
        }
        // What followed the header in the bytes kept is samples, and so is
        // what this read did not keep.
        std::string samples = std::move(pending_);
        // From here pending_ means a split frame, so it must be empty before the first samples are
        // taken.
        pending_.clear();
        take_frames(samples);
    }
    take_frames(bytes);
}

// Parses from the first byte again at each call, so the locals need no saving between reads.
// Returning with neither a fault nor header_done_ asks for more bytes.
void MeterFeed::read_header() {
    const std::string_view h = pending_;
    if (h.size() < 12) return;
    if (h.substr(0, 4) != "RIFF" || h.substr(8, 4) != "WAVE") {
        fault_ = "the stream is not WAV";
        return;
    }
    int channels = 0;
    std::uint32_t rate = 0, mask = 0;
    std::size_t at = 12;
    while (true) {
        if (h.size() < at + 8) return;
        const std::string_view id = h.substr(at, 4);
        const std::uint32_t size = u32(h, at + 4);
        if (id == "data") {
            // A format chunk with no channels is a fault of its own, so 0 here means that none has
            // come yet.
            if (channels == 0) {
                fault_ = "the stream's samples come before their format";
                return;
            }
            std::vector<double> weights = mask_weights(mask, channels);
            meter_.emplace(static_cast<int>(rate), channels, std::move(weights));
            format_ = {static_cast<int>(rate), channels, mask};
            if (kept_) kept_->format = format_;
            frame_bytes_ = sizeof(float) * static_cast<std::size_t>(channels);
            // h and id look into pending_ and are stale after this; nothing may read them before
            // the return.
            pending_.erase(0, at + 8);
            header_done_ = true;
            return;
        }
        // Any other chunk is whole before the next; a pad byte evens an odd one.
        const std::size_t next = at + 8 + size + (size & 1);
        // Tested before waiting for the chunk's bytes, so an oversized one fails at once. A
        // 16-byte chunk at 12 puts the next at 12 + 8 + 16 = 36.
        if (next > MAX_HEADER_BYTES) {
            fault_ = "the stream's header does not end";
            return;
        }
        if (h.size() < next) return;
        if (id == "fmt ") {
            // The fields read below end 16 bytes into the chunk; the mask and sub-format need the
            // longer form's 40.
            if (size < 16) {
                fault_ = "the stream's format is cut short";
                return;
            }
            std::uint16_t format = u16(h, at + 8);
            channels = u16(h, at + 10);
            rate = u32(h, at + 12);
            const std::uint16_t bits = u16(h, at + 22);
            if (format == FORMAT_EXTENSIBLE && size >= 40) {
                mask = u32(h, at + 28);
                format = u16(h, at + 32);  // the sub-format's first two bytes
            }
            if (format != FORMAT_FLOAT || bits != 32) {
                fault_ = "the stream's samples are not 32-bit float";
                return;
            }
            // At least one channel keeps the frame size, a divisor later, above zero; the rate's
            // limit lets it fit an int.
            if (channels < 1 || channels > MAX_CHANNELS || rate < 1 || rate > 10'000'000) {
                fault_ = "the stream has " + std::to_string(channels) + " channels at " +
                         std::to_string(rate) + " Hz";
                return;
            }
        }
        at = next;
    }
}

void MeterFeed::take_frames(std::string_view bytes) {
    // Whole frames are handed on as they stand; only a frame split by the
    // read is gathered first.
    if (!pending_.empty()) {
        // With 8-byte frames, a read of 20 bytes leaves 4 here; the next read's first 4 complete
        // that frame and the rest follow as whole ones.
        const std::size_t wanted = std::min(frame_bytes_ - pending_.size(), bytes.size());
        pending_.append(bytes.substr(0, wanted));
        bytes.remove_prefix(wanted);
        if (pending_.size() < frame_bytes_) return;
        aligned_.resize(frame_bytes_ / sizeof(float));
        std::memcpy(aligned_.data(), pending_.data(), frame_bytes_);
        add(aligned_.data(), 1);
        pending_.clear();
    }
    const std::size_t whole = bytes.size() / frame_bytes_;
    if (whole > 0) {
        // The bytes of a read need not be aligned for floats.
        aligned_.resize(whole * frame_bytes_ / sizeof(float));
        std::memcpy(aligned_.data(), bytes.data(), whole * frame_bytes_);
        add(aligned_.data(), whole);
    }
    // pending_ is empty by now, so it ends up with less than one frame.
    pending_.append(bytes.substr(whole * frame_bytes_));
}

// The samples lie in aligned_, which the next frames overwrite, so a receiver that needs them
// later must copy them.
void MeterFeed::add(const float* samples, std::size_t frames) {
    if (metered_) meter_->add(samples, frames);
    frames_ += static_cast<long long>(frames);
    const std::size_t count = frames * static_cast<std::size_t>(format_.channels);
    if (head_.size() < HEAD_SAMPLES)
        head_.insert(head_.end(), samples, samples + std::min(count, HEAD_SAMPLES - head_.size()));
    if (kept_) kept_->add(samples, count);
    if (sink_) sink_({samples, count});
}

std::optional<LoudnessReading> MeterFeed::reading() const {
    if (!fault_.empty() || !meter_ || !metered_) return std::nullopt;
    return meter_->reading();
}

// True asks for more bytes; false means stop, either because the start is found or because the
// feed has a fault.
bool SoundStartFeed::take(std::string_view bytes) {
    // BS.1770's block: four 100 ms steps, its loudness the mean square of
    // their K-weighted samples, counted only above the absolute gate.
    constexpr std::size_t BLOCK_STEPS = 4;
    constexpr double STEP_SECONDS = 0.1;
    constexpr double ABSOLUTE_GATE_LUFS = -70.0;
    if (start_) return false;
    feed_.take(bytes);
    if (!feed_.fault().empty()) return false;
    const samples::Bs1770Meter* meter = feed_.meter();
    if (!meter) return true;
    const std::vector<double>& energies = meter->step_energies();
    const double block_frames = feed_.format().rate * STEP_SECONDS * BLOCK_STEPS;
    // Each block is named by its last step, so the first ends at step 3. After 5 steps seen, the
    // search resumes with the block of steps 2 to 5, and no block is judged twice.
    for (std::size_t last = std::max(steps_seen_, BLOCK_STEPS - 1); last < energies.size();
         ++last) {
        double energy = 0;
        for (std::size_t step = last + 1 - BLOCK_STEPS; step <= last; ++step)
            energy += energies[step];
        const double mean_square = energy / block_frames;
        // Digital silence has a mean square of 0, which has no logarithm.
        if (mean_square > 0 && -0.691 + 10.0 * std::log10(mean_square) > ABSOLUTE_GATE_LUFS) {
            const std::size_t first = last + 1 - BLOCK_STEPS;
            // The start is set one step ahead of the block, but not before 0: a block of steps 4
            // to 7 gives 0.3 s.
            start_ = first > 0 ? static_cast<double>(first - 1) * STEP_SECONDS : 0.0;
            return false;
        }
    }
    steps_seen_ = energies.size();
    return true;
}

}  // namespace sonavel::audio

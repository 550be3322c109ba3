#include "audio/decoded_meter.h"

#include <cstring>
#include <thread>
#include <vector>

#include "platform/child_process.h"

namespace sonavel::audio {

MeterFeed::MeterFeed(Bs1770Meter& meter, int channels)
    : meter_(meter), frame_bytes_(sizeof(float) * static_cast<std::size_t>(channels)) {}

void MeterFeed::take(std::string_view bytes) {
    // Whole frames are handed on as they stand; only a frame split by the
    // read is gathered first.
    if (!pending_.empty()) {
        const std::size_t wanted = std::min(frame_bytes_ - pending_.size(), bytes.size());
        pending_.append(bytes.substr(0, wanted));
        bytes.remove_prefix(wanted);
        if (pending_.size() < frame_bytes_) return;
        float frame[8 * 4];
        std::vector<float> wide;
        float* samples = frame;
        if (frame_bytes_ > sizeof frame) {
            wide.resize(frame_bytes_ / sizeof(float));
            samples = wide.data();
        }
        std::memcpy(samples, pending_.data(), frame_bytes_);
        meter_.add(samples, 1);
        ++frames_;
        pending_.clear();
    }
    const std::size_t whole = bytes.size() / frame_bytes_;
    if (whole > 0) {
        // The bytes of a read need not be aligned for floats.
        std::vector<float> samples(whole * frame_bytes_ / sizeof(float));
        std::memcpy(samples.data(), bytes.data(), whole * frame_bytes_);
        meter_.add(samples.data(), whole);
        frames_ += static_cast<long long>(whole);
    }
    pending_.append(bytes.substr(whole * frame_bytes_));
}

DecodedReading meter_decoded(const std::string& ffmpeg, const std::string& file, int rate,
                             int channels) {
    DecodedReading result;
    platform::StartError error;
    const auto child = platform::ChildProcess::start(
        {ffmpeg, "-v", "error", "-nostdin", "-i", file, "-map", "0:a:0", "-ar",
         std::to_string(rate), "-ac", std::to_string(channels), "-f", "f32le", "-c:a", "pcm_f32le",
         "-"},
        platform::StdoutMode::capture, error);
    if (!child) {
        result.return_code = -1;
        result.error_text = error.message;
        return result;
    }
    Bs1770Meter meter(rate, channels);
    MeterFeed feed(meter, channels);
    // Its errors are read beside its samples, so that neither pipe fills.
    std::string errors;
    std::thread error_reader([&] {
        try {
            while (const auto chunk = child->read_stderr()) errors += *chunk;
        } catch (const std::exception& failure) {
            errors += failure.what();
        }
    });
    try {
        while (const auto chunk = child->read_stdout()) feed.take(*chunk);
    } catch (const std::exception& failure) {
        child->terminate();
        errors += failure.what();
    }
    error_reader.join();
    result.return_code = child->wait();
    result.error_text = std::move(errors);
    if (result.return_code == 0 && feed.unfinished_bytes() == 0) result.reading = meter.reading();
    return result;
}

}  // namespace sonavel::audio

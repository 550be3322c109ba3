// How many samples a finished lossless file says it holds, and whether its
// bytes on disk hold them all: read from the file's own header, without
// decoding it, so that a render metered on its way to the encoder can be
// confirmed whole without reading the file back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace sonavel::audio {

struct WrittenLength {
    // Per channel, as the header counts them (WAV: its data chunk; FLAC:
    // its STREAMINFO block).
    std::uint64_t samples = 0;
    int sample_rate = 0;
    // The file holds every sample its header counts: a WAV file's bytes
    // reach the end of its data chunk; a FLAC file ends with the whole last
    // frame of its stream (its number and size follow from the header, and
    // its checksum is right).
    bool whole = false;
    // How long the samples a file cut short still holds last, where its
    // bytes tell (WAV).
    std::optional<double> held_seconds;

    double seconds() const { return static_cast<double>(samples) / sample_rate; }
};

// Nothing where the header cannot tell: a file of another kind, a header
// that is cut or damaged, a count the format leaves open (FLAC's 0, a WAV
// data chunk larger than its 32-bit size field can say).
std::optional<WrittenLength> read_written_length(const std::string& path,
                                                 const std::string& output_format_name);

}  // namespace sonavel::audio

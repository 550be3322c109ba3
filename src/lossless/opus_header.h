// An Ogg Opus file's output gain (RFC 7845, section 5.1): a Q7.8 number of
// dB in its identification header, which every decoder applies, exact to
// 1/256 dB. Changing it changes the loudness without touching a packet of
// sound; only the first page (the header alone) and its CRC change. The
// file is read as untrusted input: whatever is not understood is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace sonavel::lossless {

// One Ogg page: where it lies and what its header says.
struct OggPage {
    std::size_t offset = 0;       // its first byte ("OggS")
    std::size_t body_offset = 0;  // its first byte after the segment table
    std::size_t size = 0;         // header, segment table and body
    std::uint8_t flags = 0;
    std::int64_t granule = 0;
    std::uint32_t serial = 0;
    std::uint32_t sequence = 0;
    bool packet_ends = false;  // its last packet ends on it (last lacing value < 255)
};

// Every page of `file`, or why it is not a whole Ogg stream: a page that is
// cut short, one whose CRC is wrong, bytes that are no page.
std::variant<std::vector<OggPage>, std::string> read_ogg_pages(std::string_view file);

// The CRC-32 of an Ogg page (polynomial 0x04C11DB7, from zero, not
// reflected) with its CRC field counted as zeros.
std::uint32_t ogg_page_crc(std::string_view page);

struct OpusHead {
    std::size_t gain_at = 0;  // the byte of the output gain's low half
    int gain_q78 = 0;         // the output gain in 1/256 dB
    std::vector<OggPage> pages;
    // The first page of sound: the one after the page on which the comment
    // header ends (RFC 7845, section 3: sound starts on a page of its own).
    std::size_t first_sound_page = 0;
};

// The identification header of the Ogg Opus file `file`, or why its gain
// cannot be changed: not Ogg, not Opus, a second stream (chained or
// multiplexed), a header not alone on its page.
std::variant<OpusHead, std::string> read_opus_head(std::string_view file);

// Writes `gain_q78` as the output gain and the first page's CRC again.
void set_opus_gain(std::string& file, const OpusHead& head, int gain_q78);

}  // namespace sonavel::lossless

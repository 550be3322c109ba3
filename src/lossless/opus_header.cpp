/*
 * Reads an Ogg Opus file as a run of pages and changes the output gain held in its Opus header,
 * leaving the sound as it is. A file passes through the page reader first, which checks the
 * structure and CRC of every page, then through the header checks, which note where the gain lies.
 * The setter trusts those offsets, so it must get the same bytes that were read. One CRC routine
 * serves both the checking and the writing.
 */
#include "lossless/opus_header.h"

#include <array>

namespace sonavel::lossless {

namespace {

constexpr std::size_t PAGE_HEADER = 27;  // up to and with the segment count
constexpr std::size_t CRC_AT = 22;
constexpr std::uint8_t FIRST_PAGE = 0x02;  // beginning of stream
constexpr std::size_t OPUS_HEAD_SIZE = 19;
constexpr std::size_t GAIN_IN_HEAD = 16;

std::uint8_t octet(std::string_view bytes, std::size_t at) {
    return static_cast<std::uint8_t>(bytes[at]);
}

std::uint64_t little_endian(std::string_view bytes, std::size_t at, int count) {
    std::uint64_t value = 0;
    // Runs from the last byte down, so that the byte at `at` ends up lowest: 0x34 0x12 gives
    // 0x1234.
    for (int i = count - 1; i >= 0; --i)
        value = value << 8 | octet(bytes, at + static_cast<std::size_t>(i));
    return value;
}

// The CRC's change for each value of its top byte, highest bit first, worked out once on the first
// call.
const std::array<std::uint32_t, 256>& crc_table() {
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t r = i << 24;
            for (int bit = 0; bit < 8; ++bit)
                r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
            t[i] = r;
        }
        return t;
    }();
    return table;
}

}  // namespace

std::uint32_t ogg_page_crc(std::string_view page) {
    std::uint32_t crc = 0;
    for (std::size_t i = 0; i < page.size(); ++i) {
        // The CRC field counts as zero, so a page can be checked or given a new CRC without
        // clearing the field first.
        const std::uint8_t byte = i >= CRC_AT && i < CRC_AT + 4 ? 0 : octet(page, i);
        crc = (crc << 8) ^ crc_table()[((crc >> 24) ^ byte) & 0xFF];
    }
    return crc;
}

std::variant<std::vector<OggPage>, std::string> read_ogg_pages(std::string_view file) {
    std::vector<OggPage> pages;
    std::size_t at = 0;
    while (at < file.size()) {
        const std::string where = " at byte " + std::to_string(at);
        // The length is tested first, so the fixed header's bytes can be read below without
        // running past the end.
        if (at + PAGE_HEADER > file.size() || file.substr(at, 4) != "OggS" ||
            octet(file, at + 4) != 0)
            return "it holds something that is not an Ogg page" + where;
        const std::size_t segments = octet(file, at + 26);
        if (at + PAGE_HEADER + segments > file.size()) return "its page" + where + " is cut short";
        std::size_t body = 0;
        // The body's length is the sum of the segment table: entries 255, 255 and 10 make 520
        // bytes, and a page of 27 + 3 + 520 = 550.
        for (std::size_t s = 0; s < segments; ++s) body += octet(file, at + PAGE_HEADER + s);
        OggPage page;
        page.offset = at;
        page.body_offset = at + PAGE_HEADER + segments;
        page.size = PAGE_HEADER + segments + body;
        if (at + page.size > file.size()) return "its page" + where + " is cut short";
        page.flags = octet(file, at + 5);
        page.granule = static_cast<std::int64_t>(little_endian(file, at + 6, 8));
        page.serial = static_cast<std::uint32_t>(little_endian(file, at + 14, 4));
        page.sequence = static_cast<std::uint32_t>(little_endian(file, at + 18, 4));
        // An entry of 255 means that the packet goes on, so a page ending in one leaves its last
        // packet open for the next page.
        page.packet_ends = segments > 0 && octet(file, at + PAGE_HEADER + segments - 1) < 255;
        if (ogg_page_crc(file.substr(at, page.size)) != little_endian(file, at + CRC_AT, 4))
            return "its page" + where + " is damaged (its CRC is wrong)";
        pages.push_back(page);
        at += page.size;
    }
    if (pages.empty()) return std::string("it is empty");
    return pages;
}

std::variant<OpusHead, std::string> read_opus_head(std::string_view file) {
    auto read = read_ogg_pages(file);
    if (auto* reason = std::get_if<std::string>(&read)) return std::move(*reason);
    OpusHead head;
    head.pages = std::move(std::get<std::vector<OggPage>>(read));
    const OggPage& first = head.pages.front();
    const std::size_t segments = first.body_offset - first.offset - PAGE_HEADER;
    const std::size_t body = first.size - (first.body_offset - first.offset);
    if (!(first.flags & FIRST_PAGE) || body < OPUS_HEAD_SIZE ||
        file.substr(first.body_offset, 8) != "OpusHead")
        return std::string("it is not an Ogg Opus file");
    // The header alone on its page, and one stream: a chained or
    // multiplexed file has pages of other serial numbers.
    if (segments != 1 || !first.packet_ends)
        return std::string("its Opus header does not stand alone on its first page");
    // Only the high four bits must be zero: versions 0 to 15 pass, 16 is refused.
    if (octet(file, first.body_offset + 8) >> 4 != 0)
        return "its Opus header is of version " +
               std::to_string(octet(file, first.body_offset + 8)) + ", which is not known";
    for (const OggPage& page : head.pages)
        if (page.serial != first.serial)
            return std::string("it holds more than one stream (chained or multiplexed)");
    // The comment header follows, from the second page on; sound starts on
    // the page after the one it ends on.
    std::size_t p = 1;
    while (p < head.pages.size() && !head.pages[p].packet_ends) ++p;
    // The bound is tested first, which also keeps pages[1] from being read in a file of one page.
    if (p >= head.pages.size() || file.substr(head.pages[1].body_offset, 8) != "OpusTags")
        return std::string("its Opus comment header is missing or cut short");
    // Equals the number of pages when none follows the comment header.
    head.first_sound_page = p + 1;
    head.gain_at = first.body_offset + GAIN_IN_HEAD;
    // The cast restores the sign: 0xFF00 is -256, which is -1 dB.
    head.gain_q78 = static_cast<std::int16_t>(little_endian(file, head.gain_at, 2));
    return head;
}

void set_opus_gain(std::string& file, const OpusHead& head, int gain_q78) {
    // Keeps the low 16 bits only, so the caller must pass a gain within -32768..32767.
    const auto value = static_cast<std::uint16_t>(static_cast<std::int16_t>(gain_q78));
    file[head.gain_at] = static_cast<char>(value & 0xFF);
    file[head.gain_at + 1] = static_cast<char>(value >> 8);
    const OggPage& first = head.pages.front();
    // Taken once the new gain is in place; no other page's CRC covers these bytes.
    const std::uint32_t crc = ogg_page_crc(std::string_view(file).substr(first.offset, first.size));
    for (int i = 0; i < 4; ++i)
        file[first.offset + CRC_AT + static_cast<std::size_t>(i)] =
            static_cast<char>((crc >> (8 * i)) & 0xFF);
}

}  // namespace sonavel::lossless

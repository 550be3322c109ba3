#include "audio/written_length.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "platform/paths.h"

namespace sonavel::audio {

namespace {

using Bytes = std::vector<unsigned char>;

std::uint32_t little_endian(const unsigned char* bytes, int count) {
    std::uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = (value << 8) | bytes[i];
    return value;
}

std::uint64_t big_endian(const unsigned char* bytes, int count) {
    std::uint64_t value = 0;
    for (int i = 0; i < count; ++i) value = (value << 8) | bytes[i];
    return value;
}

// `count` bytes at `offset`; fewer where the file ends before.
Bytes read_at(std::ifstream& in, std::uint64_t offset, std::size_t count) {
    Bytes bytes(count);
    in.clear();
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(count));
    bytes.resize(in ? count : static_cast<std::size_t>(std::max<std::streamsize>(0, in.gcount())));
    return bytes;
}

// Larger files cannot say their size in a RIFF header.
constexpr std::uint64_t RIFF_LIMIT = 0xFFFFFFFFull;

std::optional<WrittenLength> wav_length(std::ifstream& in, std::uint64_t file_size) {
    if (file_size > RIFF_LIMIT) return std::nullopt;
    const Bytes riff = read_at(in, 0, 12);
    if (riff.size() < 12 || !std::equal(riff.begin(), riff.begin() + 4, "RIFF") ||
        !std::equal(riff.begin() + 8, riff.end(), "WAVE"))
        return std::nullopt;
    int block_align = 0, sample_rate = 0;
    for (std::uint64_t at = 12; at + 8 <= file_size;) {
        const Bytes chunk = read_at(in, at, 8);
        if (chunk.size() < 8) return std::nullopt;
        const std::uint64_t size = little_endian(&chunk[4], 4);
        const std::uint64_t data_start = at + 8;
        if (std::equal(chunk.begin(), chunk.begin() + 4, "fmt ")) {
            const Bytes format = read_at(in, data_start, 16);
            if (size < 16 || format.size() < 16) return std::nullopt;
            sample_rate = static_cast<int>(little_endian(&format[4], 4));
            block_align = static_cast<int>(little_endian(&format[12], 2));
        } else if (std::equal(chunk.begin(), chunk.begin() + 4, "data")) {
            if (block_align <= 0 || sample_rate <= 0 || size % block_align != 0)
                return std::nullopt;
            WrittenLength length;
            length.samples = size / block_align;
            length.sample_rate = sample_rate;
            length.whole = data_start + size <= file_size;
            if (!length.whole)
                length.held_seconds =
                    static_cast<double>((file_size - data_start) / block_align) / sample_rate;
            return length;
        }
        at = data_start + size + (size & 1);
    }
    return std::nullopt;
}

// FLAC's checksums: CRC-8 (polynomial 0x07) of a frame's header, CRC-16
// (polynomial 0x8005) of the whole frame; both start at 0, no reflection.
template <typename T>
T flac_crc(const unsigned char* bytes, std::size_t count, T polynomial) {
    constexpr int BITS = sizeof(T) * 8;
    T crc = 0;
    for (std::size_t i = 0; i < count; ++i) {
        crc ^= static_cast<T>(static_cast<T>(bytes[i]) << (BITS - 8));
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<T>(crc & (T{1} << (BITS - 1)) ? (crc << 1) ^ polynomial : crc << 1);
    }
    return crc;
}

// What a frame header at `frame` says: its frame number (fixed block size)
// or first sample (variable), and how many samples it holds. Nothing when
// the bytes there are no frame header with a right checksum.
struct FrameHeader {
    bool variable_block_size = false;
    std::uint64_t number = 0;
    std::uint64_t block_size = 0;
};

std::optional<FrameHeader> frame_header(const unsigned char* frame, std::size_t available) {
    if (available < 6 || frame[0] != 0xFF || (frame[1] & 0xFE) != 0xF8) return std::nullopt;
    FrameHeader header;
    header.variable_block_size = frame[1] & 1;
    const int size_code = frame[2] >> 4, rate_code = frame[2] & 0x0F;
    if (size_code == 0 || rate_code == 15 || (frame[3] & 1) != 0) return std::nullopt;
    // The number, coded as UTF-8 codes its characters (up to 36 bits).
    std::size_t at = 4;
    int more = 0;
    if (frame[at] < 0x80) {
        header.number = frame[at];
    } else {
        for (more = 1; more <= 6 && (frame[at] & (0x80 >> more)); ++more) {
        }
        if (more == 1 || more > 6) return std::nullopt;
        header.number = frame[at] & (0x7F >> more);
        --more;
    }
    ++at;
    for (int i = 0; i < more; ++i, ++at) {
        if (at >= available || (frame[at] & 0xC0) != 0x80) return std::nullopt;
        header.number = (header.number << 6) | (frame[at] & 0x3F);
    }
    const std::size_t size_bytes = size_code == 6 ? 1 : size_code == 7 ? 2 : 0;
    const std::size_t rate_bytes = rate_code == 12 ? 1 : rate_code >= 13 ? 2 : 0;
    if (at + size_bytes + rate_bytes >= available) return std::nullopt;
    if (size_code == 1)
        header.block_size = 192;
    else if (size_code <= 5)
        header.block_size = 576u << (size_code - 2);
    else if (size_code <= 7)
        header.block_size = big_endian(frame + at, static_cast<int>(size_bytes)) + 1;
    else
        header.block_size = 256u << (size_code - 8);
    at += size_bytes + rate_bytes;
    if (flac_crc<std::uint8_t>(frame, at, 0x07) != frame[at]) return std::nullopt;
    return header;
}

// The most bytes searched for the last frame where STREAMINFO gives no
// largest frame size: a verbatim frame of 8 channels of 32 bits at the
// largest block size.
constexpr std::size_t MOST_FRAME_BYTES = 65535u * 8 * 4 + 64;

std::optional<WrittenLength> flac_length(std::ifstream& in, std::uint64_t file_size) {
    const Bytes head = read_at(in, 0, 4 + 4 + 34);
    if (head.size() < 42 || !std::equal(head.begin(), head.begin() + 4, "fLaC") ||
        (head[4] & 0x7F) != 0)
        return std::nullopt;
    const unsigned char* info = &head[8];
    const std::uint64_t block_size = big_endian(info + 2, 2);  // the largest
    const std::uint64_t largest_frame = big_endian(info + 7, 3);
    WrittenLength length;
    length.sample_rate = static_cast<int>(big_endian(info + 10, 3) >> 4);
    length.samples = big_endian(info + 13, 5) & 0xFFFFFFFFFull;
    if (length.samples == 0 || length.sample_rate == 0 || block_size == 0) return std::nullopt;

    // The frames start after the last metadata block.
    std::uint64_t frames_start = 4;
    for (bool last = false; !last;) {
        const Bytes block = read_at(in, frames_start, 4);
        if (block.size() < 4) return std::nullopt;
        last = block[0] & 0x80;
        frames_start += 4 + big_endian(&block[1], 3);
    }
    if (frames_start >= file_size) {
        length.whole = false;
        return length;
    }
    // The last frame: found from the end, as the header that opens a frame
    // whose checksum covers everything up to the end of the file.
    const std::size_t most = static_cast<std::size_t>(std::min<std::uint64_t>(
        file_size - frames_start, largest_frame > 0 ? largest_frame + 16 : MOST_FRAME_BYTES));
    const Bytes tail = read_at(in, file_size - most, most);
    if (tail.size() != most) return std::nullopt;
    const std::uint64_t frames = (length.samples + block_size - 1) / block_size;
    for (std::size_t at = tail.size() >= 8 ? tail.size() - 8 : 0;; --at) {
        if (const auto header = frame_header(&tail[at], tail.size() - at)) {
            const std::size_t frame_bytes = tail.size() - at;
            const std::uint16_t stored =
                static_cast<std::uint16_t>(big_endian(&tail[tail.size() - 2], 2));
            if (flac_crc<std::uint16_t>(&tail[at], frame_bytes - 2, 0x8005) == stored) {
                const std::uint64_t first_sample =
                    header->variable_block_size ? header->number : header->number * block_size;
                length.whole = header->variable_block_size
                                   ? first_sample + header->block_size == length.samples
                                   : header->number == frames - 1 &&
                                         first_sample + header->block_size == length.samples;
                return length;
            }
        }
        if (at == 0) break;
    }
    length.whole = false;
    return length;
}

}  // namespace

std::optional<WrittenLength> read_written_length(const std::string& path,
                                                 const std::string& output_format_name) {
    const auto fs_path = platform::to_fs_path(path);
    std::error_code error;
    const auto size = std::filesystem::file_size(fs_path, error);
    if (error) return std::nullopt;
    std::ifstream in(fs_path, std::ios::binary);
    if (!in) return std::nullopt;
    if (output_format_name == "WAV") return wav_length(in, size);
    if (output_format_name == "FLAC") return flac_length(in, size);
    return std::nullopt;
}

}  // namespace sonavel::audio

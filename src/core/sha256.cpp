/*
 * Computes SHA-256 digests piece by piece, and from them the fingerprint of a file. Input of any
 * length is cut into 64-byte blocks, each mixed into the running state in order, while an
 * incomplete block waits in the object for more bytes. Finishing the digest pads that same state,
 * so a digest object serves one message: add everything, then ask for the hex text once.
 */
#include "core/sha256.h"

#include <array>
#include <cstring>
#include <fstream>
#include <vector>

#include "platform/paths.h"

namespace sonavel::core {

namespace {

constexpr std::array<std::uint32_t, 64> ROUND_CONSTANTS = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// n must lie within 1 to 31: with 0 the left shift would be by 32, which is undefined.
constexpr std::uint32_t rotate_right(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

}  // namespace

Sha256::Sha256()
    : state_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
             0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19} {}

void Sha256::compress(const unsigned char* block) {
    std::uint32_t w[64];
    // Words are read highest byte first whatever the machine's own order: 61 62 63 80 becomes
    // 0x61626380.
    for (int i = 0; i < 16; ++i)
        w[i] = std::uint32_t{block[4 * i]} << 24 | std::uint32_t{block[4 * i + 1]} << 16 |
               std::uint32_t{block[4 * i + 2]} << 8 | std::uint32_t{block[4 * i + 3]};
    for (int i = 16; i < 64; ++i) {
        const std::uint32_t s0 =
            rotate_right(w[i - 15], 7) ^ rotate_right(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const std::uint32_t s1 =
            rotate_right(w[i - 2], 17) ^ rotate_right(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3], e = state_[4],
                  f = state_[5], g = state_[6], h = state_[7];
    for (int i = 0; i < 64; ++i) {
        const std::uint32_t s1 = rotate_right(e, 6) ^ rotate_right(e, 11) ^ rotate_right(e, 25);
        const std::uint32_t choice = (e & f) ^ (~e & g);
        const std::uint32_t t1 = h + s1 + choice + ROUND_CONSTANTS[i] + w[i];
        const std::uint32_t s0 = rotate_right(a, 2) ^ rotate_right(a, 13) ^ rotate_right(a, 22);
        const std::uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
        // Moves from h down to a so that each line still reads the old value of its neighbour; e
        // needs the old d, and a is written last.
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + s0 + majority;
    }
    for (const auto& [slot, value] :
         {std::pair{0, a}, std::pair{1, b}, std::pair{2, c}, std::pair{3, d}, std::pair{4, e},
          std::pair{5, f}, std::pair{6, g}, std::pair{7, h}})
        state_[slot] += value;
}

void Sha256::add(std::string_view bytes) {
    length_ += bytes.size();
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t left = bytes.size();
    // Tops up a waiting block first. With 60 bytes waiting and 100 added, 4 complete it, 64 are
    // compressed straight from the input and 32 wait.
    if (filled_ > 0) {
        const std::size_t taken = std::min(left, sizeof block_ - filled_);
        std::memcpy(block_ + filled_, data, taken);
        filled_ += taken;
        data += taken;
        left -= taken;
        // Still not full: going on would let the final copy overwrite the bytes already waiting.
        if (filled_ < sizeof block_) return;
        compress(block_);
        filled_ = 0;
    }
    for (; left >= sizeof block_; data += sizeof block_, left -= sizeof block_) compress(data);
    std::memcpy(block_, data, left);
    filled_ = left;
}

std::string Sha256::hex_digest() {
    // Taken before the padding, because add() counts the padding bytes into length_ too.
    const std::uint64_t bits = length_ * 8;
    const unsigned char one_bit = 0x80;
    add(std::string_view(reinterpret_cast<const char*>(&one_bit), 1));
    // Zeros up to byte 56 leave room for the 8 length bytes, which complete the last block. "abc"
    // gets 0x80 and 52 zeros; with 60 bytes waiting, the zeros run through into one more block.
    const unsigned char zero = 0;
    while (filled_ != 56) add(std::string_view(reinterpret_cast<const char*>(&zero), 1));
    unsigned char length_bytes[8];
    for (int i = 0; i < 8; ++i) length_bytes[i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
    add(std::string_view(reinterpret_cast<const char*>(length_bytes), 8));
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string hex;
    for (const std::uint32_t word : state_)
        for (int shift = 28; shift >= 0; shift -= 4) hex += DIGITS[(word >> shift) & 0xf];
    return hex;
}

std::optional<FileFingerprint> fingerprint_file(const std::string& path) {
    std::ifstream file(platform::to_fs_path(path), std::ios::binary);
    if (!file) return std::nullopt;
    Sha256 digest;
    std::vector<char> buffer(1 << 20);
    FileFingerprint fingerprint;
    // The last read usually comes up short and ends the loop, but gcount() still tells how many
    // bytes it got, so they are hashed first. An empty file yields size 0 and the digest of no
    // bytes.
    while (file) {
        file.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const auto read = static_cast<std::size_t>(file.gcount());
        digest.add(std::string_view(buffer.data(), read));
        fingerprint.size_bytes += read;
    }
    // Tests bad() alone, since reaching the end of the file sets the fail bit as well.
    if (file.bad()) return std::nullopt;
    fingerprint.sha256 = digest.hex_digest();
    return fingerprint;
}

}  // namespace sonavel::core

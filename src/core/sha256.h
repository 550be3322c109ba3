// SHA-256 (FIPS 180-4) of a file, for a certificate to name exactly the file
// it speaks for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sonavel::core {

class Sha256 {
  public:
    Sha256();
    void add(std::string_view bytes);
    // The digest as 64 lower-case hex digits; the object is spent after it.
    std::string hex_digest();

  private:
    void compress(const unsigned char* block);

    std::uint32_t state_[8];
    unsigned char block_[64] = {};
    std::size_t filled_ = 0;
    std::uint64_t length_ = 0;  // bytes added
};

struct FileFingerprint {
    std::uintmax_t size_bytes = 0;
    std::string sha256;

    bool operator==(const FileFingerprint&) const = default;
};

// The file's size and digest, read once; none when it cannot be read whole.
std::optional<FileFingerprint> fingerprint_file(const std::string& path);

}  // namespace sonavel::core

// Every kept fuzz input, the seeds and each input that ever broke a target,
// replayed through its target in every build.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "fuzz/targets.h"

namespace sonavel::fuzz {
namespace {

namespace fs = std::filesystem;

TEST(FuzzReplay, EveryKeptInputPassesItsTarget) {
    const fs::path root = SONAVEL_FUZZ_INPUTS;
    std::size_t replayed = 0;
    for (const auto& target : targets()) {
        for (const char* kind : {"corpus", "crashes"}) {
            const fs::path folder = root / kind / std::string(target.name);
            if (!fs::is_directory(folder)) continue;
            for (const auto& entry : fs::directory_iterator(folder)) {
                std::ifstream in(entry.path(), std::ios::binary);
                const std::string bytes((std::istreambuf_iterator<char>(in)), {});
                SCOPED_TRACE(entry.path().string());
                target.run(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
                ++replayed;
            }
        }
        EXPECT_TRUE(fs::is_directory(root / "corpus" / std::string(target.name)))
            << "no seeds for " << target.name;
    }
    EXPECT_GT(replayed, targets().size());
}

}  // namespace
}  // namespace sonavel::fuzz

/*
 * Pins the text that build_mastering_filter_chain makes from a preset name: stages joined by
 * commas, parameters within a stage by colons. The first test reads the built-in presets. The
 * second passes its own table, to reach records that are disabled, incomplete or of the wrong
 * type. An empty string means no mastering, and an unknown name gives the same.
 */
#include "audio/mastering_chain.h"

#include <gtest/gtest.h>

namespace sonavel::audio {
namespace {

using constants::PresetEntry;
using constants::PresetParameters;
using constants::PresetTable;

TEST(MasteringChain, BuiltInPresetsCharacterForCharacter) {
    const struct {
        const char* name;
        const char* chain;
    } cases[] = {
        {"Transparent", ""},
        {"Cohesive",
         "acompressor=threshold=-16dB:ratio=1.7:attack=30:release=350:makeup=1.0,"
         "asoftclip=type=tanh:threshold=0.985:output=0.98"},
        {"Punchy",
         "acompressor=threshold=-18dB:ratio=2.5:attack=20:release=250:makeup=1.5,"
         "asoftclip=type=tanh:threshold=0.96:output=0.98"},
        {"Aggressive",
         "acompressor=threshold=-22dB:ratio=3.5:attack=10:release=180:makeup=2.0,"
         "asoftclip=type=cubic:threshold=0.94:output=0.97"},
        // Callers must pass internal names, exactly.
        {"", ""},
        {"punchy", ""},
        {"AGGRESSIVE", ""},
        {"Kraftvoll", ""},
    };
    for (const auto& c : cases) {
        const std::string chain = build_mastering_filter_chain(c.name);
        EXPECT_EQ(chain, c.chain) << c.name;
        EXPECT_EQ(chain.find(' '), std::string::npos) << "one command argument";
    }
}

TEST(MasteringChain, EntriesMissingOrWithoutValue) {
    const PresetParameters compressor{{"threshold", std::string("-10dB")}, {"ratio", 2.0}};
    // Entries that exist but hold no value. With nothing left to write, the whole stage must
    // vanish instead of leaving a bare "acompressor=".
    const PresetParameters all_empty{{"threshold", std::monostate{}}, {"ratio", std::monostate{}}};
    // Only a bool true under "enabled" switches a record on: 1LL, no value or no entry yields an
    // empty chain even beside a complete compressor. A stage of the wrong type is skipped alone,
    // so CompressorNotATable still writes its post_gain.
    const PresetTable table{
        {"NoStages", {{"enabled", true}}},
        {"EmptyRecord", {}},
        {"Disabled", {{"enabled", false}, {"compressor", compressor}}},
        {"EnabledNotBool", {{"enabled", 1LL}, {"compressor", compressor}}},
        {"EnabledNoValue", {{"enabled", std::monostate{}}, {"compressor", compressor}}},
        {"AllParametersEmpty",
         {{"enabled", true},
          {"compressor", all_empty},
          {"softclip", PresetParameters{{"type", std::string("tanh")}}}}},
        {"PartlyEmpty",
         {{"enabled", true},
          {"compressor", PresetParameters{{"threshold", std::monostate{}}, {"attack", 5LL}}}}},
        {"CompressorNotATable", {{"enabled", true}, {"compressor", 3.0}, {"post_gain", 0.5}}},
        {"ZeroGains",
         {{"enabled", true}, {"post_gain", 0LL}, {"compressor", compressor}, {"pre_gain", 0.0}}},
        {"GainsAsText",
         {{"enabled", true}, {"pre_gain", std::string("-3dB")}, {"post_gain", std::monostate{}}}},
        {"OnlyEmptyStages",
         {{"enabled", true}, {"compressor", all_empty}, {"softclip", PresetParameters{}}}},
    };
    // The stored type decides how a number prints: in ZeroGains the double 0.0 gives "volume=0.0"
    // and the integer 0LL gives "volume=0". PartlyEmpty drops its threshold and writes attack=5
    // with no stray colon.
    const struct {
        const char* name;
        const char* chain;
    } cases[] = {
        {"NoStages", ""},
        {"EmptyRecord", ""},
        {"Disabled", ""},
        {"EnabledNotBool", ""},
        {"EnabledNoValue", ""},
        {"AllParametersEmpty", "asoftclip=type=tanh"},
        {"PartlyEmpty", "acompressor=attack=5"},
        {"CompressorNotATable", "volume=0.5"},
        // Zero is a value; stages follow the fixed order, not the record's.
        {"ZeroGains", "volume=0.0,acompressor=threshold=-10dB:ratio=2.0,volume=0"},
        {"GainsAsText", "volume=-3dB"},
        {"OnlyEmptyStages", ""},
        {"NotInTable", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(build_mastering_filter_chain(c.name, table), c.chain) << c.name;
}

}  // namespace
}  // namespace sonavel::audio

/*
 * Feeds parse_loudnorm_measurement text like ffmpeg's and checks which braces it reads as the
 * result and what it reports when that fails. The return value is a variant of figures or error
 * text, so both tests assert the alternative before reading it.
 */
#include "audio/loudnorm_measurement.h"

#include <gtest/gtest.h>

namespace sonavel::audio {
namespace {

const std::string JSON =
    "{\n\t\"input_i\" : \"-20.31\",\n\t\"input_tp\" : \"-3.52\",\n\t\"input_lra\" : \"6.80\",\n"
    "\t\"input_thresh\" : \"-30.55\",\n\t\"output_i\" : \"-14.0\",\n"
    "\t\"target_offset\" : \"0.12\"\n}\n";
// Must match JSON above field for field. The values stay text, and output_i has no counterpart
// here, so an extra key has to be accepted.
const LoudnormMeasurement FIGURES{"-20.31", "-3.52", "6.80", "-30.55", "0.12"};

TEST(LoudnormMeasurement, TakesTheLastTopLevelObject) {
    // The title "Best }{ of {" leaves braces open, so a count running from the start of the text
    // would not be back at zero when the real object closes.
    const struct {
        const char* name;
        std::string output;
    } cases[] = {
        {"alone", JSON},
        {"after a banner", "ffmpeg version 5.1\nsize=N/A\n[Parsed_loudnorm_0 @ 0x1]\n" + JSON},
        {"braces in name and tags",
         "Input #0, wav, from 'Song {Live}.wav':\n    title : Best }{ of {\n" + JSON},
        {"an earlier object", "{\"input_i\" : \"-99\"}\n" + JSON},
        {"a closing brace before it", "} }\n" + JSON},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_loudnorm_measurement(c.output);
        // The message is evaluated only on failure, when the variant holds the error text; on
        // success that std::get would throw.
        ASSERT_TRUE(std::holds_alternative<LoudnormMeasurement>(parsed))
            << c.name << ": " << std::get<std::string>(parsed);
        EXPECT_EQ(std::get<LoudnormMeasurement>(parsed), FIGURES) << c.name;
    }
}

TEST(LoudnormMeasurement, ErrorTexts) {
    const struct {
        std::string output;
        // Only a prefix, because the detail after "Error parsing analysis: " is not pinned for
        // malformed JSON.
        std::string error_prefix;
    } cases[] = {
        {"", "Error: Could not parse loudnorm analysis data."},
        {"no object at all\n", "Error: Could not parse loudnorm analysis data."},
        {"{ \"input_i\" : \"-20\"\n", "Error: Could not parse loudnorm analysis data."},
        {"only a close }\n", "Error: Could not parse loudnorm analysis data."},
        {"{ not json }", "Error parsing analysis: "},
        {"{\"input_i\":\"-1\",\"input_tp\":\"-1\",\"input_lra\":\"1\",\"input_thresh\":\"-9\"}",
         "Error parsing analysis: missing \"target_offset\""},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_loudnorm_measurement(c.output);
        ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << c.output;
        EXPECT_TRUE(std::get<std::string>(parsed).starts_with(c.error_prefix))
            << std::get<std::string>(parsed);
    }
}

}  // namespace
}  // namespace sonavel::audio

// What normalization.log keeps of a file, written by sonavel-cli with the
// real FFmpeg programs: the decisions that brought the file where it landed,
// then ffmpeg's own output.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "integration/audio_fixtures.h"
#include "integration/cli_desk.h"
#include "support/temp_dir.h"

namespace sonavel::testing {
namespace {

// The line of `lines` from `from` on that starts with `start`; lines.size()
// for none.
std::size_t line_starting(const std::vector<std::string>& lines, const std::string& start,
                          std::size_t from = 0) {
    for (std::size_t i = from; i < lines.size(); ++i)
        if (lines[i].starts_with(start)) return i;
    return lines.size();
}

// Drum hits near full scale over a quiet bed, brought up to a streaming
// target in a lossy format: the limiter must take some 3.4 dB off the hits,
// which it is landed for before anything is encoded; the encoder moves the
// level and the peaks, so the file is rendered once more, and only once. Its record says so, in the
// order it happened: the input's figures, the plan with the limiter's share, each correction with
// its reason, the verdict per limit; ffmpeg's output of the kept render comes last, and the record
// keeps the header and the closing line that the window's log reader knows.
TEST(NormalizationLog, ARecordNamesTheLimitersWorkAndTheReasonForEachCorrection) {
    const struct {
        const char* format;
        const char* spec;
        const char* title;
        const char* ffmpeg_output;  // of the render, as ffmpeg names what it wrote
        int corrections;            // the renders after the first
    } cases[] = {
        {"MP3", "spotify", "Spotify", "Output #0, mp3, to ", 1},
        {"OGG", "youtube", "YouTube", "Output #0, ogg, to ", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        Desk desk;
        const std::string input = desk.music_file("drums.wav");
        make_recording(input, 12);
        const auto run =
            desk.run({"normalize", input, "--format", c.format, "--spec", c.spec, "--verbose"});
        ASSERT_NE(run.exit_code, 2) << run.standard_error;
        const auto rows = lines_of(run.standard_output);
        ASSERT_EQ(rows.size(), 1u) << run.standard_output;

        const std::string log = read_file(desk.program_folder / "normalization.log");
        const std::string header = "\r\n--- File: " + input + " ---\r\n";
        const auto start = log.find(header);
        ASSERT_NE(start, std::string::npos) << log;
        EXPECT_LT(log.find("| Starting normalize batch ---\r\n"), start);
        EXPECT_EQ(count_of(log, "--- File: "), 1u);
        // The closing line: the record's text ends, then one empty line.
        EXPECT_TRUE(log.ends_with("\r\n\r\n")) << log.substr(log.size() - 200);
        std::string body = log.substr(start + header.size());
        for (auto at = body.find("\r\n"); at != std::string::npos; at = body.find("\r\n", at))
            body.erase(at, 1);
        const std::vector<std::string> lines = lines_of(body);

        // The input's figures, as the panel showed them, then its range.
        ASSERT_GE(lines.size(), 3u) << body;
        EXPECT_TRUE(lines[0].starts_with("--> Analysis Result: Input -16.9")) << body;
        EXPECT_TRUE(lines[1].starts_with("--> Input range: LRA ")) << body;
        // The plan: limited, and by how much.
        EXPECT_TRUE(lines[2].starts_with("--> Gain plan: limited, +")) << body;
        EXPECT_NE(lines[2].find(" to -14.00 LUFS, a limiter holding its true peak at -1.10 dBTP."),
                  std::string::npos)
            << lines[2];
        const std::size_t limiter = line_starting(lines, "--> Note: the limiter takes ");
        ASSERT_LT(limiter, lines.size()) << body;
        double limited_db = 0;
        EXPECT_EQ(std::sscanf(lines[limiter].c_str(), "--> Note: the limiter takes %lf dB off",
                              &limited_db),
                  1);
        EXPECT_GT(limited_db, 3.0) << lines[limiter];

        // Each render again: what the file measured, then why and how.
        std::size_t at = limiter;
        int corrections = 0;
        while (true) {
            const std::size_t measured = line_starting(lines, "--> Correction: drums.wav ", at);
            if (measured == lines.size()) break;
            ++corrections;
            ASSERT_LT(measured + 1, lines.size());
            const std::string& reason = lines[measured + 1];
            // What the encoder moved: the level, the peaks or both.
            const std::string named =
                "--> Correction " + std::to_string(corrections) + ": the " + c.format;
            EXPECT_TRUE(reason.starts_with(named + " came out ") ||
                        reason.starts_with(named + "'s true peak stands "))
                << reason;
            EXPECT_NE(reason.find("; the limiter's ceiling is lowered by "), std::string::npos)
                << "what is changed: " << reason;
            at = measured + 2;
        }
        EXPECT_EQ(corrections, c.corrections) << body;

        // The verdict, per limit, after the last correction.
        const std::size_t result = line_starting(lines, "--> Result: ", at);
        ASSERT_LT(result, lines.size()) << body;
        EXPECT_EQ(line_starting(lines, "--> Result: ", result + 1), lines.size()) << "once";
        const std::string figures = lines[result].substr(12, lines[result].find(" (") - 12);
        std::string row_figures = figures;
        row_figures.replace(row_figures.find(", "), 2, "  ");
        EXPECT_NE(rows[0].find(row_figures), std::string::npos)
            << "the row's figures are the record's: " << rows[0] << " / " << figures;
        const std::size_t limits =
            line_starting(lines, std::string("--> Limits of ") + c.title + ": ", result);
        EXPECT_LT(limits, lines.size()) << body;

        // ffmpeg's output of the kept render, which is the last of the
        // renders here, closes the record; no decision follows it.
        const std::size_t output = line_starting(lines, "--> ffmpeg's output of render ", limits);
        ASSERT_LT(output, lines.size()) << body;
        EXPECT_EQ(lines[output], "--> ffmpeg's output of render " +
                                     std::to_string(corrections + 1) + " of " +
                                     std::to_string(corrections + 1) + ", the one kept:");
        EXPECT_EQ(line_starting(lines, "-->", output + 1), lines.size()) << body;
        EXPECT_LT(line_starting(lines, c.ffmpeg_output, output), lines.size()) << body;

        // What the panel showed (sonavel-cli --verbose shows the same) is in
        // the record once, in its order, but the lines that say what runs.
        std::size_t next = 0;
        for (const auto& shown : lines_of(run.standard_error)) {
            const std::string prefix = "[drums.wav] ";
            if (!shown.starts_with(prefix + "-->")) continue;
            const std::string line = shown.substr(prefix.size());
            if (line.starts_with("--> Phase ") || line.starts_with("--> Checking ")) continue;
            const std::size_t found = line_starting(lines, line, next);
            ASSERT_LT(found, lines.size()) << "not in the record, or out of order: " << line;
            next = found + 1;
        }
    }
}

}  // namespace
}  // namespace sonavel::testing

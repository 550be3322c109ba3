// The report of a run as CSV and JSON, read back.
#include "cli/report.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/temp_dir.h"

namespace sonavel::cli {
namespace {

using sonavel::testing::read_file;
using sonavel::testing::TempDir;

// The four rows cover the shapes a report must carry: both readings present, paths and an error
// text that need quoting, a skipped file without readings, and a done file whose reading is
// default-constructed. The tests below address them by index, so a new row belongs at the end.
const std::vector<FileOutcome> OUTCOMES = {
    {"/music/a.wav", "/music/a-Normalized.wav", "done",
     audio::LoudnessReading{-20.314, -3.518, 6.84, -30.5, {}},
     audio::LoudnessReading{-16.004, -1.612, 6.81, -26.1, {}}, "linear", ""},
    {"/music/Song, \"Live\".flac", "/music/Song, \"Live\"-Normalized.wav", "failed", std::nullopt,
     std::nullopt, "", "Invalid data found\nwhen processing input"},
    {"/music/quiet.wav", "/music/quiet-Normalized.wav", "skipped", std::nullopt, std::nullopt, "",
     "the output exists"},
    {"/music/silence.wav", "", "done", audio::LoudnessReading{}, std::nullopt, "", ""},
};

// A field holding a comma, a quote or a line feed is quoted, with inner quotes doubled and the
// line feed kept. Loudness and peak get two decimals and the range one: -20.314 becomes -20.31,
// 6.84 becomes 6.8. The fourth figure of a reading, -30.5 here, has no column.
TEST(Report, CsvQuotesWhatNeedsItAndLeavesMissingFiguresEmpty) {
    EXPECT_EQ(
        report_csv(OUTCOMES),
        "input,output,status,input_lufs,input_tp,input_lra,output_lufs,output_tp,output_lra,"
        "mode,error\n"
        "/music/a.wav,/music/a-Normalized.wav,done,-20.31,-3.52,6.8,-16.00,-1.61,6.8,linear,\n"
        "\"/music/Song, \"\"Live\"\".flac\",\"/music/Song, \"\"Live\"\"-Normalized.wav\","
        "failed,,,,,,,,\"Invalid data found\nwhen processing input\"\n"
        "/music/quiet.wav,/music/quiet-Normalized.wav,skipped,,,,,,,,the output exists\n"
        "/music/silence.wav,,done,,,,,,,,\n");
}

TEST(Report, JsonHasEveryFieldWithNullForMissingFigures) {
    const auto json = nlohmann::json::parse(report_json(OUTCOMES));
    ASSERT_EQ(json.at("files").size(), 4u);
    const auto& first = json["files"][0];
    EXPECT_EQ(first["input"], "/music/a.wav");
    EXPECT_EQ(first["status"], "done");
    // The figures are rounded before they become JSON numbers, so -20.314 reads back as -20.31.
    EXPECT_DOUBLE_EQ(first["input_lufs"].get<double>(), -20.31);
    EXPECT_DOUBLE_EQ(first["output_tp"].get<double>(), -1.61);
    EXPECT_EQ(first["mode"], "linear");
    const auto& failed = json["files"][1];
    EXPECT_EQ(failed["input"], "/music/Song, \"Live\".flac");
    EXPECT_TRUE(failed["output_lufs"].is_null());
    EXPECT_EQ(failed["error"], "Invalid data found\nwhen processing input");
    EXPECT_TRUE(json["files"][3]["input_lufs"].is_null()) << "unmeasurable is not a number";
}

TEST(Report, WrittenInTheFormItsNameSays) {
    TempDir dir;
    // A false result means the file was written.
    ASSERT_FALSE(write_report(dir.file("r.json"), OUTCOMES));
    EXPECT_EQ(read_file(dir.file("r.json")), report_json(OUTCOMES));
    ASSERT_FALSE(write_report(dir.file("r.csv"), OUTCOMES));
    EXPECT_EQ(read_file(dir.file("r.csv")), report_csv(OUTCOMES));
    // Missing parent folders are not created, so this write must report failure.
    EXPECT_TRUE(write_report(dir.file("missing/folder/r.csv"), OUTCOMES));
}

}  // namespace
}  // namespace sonavel::cli

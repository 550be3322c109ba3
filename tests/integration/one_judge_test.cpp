// One judge for every view: a file that normalize calls done passes check
// with the same specification, and one it calls off target fails it; both
// give the same limits with the same figures, in the row, the JSON report
// and the printed certificate.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "integration/audio_fixtures.h"
#include "integration/cli_desk.h"
#include "integration/delivery_material.h"
#include "support/temp_dir.h"

namespace sonavel::testing {
namespace {

namespace fs = std::filesystem;

// The text Chromium prints of an HTML file, read back by pdftotext, with
// every run of blanks one space.
std::string printed_words(const fs::path& html) {
    const fs::path pdf = html.string() + ".pdf";
    const auto printed = run_program({SONAVEL_CHROMIUM, "--headless", "--no-sandbox",
                                      "--disable-gpu", "--no-pdf-header-footer",
                                      "--print-to-pdf=" + pdf.string(), "file://" + html.string()});
    EXPECT_TRUE(fs::exists(pdf)) << printed.standard_error;
    const auto read = run_program({SONAVEL_PDFTOTEXT, "-layout", pdf.string(), "-"});
    const std::string text = std::regex_replace(read.standard_output, std::regex("\xC2\xA0"), " ");
    return std::regex_replace(text, std::regex("[ \t\n]+"), " ");
}

// The one file of a JSON report.
nlohmann::json only_file(const fs::path& report) {
    const auto files = nlohmann::json::parse(read_file(report)).at("files");
    EXPECT_EQ(files.size(), 1u);
    return files.at(0);
}

// "target fails: -16.61 LUFS (-16.0 ±0.5 LU); ceiling holds: ..." as the
// reports list their limits, to compare one run's with another's.
std::string limits_of(const nlohmann::json& file) {
    std::string text;
    for (const auto& limit : file.at("limits"))
        text += limit.at("limit").get<std::string>() +
                (limit.at("holds").get<bool>() ? " holds: " : " fails: ") +
                limit.at("figure").get<std::string>() + "; ";
    return text;
}

TEST(OneJudge, NormalizeAndCheckSayTheSameOfEveryFileInEveryView) {
    Desk desk;
    // The certificate speaks the program's language.
    fs::copy(fs::path(SONAVEL_CLI).parent_path() / "lang", desk.program_folder / "lang");
    // Material that needs the limiter, whose encoders carry peaks past it;
    // spoken chapters; and a file made to stand 0.4 LU above -16.
    const std::string music = desk.music_file("music.wav");
    make_music(music);
    const std::string chapter = desk.music_file("chapter.wav");
    make_chapter(chapter, -62);
    const std::string clicks = desk.music_file("clicks.wav");
    make_signal("0.005*(2*random(0)-1)+0.99*lt(mod(t,0.5),0.0005)", 44100, 8, "pcm_s16le", clicks);
    const std::string near = desk.music_file("near.wav");
    {
        const fs::path made_in = desk.dir.path() / "made";
        const auto made = desk.run({"normalize", music, "--lufs", "-15.6", "--tp", "-1",
                                    "--output-dir", made_in.string(), "--keep-names"});
        ASSERT_EQ(made.exit_code, 0) << made.standard_output << made.standard_error;
        fs::rename(made_in / "music.wav", near);
    }
    const struct {
        const char* name;
        std::string input;
        std::vector<std::string> target;  // as normalize and check both take it
        std::vector<std::string> render;  // normalize's own options
        std::string output;
        std::string status;  // normalize's; "": done or left at its level, either way
    } cases[] = {
        // Lossy outputs land within a few hundredths of their ceiling, which
        // holds as shown.
        {"MP3 at its ceiling",
         music,
         {"--lufs", "-12", "--tp", "-1"},
         {"--format", "MP3"},
         "music-Normalized.mp3",
         "done"},
        {"AAC at its ceiling",
         music,
         {"--lufs", "-12", "--tp", "-1"},
         {"--format", "AAC"},
         "music-Normalized.m4a",
         "done"},
        {"Opus at its ceiling",
         music,
         {"--lufs", "-12", "--tp", "-1"},
         {"--format", "OPUS"},
         "music-Normalized.opus",
         "done"},
        // A mono chapter counted as dual mono, into the bit rate a podcast
        // host asks.
        {"a mono podcast under dual mono",
         chapter,
         {"--spec", "apple-podcasts"},
         {"--format", "MP3", "--bitrate", "64"},
         "chapter-Normalized.mp3",
         "done"},
        // Left at its level, 0.4 LU over -16: inside a tolerance of 0.5,
        // beyond the engine's own aim of 0.2.
        {"inside the tolerance, beyond the aim",
         near,
         {"--lufs", "-16", "--tp", "-1"},
         {"--on-target", "1"},
         "near-Normalized.wav",
         "on-target-copied"},
        // The same file within --on-target's 1 LU but outside a tolerance of
        // 0.3: left at its level it would fail, so it is brought to -16.
        {"outside the tolerance, within the on-target rule",
         near,
         {"--lufs", "-16", "--tp", "-1", "--tolerance", "0.3"},
         {"--on-target", "1"},
         "near-Normalized.wav",
         "done"},
        // The same file at the edge of a tolerance of 0.4: left at its level
        // where its figure shows inside it, else brought to the target; a
        // check agrees either way.
        {"a Custom tolerance's edge",
         near,
         {"--lufs", "-16", "--tp", "-1", "--tolerance", "0.4"},
         {"--on-target", "1"},
         "near-Normalized.wav",
         ""},
        // Clicks over near-silence held under the target by their peaks: off
        // target, as a check of them fails.
        {"held back by its peaks",
         clicks,
         {"--lufs", "-14", "--tp", "-1"},
         {"--peaks", "lower"},
         "clicks-Normalized.wav",
         "off-target"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path report = desk.dir.path() / "normalized.json";
        const fs::path checked = desk.dir.path() / "checked.json";
        const fs::path certificate = desk.dir.path() / "normalized.html";
        std::vector<std::string> normalize{"normalize",         c.input,         "--overwrite",
                                           "--report",          report.string(), "--certificate",
                                           certificate.string()};
        normalize.insert(normalize.end(), c.target.begin(), c.target.end());
        normalize.insert(normalize.end(), c.render.begin(), c.render.end());
        const auto normalized = desk.run(normalize);
        ASSERT_NE(normalized.exit_code, 2) << normalized.standard_error;
        const std::string output = desk.music_file(c.output);
        ASSERT_TRUE(fs::exists(output));

        std::vector<std::string> check{"check", output, "--report", checked.string()};
        check.insert(check.end(), c.target.begin(), c.target.end());
        const auto judged = desk.run(check);

        const auto made = only_file(report);
        const auto found = only_file(checked);
        if (c.status.empty()) {
            EXPECT_TRUE(made.at("status") == "done" || made.at("status") == "on-target-copied")
                << normalized.standard_output;
        } else {
            EXPECT_EQ(made.at("status"), c.status) << normalized.standard_output;
        }
        const bool done = c.status != "off-target";
        EXPECT_EQ(normalized.exit_code, done ? 0 : 1);
        EXPECT_EQ(found.at("status"), done ? "pass" : "fail") << judged.standard_output;
        EXPECT_EQ(judged.exit_code, done ? 0 : 1);
        // The same limits, the same figures: one judge of one file.
        EXPECT_EQ(limits_of(made), limits_of(found));
        EXPECT_FALSE(made.at("limits").empty());
        EXPECT_EQ(made.at("output_lufs"), found.at("input_lufs"));
        EXPECT_EQ(made.at("output_tp"), found.at("input_tp"));

        // The row says what the report says, and so does the certificate.
        const std::string row = normalized.standard_output;
        const std::string printed = printed_words(certificate);
        for (const auto& limit : made.at("limits")) {
            const std::string figure = limit.at("figure");
            EXPECT_NE(row.find(limit.at("limit").get<std::string>()), std::string::npos) << row;
            EXPECT_NE(printed.find(std::regex_replace(figure, std::regex("\xC2\xA0"), " ")),
                      std::string::npos)
                << figure << " in " << printed;
        }
        EXPECT_EQ(printed.find("\u2717 Fails") != std::string::npos, !done) << printed;
        // A dual-mono figure is shown as counted, and marked so.
        const bool dual_mono = c.target.front() == "--spec";
        EXPECT_EQ(row.find(" LUFS (dual mono)") != std::string::npos, dual_mono) << row;
        EXPECT_EQ(made.contains("output_counted_as"), dual_mono);
        EXPECT_EQ(found.contains("input_counted_as"), dual_mono);
        if (dual_mono) {
            EXPECT_NEAR(made.at("output_lufs").get<double>(), -16, 1.0);
        }
    }
}

}  // namespace
}  // namespace sonavel::testing

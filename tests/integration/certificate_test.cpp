// A batch's certificate as a real browser shows and prints it: every file's
// figures and verdicts in the printed text equal the JSON report's, a file a
// page, nothing loaded from outside the file.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>

#include "audio/loudness_meter.h"
#include "integration/audio_fixtures.h"
#include "integration/cli_desk.h"
#include "integration/delivery_material.h"
#include "integration/printed_pages.h"
#include "support/temp_dir.h"

namespace sonavel::testing {
namespace {

namespace fs = std::filesystem;

// The words of the English certificate for each figure of the report.
const std::map<std::string, std::pair<std::string, std::string>> FIGURE_WORDS = {
    {"lufs", {"Integrated loudness", "LUFS"}},
    {"tp", {"True peak", "dBTP"}},
    {"lra", {"Loudness range", "LU"}},
    {"max_momentary", {"Max momentary loudness", "LUFS"}},
    {"max_short_term", {"Max short-term loudness", "LUFS"}},
    {"sample_peak", {"Sample peak", "dBFS"}},
    {"rms", {"RMS level", "dBFS"}},
    {"noise_floor", {"Noise floor", "dBFS"}},
};
const std::map<std::string, std::string> LIMIT_WORDS = {
    {"target", "Target"},
    {"ceiling", "Ceiling"},
    {"max short-term", "Max short-term"},
};

// The digest as coreutils computes it.
std::string sha256sum(const std::string& path) {
    const auto run = run_program({SONAVEL_SHA256SUM, path});
    const std::string digest = run.standard_output.substr(0, 64);
    EXPECT_TRUE(std::regex_match(digest, std::regex("[0-9a-f]{64}"))) << run.standard_error;
    return digest;
}

TEST(Certificate, ABrowserPrintsEveryFileWithTheReportsFiguresAndVerdictsAPage) {
    Desk desk;
    fs::copy(fs::path(SONAVEL_CLI).parent_path() / "lang", desk.program_folder / "lang");
    // An advertisement whose shout passes its short-term limit, the same
    // brought within every limit, and a file of silence.
    const std::string advert = desk.music_file("advert.wav");
    make_advertisement(advert);
    const auto normalized = desk.run({"normalize", advert, "--spec", "ebu-r128-s1"});
    ASSERT_EQ(normalized.exit_code, 0) << normalized.standard_error;
    const std::string silence = desk.music_file("silence.flac");
    make_audio({"-f", "lavfi", "-i", "anullsrc=r=44100:cl=mono", "-t", "2"}, silence);
    // A file no decoder reads: a short section of its own, on its own page.
    write_file(desk.music / "damaged.wav", "RIFF....WAVEfmt and then nothing a decoder reads");

    const fs::path report = desk.dir.path() / "verdicts.json";
    const fs::path certificate = desk.dir.path() / "certificate.html";
    const auto run = desk.run({"check", desk.music.string(), "--spec", "ebu-r128-s1", "--report",
                               report.string(), "--certificate", certificate.string()});
    ASSERT_EQ(run.exit_code, 1) << run.standard_error;
    const std::string html = read_file(certificate);
    // Self-contained: no script, nothing fetched, every link within the page.
    EXPECT_EQ(html.find("<script"), std::string::npos);
    EXPECT_EQ(html.find("src="), std::string::npos);
    EXPECT_EQ(html.find("url("), std::string::npos);
    for (auto at = html.find("href=\""); at != std::string::npos; at = html.find("href=\"", at + 1))
        EXPECT_EQ(html[at + 6], '#') << html.substr(at, 40);
    // Every file's loudness over time: both curves, the band and the limit.
    EXPECT_EQ(count_of(html, "<svg class=\"curves\""), 3) << "none for the damaged file";
    EXPECT_EQ(count_of(html, "<polyline class=\"momentary\" points=\""), 3);
    EXPECT_EQ(count_of(html, "<polyline class=\"short-term\" points=\""), 3);
    EXPECT_EQ(count_of(html, "<rect class=\"band\""), 3);
    EXPECT_EQ(count_of(html, "<line class=\"limit\""), 3);

    const auto pages = printed_pages(certificate);
    ASSERT_FALSE(pages.empty());
    const std::string first_page = words(pages.at(0));
    EXPECT_NE(first_page.find("Loudness Certificate"), std::string::npos) << first_page;
    EXPECT_NE(first_page.find("EBU R 128 s1 short-form (ebu-r128-s1)"), std::string::npos);
    EXPECT_NE(first_page.find("Short-term loudness at most -18.0 LUFS"), std::string::npos);

    const auto json = nlohmann::json::parse(read_file(report));
    const auto& files = json.at("files");
    ASSERT_EQ(files.size(), 4u);
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto& row = files[i];
        const std::string input = row.at("input");
        const std::string name = fs::path(input).filename().string();
        SCOPED_TRACE(name);
        const std::string status = row.at("status") == "pass"   ? "Passes"
                                   : row.at("status") == "fail" ? "Fails"
                                                                : "Failed";
        // Its own page, headed by its number, name and verdict.
        const std::string heading = std::to_string(i + 1) + ". " + name + " – " +
                                    (status == "Passes" ? "✓ " : "✗ ") + status;
        const auto page = std::find_if(pages.begin(), pages.end(), [&](const std::string& p) {
            return first_line(p) == heading;
        });
        ASSERT_NE(page, pages.end()) << "no page starts with " << heading;
        const std::string text = words(*page);
        EXPECT_NE(text.find("SHA-256 " + sha256sum(input)), std::string::npos) << text;
        EXPECT_NE(text.find("Size " + std::to_string(fs::file_size(input)) + " bytes"),
                  std::string::npos);
        if (status == "Failed") {
            const std::string flat = std::regex_replace(text, std::regex("\\s+"), " ");
            EXPECT_NE(flat.find("Reason " + row.at("error").get<std::string>()), std::string::npos)
                << text;
            EXPECT_TRUE(row.at("limits").empty());
            EXPECT_EQ(text.find("Measured figures"), std::string::npos);
            continue;
        }
        for (const auto& [figure, said] : FIGURE_WORDS) {
            const auto& value = row.at("input_" + figure);
            const std::string shown =
                value.is_null()
                    ? "–"
                    : audio::format_fixed(value.get<double>(), figure == "lra" ? 1 : 2) + " " +
                          said.second;
            EXPECT_NE(text.find(said.first + " " + shown + "\n"), std::string::npos)
                << figure << ": " << shown << "\n"
                << text;
        }
        for (const auto& limit : row.at("limits")) {
            const std::string line = LIMIT_WORDS.at(limit.at("limit")) + " " +
                                     limit.at("figure").get<std::string>() + " " +
                                     (limit.at("holds").get<bool>() ? "✓ Holds" : "✗ Fails");
            EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
        }
        // The summary on the first page gives its verdict too, in its row.
        const auto lines = lines_of(first_page);
        const auto summary_row = std::find_if(lines.begin(), lines.end(), [&](const auto& line) {
            return line.starts_with(std::to_string(i + 1) + " ");
        });
        ASSERT_NE(summary_row, lines.end()) << first_page;
        EXPECT_NE(summary_row->find(status), std::string::npos) << *summary_row;
    }
    std::vector<std::string> statuses;
    for (const auto& row : files) statuses.push_back(row.at("status"));
    EXPECT_EQ(statuses, (std::vector<std::string>{"pass", "fail", "failed", "fail"}))
        << "the normalized advertisement, the advertisement, the damaged file, the silence";
}

// A normalization's certificate speaks for its outputs: their digests and
// figures beside their inputs'.
TEST(Certificate, ANormalizationsCertificateNamesEachOutputAsWritten) {
    Desk desk;
    fs::copy(fs::path(SONAVEL_CLI).parent_path() / "lang", desk.program_folder / "lang");
    const std::string song = desk.song("song.wav", 4, 0.2);
    const fs::path report = desk.dir.path() / "done.json";
    const fs::path certificate = desk.dir.path() / "certificate.html";
    const auto run = desk.run({"normalize", song, "--lufs", "-16", "--format", "FLAC", "--report",
                               report.string(), "--certificate", certificate.string()});
    ASSERT_EQ(run.exit_code, 0) << run.standard_error;
    const std::string output = desk.music_file("song-Normalized.flac");
    const std::string html = words(read_file(certificate));
    EXPECT_NE(html.find(sha256sum(output)), std::string::npos);
    EXPECT_EQ(html.find(sha256sum(song)), std::string::npos)
        << "the input is not what is handed in";
    EXPECT_NE(html.find("Normalization, each output checked"), std::string::npos);
    // Custom is judged as a named specification is: its target within its
    // tolerance, and its ceiling.
    EXPECT_NE(html.find("-16.0 ±0.5 LU"), std::string::npos) << html;
    EXPECT_EQ(html.find("\u2717"), std::string::npos) << "no limit fails";
    EXPECT_NE(html.find("FLAC · 44100 Hz · 2 channel(s)"), std::string::npos);
    // An analysis measures the input, and says it judges nothing.
    const fs::path measured = desk.dir.path() / "analysis.html";
    ASSERT_EQ(desk.run({"analyze", song, "--certificate", measured.string()}).exit_code, 0);
    const std::string analysis = words(read_file(measured));
    EXPECT_NE(analysis.find(sha256sum(song)), std::string::npos);
    EXPECT_NE(analysis.find("An analysis measures; it judges no limit."), std::string::npos);
    const auto row = nlohmann::json::parse(read_file(report)).at("files").at(0);
    for (const char* side : {"input", "output"}) {
        const std::string figure =
            audio::format_fixed(row.at(std::string(side) + "_lufs").get<double>(), 2) + " LUFS";
        EXPECT_NE(html.find("<td class=\"number\">" + figure + "</td>"), std::string::npos)
            << side << " " << figure;
    }
}

// The certificate speaks the program's language; its numbers stay those of
// the C locale.
TEST(Certificate, TextsAreInTheProgramsLanguageAndNumbersInTheCLocale) {
    Desk desk;
    fs::copy(fs::path(SONAVEL_CLI).parent_path() / "lang", desk.program_folder / "lang");
    write_file(desk.program_folder / "options.ini", "[Settings]\nlanguage = de_DE\n");
    const std::string song = desk.song("lied.wav", 4, 0.2);
    const fs::path certificate = desk.dir.path() / "zertifikat.html";
    const auto run =
        desk.run({"check", song, "--spec", "ebu-r128", "--certificate", certificate.string()});
    ASSERT_EQ(run.exit_code, 1) << run.standard_error;
    const std::string html = read_file(certificate);
    EXPECT_NE(html.find("<html lang=\"de\">"), std::string::npos);
    EXPECT_NE(html.find("Lautheitszertifikat"), std::string::npos);
    EXPECT_NE(html.find("Integrierte Lautheit"), std::string::npos);
    EXPECT_NE(html.find("-23.0\u00A0LUFS"), std::string::npos) << "a point, not a comma";
    EXPECT_EQ(html.find("-23,0"), std::string::npos);
}

// A certificate that cannot be written once the check has run, onto a full
// disk, fails the run (exit 1) with a line that names it; the files' rows
// and the report are written all the same. (A folder of its name is refused
// before anything runs.)
TEST(Certificate, ACertificateThatCannotBeWrittenFailsTheRunAndSaysSo) {
    Desk desk;
    const std::string song = desk.song("song.wav", 3, 0.2);
    const fs::path report = desk.dir.path() / "verdicts.json";
    const fs::path full_disk = desk.dir.path() / "full.html";
    fs::create_symlink("/dev/full", full_disk);
    // The song measures -28.70 LUFS.
    const std::vector<std::string> check{"check", song,   "--lufs", "-29",      "--tolerance",
                                         "1",     "--tp", "0",      "--report", report.string()};
    std::vector<std::string> written = check;
    written.insert(written.end(), {"--certificate", (desk.dir.path() / "c.html").string()});
    ASSERT_EQ(desk.run(written).exit_code, 0) << "the file passes";
    {
        const fs::path& certificate = full_disk;
        std::vector<std::string> arguments = check;
        arguments.insert(arguments.end(), {"--certificate", certificate.string()});
        const auto run = desk.run(arguments);
        EXPECT_EQ(run.exit_code, 1) << run.standard_error;
        EXPECT_NE(run.standard_error.find("sonavel-cli: cannot write the certificate " +
                                          certificate.string() + "\n"),
                  std::string::npos)
            << run.standard_error;
        EXPECT_TRUE(run.standard_output.starts_with("pass ")) << run.standard_output;
        EXPECT_NE(run.standard_error.find("1 checked: 1 pass, 0 fail"), std::string::npos)
            << run.standard_error;
        EXPECT_EQ(report_rows(report).at(song).at("status"), "pass");
    }
}

}  // namespace
}  // namespace sonavel::testing

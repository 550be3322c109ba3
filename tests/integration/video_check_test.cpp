// A film checked against a specification: every audio track judged on its
// own, the film passing only if each of them does, the failing track named
// in the row, the report and the certificate.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "audio/loudness_meter.h"
#include "core/number_format.h"
#include "integration/audio_fixtures.h"
#include "integration/cli_desk.h"
#include "integration/delivery_material.h"
#include "integration/printed_pages.h"

namespace sonavel::testing {
namespace {

namespace fs = std::filesystem;

// The volume that brings `file` to `lufs`, by the independent meter.
std::string volume_to(const std::string& file, double lufs) {
    return "volume=" + core::format_real(lufs - measure_loudness(file).integrated_lufs) + "dB";
}

// A film of 20 s whose main mix (drums over a noise bed, in FLAC) sits at
// -23 LUFS, well under -1 dBTP, and whose commentary (speech over room
// tone, in Opus, ending before the picture does) is mixed too quietly, at
// some -25 LUFS, with a knock on the microphone at 9 s that peaks over -1 dBTP.
// The main mix is the default track.
std::string make_mixed_film(const Desk& desk) {
    const std::string main = (desk.dir.path() / "main.wav").string();
    const std::string commentary = (desk.dir.path() / "commentary.wav").string();
    make_recording(main, 19);
    make_chapter(commentary, -45, 48000);
    const std::string knock = "if(between(t,9,9.15),0.98*exp(-20*(t-9))*sin(2*PI*180*(t-9)),0)";
    const std::string mix = "[1]" + volume_to(main, -23) + "[main];[2]" +
                            volume_to(commentary, -26) +
                            "[speech];[speech][3]amix=inputs=2:normalize=0:duration=first[c]";
    std::vector<std::string> arguments{"-f",
                                       "lavfi",
                                       "-i",
                                       "testsrc=size=160x120:rate=10:duration=20",
                                       "-i",
                                       main,
                                       "-i",
                                       commentary,
                                       "-f",
                                       "lavfi",
                                       "-i",
                                       "aevalsrc=exprs='" + knock + "':s=48000:d=18",
                                       "-filter_complex",
                                       mix,
                                       "-map",
                                       "0",
                                       "-map",
                                       "[main]",
                                       "-map",
                                       "[c]"};
    for (const char* argument : {"-c:v",
                                 "libx264",
                                 "-preset",
                                 "ultrafast",
                                 "-c:a:0",
                                 "flac",
                                 "-c:a:1",
                                 "libopus",
                                 "-b:a:1",
                                 "128k",
                                 "-metadata:s:a:0",
                                 "language=eng",
                                 "-metadata:s:a:1",
                                 "language=eng",
                                 "-metadata:s:a:1",
                                 "title=Commentary",
                                 "-disposition:a:0",
                                 "default",
                                 "-disposition:a:1",
                                 "0"})
        arguments.emplace_back(argument);
    const std::string film = desk.music_file("mixed.mkv");
    make_audio(arguments, film);
    return film;
}

// Audio track `index` of `film` taken out as it is, measured by loudgain.
Loudness track_loudness(const Desk& desk, const std::string& film, int index) {
    const std::string track =
        (desk.dir.path() / ("track" + std::to_string(index) + ".mka")).string();
    make_audio({"-i", film, "-map", "0:a:" + std::to_string(index), "-c", "copy"}, track);
    return measure_loudness(track);
}

TEST(VideoCheck, AFilmFailsOnItsSecondTrackByNameInRowReportAndCertificate) {
    Desk desk;
    fs::copy(fs::path(SONAVEL_CLI).parent_path() / "lang", desk.program_folder / "lang");
    const std::string film = make_mixed_film(desk);
    const Loudness main = track_loudness(desk, film, 0);
    const Loudness commentary = track_loudness(desk, film, 1);
    ASSERT_NEAR(main.integrated_lufs, -23, 0.2);
    ASSERT_LT(main.true_peak_dbtp, -3);
    ASSERT_LT(commentary.integrated_lufs, -24) << "too quiet for EBU R 128's -23 ±0.5";
    ASSERT_GT(commentary.true_peak_dbtp, -0.6) << "over its ceiling of -1";
    // loudgain decodes to integers, so it reads no peak over full scale.
    ASSERT_LT(commentary.true_peak_dbtp, 0);

    const fs::path report = desk.dir.path() / "verdicts.json";
    const fs::path certificate = desk.dir.path() / "certificate.html";
    const auto run = desk.run({"check", film, "--spec", "ebu-r128", "--report", report.string(),
                               "--certificate", certificate.string()});
    EXPECT_EQ(run.exit_code, 1) << run.standard_output << run.standard_error;

    // Each track as measured by the meter, then judged by each limit.
    const auto row = report_rows(report).at(film);
    EXPECT_EQ(row.at("status"), "fail");
    const auto& tracks = row.at("tracks");
    ASSERT_EQ(tracks.size(), 2u) << row.dump(1);
    EXPECT_EQ(tracks[0].at("track"), "1 (eng)");
    EXPECT_EQ(tracks[0].at("status"), "pass");
    EXPECT_EQ(tracks[1].at("track"), "2 (eng, Commentary)");
    EXPECT_EQ(tracks[1].at("status"), "fail");
    EXPECT_NEAR(tracks[0].at("input_lufs").get<double>(), main.integrated_lufs, 0.1);
    EXPECT_NEAR(tracks[1].at("input_lufs").get<double>(), commentary.integrated_lufs, 0.1);
    EXPECT_NEAR(tracks[1].at("input_tp").get<double>(), commentary.true_peak_dbtp, 0.2);
    const std::string lufs = audio::format_fixed(tracks[1].at("input_lufs").get<double>(), 2);
    const std::string tp = audio::format_fixed(tracks[1].at("input_tp").get<double>(), 2);
    const std::string target = lufs + " LUFS (-23.0 ±0.5 LU)", ceiling = tp + " dBTP (max -1.0)";
    EXPECT_EQ(tracks[1].at("limits"), nlohmann::json::parse(R"([
        {"limit": "target", "holds": false, "figure": ")" + target +
                                                            R"("},
        {"limit": "ceiling", "holds": false, "figure": ")" + ceiling +
                                                            R"("}])"));
    for (const auto& limit : tracks[0].at("limits")) EXPECT_TRUE(limit.at("holds")) << limit;
    EXPECT_EQ(tracks[0].at("limits").size(), 2u);
    // The film's own limits name the track each failing figure was read on.
    for (const auto& limit : row.at("limits"))
        if (!limit.at("holds").get<bool>()) {
            EXPECT_TRUE(
                limit.at("figure").get<std::string>().starts_with("track 2 (eng, Commentary): "))
                << limit;
        }

    // The row: the film, then the track that fails and its failing limits.
    const std::string why =
        "track 2 (eng, Commentary): target fails: " + target + "; ceiling fails: " + ceiling;
    EXPECT_TRUE(run.standard_output.starts_with("fail ")) << run.standard_output;
    EXPECT_NE(run.standard_output.find(film + ": " + why + "\n"), std::string::npos)
        << run.standard_output;
    EXPECT_EQ(row.at("error"), why);
    EXPECT_EQ(run.standard_output.find("track 1"), std::string::npos) << "it passes";
    EXPECT_NE(run.standard_error.find("1 checked: 0 pass, 1 fail"), std::string::npos);

    // The certificate, as printed: each track under its own heading, with
    // its verdicts, its format as the track is written and its curve.
    const std::string html = read_file(certificate);
    EXPECT_EQ(count_of(html, "<svg class=\"curves\""), 2) << "one graph per track";
    EXPECT_EQ(count_of(html, "<polyline class=\"momentary\" points=\""), 2);
    EXPECT_EQ(count_of(html, "<polyline class=\"short-term\" points=\""), 2);
    const auto pages = printed_pages(certificate);
    ASSERT_FALSE(pages.empty());
    std::string printed;
    for (const auto& page : pages) printed += words(page);
    const auto first = printed.find("Audio track 1 (eng) – ✓ Passes");
    const auto second = printed.find("Audio track 2 (eng, Commentary) – ✗ Fails");
    ASSERT_NE(first, std::string::npos) << printed;
    ASSERT_NE(second, std::string::npos) << printed;
    const std::string commentary_part = printed.substr(second);
    EXPECT_NE(commentary_part.find("Target " + target + " ✗ Fails"), std::string::npos)
        << commentary_part;
    EXPECT_NE(commentary_part.find("Ceiling " + ceiling + " ✗ Fails"), std::string::npos);
    // No bit rate: the container's counts the picture.
    EXPECT_NE(commentary_part.find("Format MKV · 48000 Hz · 1 channel(s)\n"), std::string::npos)
        << commentary_part;
    const std::string main_part = printed.substr(first, second - first);
    EXPECT_NE(
        main_part.find("Target " + tracks[0].at("limits").at(0).at("figure").get<std::string>() +
                       " ✓ Holds"),
        std::string::npos)
        << main_part;
    // The summary on the first page gives each track's verdict on a line of its own.
    const std::string first_page = words(pages.front());
    EXPECT_NE(first_page.find("Audio track 1 (eng) ✓ Passes"), std::string::npos) << first_page;
    EXPECT_NE(first_page.find("Audio track 2 (eng, ✗ Fails"), std::string::npos) << first_page;
}

// Which tracks are judged: --audio-tracks, else video_tracks of the
// settings; a track the film does not have fails it, saying so.
TEST(VideoCheck, TheChosenTracksAloneAreJudged) {
    Desk desk;
    const std::string film = make_mixed_film(desk);
    const struct {
        const char* settings;
        std::vector<std::string> flags;
        int exit_code;
        const char* row;  // how the row starts
        const char* says;
    } cases[] = {
        {"", {"--audio-tracks", "1"}, 0, "pass ", ""},
        {"", {"--audio-tracks", "default"}, 0, "pass ", ""},
        {"video_tracks = 2\n", {}, 1, "fail ", ": track 2 (eng, Commentary): target fails: "},
        {"video_tracks = default\n", {}, 0, "pass ", ""},
        {"video_tracks = 1\n",
         {"--audio-tracks", "all"},
         1,
         "fail ",
         ": track 2 (eng, Commentary): target fails: "},
        {"",
         {"--audio-tracks", "1,3"},
         1,
         "failed ",
         "mixed.mkv has 2 audio tracks; there is no track 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings + (c.flags.empty() ? "" : " " + c.flags.back()));
        write_file(desk.program_folder / "options.ini", std::string("[Settings]\n") + c.settings);
        std::vector<std::string> arguments{"check", film, "--spec", "ebu-r128"};
        arguments.insert(arguments.end(), c.flags.begin(), c.flags.end());
        const auto run = desk.run(arguments);
        EXPECT_EQ(run.exit_code, c.exit_code) << run.standard_output << run.standard_error;
        EXPECT_TRUE(run.standard_output.starts_with(c.row)) << run.standard_output;
        EXPECT_NE(run.standard_output.find(c.says), std::string::npos) << run.standard_output;
    }
    EXPECT_EQ(desk.run({"check", film, "--audio-tracks", "second"}).exit_code, 2);
}

// A track is held to its own length: the main mix, which ends a second
// before the picture, passes; the film cut off on its way is refused as
// damaged, not judged by what decodes of it, by its tracks' lengths or,
// where they tell none (their DURATION tags renamed), by the container's.
TEST(VideoCheck, ATrackEndingBeforeThePicturePassesAndACutOffFilmIsRefused) {
    Desk desk;
    const std::string film = make_mixed_film(desk);
    const auto whole = desk.run({"check", film, "--spec", "ebu-r128", "--audio-tracks", "1"});
    EXPECT_EQ(whole.exit_code, 0) << whole.standard_output;
    for (const bool lengths_told : {true, false}) {
        SCOPED_TRACE(lengths_told ? "the tracks tell their lengths" : "the container's length");
        std::string bytes = read_file(film);
        ASSERT_NE(bytes.find("DURATION"), std::string::npos);
        if (!lengths_told)
            for (auto at = bytes.find("DURATION"); at != std::string::npos;
                 at = bytes.find("DURATION", at))
                bytes[at + 7] = 'X';
        const std::string cut = desk.music_file(lengths_told ? "cut.mkv" : "cut-untold.mkv");
        std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
        const auto run = desk.run({"check", cut, "--spec", "ebu-r128"});
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_TRUE(run.standard_output.starts_with("failed   " + cut + ": "))
            << run.standard_output;
        EXPECT_NE(run.standard_output.find("ends early"), std::string::npos) << run.standard_output;
    }
}

// A film normalized to a specification: each track's row in the report
// holds the limits its written track was judged by, and the film's name
// the track each was read on; what check then says of the film agrees.
TEST(VideoCheck, ANormalizedFilmsTracksCarryTheirLimits) {
    Desk desk;
    const std::string film = make_mixed_film(desk);
    const fs::path report = desk.dir.path() / "done.json";
    const auto run = desk.run(
        {"normalize", film, "--format", "same", "--spec", "ebu-r128", "--report", report.string()});
    ASSERT_EQ(run.exit_code, 0) << run.standard_output << run.standard_error;
    const auto row = report_rows(report).at(film);
    ASSERT_EQ(row.at("tracks").size(), 2u);
    for (const auto& track : row.at("tracks")) {
        SCOPED_TRACE(track.at("track").get<std::string>());
        EXPECT_EQ(track.at("status"), "done");
        std::vector<std::string> holding;
        for (const auto& limit : track.at("limits"))
            if (limit.at("holds").get<bool>()) holding.push_back(limit.at("limit"));
        EXPECT_EQ(holding, (std::vector<std::string>{"target", "ceiling"})) << track;
    }
    ASSERT_EQ(row.at("limits").size(), 2u) << row.at("limits");
    for (const auto& limit : row.at("limits"))
        EXPECT_TRUE(limit.at("figure").get<std::string>().starts_with("track 1 (eng): ")) << limit;
    const auto checked =
        desk.run({"check", desk.music_file("mixed-Normalized.mkv"), "--spec", "ebu-r128"});
    EXPECT_EQ(checked.exit_code, 0) << checked.standard_output;
}

}  // namespace
}  // namespace sonavel::testing

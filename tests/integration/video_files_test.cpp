// Videos with sonavel-cli and the real FFmpeg programs: the sound of every
// audio track at the target, the picture, subtitles and chapters as they
// were, each track in step with the picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "integration/audio_fixtures.h"
#include "integration/cli_desk.h"
#include "support/fake_program.h"

namespace sonavel::testing {
namespace {

namespace fs = std::filesystem;

// Like a talk: a second of silence, syllables over a little room noise,
// fading towards the end.
const std::string TALK =
    "if(lt(t,1),0,(0.01*(2*random(0)-1)+0.25*sin(2*PI*140*t+4*sin(2*PI*4*t)))*"
    "gt(sin(2*PI*3.1*t)+0.5*sin(2*PI*0.37*t),0.2)*(1-0.5*t/8))";
// Like a film's score: beats over a bed of noise, with headroom enough
// that one gain brings it to the target (limiting is the accuracy suite's).
const std::string MUSIC = "0.08*(2*random(0)-1)+0.45*exp(-20*mod(t,0.5))*sin(2*PI*90*t)";

std::vector<std::string> picture(int seconds) {
    return {"-f", "lavfi", "-i",
            "testsrc=size=160x120:rate=10:duration=" + std::to_string(seconds)};
}

std::vector<std::string> sound(const std::string& expression, const std::string& layout, int rate) {
    return {
        "-f", "lavfi", "-i",
        "aevalsrc=exprs='" + expression + "':c=" + layout + ":s=" + std::to_string(rate) + ":d=8"};
}

std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

std::string program_output(const std::vector<std::string>& command) {
    const auto run = run_program(command);
    EXPECT_EQ(run.exit_code, 0) << run.standard_error;
    return run.standard_output;
}

// ffprobe's compact lines for the streams of `type` ("v", "a", "s"), one
// entry list per stream.
std::vector<std::map<std::string, std::string>> streams_of(const std::string& file,
                                                           const std::string& type,
                                                           const std::string& entries) {
    const std::string text =
        program_output({FFPROBE, "-v", "error", "-select_streams", type, "-show_entries",
                        "stream=" + entries, "-of", "compact=p=0:nk=0", file});
    std::vector<std::map<std::string, std::string>> streams;
    for (const auto& line : lines_of(text)) {
        std::map<std::string, std::string> fields;
        std::size_t start = 0;
        while (start <= line.size()) {
            auto end = line.find('|', start);
            if (end == std::string::npos) end = line.size();
            const std::string field = line.substr(start, end - start);
            if (const auto eq = field.find('='); eq != std::string::npos)
                fields[field.substr(0, eq)] = field.substr(eq + 1);
            start = end + 1;
        }
        streams.push_back(fields);
    }
    return streams;
}

// Every packet of the stream, time stamps, bytes (as a hash), size and
// flags: equal lists mean the stream was copied bit for bit, each packet at
// its time.
std::string packets(const std::string& file, const std::string& stream,
                    const std::string& entries =
                        "pts_time,dts_time,duration_time,size,flags,"
                        "data_hash") {
    return program_output({FFPROBE, "-v", "error", "-select_streams", stream, "-show_packets",
                           "-show_data_hash", "md5", "-show_entries", "packet=" + entries, "-of",
                           "csv=p=0", file});
}

double number(const std::map<std::string, std::string>& fields, const std::string& key) {
    return std::stod(fields.at(key));
}

// The length of a stream: Matroska tells it in a DURATION tag.
double stream_seconds(const std::map<std::string, std::string>& fields) {
    if (const auto duration = fields.find("duration");
        duration != fields.end() && duration->second != "N/A")
        return std::stod(duration->second);
    const std::string tag = fields.at("tag:DURATION");  // "00:00:08.021000000"
    return std::stod(tag.substr(0, 2)) * 3600 + std::stod(tag.substr(3, 2)) * 60 +
           std::stod(tag.substr(6));
}

// The audio track `index` taken out as it is, measured by loudgain.
Loudness track_loudness(const Desk& desk, const std::string& video, int index) {
    const std::string track =
        (desk.dir.path() / ("track" + std::to_string(index) + ".mka")).string();
    make_audio({"-i", video, "-map", "0:a:" + std::to_string(index), "-c", "copy"}, track);
    return measure_loudness(track);
}

// Each audio track starts where it started against the picture and lasts as
// long, to within one of its frames.
void expect_in_step(const std::string& input, const std::string& output) {
    const std::string entries = "codec_name,sample_rate,start_time,duration:stream_tags=DURATION";
    const auto video_in = streams_of(input, "v", entries).at(0);
    const auto video_out = streams_of(output, "v", entries).at(0);
    const auto audio_in = streams_of(input, "a", entries);
    const auto audio_out = streams_of(output, "a", entries);
    ASSERT_EQ(audio_in.size(), audio_out.size());
    for (std::size_t i = 0; i < audio_in.size(); ++i) {
        SCOPED_TRACE("audio track " + std::to_string(i + 1));
        const std::string codec = audio_in[i].at("codec_name");
        const double frame_samples = codec == "opus" ? 960 : codec == "ac3" ? 1536 : 1024;
        const double frame = frame_samples / number(audio_in[i], "sample_rate");
        EXPECT_NEAR(number(audio_out[i], "start_time") - number(video_out, "start_time"),
                    number(audio_in[i], "start_time") - number(video_in, "start_time"), frame);
        EXPECT_NEAR(stream_seconds(audio_out[i]), stream_seconds(audio_in[i]), frame);
    }
}

// Where audio track `index` of `file` stands against the picture's first
// frame, in ms: its first sample as ffmpeg decodes it, and its click (its
// loudest sample).
struct TrackPlace {
    double first_ms = 0;
    double click_ms = 0;
};
TrackPlace place_of_track(const std::string& file, int index) {
    double picture = INFINITY;
    for (const auto& line :
         lines_of(program_output({FFPROBE, "-v", "error", "-select_streams", "v:0", "-show_entries",
                                  "packet=pts_time", "-of", "csv=p=0", file})))
        if (const auto time = line.substr(0, line.find(',')); !time.empty() && time != "N/A")
            picture = std::min(picture, std::stod(time));
    const std::string stream = "a:" + std::to_string(index);
    const auto frames = lines_of(
        program_output({FFPROBE, "-v", "error", "-select_streams", stream, "-read_intervals",
                        "%+#8", "-show_entries", "frame=pts_time", "-of", "csv=p=0", file}));
    const double first = std::stod(frames.at(0));
    const auto rate = std::stod(streams_of(file, stream, "sample_rate").at(0).at("sample_rate"));
    const std::string bytes =
        program_output({FFMPEG, "-v", "error", "-i", file, "-map", "0:" + stream, "-af",
                        "pan=mono|c0=c0", "-f", "f64le", "-"});
    std::vector<double> samples(bytes.size() / sizeof(double));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(double));
    const auto loudest = std::ranges::max_element(
        samples, [](double a, double b) { return std::abs(a) < std::abs(b); });
    const double click = first + static_cast<double>(loudest - samples.begin()) / rate;
    return {1000 * (first - picture), 1000 * (click - picture)};
}

// Every normalized track keeps its place against the picture to within a
// millisecond, its first sample and its sound alike, whatever its codec
// records of its encoder's delay (Opus's pre-skip, AAC's and MP3's priming
// in Matroska, an edit list in MP4); the picture keeps every packet at its
// time.
TEST(VideoFiles, EveryTrackKeepsItsPlaceAgainstThePicture) {
    const std::string click = "if(between(t,1.5,1.5+1/44100),0.9,0)+0.05*(2*random(0)-1)";
    const struct {
        const char* name;
        std::string film;
        std::vector<std::pair<std::string, int>> tracks;  // encoder, rate
        std::size_t writes;  // of the film: the first put back every track in its place
    } cases[] = {
        {"Matroska: Opus, AAC, MP3",
         "film.mkv",
         {{"libopus", 48000}, {"aac", 44100}, {"libmp3lame", 44100}},
         1},
        {"MP4: AAC", "film.mp4", {{"aac", 44100}}, 1},
        // ffmpeg's own Opus encoder pre-skips 120 samples, libopus 312: the
        // copy on the way back moves the track by another time than the
        // copy taken out, which only the read-back shows.
        {"Matroska: Opus pre-skipping 120 samples", "film.mkv", {{"opus", 48000}}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Desk desk;
        const std::string input = desk.music_file(c.film);
        std::vector<std::string> making = picture(4);
        for (const auto& [encoder, rate] : c.tracks) {
            const auto source = sound(click + "|" + click, "stereo", rate);
            making.insert(making.end(), source.begin(), source.end());
        }
        making.insert(making.end(), {"-map", "0"});
        for (std::size_t i = 0; i < c.tracks.size(); ++i)
            making.insert(making.end(), {"-map", std::to_string(i + 1), "-c:a:" + std::to_string(i),
                                         c.tracks[i].first});
        making.insert(making.end(),
                      {"-c:v", "libx264", "-preset", "ultrafast", "-t", "4", "-strict", "-2"});
        make_audio(making, input);
        const auto run =
            desk.run({"normalize", input, "--format", "same", "--lufs", "-40", "--verbose"});
        ASSERT_EQ(run.exit_code, 0) << run.standard_output << run.standard_error;
        const std::string output =
            desk.music_file("film-Normalized" + fs::path(c.film).extension().string());
        const std::string temporary = fs::path(output).replace_extension().string() + ".temp" +
                                      fs::path(c.film).extension().string();
        EXPECT_EQ(count_of(run.standard_output + run.standard_error, "to '" + temporary + "'"),
                  c.writes);
        EXPECT_EQ(packets(output, "v"), packets(input, "v"));
        for (std::size_t i = 0; i < c.tracks.size(); ++i) {
            SCOPED_TRACE(c.tracks[i].first);
            const TrackPlace before = place_of_track(input, static_cast<int>(i));
            const TrackPlace after = place_of_track(output, static_cast<int>(i));
            std::cout << "[ FIGURES  ] " << c.name << ", " << c.tracks[i].first << ": first sample "
                      << before.first_ms << " -> " << after.first_ms << " ms, click "
                      << before.click_ms << " -> " << after.click_ms << " ms\n";
            EXPECT_NEAR(after.first_ms, before.first_ms, 1.0);
            EXPECT_NEAR(after.click_ms, before.click_ms, 1.0);
        }
    }
}

TEST(VideoFiles, AnMp4KeepsItsPictureAndItsAacTrackLandsOnTheTarget) {
    Desk desk;
    const std::string input = desk.music_file("lecture.mp4");
    make_audio(joined({picture(8),
                       sound(TALK + "|" + TALK, "stereo", 44100),
                       {"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-b:a", "128k",
                        "-metadata", "title=Lecture"}}),
               input);
    const auto run = desk.run({"normalize", input, "--format", "same", "--lufs", "-16"});
    ASSERT_EQ(run.exit_code, 0) << run.standard_output << run.standard_error;

    const std::string output = desk.music_file("lecture-Normalized.mp4");
    ASSERT_TRUE(fs::exists(output));
    EXPECT_EQ(packets(output, "v"), packets(input, "v")) << "the picture copied bit for bit";
    const auto track = streams_of(output, "a", "codec_name,sample_rate,channels").at(0);
    EXPECT_EQ(track.at("codec_name"), "aac");
    EXPECT_EQ(track.at("sample_rate"), "44100");
    EXPECT_EQ(track.at("channels"), "2");
    EXPECT_NEAR(track_loudness(desk, output, 0).integrated_lufs, -16, 0.1);
    EXPECT_EQ(probe(output).at("tag:title"), "Lecture");
    expect_in_step(input, output);
    for (const auto& entry : fs::directory_iterator(desk.music))
        EXPECT_EQ(entry.path().string().find(".temp"), std::string::npos) << entry.path();
}

// A film's Matroska file: Opus music, a German 5.1 AC-3 track with a title,
// subtitles and two chapters.
std::string make_film(const Desk& desk, const std::string& name) {
    const std::string chapters = (desk.dir.path() / "chapters.txt").string();
    write_file(chapters,
               ";FFMETADATA1\ntitle=Film\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=4000\n"
               "title=One\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=4000\nEND=8000\ntitle=Two\n");
    const std::string subtitles = (desk.dir.path() / "film.srt").string();
    write_file(subtitles,
               "1\n00:00:01,000 --> 00:00:03,000\nHello\n\n2\n00:00:05,000 --> "
               "00:00:06,000\nAgain\n\n");
    const std::string film = desk.music_file(name);
    make_audio(
        joined({picture(8),
                sound(MUSIC + "|" + MUSIC, "stereo", 48000),
                sound(TALK + "|" + TALK + "|" + TALK + "|0.1*sin(2*PI*50*t)|" + MUSIC + "|" + MUSIC,
                      "5.1", 48000),
                {"-i",
                 subtitles,
                 "-i",
                 chapters,
                 "-map",
                 "0",
                 "-map",
                 "1",
                 "-map",
                 "2",
                 "-map",
                 "3",
                 "-map_metadata",
                 "4",
                 "-map_chapters",
                 "4",
                 "-c:v",
                 "libx264",
                 "-preset",
                 "ultrafast",
                 "-c:a:0",
                 "libopus",
                 "-b:a:0",
                 "128k",
                 "-c:a:1",
                 "ac3",
                 "-b:a:1",
                 "448k",
                 "-metadata:s:a:1",
                 "language=deu",
                 "-metadata:s:a:1",
                 "title=Kommentar",
                 "-c:s",
                 "srt"}}),
        film);
    return film;
}

TEST(VideoFiles, AnMkvHasEveryTrackNormalizedAndKeepsSubtitlesAndChapters) {
    Desk desk;
    const std::string input = make_film(desk, "film.mkv");
    const fs::path report = desk.dir.path() / "report.json";
    const auto run = desk.run({"normalize", input, "--format", "same", "--lufs", "-16", "--tp",
                               "-1", "--report", report.string()});
    ASSERT_EQ(run.exit_code, 0) << run.standard_output << run.standard_error;

    const std::string output = desk.music_file("film-Normalized.mkv");
    ASSERT_TRUE(fs::exists(output));
    EXPECT_EQ(packets(output, "v"), packets(input, "v"));
    EXPECT_EQ(packets(output, "s"), packets(input, "s"));
    const std::string facts =
        "codec_name,sample_rate,channels,channel_layout:stream_tags=language,title:stream_"
        "disposition=default";
    const auto tracks = streams_of(output, "a", facts);
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_EQ(tracks[0].at("codec_name"), "opus");
    EXPECT_EQ(tracks[0].at("channels"), "2");
    EXPECT_EQ(tracks[0].at("disposition:default"), "1");
    EXPECT_EQ(tracks[1].at("codec_name"), "ac3");
    EXPECT_EQ(tracks[1].at("sample_rate"), "48000");
    EXPECT_EQ(tracks[1].at("channel_layout"), "5.1(side)");
    EXPECT_EQ(tracks[1].at("tag:language"), "deu");
    EXPECT_EQ(tracks[1].at("tag:title"), "Kommentar");
    EXPECT_EQ(tracks[1].at("disposition:default"), "0");
    for (const int index : {0, 1}) {
        SCOPED_TRACE("audio track " + std::to_string(index + 1));
        const Loudness measured = track_loudness(desk, output, index);
        EXPECT_NEAR(measured.integrated_lufs, -16, 0.1);
        EXPECT_LE(measured.true_peak_dbtp, -1 + 0.3);
    }
    const std::string chapters = program_output({FFPROBE, "-v", "error", "-show_entries",
                                                 "chapter=start_time,end_time:chapter_tags=title",
                                                 "-of", "csv=p=0", output});
    EXPECT_EQ(chapters, "0.000000,4.000000,One\n4.000000,8.000000,Two\n");
    EXPECT_EQ(probe(output).at("tag:title"), "Film");
    expect_in_step(input, output);

    // The text and the report name every track's figures; the row's are
    // the default track's.
    EXPECT_NE(run.standard_output.find("film.mkv"), std::string::npos);
    const auto row = report_rows(report).at(input);
    ASSERT_EQ(row.at("tracks").size(), 2u);
    EXPECT_EQ(row.at("tracks")[1].at("track"), "2 (deu, Kommentar)");
    EXPECT_NEAR(row.at("tracks")[1].at("output_lufs").get<double>(), -16, 0.1);
    EXPECT_EQ(row.at("output_lufs"), row.at("tracks")[0].at("output_lufs"));
    const std::string log = read_file(desk.program_folder / "normalization.log");
    EXPECT_NE(log.find("--> Tracks of film.mkv: 1: "), std::string::npos) << log;
    EXPECT_NE(log.find("; 2 (deu, Kommentar): "), std::string::npos) << log;
}

// The audio track `index` of `output` is that of `input` as it was: every
// packet's bytes, size and flags, and its place against the picture within
// Matroska's tick of 1 ms (a copy into Matroska rounds an Opus track's
// times anew, by its pre-skip, as a kept original's are).
void expect_copied(const std::string& input, const std::string& output, int index) {
    const std::string stream = "a:" + std::to_string(index);
    const std::string bytes = "size,flags,data_hash";
    EXPECT_EQ(packets(output, stream, bytes), packets(input, stream, bytes));
    EXPECT_NEAR(place_of_track(output, index).first_ms, place_of_track(input, index).first_ms, 1.0);
}

// Three audio tracks, the second the default: --audio-tracks default
// normalizes it alone, and the two others are copied packet for packet, in
// their places against the picture, with their language, title and flags; "1,3" (from the
// settings) normalizes those two and copies the default; a track the film
// does not have fails it, saying so.
TEST(VideoFiles, ChosenTracksAreNormalizedAndTheOthersCopiedAsTheyAre) {
    Desk desk;
    const std::string input = desk.music_file("three.mkv");
    make_audio(joined({picture(6),
                       sound(MUSIC + "|" + MUSIC, "stereo", 48000),
                       sound(TALK + "|" + TALK, "stereo", 48000),
                       sound(TALK, "mono", 48000),
                       {"-map",
                        "0",
                        "-map",
                        "1",
                        "-map",
                        "2",
                        "-map",
                        "3",
                        "-c:v",
                        "libx264",
                        "-preset",
                        "ultrafast",
                        "-c:a",
                        "libopus",
                        "-b:a",
                        "96k",
                        "-metadata:s:a:0",
                        "language=eng",
                        "-metadata:s:a:1",
                        "language=fra",
                        "-metadata:s:a:1",
                        "title=Dialogue",
                        "-metadata:s:a:2",
                        "language=eng",
                        "-metadata:s:a:2",
                        "title=Commentary",
                        "-disposition:a:0",
                        "0",
                        "-disposition:a:1",
                        "default",
                        "-disposition:a:2",
                        "0"}}),
               input);
    const std::string output = desk.music_file("three-Normalized.mkv");
    const std::string facts =
        "codec_name,channels:stream_tags=language,title:stream_disposition=default";
    const struct {
        std::vector<std::string> flags;
        const char* settings;
        std::vector<int> normalized;  // the others are copied
    } cases[] = {
        {{"--audio-tracks", "default"}, "", {1}},
        {{}, "video_tracks = 1, 3\n", {0, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings);
        write_file(desk.program_folder / "options.ini", std::string("[Settings]\n") + c.settings);
        std::vector<std::string> arguments{"normalize", input, "--format",   "same",
                                           "--lufs",    "-18", "--overwrite"};
        arguments.insert(arguments.end(), c.flags.begin(), c.flags.end());
        const auto run = desk.run(arguments);
        ASSERT_EQ(run.exit_code, 0) << run.standard_output << run.standard_error;
        EXPECT_EQ(streams_of(output, "a", facts), streams_of(input, "a", facts));
        EXPECT_EQ(packets(output, "v"), packets(input, "v"));
        for (int index = 0; index < 3; ++index) {
            SCOPED_TRACE("audio track " + std::to_string(index + 1));
            const std::string stream = "a:" + std::to_string(index);
            if (std::ranges::find(c.normalized, index) != c.normalized.end())
                EXPECT_NEAR(track_loudness(desk, output, index).integrated_lufs, -18, 0.15);
            else
                expect_copied(input, output, index);
        }
        expect_in_step(input, output);
    }
    write_file(desk.program_folder / "options.ini", "[Settings]\n");
    const auto missing =
        desk.run({"normalize", input, "--format", "same", "--overwrite", "--audio-tracks", "2,4"});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_NE(missing.standard_output.find("three.mkv has 3 audio tracks; there is no track 4"),
              std::string::npos)
        << missing.standard_output;
    EXPECT_EQ(desk.run({"normalize", input, "--audio-tracks", "first"}).exit_code, 2);
}

TEST(VideoFiles, KeptOriginalsFollowTheirNormalizedTracksWhichAreTheDefault) {
    Desk desk;
    const std::string input = make_film(desk, "film.mkv");
    const auto run = desk.run({"normalize", input, "--format", "same", "--keep-original-audio"});
    ASSERT_EQ(run.exit_code, 0) << run.standard_output << run.standard_error;

    const std::string output = desk.music_file("film-Normalized.mkv");
    const auto tracks =
        streams_of(output, "a", "codec_name:stream_tags=language,title:stream_disposition=default");
    ASSERT_EQ(tracks.size(), 4u);
    const struct {
        std::string codec, title, is_default;
    } expected[] = {
        {"opus", "", "1"},
        {"opus", "Original", "0"},
        {"ac3", "Kommentar", "0"},
        {"ac3", "Kommentar (original)", "0"},
    };
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        SCOPED_TRACE("audio track " + std::to_string(i + 1));
        EXPECT_EQ(tracks[i].at("codec_name"), expected[i].codec);
        EXPECT_EQ(tracks[i].contains("tag:title") ? tracks[i].at("tag:title") : "",
                  expected[i].title);
        EXPECT_EQ(tracks[i].at("disposition:default"), expected[i].is_default);
    }
    // Bit for bit, and in its place to within Matroska's millisecond: a copy
    // of Opus through ffmpeg 5.1 moves it by its pre-skip (6.5 ms), which
    // only whole milliseconds can take back.
    for (const auto& [kept, original] : {std::pair{1, 0}, std::pair{3, 1}}) {
        SCOPED_TRACE("kept original " + std::to_string(kept));
        const std::string bytes = "size,flags,data_hash";
        EXPECT_EQ(packets(output, "a:" + std::to_string(kept), bytes),
                  packets(input, "a:" + std::to_string(original), bytes));
        EXPECT_NEAR(place_of_track(output, kept).first_ms, place_of_track(input, original).first_ms,
                    1.0);
    }
    EXPECT_NEAR(track_loudness(desk, output, 0).integrated_lufs, -16, 0.1);
}

// A recorded talk becomes a podcast: the default track (here the second)
// in an audio format.
TEST(VideoFiles, AnAudioFormatTakesTheSoundOfTheDefaultTrack) {
    Desk desk;
    const std::string input = desk.music_file("talk.webm");
    make_audio(joined({picture(8),
                       sound(MUSIC, "mono", 48000),
                       sound(TALK, "mono", 48000),
                       {"-map",
                        "0",
                        "-map",
                        "1",
                        "-map",
                        "2",
                        "-c:v",
                        "libvpx-vp9",
                        "-deadline",
                        "realtime",
                        "-cpu-used",
                        "8",
                        "-b:v",
                        "100k",
                        "-c:a",
                        "libopus",
                        "-disposition:a:0",
                        "0",
                        "-disposition:a:1",
                        "default"}}),
               input);
    const auto run =
        desk.run({"normalize", input, "--format", "MP3", "--lufs", "-18", "--bitrate", "64"});
    ASSERT_EQ(run.exit_code, 0) << run.standard_output << run.standard_error;

    const std::string output = desk.music_file("talk-Normalized.mp3");
    ASSERT_TRUE(fs::exists(output));
    // Said in the row and in the log, not done silently.
    EXPECT_NE(run.standard_output.find("  (sound alone: --format same keeps the picture)\n"),
              std::string::npos)
        << run.standard_output;
    EXPECT_NE(read_file(desk.program_folder / "normalization.log")
                  .find("--> Note: talk.webm is written as MP3, which holds sound alone: its "
                        "default track 2 is normalized; the picture and 1 other audio track are "
                        "left out (\"Same as input\" keeps them)."),
              std::string::npos);
    const auto facts = probe(output);
    EXPECT_EQ(facts.at("codec_name"), "mp3");
    EXPECT_EQ(facts.at("channels"), "1");
    EXPECT_EQ(facts.at("bit_rate"), "64000") << "the bit rate asked for";
    EXPECT_EQ(streams_of(output, "v", "codec_name").size(), 0u) << "no picture";
    EXPECT_NEAR(measure_loudness(output).integrated_lufs, -18, 0.2);
    // The speech track, not the drums: its silent first second is there.
    const std::string start = program_output(
        {FFMPEG, "-v", "error", "-i", output, "-t", "0.9", "-af",
         "astats=metadata=1:reset=0,ametadata=print:key=lavfi.astats.Overall.Peak_level:file=-",
         "-f", "null", "-"});
    const auto last = start.rfind('=');
    ASSERT_NE(last, std::string::npos) << start;
    EXPECT_LT(std::stod(start.substr(last + 1)), -60) << "silent before the talk starts";

    // An analysis measures the same track: the speech, not the first one.
    const fs::path report = desk.dir.path() / "analysis.json";
    const auto analysis = desk.run({"analyze", input, "--report", report.string()});
    ASSERT_EQ(analysis.exit_code, 0) << analysis.standard_output << analysis.standard_error;
    const double speech = track_loudness(desk, input, 1).integrated_lufs;
    ASSERT_GT(std::abs(speech - track_loudness(desk, input, 0).integrated_lufs), 1.0)
        << "the two tracks must tell apart";
    EXPECT_NEAR(report_rows(report).at(input).at("input_lufs").get<double>(), speech, 0.1);
}

// The disk fills while the normalized sound is put back into the video:
// ffmpeg fails on a frame, or (when only its trailer finds no room) says so
// and still exits with 0. Either way the file fails, naming the lack of
// space, and the old output stays byte for byte with nothing beside it.
TEST(VideoFiles, AVideoOntoAFullDiskFailsAndKeepsTheOldOutput) {
    Desk desk;
    const std::string input = desk.music_file("clip.mp4");
    make_audio(joined({{"-f", "lavfi", "-i", "testsrc=size=640x480:rate=25:duration=8"},
                       sound(MUSIC + "|" + MUSIC, "stereo", 44100),
                       {"-c:v", "libx264", "-preset", "ultrafast", "-qp", "0", "-c:a", "aac",
                        "-b:a", "128k"}}),
               input);
    const std::string sound_only = desk.dir.file("sound.mka");
    make_audio({"-i", input, "-map", "0:a", "-c", "copy"}, sound_only);
    const auto sound_kb = static_cast<int>(fs::file_size(sound_only) / 1024);
    const auto video_kb = static_cast<int>(fs::file_size(input) / 1024);
    ASSERT_GT(video_kb, 4 * sound_kb) << "the picture must be most of the file";
    // Room for the sound taken out and its normalized track, not for the
    // whole video once more.
    const SmallDisk disk(desk.dir.path() / "disk", 2 * sound_kb + video_kb / 2 + 64);
    if (!disk.mounted) GTEST_SKIP() << "cannot mount a tmpfs here (the test wants root on Linux)";
    // The real ffmpeg but for the put-back, which writes half a file and
    // finds no room for its trailer.
    const TempDir tools;
    fs::create_symlink(FFPROBE, tools.path() / "ffprobe");
    const FakeProgram trailer_lost(
        tools.path(), "ffmpeg",
        {"if", "-map_chapters", "output", "HALF", "err",
         "[out#0/mp4 @ 0x55d1] Error writing trailer: No space left on device\\n", "exit", "0",
         "end", "-", "exec", FFMPEG});
    const std::string output = (disk.folder / "clip-Normalized.mp4").string();
    const std::string old_output = "an older output\r\n";
    write_file(output, old_output);
    for (const std::string& ffmpeg_dir : {FFMPEG_DIR, tools.path().string()}) {
        SCOPED_TRACE(ffmpeg_dir);
        const auto run = desk.run({"normalize", input, "--format", "same", "--output-dir",
                                   disk.folder.string(), "--overwrite", "--ffmpeg", ffmpeg_dir},
                                  false);
        EXPECT_EQ(run.exit_code, 1) << run.standard_output << run.standard_error;
        EXPECT_NE(run.standard_output.find("no space left on device"), std::string::npos)
            << run.standard_output;
        EXPECT_EQ(read_file(output), old_output);
        EXPECT_EQ(disk.names(), std::vector<std::string>{"clip-Normalized.mp4"})
            << "no temporary file";
    }
    const auto calls = trailer_lost.calls();
    EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [](const auto& call) {
        return std::find(call.begin(), call.end(), "-map_chapters") != call.end();
    })) << "the put-back was reached";
}

TEST(VideoFiles, AVideoWithoutSoundOrWhoseSoundCannotGoBackFailsAlone) {
    Desk desk;
    const std::string silent = desk.music_file("screen.mp4");
    make_audio(joined({picture(4), {"-c:v", "libx264", "-preset", "ultrafast"}}), silent);
    // Sixteen channels of PCM in a QuickTime file named .mp4: MP4 takes no
    // PCM, and AAC no sixteen channels.
    const std::string many = desk.music_file("array.mp4");
    make_audio(joined({picture(4),
                       sound("0.1*sin(2*PI*440*t)", "hexadecagonal", 48000),
                       {"-t", "4", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "pcm_s16le",
                        "-f", "mov"}}),
               many);
    const std::string song = desk.song("song.wav");
    const auto run = desk.run({"normalize", desk.music.string(), "--format", "same"});
    EXPECT_EQ(run.exit_code, 1) << run.standard_output << run.standard_error;
    EXPECT_NE(run.standard_output.find("screen.mp4 has no audio track to normalize"),
              std::string::npos)
        << run.standard_output;
    EXPECT_NE(run.standard_output.find("its 16-channel pcm_s16le track cannot go back into MP4"),
              std::string::npos)
        << run.standard_output;
    EXPECT_TRUE(fs::exists(desk.music_file("song-Normalized.wav")));
    EXPECT_FALSE(fs::exists(desk.music_file("screen-Normalized.mp4")));
    EXPECT_FALSE(fs::exists(desk.music_file("array-Normalized.mp4")));
}

}  // namespace
}  // namespace sonavel::testing

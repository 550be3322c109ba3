// The window's choice of output format and bit rate: "Same as input", the
// bit rate control of the lossy formats, the line that says what a file
// will be, and the check before a batch, with the real FFmpeg programs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <filesystem>

#include "batch_fixture.h"
#include "gui/dialogs.h"
#include "theme/theme.h"

namespace sonavel::testing {
namespace {

namespace fs = std::filesystem;
using gui::qt;

class OutputFormatTest : public BatchTest {
  protected:
    void type_bitrate(const QString& text) {
        QLineEdit* entry = window.app->bitrate_combobox->lineEdit();
        entry->setFocus();
        entry->selectAll();
        QTest::keyClicks(entry, text);
        QTest::keyClick(entry, Qt::Key_Return);
    }
    bool bitrate_in_error() const {
        return window.app->bitrate_combobox->lineEdit()->property("variant").toString() ==
               theme::ERROR_ENTRY;
    }
    QString specs() const { return window.app->output_specs_label->text(); }
};

// The bit rate applies to the lossy formats only; the line under the format
// says the rate a file gets, and a rate typed is kept in the settings.
TEST_F(OutputFormatTest, TheBitRateFollowsTheFormatAndIsKeptInTheSettings) {
    auto& app = *window.app;
    const struct {
        const char* format;
        bool takes_a_bitrate;
    } formats[] = {{"WAV", false}, {"MP3", true},  {"FLAC", false}, {"AAC", true},
                   {"OGG", true},  {"OPUS", true}, {"SAME", false}};
    for (const auto& f : formats) {
        SCOPED_TRACE(f.format);
        app.output_format_var.set(f.format);
        app.update_output_format_info();
        EXPECT_EQ(app.output_format_var.get(), f.format);
        EXPECT_EQ(app.bitrate_combobox->isEnabled(), f.takes_a_bitrate);
        EXPECT_FALSE(specs().isEmpty());
        EXPECT_FALSE(specs().contains("{bitrate}"));
    }
    // "Same as input" shows in words, its value is the format's own name.
    EXPECT_EQ(app.output_combobox->itemText(app.output_combobox->count() - 1), "Same as input");

    app.output_format_var.set("OPUS");
    app.update_output_format_info();
    EXPECT_EQ(app.bitrate_combobox->currentText(), "Auto");
    EXPECT_TRUE(specs().contains("the input's bit rate, 128 kbit/s from lossless"))
        << specs().toStdString();
    type_bitrate("96");
    EXPECT_TRUE(specs().contains("96 kbit/s")) << specs().toStdString();
    EXPECT_FALSE(bitrate_in_error());
    EXPECT_EQ(core::app_config().lossy_bitrate_kbps, 96);
    EXPECT_NE(read_file(data.path() / "options.ini").find("lossy_bitrate = 96\r\n"),
              std::string::npos);
    // Auto in any case reads as auto.
    type_bitrate("auto");
    EXPECT_EQ(core::app_config().lossy_bitrate_kbps, 0);

    // Locked while a batch runs, as every output choice is.
    app.toggle_controls(false);
    EXPECT_FALSE(app.bitrate_combobox->isEnabled());
    app.toggle_controls(true);
    EXPECT_TRUE(app.bitrate_combobox->isEnabled());
}

// A rate the chosen format's encoder cannot take is marked at once and
// stops the batch before anything runs, with a box that names the range.
TEST_F(OutputFormatTest, ARateOutOfTheFormatsRangeStopsTheBatch) {
    auto& app = *window.app;
    const std::string input = drums("a.wav", 4);
    list({input});
    const struct {
        const char* format;
        QString typed;
        std::string range;
    } cases[] = {
        {"MP3", "500", "from 8 to 320 for MP3"},
        {"OPUS", "5", "from 6 to 510 for OPUS"},
        {"AAC", "lots", "from 8 to 512 for AAC"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        app.output_format_var.set(c.format);
        app.update_output_format_info();
        type_bitrate(c.typed);
        EXPECT_TRUE(bitrate_in_error());
        window.desktop->boxes.clear();
        app.start_task("normalize");
        ASSERT_EQ(box_kinds(), std::vector<std::string>{"error"});
        EXPECT_EQ(window.desktop->boxes[0].title, "Invalid Bit Rate");
        EXPECT_TRUE(window.desktop->boxes[0].text.toStdString().find(c.range) != std::string::npos)
            << window.desktop->boxes[0].text.toStdString();
        EXPECT_FALSE(app.current_task_id) << "nothing runs";
    }
    // A lossless format takes no bit rate, so a bad one does not stop it.
    app.output_format_var.set("FLAC");
    app.update_output_format_info();
    EXPECT_FALSE(bitrate_in_error());
    window.desktop->boxes.clear();
    app.start_task("normalize");
    ASSERT_TRUE(run_to_end());
    EXPECT_TRUE(fs::exists(media.path() / "a-Normalized.flac"));
}

// A rate typed in the window reaches the file, and "Same as input" keeps a
// mono MP3 an MP3 of its own shape.
TEST_F(OutputFormatTest, TheChosenRateAndSameAsInputReachTheFiles) {
    auto& app = *window.app;
    const std::string wav = drums("song.wav", 4);
    const std::string mp3 = utf8(media.path() / "memo.mp3");
    make_audio({"-i", wav, "-ac", "1", "-c:a", "libmp3lame", "-b:a", "96k"}, mp3);
    list({wav, mp3});
    app.target_entry_var.set("-16");

    app.output_format_var.set("OGG");
    app.update_output_format_info();
    type_bitrate("112");
    app.start_task("normalize");
    ASSERT_TRUE(run_to_end());
    for (const char* output : {"song-Normalized.ogg", "memo-Normalized.ogg"}) {
        const auto facts = probe(utf8(media.path() / output));
        EXPECT_NEAR(std::stod(facts.at("bit_rate")), 112000, 20000) << output;
    }

    app.output_format_var.set("SAME");
    app.update_output_format_info();
    app.start_task("normalize");
    ASSERT_TRUE(run_to_end());
    EXPECT_EQ(probe(utf8(media.path() / "song-Normalized.wav")).at("codec_name"), "pcm_s16le");
    const auto memo = probe(utf8(media.path() / "memo-Normalized.mp3"));
    EXPECT_EQ(memo.at("channels"), "1");
    EXPECT_EQ(memo.at("sample_rate"), "44100");
    EXPECT_EQ(memo.at("bit_rate"), "96000") << "its own rate, above the floor of 64 for mono";
}

// The options' channels, rate and video tracks: typed track numbers that
// are none are refused and nothing is stored; chosen ones are stored and
// reach the next normalization, whose output is mono at 22.05 kHz.
TEST_F(OutputFormatTest, TheOptionsChannelsAndRateReachTheFiles) {
    auto& app = *window.app;
    const std::string wav = utf8(media.path() / "song.wav");  // 44.1 kHz stereo
    make_audio({"-i", drums("mono.wav", 4), "-ac", "2"}, wav);
    list({wav});
    app.target_entry_var.set("-18");
    app.output_format_var.set("WAV");
    app.show_options();
    auto* dialog = static_cast<gui::OptionsDialog*>(app.options_window.data());
    ASSERT_TRUE(dialog);
    dialog->channels_combobox->setCurrentIndex(dialog->channels_combobox->findData(1));
    dialog->sample_rate_combobox->setCurrentIndex(dialog->sample_rate_combobox->findData(22050));
    dialog->video_tracks_combobox->setEditText(QStringLiteral("first"));
    dialog->save_button->click();
    QApplication::processEvents();
    ASSERT_TRUE(app.options_window) << "refused: the dialog stays open";
    EXPECT_EQ(box_kinds(), std::vector<std::string>{"error"});
    EXPECT_EQ(core::app_config().channels, 0);
    dialog->video_tracks_combobox->setEditText(QStringLiteral(" 3, 1"));
    dialog->save_button->click();
    QApplication::processEvents();  // the closed dialog is deleted
    EXPECT_FALSE(app.options_window);
    EXPECT_EQ(core::app_config().video_tracks, "1,3");
    EXPECT_NE(read_file(fs::path(core::app_config().data_path()) / "options.ini")
                  .find("channels = mono\r\nsample_rate = 22050\r\nvideo_tracks = 1,3\r\n"),
              std::string::npos);

    app.start_task("normalize");
    ASSERT_TRUE(run_to_end());
    const std::string output = utf8(media.path() / "song-Normalized.wav");
    const auto facts = probe(output);
    EXPECT_EQ(facts.at("channels"), "1");
    EXPECT_EQ(facts.at("sample_rate"), "22050");
    EXPECT_NEAR(measure_loudness(output).integrated_lufs, -18, 0.1);
    core::app_config().channels = core::app_config().sample_rate_hz = 0;
    core::app_config().video_tracks = "all";
}

// A folder of lectures: the walk lists the video, "Same as input" writes it
// as itself, and the check box, which only that choice enables, keeps its
// original sound beside the normalized one.
TEST_F(OutputFormatTest, AVideoOfAWalkedFolderIsWrittenAsItselfWithItsOriginalSound) {
    auto& app = *window.app;
    const std::string song = drums("intro.wav", 4);
    const std::string lecture = utf8(media.path() / "lecture.mkv");
    make_audio({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:duration=4", "-i", song, "-c:v",
                "libx264", "-preset", "ultrafast", "-c:a", "libopus", "-b:a", "96k"},
               lecture);
    window.desktop->folder = qt(utf8(media.path()));
    app.add_folder();
    EXPECT_EQ(app.file_list, (std::vector<std::string>{song, lecture}));

    app.target_entry_var.set("-16");
    EXPECT_FALSE(app.keep_original_check->isEnabled()) << "WAV writes no video";
    app.output_format_var.set("SAME");
    app.update_output_format_info();
    ASSERT_TRUE(app.keep_original_check->isEnabled());
    app.keep_original_check->setChecked(true);
    EXPECT_TRUE(core::app_config().keep_original_audio) << "kept in the settings";
    app.start_task("normalize");
    EXPECT_FALSE(app.keep_original_check->isEnabled()) << "locked while the batch runs";
    ASSERT_TRUE(run_to_end());

    const std::string output = utf8(media.path() / "lecture-Normalized.mkv");
    ASSERT_TRUE(fs::exists(output)) << panel();
    const auto run = run_program({FFPROBE, "-v", "error", "-show_entries",
                                  "stream=codec_type,codec_name", "-of", "csv=p=0", output});
    EXPECT_EQ(run.standard_output, "h264,video\nopus,audio\nopus,audio\n");
    EXPECT_EQ(app.file_table->state_at(app.file_table->row_of(lecture)), gui::FileState::done);
    EXPECT_NE(panel().find("--> Tracks of lecture.mkv: 1: "), std::string::npos) << panel();
    EXPECT_TRUE(fs::exists(media.path() / "intro-Normalized.wav"));
    app.keep_original_check->setChecked(false);
}

// The video tracks of the settings (options.ini's video_tracks, which the
// options dialog writes) reach the window's batches: with "2", a video
// written as itself has its second track normalized and its first copied as
// it is.
TEST_F(OutputFormatTest, TheSettingsVideoTracksChooseWhichTracksAreNormalized) {
    auto& app = *window.app;
    const std::string talk = drums("talk.wav", 4);
    const std::string first = utf8(media.path() / "first.wav"),
                      second = utf8(media.path() / "second.wav");
    make_audio({"-i", talk, "-af", "volume=-12dB"}, first);
    make_audio({"-i", talk, "-af", "volume=-8dB"}, second);
    const std::string film = utf8(media.path() / "film.mkv");
    make_audio({"-f",      "lavfi",     "-i",   "testsrc=size=64x48:rate=5:duration=4",
                "-i",      first,       "-i",   second,
                "-map",    "0:v",       "-map", "1:a",
                "-map",    "2:a",       "-c:v", "libx264",
                "-preset", "ultrafast", "-c:a", "libopus",
                "-b:a",    "64k"},
               film);
    const auto track = [&](const std::string& file, int index, const std::string& as) {
        const std::string wav = utf8(media.path() / as);
        make_audio({"-i", file, "-map", "0:a:" + std::to_string(index)}, wav);
        return wav;
    };
    const auto first_sound = read_file(track(film, 0, "first before.wav"));
    struct AllTracksAfter {
        ~AllTracksAfter() { core::app_config().video_tracks = "all"; }
    } all_tracks_after;
    core::app_config().video_tracks = "2";
    list({film});
    app.target_entry_var.set("-16");
    app.output_format_var.set("SAME");
    app.start_task("normalize");
    ASSERT_TRUE(run_to_end());

    const std::string output = utf8(media.path() / "film-Normalized.mkv");
    ASSERT_TRUE(fs::exists(output)) << panel();
    EXPECT_TRUE(read_file(track(output, 0, "first after.wav")) == first_sound) << "copied";
    EXPECT_NEAR(measure_loudness(track(output, 1, "second after.wav")).integrated_lufs, -16, 0.2);
}

}  // namespace
}  // namespace sonavel::testing

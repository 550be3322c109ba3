/*
 * Checks how Config turns options.ini into fields, finds the folder of ffmpeg and writes the
 * settings back. Most tests work in a temporary folder: they write a file there, build a Config
 * from the folder and compare its fields, or save one and compare the bytes on disk. Config reads
 * the file when it is constructed, so the file has to be in place before that. Outside Windows the
 * fixture empties PATH, because ffmpeg_path depends on the machine as well as on the file. The
 * last test alone uses the program's shared object and its real folders.
 */
#include "core/config.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "core/constants.h"
#include "support/temp_dir.h"

namespace sonavel::core {
namespace {

namespace fs = std::filesystem;
using sonavel::testing::read_file;
using sonavel::testing::TempDir;
using sonavel::testing::write_file;

const std::string FFMPEG_NAME(constants::FFMPEG_EXECUTABLE_NAME);

// What a Config should hold, in the order the positional lists below fill it. The first five
// members have no default here, so the cases spell them out; the rest start at the values an empty
// options.ini gives. A member added anywhere but at the end shifts the lists that reach past it.
// The order is not that of the saved file, where output_folder follows on_target_lu.
struct Fields {
    std::string ffmpeg_path;
    long long log_file_size_kb;
    bool single_log_entry_enabled;
    std::string language;
    std::string theme_mode;
    std::string peak_handling = "limit";
    int parallel_files = 0;
    bool album_gain = false;
    std::string output_folder = "";
    bool keep_names = false;
    double on_target_lu = 0;
    // 0 is written as auto. Refused figures also end here: 5 and 513 do, while 96 and 512 are
    // taken.
    int lossy_bitrate_kbps = 0;
    bool keep_original_audio = false;
    bool skip_tagged = false;
    std::string delivery_spec = "custom";
    std::string normalization_type = "loudness";
    bool keep_file_times = false;
    std::string pre_filter = "";
    std::string post_filter = "";
    // 0 is the file's keep, 1 mono and 2 stereo; a 6 in the file falls back to 0.
    int channels = 0;
    int sample_rate_hz = 0;
    std::string video_tracks = "all";
    double custom_tolerance_lu = 0.5;
    // 0 is a value of its own here, not a missing one: max_limiting = 0 is kept, while -1 and 24.5
    // give 6.0 again.
    double max_limiting_db = 6.0;
};

// Uses EXPECT_EQ throughout, so one case reports each field that differs, with the case's name.
// Doubles are compared exactly: a value read to a tenth has to be the very double the literal
// gives. 12 / 10.0 is 1.2, but 12 * 0.1 is 1.2000000000000002 and would fail. A new setting needs
// a line here, or the tests that rely on this function never look at it.
void expect_fields(const Config& config, const Fields& expected, const std::string& what) {
    EXPECT_EQ(config.ffmpeg_path, expected.ffmpeg_path) << what;
    EXPECT_EQ(config.log_file_size_kb, expected.log_file_size_kb) << what;
    EXPECT_EQ(config.single_log_entry_enabled, expected.single_log_entry_enabled) << what;
    EXPECT_EQ(config.language, expected.language) << what;
    EXPECT_EQ(config.theme_mode, expected.theme_mode) << what;
    EXPECT_EQ(config.peak_handling, expected.peak_handling) << what;
    EXPECT_EQ(config.parallel_files, expected.parallel_files) << what;
    EXPECT_EQ(config.album_gain, expected.album_gain) << what;
    EXPECT_EQ(config.output_folder, expected.output_folder) << what;
    EXPECT_EQ(config.keep_names, expected.keep_names) << what;
    EXPECT_EQ(config.on_target_lu, expected.on_target_lu) << what;
    EXPECT_EQ(config.lossy_bitrate_kbps, expected.lossy_bitrate_kbps) << what;
    EXPECT_EQ(config.keep_original_audio, expected.keep_original_audio) << what;
    EXPECT_EQ(config.skip_tagged, expected.skip_tagged) << what;
    EXPECT_EQ(config.delivery_spec, expected.delivery_spec) << what;
    EXPECT_EQ(config.normalization_type, expected.normalization_type) << what;
    EXPECT_EQ(config.keep_file_times, expected.keep_file_times) << what;
    EXPECT_EQ(config.pre_filter, expected.pre_filter) << what;
    EXPECT_EQ(config.post_filter, expected.post_filter) << what;
    EXPECT_EQ(config.channels, expected.channels) << what;
    EXPECT_EQ(config.sample_rate_hz, expected.sample_rate_hz) << what;
    EXPECT_EQ(config.video_tracks, expected.video_tracks) << what;
    EXPECT_EQ(config.custom_tolerance_lu, expected.custom_tolerance_lu) << what;
    EXPECT_EQ(config.max_limiting_db, expected.max_limiting_db) << what;
}

// Keeps a test's PATH from finding the machine's own ffmpeg.
class ConfigTest : public ::testing::Test {
  protected:
    // Runs before each test body, so a PATH that one ConfigTest test sets does not reach the next.
    // Windows is left out: it has no setenv, and PATH is not searched there.
    void SetUp() override {
#ifndef _WIN32
        setenv("PATH", "", 1);
#endif
    }
    // GoogleTest builds a new fixture for each test, so this folder starts empty. Passed alone to
    // Config, it is both the program folder and the place of options.ini.
    TempDir base;
};

// Compares the whole set of fields for each file, so a case also shows that a bad value leaves the
// others alone. A refused value gives its default, and so does a key written twice, while
// theme_mode beside it is kept. A byte-order mark or a byte that is not UTF-8 costs the whole
// file: the valid language = de_DE is lost too. In values %% is one per cent sign and %(root)s
// takes in another key, so a lone % is refused.
TEST_F(ConfigTest, FieldsFromTheFile) {
    // The empty ffmpeg_path holds only while no ffmpeg lies in base; with one there, a file
    // without the key would give that folder.
    const Fields defaults{"", 1024, true, "en_US", "light"};
    // Set by name, as a positional list would have to spell out the 22 members before it.
    Fields custom_tolerance = defaults;
    custom_tolerance.custom_tolerance_lu = 1.2;
    Fields more_limiting = defaults, no_limiting = defaults;
    // 9.46 in the file rounds to 9.5; cutting it off would give 9.4.
    more_limiting.max_limiting_db = 9.5;
    no_limiting.max_limiting_db = 0;
    const struct {
        const char* what;
        // The whole file with its section header, since some cases are about the header itself.
        std::string file;
        Fields fields;
    } cases[] = {
        {"all eight",
         "[Settings]\nffmpeg_path = /opt/ff\nlog_file_size_kb = 2048\n"
         "single_log_entry_enabled = False\nlanguage = de_DE\ntheme_mode = aquamarine & blue\n"
         "peak_handling = lower\nparallel_files = 3\nalbum_gain = True\n",
         {"/opt/ff", 2048, false, "de_DE", "aquamarine & blue", "lower", 3, true}},
        {"album gain in lower case",
         "[Settings]\nalbum_gain = true\n",
         {"", 1024, true, "en_US", "light", "limit", 0, true}},
        {"album gain neither yes nor no", "[Settings]\nalbum_gain = maybe\n", defaults},
        {"an output folder, its names kept, files near the target left alone",
         "[Settings]\nOutput_Folder =  /home/me/Phone Music \nkeep_names = yes\n"
         "on_target_lu = 0.5\n",
         {"", 1024, true, "en_US", "light", "limit", 0, false, "/home/me/Phone Music", true, 0.5}},
        {"a tolerance at both ends, with blanks",
         "[Settings]\non_target_lu =  2.0 \n",
         {"", 1024, true, "en_US", "light", "limit", 0, false, "", false, 2.0}},
        {"the smallest tolerance",
         "[Settings]\non_target_lu = 0.1\n",
         {"", 1024, true, "en_US", "light", "limit", 0, false, "", false, 0.1}},
        {"a tolerance too small", "[Settings]\non_target_lu = 0.05\n", defaults},
        {"a tolerance too large", "[Settings]\non_target_lu = 2.5\n", defaults},
        {"a tolerance that is no number", "[Settings]\non_target_lu = half\n", defaults},
        // Custom's tolerance, to a tenth of a LU.
        {"Custom's tolerance", "[Settings]\ncustom_tolerance = 1.24\n", custom_tolerance},
        {"Custom's tolerance too small", "[Settings]\ncustom_tolerance = 0.05\n", defaults},
        {"Custom's tolerance too large", "[Settings]\ncustom_tolerance = 3.5\n", defaults},
        {"Custom's tolerance no number", "[Settings]\ncustom_tolerance = 1,2\n", defaults},
        // The limiter's most, to a tenth of a dB.
        {"more limiting", "[Settings]\nmax_limiting = 9.46\n", more_limiting},
        {"no limiting at all", "[Settings]\nmax_limiting = 0\n", no_limiting},
        {"limiting below nothing", "[Settings]\nmax_limiting = -1\n", defaults},
        {"limiting beyond the most", "[Settings]\nmax_limiting = 24.5\n", defaults},
        {"kept names neither yes nor no", "[Settings]\nkeep_names = perhaps\n", defaults},
        {"a bit rate, with blanks",
         "[Settings]\nLossy_Bitrate =  96 \n",
         {"", 1024, true, "en_US", "light", "limit", 0, false, "", false, 0, 96}},
        {"the highest bit rate",
         "[Settings]\nlossy_bitrate = 512\n",
         {"", 1024, true, "en_US", "light", "limit", 0, false, "", false, 0, 512}},
        {"auto in capitals", "[Settings]\nlossy_bitrate = AUTO \n", defaults},
        {"a bit rate too low", "[Settings]\nlossy_bitrate = 5\n", defaults},
        {"a bit rate too high", "[Settings]\nlossy_bitrate = 513\n", defaults},
        {"a bit rate with its unit", "[Settings]\nlossy_bitrate = 128k\n", defaults},
        {"videos keep their original sound",
         "[Settings]\nkeep_original_audio = yes\n",
         {"", 1024, true, "en_US", "light", "limit", 0, false, "", false, 0, 0, true}},
        {"keeping neither yes nor no", "[Settings]\nkeep_original_audio = maybe\n", defaults},
        {"tagged files skipped, in capitals with blanks",
         "[Settings]\nSkip_Tagged =  TRUE \n",
         {"", 1024, true, "en_US", "light", "limit", 0, false, "", false, 0, 0, false, true}},
        {"skipping neither yes nor no", "[Settings]\nskip_tagged = often\n", defaults},
        {"file times kept",
         "[Settings]\nkeep_file_times = yes\n",
         {"", 1024, true, "en_US", "light", "limit", 0, false, "", false, 0, 0, false, false,
          "custom", "loudness", true}},
        {"keeping times neither yes nor no", "[Settings]\nkeep_file_times = mostly\n", defaults},
        {"stereo and a rate, in capitals",
         "[Settings]\nchannels = STEREO\nsample_rate = 48000\n",
         {"", 1024,  true,  "en_US",  "light",    "limit", 0,  false, "", false, 0,
          0,  false, false, "custom", "loudness", false,   "", "",    2,  48000}},
        {"channels of a number, a rate no output takes",
         "[Settings]\nchannels = 1\nsample_rate = "
         "44101\n",
         {"", 1024,  true,  "en_US",  "light",    "limit", 0,  false, "", false, 0,
          0,  false, false, "custom", "loudness", false,   "", "",    1,  0}},
        {"channels neither keep, mono nor stereo", "[Settings]\nchannels = 6\n", defaults},
        {"a specification in capitals with blanks",
         "[Settings]\nDelivery_Spec =  EBU-R128 \n",
         {"", 1024, true, "en_US", "light", "limit", 0, false, "", false, 0, 0, false, false,
          "ebu-r128"}},
        // Whether it exists is asked where the list is known: a user's own
        // file may come back.
        {"a specification no list holds",
         "[Settings]\ndelivery_spec = my-network\n",
         {"", 1024, true, "en_US", "light", "limit", 0, false, "", false, 0, 0, false, false,
          "my-network"}},
        {"a specification that cannot be a short name", "[Settings]\ndelivery_spec = EBU R128\n",
         defaults},
        {"an empty specification", "[Settings]\ndelivery_spec =\n", defaults},
        {"a type in capitals with blanks",
         "[Settings]\nNormalization_Type =  RMS \n",
         {"", 1024, true, "en_US", "light", "limit", 0, false, "", false, 0, 0, false, false,
          "custom", "rms"}},
        {"an unknown type", "[Settings]\nnormalization_type = lufs\n", defaults},
        {"most files at once",
         "[Settings]\nparallel_files =  64 \n",
         {"", 1024, true, "en_US", "light", "limit", 64}},
        {"too many files at once", "[Settings]\nparallel_files = 65\n", defaults},
        {"negative files at once", "[Settings]\nparallel_files = -2\n", defaults},
        {"files at once not a number", "[Settings]\nparallel_files = two\n", defaults},
        {"peak handling in capitals with blanks",
         "[Settings]\npeak_handling =  Dynamic \n",
         {"", 1024, true, "en_US", "light", "dynamic"}},
        {"unknown peak handling", "[Settings]\npeak_handling = clip\n", defaults},
        {"empty peak handling", "[Settings]\npeak_handling =\n", defaults},
        {"empty file", "", defaults},
        {"no Settings section", "[Other]\nlanguage = de_DE\n", defaults},
        {"lower-case section", "[settings]\nlanguage = de_DE\n", defaults},
        {"capitals and colon",
         "[Settings]\nFFMPEG_Path: /x\nLANGUAGE : sv_SE\n",
         {"/x", 1024, true, "sv_SE", "light"}},
        {"Off",
         "[Settings]\nsingle_log_entry_enabled = Off\n",
         {"", 1024, false, "en_US", "light"}},
        {"1", "[Settings]\nsingle_log_entry_enabled = 1\n", defaults},
        {"NO", "[Settings]\nsingle_log_entry_enabled = NO\n", {"", 1024, false, "en_US", "light"}},
        {"unknown yes/no word", "[Settings]\nsingle_log_entry_enabled = maybe\n", defaults},
        {"log size 0", "[Settings]\nlog_file_size_kb = 0\n", defaults},
        {"log size -5", "[Settings]\nlog_file_size_kb = -5\n", defaults},
        {"log size abc", "[Settings]\nlog_file_size_kb = abc\n", defaults},
        {"log size 12.5", "[Settings]\nlog_file_size_kb = 12.5\n", defaults},
        {"log size with plus and blanks",
         "[Settings]\nlog_file_size_kb =  +2048  \n",
         {"", 2048, true, "en_US", "light"}},
        {"log size too large", "[Settings]\nlog_file_size_kb = 99999999999999999999999\n",
         defaults},
        {"theme in UTF-8",
         "[Settings]\ntheme_mode = m\xC3\xB6rkvinge\n",
         {"", 1024, true, "en_US", "m\xC3\xB6rkvinge"}},
        {"percent pair",
         "[Settings]\nffmpeg_path = D:\\Tools 100%%\\ffmpeg\n",
         {"D:\\Tools 100%\\ffmpeg", 1024, true, "en_US", "light"}},
        {"nested references",
         "[DEFAULT]\ndrive = D:\n[Settings]\nroot = %(drive)s\\Tools\nffmpeg_path = %(root)s\\ff\n",
         {"D:\\Tools\\ff", 1024, true, "en_US", "light"}},
        {"DEFAULT section",
         "[DEFAULT]\nlanguage = pl_PL\n[Settings]\n",
         {"", 1024, true, "pl_PL", "light"}},
        {"continuation line",
         "[Settings]\ntheme_mode = mid\n  night\n",
         {"", 1024, true, "en_US", "mid\nnight"}},
        {"byte-order mark", "\xEF\xBB\xBF[Settings]\nlanguage = de_DE\n", defaults},
        {"invalid UTF-8", "[Settings]\nlanguage = de_DE\ntheme_mode = \xFF\n", defaults},
        {"duplicate key",
         "[Settings]\nlanguage = de_DE\nlanguage = sv_SE\ntheme_mode = orvane\n",
         {"", 1024, true, "en_US", "orvane"}},
        {"broken percent", "[Settings]\nlanguage = 100%\nffmpeg_path = /x%\n", defaults},
    };
    for (const auto& c : cases) {
        write_file(base.path() / "options.ini", c.file);
        expect_fields(Config(base.path().string()), c.fields, c.what);
    }
}

// An ffmpeg beside the program decides the folder only where the file has no ffmpeg_path key. A
// key that is there counts even when empty: "ffmpeg_path =" gives "" and not the program folder.
TEST_F(ConfigTest, FfmpegFolderDiscovery) {
    write_file(base.path() / FFMPEG_NAME, "");
    const std::string here = base.path().string();
    const struct {
        const char* what;
        std::optional<std::string> file;  // nothing: no options.ini at all
        std::string folder;
    } cases[] = {
        {"no settings file", std::nullopt, here},
        {"no key", "[Settings]\nlanguage = de_DE\n", here},
        {"no Settings section", "[Other]\n", here},
        {"empty key keeps the folder empty", "[Settings]\nffmpeg_path =\n", ""},
        {"key given", "[Settings]\nffmpeg_path = /opt\n", "/opt"},
    };
    for (const auto& c : cases) {
        // Clears away the file of the case before, which the case without a file would otherwise
        // read. It is no error if there is nothing to remove.
        fs::remove(base.path() / "options.ini");
        if (c.file) write_file(base.path() / "options.ini", *c.file);
        EXPECT_EQ(Config(here).ffmpeg_path, c.folder) << c.what;
    }
    fs::remove(base.path() / "options.ini");
    const Config loaded(here);
    EXPECT_FALSE(fs::exists(base.path() / "options.ini")) << "loading never creates the file";
}

// Runs the search with no ffmpeg in the program folder: first with none on PATH either, then with
// one there, then with a folder named by the settings, which wins over PATH.
TEST_F(ConfigTest, FfmpegNotBesideTheProgram) {
    EXPECT_EQ(Config(base.path().string()).ffmpeg_path, "");
#ifndef _WIN32
    // Elsewhere than on Windows the first PATH folder holding ffmpeg serves.
    TempDir first, second;
    write_file(second.path() / FFMPEG_NAME, "");
    // This folder stands before second on PATH, but ffprobe alone does not make it the folder of
    // ffmpeg.
    write_file(first.path() / "ffprobe", "");
    // The search has to pass a folder that does not exist and one without ffmpeg before it reaches
    // the third entry.
    const std::string path = "/nonexistent:" + first.path().string() + ":" + second.path().string();
    setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(Config(base.path().string()).ffmpeg_path, second.path().string());
    // With an ffmpeg on PATH, a folder the settings name is kept as it is,
    // even one without ffmpeg: a typo or a removed folder must not silently
    // run another ffmpeg than the one chosen; the batch says so instead.
    for (const std::string& kept :
         {std::string(), std::string("/no such folder/ffmpeg"), first.path().string()}) {
        // PATH still leads to the ffmpeg in second, so a fallback would show up as that folder.
        write_file(base.path() / "options.ini", "[Settings]\nffmpeg_path = " + kept + "\n");
        EXPECT_EQ(Config(base.path().string()).ffmpeg_path, kept);
    }
#endif
}

// Given two folders, Config looks for ffmpeg in the first and keeps options.ini in the second. The
// program folder gets an options.ini of its own as a decoy: its pl_PL must be neither read nor
// overwritten by the save.
TEST_F(ConfigTest, SettingsLiveInTheDataPathAndFfmpegBesideTheProgram) {
    // An installed program: its folder holds ffmpeg, its settings live apart.
    TempDir data;
    write_file(base.path() / FFMPEG_NAME, "");
    write_file(base.path() / "options.ini", "[Settings]\nlanguage = pl_PL\n");
    Config config(base.path().string(), data.path().string());
    EXPECT_EQ(config.language, "en_US") << "the program folder's options.ini is not read";
    EXPECT_EQ(config.ffmpeg_path, base.path().string());

    config.language = "sv_SE";
    ASSERT_EQ(config.save_options(), std::nullopt);
    EXPECT_TRUE(fs::exists(data.path() / "options.ini"));
    EXPECT_EQ(read_file(base.path() / "options.ini"), "[Settings]\nlanguage = pl_PL\n");
    // A second object shows that the value came from the file in data, not from memory.
    EXPECT_EQ(Config(base.path().string(), data.path().string()).language, "sv_SE");
}

// Gives each field a value other than its default, so a key that is not written or not read back
// shows up. The file is then compared to the byte: keys in a fixed order, CR LF line ends and an
// empty line after the section.
TEST_F(ConfigTest, SaveWritesEveryKeyInCrLfLinesByteForByte) {
    Config config(base.path().string());
    // The per cent sign is doubled in the file, as a single one would start a reference, and comes
    // back as one.
    config.ffmpeg_path = "D:\\Tools 100%\\ffmpeg";
    // Saving writes the number as it stands; it is loading that turns it into 1024.
    config.log_file_size_kb = -5;
    config.single_log_entry_enabled = false;
    config.language = "sv_SE";
    config.theme_mode = "m\xC3\xB6rkvinge";
    config.peak_handling = "dynamic";
    config.parallel_files = 12;
    config.album_gain = true;
    config.keep_names = true;
    config.on_target_lu = 0.5;
    config.output_folder = "/home/me/100% Phone";
    config.lossy_bitrate_kbps = 160;
    config.keep_original_audio = true;
    config.skip_tagged = true;
    config.keep_file_times = true;
    // A chain as users write them: quotes, colons, commas and a per cent sign.
    config.pre_filter = "highpass=f=80,volume=50%,pan='stereo|c0=c0|c1=c1'";
    config.post_filter = "afade=t=out:st=170:d=10";
    config.channels = 1;
    config.sample_rate_hz = 44100;
    config.video_tracks = "1,3";
    config.delivery_spec = "audiobook";
    // Does not fit audiobook, which is of type rms, and is saved all the same: the two keys are
    // stored independently of each other.
    config.normalization_type = "peak";
    config.custom_tolerance_lu = 1.5;
    config.max_limiting_db = 8.5;
    ASSERT_EQ(config.save_options(), std::nullopt);
    EXPECT_EQ(read_file(base.path() / "options.ini"),
              "[Settings]\r\n"
              "ffmpeg_path = D:\\Tools 100%%\\ffmpeg\r\n"
              "log_file_size_kb = -5\r\n"
              "single_log_entry_enabled = False\r\n"
              "language = sv_SE\r\n"
              "theme_mode = m\xC3\xB6rkvinge\r\n"
              "peak_handling = dynamic\r\n"
              "parallel_files = 12\r\n"
              "album_gain = True\r\n"
              "keep_names = True\r\n"
              "on_target_lu = 0.5\r\n"
              "output_folder = /home/me/100%% Phone\r\n"
              "lossy_bitrate = 160\r\n"
              "keep_original_audio = True\r\n"
              "skip_tagged = True\r\n"
              "keep_file_times = True\r\n"
              "pre_filter = highpass=f=80,volume=50%%,pan='stereo|c0=c0|c1=c1'\r\n"
              "post_filter = afade=t=out:st=170:d=10\r\n"
              "channels = mono\r\n"
              "sample_rate = 44100\r\n"
              "video_tracks = 1,3\r\n"
              "delivery_spec = audiobook\r\n"
              "normalization_type = peak\r\n"
              "custom_tolerance = 1.5\r\n"
              "max_limiting = 8.5\r\n"
              "\r\n");

    // Read back: the same texts; the invalid log size becomes the default.
    const Config loaded(base.path().string());
    // In the order of Fields, not of the file above: delivery_spec, for one, stands before
    // keep_file_times here.
    expect_fields(loaded,
                  {"D:\\Tools 100%\\ffmpeg",
                   1024,
                   false,
                   "sv_SE",
                   "m\xC3\xB6rkvinge",
                   "dynamic",
                   12,
                   true,
                   "/home/me/100% Phone",
                   true,
                   0.5,
                   160,
                   true,
                   true,
                   "audiobook",
                   "peak",
                   true,
                   "highpass=f=80,volume=50%,pan='stereo|c0=c0|c1=c1'",
                   "afade=t=out:st=170:d=10",
                   1,
                   44100,
                   "1,3",
                   1.5,
                   8.5},
                  "round trip");
    // The save writes options.ini.new first; a finished one leaves no such file behind.
    EXPECT_FALSE(fs::exists(base.path() / "options.ini.new"));
}

// Only the settings Config knows survive a save: the comment, the key extra and the section
// [Other] are dropped, and "LANGUAGE:" becomes "language =". Keys the file lacked are written with
// their defaults, where 0 reads auto for the bit rate and keep for channels and sample rate.
// ffmpeg_path is then present but empty, which a later load takes as given and does not search.
TEST_F(ConfigTest, SaveRewritesAUserEditedFileInCanonicalForm) {
    write_file(base.path() / "options.ini",
               "; mine\n[Settings]\nLANGUAGE: de_DE\nextra = 1\n[Other]\nx = y\n");
    Config config(base.path().string());
    ASSERT_EQ(config.save_options(), std::nullopt);
    EXPECT_EQ(read_file(base.path() / "options.ini"),
              "[Settings]\r\nffmpeg_path = \r\nlog_file_size_kb = 1024\r\n"
              "single_log_entry_enabled = True\r\nlanguage = de_DE\r\ntheme_mode = light\r\n"
              "peak_handling = limit\r\nparallel_files = 0\r\nalbum_gain = False\r\n"
              "keep_names = False\r\non_target_lu = 0.0\r\noutput_folder = \r\n"
              "lossy_bitrate = auto\r\nkeep_original_audio = False\r\nskip_tagged = False\r\n"
              "keep_file_times = False\r\npre_filter = \r\npost_filter = \r\n"
              "channels = keep\r\nsample_rate = keep\r\nvideo_tracks = all\r\n"
              "delivery_spec = custom\r\nnormalization_type = "
              "loudness\r\ncustom_tolerance = 0.5\r\nmax_limiting = 6.0\r\n\r\n");
}

// A save that cannot write its new file returns a message and changes neither the old file nor the
// object.
TEST_F(ConfigTest, FailedSaveLeavesTheFileAsItWas) {
    write_file(base.path() / "options.ini", "[Settings]\nlanguage = de_DE\n");
    Config config(base.path().string());
    config.language = "sv_SE";
    // A folder where the new file would be written: the write fails for root too.
    fs::create_directories(base.path() / "options.ini.new" / "blocker");
    const auto error = config.save_options();
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->find("options.ini"), std::string::npos) << *error;
    // Still the LF line ends written above; a finished save would have left CR LF.
    EXPECT_EQ(read_file(base.path() / "options.ini"), "[Settings]\nlanguage = de_DE\n");
    // The change stays in memory, so a later save can still write it.
    EXPECT_EQ(config.language, "sv_SE");
}

// The folder's name has a letter of two bytes and a character of four, which takes two units in
// the UTF-16 of Windows paths, so a conversion that handles only one-unit characters would fail
// here.
TEST_F(ConfigTest, NonAsciiBaseFolderAndValuesRoundTrip) {
    const auto folder =
        base.path() / sonavel::testing::utf8_path("M\xC3\xB6rkvinge \xF0\x9F\xA6\x87");
    fs::create_directories(folder);
    // Config gets its folder as UTF-8. On Windows path::string() gives the system's narrow
    // encoding instead, hence the helper.
    const std::string here = sonavel::testing::utf8(folder);
    Config config(here);
    // Puts a letter beyond ASCII and a per cent sign in one value: doubling the % must leave the
    // other bytes alone.
    config.ffmpeg_path = "D:\\Verktyg f\xC3\xB6r ljud\\ffmpeg 100%";
    config.theme_mode = "m\xC3\xB6rkvinge";
    ASSERT_EQ(config.save_options(), std::nullopt);
    const Config loaded(here);
    EXPECT_EQ(loaded.ffmpeg_path, config.ffmpeg_path);
    EXPECT_EQ(loaded.theme_mode, "m\xC3\xB6rkvinge");
}

// Corrects a size set in memory, without a reload: 0 and -1 become 1024, while 1, the smallest
// valid size, stays.
TEST_F(ConfigTest, EnsureLogSizeValid) {
    Config config(base.path().string());
    for (const auto& [stored, kept] : {std::pair{0LL, 1024LL}, {-1LL, 1024LL}, {1LL, 1LL}}) {
        config.log_file_size_kb = stored;
        config.ensure_log_size_valid();
        EXPECT_EQ(config.log_file_size_kb, kept);
    }
}

// A plain TEST without the fixture's folder: app_config() loads from the real folders of the
// running program. The values in its file are not known here, so the checks are ones that hold
// whatever it says.
TEST(AppConfig, IsOneObjectLoadedFromTheExecutableFolder) {
    Config& config = app_config();
    EXPECT_EQ(&config, &app_config());
    EXPECT_EQ(config.base_path(), get_base_path());
    EXPECT_EQ(config.data_path(), get_data_path());
    // Loading replaces a size of 0 or less by the default, so this needs no particular file.
    EXPECT_GT(config.log_file_size_kb, 0);
}

}  // namespace
}  // namespace sonavel::core

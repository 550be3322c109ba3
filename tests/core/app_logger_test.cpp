/*
 * Drives AppLogger against real files in a temporary folder and compares the bytes it leaves on
 * disk. A record is brought to CR LF line ends, then its size in bytes plus that of the existing
 * log decides whether the log first moves to the .1 backup. Single-entry mode changes what a "w"
 * call does, and failures come back as an optional error text. The last test leaves the fixture
 * and checks that the global logger takes its settings from app_config() when reinit_logger() is
 * called.
 */
#include "core/app_logger.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/config.h"
#include "support/temp_dir.h"

namespace sonavel::core {
namespace {

namespace fs = std::filesystem;
using sonavel::testing::read_file;
using sonavel::testing::TempDir;
using sonavel::testing::write_file;

class AppLoggerTest : public ::testing::Test {
  protected:
    // Declared before the two paths because members are initialized in declaration order and both
    // are built from it.
    TempDir base;
    fs::path log = base.path() / "normalization.log";
    fs::path backup = base.path() / "normalization.log.1";

    // The limit is given in units of 1024 bytes; max_bytes holds the product.
    AppLogger make(long long kb, bool single_entry) {
        return AppLogger(kb, single_entry, base.path().string());
    }
};

TEST_F(AppLoggerTest, AppendsRecordsWithCrLf) {
    AppLogger logger = make(1024, false);
    EXPECT_EQ(logger.max_bytes, 1024 * 1024);
    EXPECT_EQ(logger.log("normalization.log", "first"), std::nullopt);
    // A lone line feed, a lone carriage return and a CR LF pair each become one CR LF, so an
    // existing pair must not be doubled.
    logger.log("normalization.log", "two\nlines\r\nand\rthree");
    EXPECT_EQ(read_file(log), "first\r\ntwo\r\nlines\r\nand\r\nthree\r\n");
    EXPECT_FALSE(fs::exists(backup));
}

TEST_F(AppLoggerTest, SingleEntryHeaderReplacesTheFileAndKeepsTheBackup) {
    write_file(log, "old batch\r\n");
    write_file(backup, "older\r\n");
    AppLogger logger = make(1024, true);
    // The header's own line feed serves as its line end: one CR LF follows it, not two. The "w"
    // call empties the log without rotating it, which is why the older backup survives.
    logger.log("normalization.log", "Header 4.0.3-dev.02\n", "w");
    logger.log("normalization.log", "record");
    EXPECT_EQ(read_file(log), "Header 4.0.3-dev.02\r\nrecord\r\n");
    EXPECT_EQ(read_file(backup), "older\r\n");
}

TEST_F(AppLoggerTest, NonAsciiBaseFolder) {
    const auto folder = base.path() / sonavel::testing::utf8_path(
                                          "Lj\xC3\xBC"
                                          "d \xF0\x9F\xA6\x87");
    fs::create_directories(folder);
    AppLogger logger(1, false, sonavel::testing::utf8(folder));
    // This record takes 1012 bytes with its CR LF. The next takes 18, as the umlaut counts two,
    // and 1012 + 18 = 1030 reaches the 1024-byte limit, so the first record moves to the backup.
    logger.log("analysis.log", std::string(1010, 'a'));
    logger.log("analysis.log", "Mörkvinge\nline");
    EXPECT_EQ(read_file(folder / "analysis.log"), "Mörkvinge\r\nline\r\n");
    EXPECT_EQ(read_file(folder / "analysis.log.1"), std::string(1010, 'a') + "\r\n");
}

// The "w" mode replaces the file only together with single-entry mode; otherwise the header is
// appended like a record.
TEST_F(AppLoggerTest, WriteModeWithoutSingleEntryAppendsARecord) {
    write_file(log, "old\r\n");
    AppLogger logger = make(1024, false);
    logger.log("normalization.log", "header", "w");
    EXPECT_EQ(read_file(log), "old\r\nheader\r\n");
}

TEST_F(AppLoggerTest, RotationByRecordSize) {
    // Limit 1 kB = 1024 bytes; each record is its text plus CR LF.
    const struct {
        const char* what;
        std::string existing;  // the log before the record ("" : no file)
        std::size_t record_text;
        bool rotates;
    } cases[] = {
        {"first record into an empty file never rotates", "", 5000, false},
        {"one byte short of the limit", std::string(1000, 'x'), 21, false},
        {"reaching the limit exactly rotates first", std::string(1000, 'x'), 22, true},
        {"passing the limit rotates", std::string(1000, 'x'), 100, true},
    };
    // With 1000 bytes on disk, 21 characters make 1000 + 21 + 2 = 1023 and stay, while 22 make
    // 1024 and rotate.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one folder, so leftovers of the last one would change both the size test
        // and the backup check.
        fs::remove(log);
        fs::remove(backup);
        if (!c.existing.empty()) write_file(log, c.existing);
        AppLogger logger = make(1, false);
        const std::string text(c.record_text, 'r');
        logger.log("normalization.log", text);
        if (c.rotates) {
            EXPECT_EQ(read_file(backup), c.existing);
            EXPECT_EQ(read_file(log), text + "\r\n");
        } else {
            EXPECT_FALSE(fs::exists(backup));
            EXPECT_EQ(read_file(log), c.existing + text + "\r\n");
        }
    }
}

// Each record is 602 bytes and two make 1204, so the second and the third both rotate: b pushes a
// into the backup, then c pushes b over it.
TEST_F(AppLoggerTest, SecondRotationDropsTheOldBackup) {
    AppLogger logger = make(1, false);
    for (const char fill : {'a', 'b', 'c'}) logger.log("normalization.log", std::string(600, fill));
    EXPECT_EQ(read_file(backup), std::string(600, 'b') + "\r\n");
    EXPECT_EQ(read_file(log), std::string(600, 'c') + "\r\n");
    EXPECT_FALSE(fs::exists(base.path() / "normalization.log.2"));
}

TEST_F(AppLoggerTest, LimitOfZeroOrLessNeverRotates) {
    for (const long long kb : {0LL, -3LL}) {
        fs::remove(log);
        AppLogger logger = make(kb, false);
        for (int i = 0; i < 3; ++i) logger.log("normalization.log", std::string(2000, 'x'));
        EXPECT_EQ(fs::file_size(log), 3u * 2002u);
        EXPECT_FALSE(fs::exists(backup));
    }
}

TEST_F(AppLoggerTest, RecordLengthCountsUtf8Bytes) {
    // 340 "ö" are 340 characters but 680 bytes: with 400 bytes on disk the
    // record passes the 1024-byte limit only when bytes are counted.
    write_file(log, std::string(400, 'x'));
    // In bytes the sum is 400 + 680 + 2 = 1082; in characters it would be 742 and nothing would
    // rotate.
    AppLogger logger = make(1, false);
    std::string umlauts;
    for (int i = 0; i < 340; ++i) umlauts += "\xC3\xB6";
    logger.log("normalization.log", umlauts);
    EXPECT_TRUE(fs::exists(backup));
}

TEST_F(AppLoggerTest, NewLimitAppliesToAFileWrittenEarlier) {
    {
        AppLogger generous = make(1024, false);
        generous.log("normalization.log", std::string(600, 'a'));
        generous.log("analysis.log", "kept");
    }
    // The options dialog lowers the limit and replaces the writer: the next
    // record is tested against the new limit.
    AppLogger strict = make(1, false);
    strict.log("normalization.log", std::string(600, 'b'));
    EXPECT_EQ(read_file(backup), std::string(600, 'a') + "\r\n");
    EXPECT_EQ(read_file(log), std::string(600, 'b') + "\r\n");
    // Size and rotation are per file: the other log stays as it was.
    EXPECT_EQ(read_file(base.path() / "analysis.log"), "kept\r\n");
}

TEST_F(AppLoggerTest, UnopenableFileReportsAndTheNextAppendTriesAgain) {
    // A folder in the log's place cannot be opened for appending, not even by root.
    fs::create_directories(log / "blocker");
    AppLogger logger = make(1024, false);
    // Without single-entry mode the failure is returned as a text that names the log.
    const auto error = logger.log("normalization.log", "lost");
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->find("normalization.log"), std::string::npos) << *error;

    fs::remove_all(log);
    // The earlier failure must not stick to the logger: the same object writes again once the path
    // is free, and the lost record is not replayed.
    EXPECT_EQ(logger.log("normalization.log", "kept"), std::nullopt);
    EXPECT_EQ(read_file(log), "kept\r\n");
}

// Unlike a plain append, a "w" header in single-entry mode returns no error when the file cannot
// be opened.
TEST_F(AppLoggerTest, FailedSingleEntryHeaderIsQuiet) {
    fs::create_directories(log / "blocker");
    AppLogger logger = make(1024, true);
    EXPECT_EQ(logger.log("normalization.log", "header", "w"), std::nullopt);
}

TEST(AppLoggerGlobal, ReinitFollowsTheSettings) {
    Config& config = app_config();
    config.log_file_size_kb = 7;
    config.single_log_entry_enabled = false;
    reinit_logger();
    EXPECT_EQ(app_logger().max_bytes, 7 * 1024);
    EXPECT_FALSE(app_logger().single_entry);
    config.log_file_size_kb = 0;
    config.single_log_entry_enabled = true;
    reinit_logger();
    EXPECT_EQ(app_logger().max_bytes, 0);
    EXPECT_TRUE(app_logger().single_entry);
}

}  // namespace
}  // namespace sonavel::core

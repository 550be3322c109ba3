/*
 * Pins down the INI dialect by parsing small texts and asking for one value at a time. Text goes
 * through `IniFile::parse`, which takes broken input without failing as a whole, then `value`
 * finds a key by section and resolves its references, and `errors` tells whether anything was
 * skipped. `escape_ini_value` is held to be the inverse of that reading. Each case parses its own
 * text, so no case depends on another.
 */
#include "core/ini_file.h"

#include <gtest/gtest.h>

namespace sonavel::core {
namespace {

TEST(IniFile, ValuesByDialectRule) {
    // An expected nullopt covers both a key that is not there and one whose value cannot be
    // resolved, while an empty string is a real value, as for a key with nothing behind its
    // separator. Keys match in any case but section names do not, which is why [settings] yields
    // nothing. In the nested reference, c reads as top% because %% stands for one percent sign, b
    // becomes top%/y and a becomes top%/y/x; the percent sign that came out of c is not
    // interpreted again.
    const struct {
        const char* rule;
        std::string text;
        std::string key;
        std::optional<std::string> value;  // of the key in [Settings]
    } cases[] = {
        {"equals sign", "[Settings]\nlanguage = de_DE\n", "language", "de_DE"},
        {"colon", "[Settings]\nlanguage: de_DE\n", "language", "de_DE"},
        {"first separator wins", "[Settings]\nffmpeg_path = C:\\a=b:c\n", "ffmpeg_path",
         "C:\\a=b:c"},
        {"colon before equals", "[Settings]\nlanguage : x = y\n", "language", "x = y"},
        {"blanks around key and value", "[Settings]\n  language   =   sv_SE  \n", "language",
         "sv_SE"},
        {"key case ignored", "[Settings]\nLANGUAGE = pl_PL\n", "language", "pl_PL"},
        {"key asked in capitals", "[Settings]\nlanguage = pl_PL\n", "Language", "pl_PL"},
        {"section case counts", "[settings]\nlanguage = pl_PL\n", "language", std::nullopt},
        {"CR LF line ends", "[Settings]\r\nlanguage = de_DE\r\n\r\n", "language", "de_DE"},
        {"hash comment", "[Settings]\n# language = xx\nlanguage = de_DE\n", "language", "de_DE"},
        {"semicolon comment", "[Settings]\n  ; note\nlanguage = de_DE\n", "language", "de_DE"},
        {"no comments behind a value", "[Settings]\nlanguage = de_DE ; German\n", "language",
         "de_DE ; German"},
        {"empty value", "[Settings]\nffmpeg_path =\n", "ffmpeg_path", ""},
        {"continuation line", "[Settings]\ntheme_mode = dark\n   blue\nlanguage = x\n",
         "theme_mode", "dark\nblue"},
        {"empty line ends a value", "[Settings]\ntheme_mode = dark\n\n   blue\n", "theme_mode",
         "dark"},
        {"percent pair", "[Settings]\nffmpeg_path = D:\\Tools 100%%\n", "ffmpeg_path",
         "D:\\Tools 100%"},
        {"lone percent", "[Settings]\nffmpeg_path = D:\\Tools 100%\n", "ffmpeg_path", std::nullopt},
        {"reference", "[Settings]\nroot = D:\\Tools\nffmpeg_path = %(root)s\\ffmpeg\n",
         "ffmpeg_path", "D:\\Tools\\ffmpeg"},
        {"nested reference", "[Settings]\na = %(b)s/x\nb = %(c)s/y\nc = top%%\n", "a", "top%/y/x"},
        {"reference in DEFAULT", "[DEFAULT]\nroot = /opt\n[Settings]\nffmpeg_path = %(root)s/bin\n",
         "ffmpeg_path", "/opt/bin"},
        {"reference key case", "[Settings]\nRoot = /opt\nffmpeg_path = %(ROOT)s\n", "ffmpeg_path",
         "/opt"},
        {"missing reference", "[Settings]\nffmpeg_path = %(nowhere)s\n", "ffmpeg_path",
         std::nullopt},
        {"reference without s", "[Settings]\nffmpeg_path = %(root)\nroot = x\n", "ffmpeg_path",
         std::nullopt},
        {"reference loop", "[Settings]\na = %(b)s\nb = %(a)s\n", "a", std::nullopt},
        {"DEFAULT supplies a missing key", "[DEFAULT]\nlanguage = sv_SE\n[Settings]\n", "language",
         "sv_SE"},
        {"Settings wins over DEFAULT", "[DEFAULT]\nlanguage = sv_SE\n[Settings]\nlanguage = de\n",
         "language", "de"},
        {"duplicate key", "[Settings]\nlanguage = de_DE\nLanguage = sv_SE\n", "language",
         std::nullopt},
        {"other keys survive a duplicate", "[Settings]\na = 1\na = 2\nlanguage = de_DE\n",
         "language", "de_DE"},
        {"duplicate section merges", "[Settings]\na = 1\n[Other]\n[Settings]\nlanguage = de\n",
         "language", "de"},
        {"setting before any section is skipped", "language = xx\n[Settings]\nlanguage = de\n",
         "language", "de"},
        {"broken line is skipped", "[Settings]\njust words\nlanguage = de\n", "language", "de"},
        {"byte-order mark", "\xEF\xBB\xBF[Settings]\nlanguage = de_DE\n", "language", std::nullopt},
        {"invalid UTF-8", "[Settings]\nlanguage = de\xFF\n", "language", std::nullopt},
        {"UTF-8 value", "[Settings]\ntheme_mode = m\xC3\xB6rkvinge\n", "theme_mode",
         "m\xC3\xB6rkvinge"},
    };
    // A duplicate key costs that key alone its value, even when the two spellings differ in case,
    // and its neighbours stay readable. A reference may name a key further down, so it is the
    // finished section that counts and not the order of lines.
    for (const auto& c : cases) {
        const IniFile ini = IniFile::parse(c.text);
        EXPECT_EQ(ini.value("Settings", c.key), c.value) << c.rule;
    }
}

// A chain of references is followed ten deep, as the dialect does, and a
// deeper one is refused rather than followed without end.
TEST(IniFile, ReferencesAreFollowedTenDeep) {
    // The argument counts the references to follow from v0: chain(2) writes v0 = %(v1)s, v1 =
    // %(v2)s and v2 = end.
    const auto chain = [](int references) {
        std::string text = "[Settings]\n";
        for (int i = 0; i < references; ++i)
            text += "v" + std::to_string(i) + " = %(v" + std::to_string(i + 1) + ")s\n";
        return text + "v" + std::to_string(references) + " = end\n";
    };
    EXPECT_EQ(IniFile::parse(chain(10)).value("Settings", "v0"), "end");
    EXPECT_EQ(IniFile::parse(chain(11)).value("Settings", "v0"), std::nullopt);
    // Starting at v1 leaves ten references of the same eleven, so the limit applies to each lookup
    // and not to the text as parsed.
    EXPECT_EQ(IniFile::parse(chain(11)).value("Settings", "v1"), "end") << "one less deep";
}

TEST(IniFile, ReportsWhatItSkipped) {
    EXPECT_TRUE(IniFile::parse("[Settings]\na = 1\n").errors().empty());
    // In order: a setting before any section, a line without a separator, a duplicate key, a
    // duplicate section, a byte-order mark and a UTF-8 sequence cut short. The duplicate section
    // is reported although its keys are still merged.
    for (const std::string text :
         {"a = 1\n[Settings]\n", "[Settings]\nwords\n", "[Settings]\na=1\na=2\n", "[S]\n[S]\n",
          "\xEF\xBB\xBF[S]\n", "[S]\n\xC3\n"})
        EXPECT_FALSE(IniFile::parse(text).errors().empty()) << text;
}

TEST(IniFile, EscapedValuesReadBackLiterally) {
    // Unescaped, a lone percent sign would leave no value at all, %% would come back as a single
    // sign, and %(root)s would be looked up as a reference instead of returning as its eight
    // characters.
    for (const std::string value : {"D:\\Tools 100%\\ffmpeg", "%%", "%(root)s", "plain", "%"}) {
        const IniFile ini = IniFile::parse("[S]\nk = " + escape_ini_value(value) + "\n");
        EXPECT_EQ(ini.value("S", "k"), value);
    }
}

}  // namespace
}  // namespace sonavel::core

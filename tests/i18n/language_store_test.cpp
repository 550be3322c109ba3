#include "i18n/language_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "core/config.h"
#include "support/temp_dir.h"

namespace sonavel::i18n {
namespace {

namespace fs = std::filesystem;
using sonavel::testing::TempDir;
using sonavel::testing::write_file;

// A base path with a lang folder whose files the test writes.
class LanguageStoreTest : public ::testing::Test {
  protected:
    TempDir base;
    LanguageStore store{base.path().string()};

    void write_language(const std::string& code, const std::string& content) {
        fs::create_directories(base.path() / "lang");
        write_file(base.path() / "lang" / (code + ".json"), content);
    }
};

TEST(FillPlaceholders, OnePassWithLiteralBraces) {
    const struct {
        const char* text;
        TextValues values;
        const char* result;
    } cases[] = {
        {"{count} files", {{"count", 3LL}}, "3 files"},
        {"{count} files", {{"count", 0LL}}, "0 files"},
        {"{count} of {count}", {{"count", -2LL}}, "-2 of -2"},
        {"Replace {file}?", {{"file", "a.wav"}, {"count", 9LL}}, "Replace a.wav?"},
        {"{{literal}} {file}", {{"file", "x"}}, "{literal} x"},
        {"}} and {{", {}, "} and {"},
        // A value is inserted literally, never expanded again.
        {"{file}", {{"file", "Song {count} {{x}}.wav"}, {"count", 1LL}}, "Song {count} {{x}}.wav"},
        // What does not fit stays as it is and never fails.
        {"{missing} stays", {}, "{missing} stays"},
        {"lone { brace", {}, "lone { brace"},
        {"lone } brace", {}, "lone } brace"},
        {"{} and {0}", {{"0", "zero"}}, "{} and zero"},
        {"{a{b}", {{"b", "B"}}, "{aB"},
        {"end {", {}, "end {"},
        {"no placeholders", {{"file", "x"}}, "no placeholders"},
    };
    for (const auto& c : cases) EXPECT_EQ(fill_placeholders(c.text, c.values), c.result) << c.text;
}

TEST_F(LanguageStoreTest, LookupAndMissingKeyMarker) {
    write_language("en_US", R"({"hello": "Hello {name}", "number": 5, "app_title": "Sonavel"})");
    store.load_language("en_US");
    EXPECT_EQ(store.get_text("hello", {{"name", "Mira"}}), "Hello Mira");
    EXPECT_EQ(store.get_text("absent_key"), "[absent_key]");
    EXPECT_EQ(store.get_text("absent_key", {{"absent_key", "x"}}), "[absent_key]");
    EXPECT_EQ(store.get_text("number"), "[number]") << "an entry that is not a text";
}

TEST_F(LanguageStoreTest, FallsBackToEnglishKeepingNothingElse) {
    write_language("en_US", R"({"app_title": "English", "status_ready": "Ready"})");
    const struct {
        const char* what;
        std::optional<std::string> german;  // nothing: no file
    } cases[] = {
        {"missing file", std::nullopt},
        {"byte-order mark", "\xEF\xBB\xBF{\"app_title\": \"Deutsch\"}"},
        {"invalid UTF-8", "{\"app_title\": \"Deutsch \xFF\"}"},
        {"not JSON", "{\"app_title\": "},
        {"not an object", "[\"app_title\"]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(base.path() / "lang" / "de_DE.json");
        if (c.german) write_language("de_DE", *c.german);
        LanguageStore fresh(base.path().string());
        fresh.load_language("de_DE");
        EXPECT_EQ(fresh.get_text("app_title"), "English");
        EXPECT_EQ(*fresh.language_data(),
                  Json::parse(R"({"app_title": "English", "status_ready": "Ready"})"));
    }
    write_language("de_DE", R"({"app_title": "Deutsch"})");
    store.load_language("de_DE");
    EXPECT_EQ(store.get_text("app_title"), "Deutsch");
}

TEST(LanguageStore, FindsFilesBelowANonAsciiBasePath) {
    TempDir dir;
    const auto base = dir.path() / sonavel::testing::utf8_path("Spr\xC3\xA5k \xF0\x9F\xA6\x87");
    fs::create_directories(base / "lang");
    write_file(base / "lang" / "sv_SE.json", R"({"app_title": "Svenska"})");
    LanguageStore store(sonavel::testing::utf8(base));
    store.load_language("sv_SE");
    EXPECT_EQ(store.get_text("app_title"), "Svenska");
}

TEST_F(LanguageStoreTest, BothFilesMissingKeepsWhatWasLoaded) {
    store.load_language("de_DE");
    EXPECT_EQ(store.get_text("app_title"), "[app_title]");
    EXPECT_TRUE(store.language_data()->empty());

    write_language("sv_SE", R"({"app_title": "Svenska", "status_ready": "Klar"})");
    store.load_language("sv_SE");
    store.load_language("pl_PL");  // neither Polish nor English exists
    EXPECT_EQ(store.get_text("app_title"), "Svenska");
    EXPECT_EQ(store.get_text("status_ready"), "Klar");
}

TEST_F(LanguageStoreTest, EmptyObjectLoadsAndCountsAsEmpty) {
    write_language("en_US", "{}");
    store.load_language("en_US");
    EXPECT_EQ(store.get_text("app_title"), "[app_title]");
    // The store counts as empty, so a mastering lookup tries the configured
    // language again.
    write_language("en_US", R"({"mastering_character_preset_punchy": "Punch"})");
    EXPECT_EQ(store.get_mastering_preset_name_from_display("Punch", "en_US"), "Punchy");
}

TEST_F(LanguageStoreTest, ObjectsKeepFileOrderAndARepeatedMemberItsFirstPlace) {
    write_language("en_US", R"({
        "output_format_details": {"WAV": {"specs": "a"}, "MP3": {}, "WAV": {"specs": "b"}},
        "app_title": "first", "app_title": "last"
    })");
    store.load_language("en_US");
    const Json& details = store.language_data()->at("output_format_details");
    std::vector<std::string> formats;
    for (const auto& [format, entry] : details.items()) formats.push_back(format);
    EXPECT_EQ(formats, (std::vector<std::string>{"WAV", "MP3"}));
    EXPECT_EQ(details["WAV"]["specs"], "b") << "first place, last value";
    EXPECT_EQ(store.get_text("app_title"), "last");
}

TEST_F(LanguageStoreTest, MasteringNames) {
    write_language("de_DE", R"({
        "mastering_character_preset_transparent": "Transparent",
        "mastering_character_preset_cohesive": "Punchy",
        "mastering_character_preset_punchy": "Druckvoll",
        "mastering_character_preset_aggressive": "Druckvoll",
        "mastering_character_help_cohesive": "Zusammenhalt",
        "mastering_character_help_punchy": "[in brackets]"
    })");
    store.load_language("de_DE");
    EXPECT_EQ(store.MASTERING_PRESET_DISPLAY_NAMES,
              (std::vector<std::string>{"Transparent", "Punchy", "Druckvoll", "Druckvoll"}));
    const struct {
        const char* name;
        const char* internal;
        const char* display;
        const char* help;
    } cases[] = {
        {"", "Transparent", "Transparent",
         "Pure loudness normalization without additional coloration."},
        // An internal name is tested first, even when it is another preset's
        // display name in this language.
        {"Punchy", "Punchy", "Druckvoll",
         "Enhances punch and energy with stronger compression and a tighter transient response."},
        {"Cohesive", "Cohesive", "Punchy", "Zusammenhalt"},
        // Lower case is no internal name; it is not a display name here either.
        {"punchy", "Transparent", "Transparent",
         "Pure loudness normalization without additional coloration."},
        // Two presets share a display name: the later one wins.
        {"Druckvoll", "Aggressive", "Druckvoll",
         "Adds heavy compression and stronger saturation for a louder, denser sound."},
        // A display name of a language loaded before.
        {"Aggressiv", "Transparent", "Transparent",
         "Pure loudness normalization without additional coloration."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(store.get_mastering_preset_name_from_display(c.name, "de_DE"), c.internal);
        EXPECT_EQ(store.get_mastering_preset_display_name(c.name, "de_DE"), c.display);
        EXPECT_EQ(store.get_mastering_help_text(c.name, "de_DE"), c.help);
    }
}

TEST_F(LanguageStoreTest, MissingPresetKeyShowsItsMarkerYetSelectsThePreset) {
    write_language("en_US", R"({"mastering_character_preset_cohesive": "Glue"})");
    store.load_language("en_US");
    EXPECT_EQ(store.MASTERING_PRESET_DISPLAY_NAMES[3], "[mastering_character_preset_aggressive]");
    EXPECT_EQ(store.get_mastering_preset_name_from_display(
                  "[mastering_character_preset_aggressive]", "en_US"),
              "Aggressive");
    EXPECT_EQ(store.get_mastering_preset_display_name("Aggressive", "en_US"), "Aggressive");
    EXPECT_EQ(store.get_mastering_preset_display_name("Glue", "en_US"), "Glue");
}

TEST(ProgramLanguageStore, FallbackLeavesTheConfiguredCodeAlone) {
    // The store of the running program reads the language files shipped
    // beside the test programs.
    core::app_config().language = "xx_XX";
    load_language(core::app_config().language);
    EXPECT_EQ(get_text("preset_custom"), "Custom");
    EXPECT_EQ(core::app_config().language, "xx_XX");
    EXPECT_EQ(get_mastering_preset_name_from_display("Punchy (more impact)"), "Punchy");
}

TEST(MasteringTextKey, LowerCaseWithUnderscores) {
    EXPECT_EQ(mastering_text_key("mastering_character_help_", "Aggressive"),
              "mastering_character_help_aggressive");
    EXPECT_EQ(mastering_text_key("mastering_character_preset_", "Warm Tape"),
              "mastering_character_preset_warm_tape");
}

TEST_F(LanguageStoreTest, LookupsDuringReloadsSeeOneWholeTable) {
    // Every text of a file names its language, so a lookup that mixed two
    // tables would show two names.
    const std::string keys[] = {"a", "b", "c", "d"};
    for (const std::string language : {"en_US", "de_DE"}) {
        std::string json = "{";
        for (const auto& key : keys) json += "\"" + key + "\": \"" + language + "\",";
        json += "\"pair\": \"" + language + "{x}\"}";
        write_language(language, json);
    }
    store.load_language("en_US");
    std::atomic<bool> stop{false};
    std::atomic<long> mixed{0}, lookups{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            while (!stop) {
                const auto table = store.language_data();
                const std::string first = (*table)["a"];
                for (const auto& key : keys)
                    if ((*table)[key] != first) ++mixed;
                const std::string text = store.get_text("pair", {{"x", "!"}});
                if (text != "en_US!" && text != "de_DE!") ++mixed;
                ++lookups;
            }
        });
    }
    for (int i = 0; i < 2000; ++i) store.load_language(i % 2 ? "en_US" : "de_DE");
    stop = true;
    for (auto& reader : readers) reader.join();
    EXPECT_EQ(mixed, 0);
    EXPECT_GT(lookups, 0);
}

}  // namespace
}  // namespace sonavel::i18n

// The four shipped language files: complete, consistent with each other, and
// with format details and mastering names the window can use.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "core/constants.h"
#include "i18n/language_store.h"
#include "i18n/text_keys.h"

namespace sonavel::i18n {
namespace {

const std::string SOURCE_DIR = SONAVEL_SOURCE_DIR;

Json load_shipped(std::string_view code) {
    LanguageStore store(SOURCE_DIR);
    store.load_language(std::string(code));
    const auto data = store.language_data();
    // A broken file would have fallen back to English.
    EXPECT_EQ(store.get_text("preset_custom") == "Custom", code == "en_US") << code;
    return *data;
}

std::set<std::string> placeholders(const std::string& text) {
    static const std::regex placeholder(R"(\{([A-Za-z_]+)\})");
    std::set<std::string> names;
    for (std::sregex_iterator it(text.begin(), text.end(), placeholder), end; it != end; ++it)
        names.insert((*it)[1]);
    return names;
}

TEST(LanguageFiles, EveryFileHasEveryKeyAndNoOthers) {
    const Json english = load_shipped("en_US");
    for (const auto code : constants::LANGUAGE_CODES_LIST) {
        SCOPED_TRACE(std::string(code));
        const Json file = load_shipped(code);
        for (const auto key : TEXT_KEYS) {
            ASSERT_TRUE(file.contains(key)) << key;
            EXPECT_TRUE(file[std::string(key)].is_string()) << key;
            EXPECT_FALSE(file[std::string(key)].get<std::string>().empty()) << key;
        }
        for (const auto key : STRUCTURED_KEYS)
            EXPECT_TRUE(file[std::string(key)].is_object()) << key;
        for (const auto& [key, value] : file.items()) EXPECT_TRUE(english.contains(key)) << key;
        for (const auto& [key, value] : english.items()) EXPECT_TRUE(file.contains(key)) << key;
        EXPECT_EQ(file.size(), TEXT_KEYS.size() + STRUCTURED_KEYS.size());
    }
}

TEST(LanguageFiles, PlaceholdersMatchAcrossLanguages) {
    const Json english = load_shipped("en_US");
    EXPECT_EQ(placeholders(english["status_files_selected"]), std::set<std::string>{"count"});
    EXPECT_EQ(placeholders(english["normalization_overwrite_message"]),
              std::set<std::string>{"file"});
    for (const auto code : constants::LANGUAGE_CODES_LIST) {
        const Json file = load_shipped(code);
        for (const auto key : TEXT_KEYS) {
            const std::string name(key);
            EXPECT_EQ(placeholders(file[name]), placeholders(english[name])) << code << " " << name;
        }
    }
}

TEST(LanguageFiles, FormatDetailsAndMasteringNamesAreUsable) {
    for (const auto code : constants::LANGUAGE_CODES_LIST) {
        SCOPED_TRACE(std::string(code));
        LanguageStore store(SOURCE_DIR);
        store.load_language(std::string(code));
        const auto details = store.language_data()->at("output_format_details");
        for (const auto format : constants::OUTPUT_FORMATS_LIST) {
            const auto& entry = details.at(std::string(format));
            EXPECT_FALSE(entry.at("specs").get<std::string>().empty()) << format;
            EXPECT_FALSE(entry.at("description").get<std::string>().empty()) << format;
        }
        // Every mastering preset has its own name and help text.
        std::set<std::string> names(store.MASTERING_PRESET_DISPLAY_NAMES.begin(),
                                    store.MASTERING_PRESET_DISPLAY_NAMES.end());
        EXPECT_EQ(names.size(), constants::MASTERING_PRESET_NAMES.size());
        for (const auto& name : names) EXPECT_NE(name.front(), '[') << name;
    }
}

}  // namespace
}  // namespace sonavel::i18n

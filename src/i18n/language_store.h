// The loaded language file: text lookup by key with named placeholders, and
// the display names of the mastering presets. Loads and the preset lists
// belong to the GUI thread; get_text may be called from any thread and
// always sees one whole text table.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace sonavel::i18n {

using Json = nlohmann::ordered_json;
using TextValue = std::variant<long long, std::string>;
using TextValues = std::vector<std::pair<std::string, TextValue>>;

// Fills "{name}" placeholders in one pass: an inserted value is never
// expanded again. "{{" and "}}" are literal braces; a placeholder without a
// value and a lone brace stay as they are.
std::string fill_placeholders(std::string_view text, const TextValues& values);

class LanguageStore {
  public:
    explicit LanguageStore(std::string base_path);

    // Loads lang/<code>.json of the base path, or English when that file is
    // missing or broken; when English fails too, keeps what it had.
    void load_language(const std::string& language_code);
    std::string get_text(std::string_view key, const TextValues& values = {}) const;
    // Loads `configured_code` when nothing is loaded yet.
    void _ensure_language_data_loaded(const std::string& configured_code);

    // The whole loaded file, in file order; an empty object before the first
    // successful load.
    std::shared_ptr<const Json> language_data() const;

    std::string get_mastering_preset_name_from_display(const std::string& mastering_preset_name,
                                                       const std::string& configured_code);
    std::string get_mastering_preset_display_name(const std::string& mastering_preset_name,
                                                  const std::string& configured_code);
    std::string get_mastering_help_text(const std::string& mastering_preset_name,
                                        const std::string& configured_code);
    void _refresh_mastering_display_mappings();

    std::vector<std::string> MASTERING_PRESET_DISPLAY_NAMES;
    std::map<std::string, std::string> MASTERING_PRESET_DISPLAY_TO_INTERNAL;

  private:
    bool load_file(const std::string& language_code);

    std::string base_path_;
    mutable std::mutex mutex_;  // guards the exchange of data_
    std::shared_ptr<const Json> data_;
};

// Text keys of a mastering preset: the prefix and its internal name in lower
// case with blanks as "_".
std::string mastering_text_key(std::string_view prefix, std::string_view preset_name);

// The language store of the running program (base path of the executable,
// language from the settings), and its operations.
LanguageStore& language_store();
void load_language(const std::string& language_code);
std::string get_text(std::string_view key, const TextValues& values = {});
void _ensure_language_data_loaded();
std::string get_mastering_preset_name_from_display(const std::string& mastering_preset_name);
std::string get_mastering_preset_display_name(const std::string& mastering_preset_name);
std::string get_mastering_help_text(const std::string& mastering_preset_name);

}  // namespace sonavel::i18n

#include "i18n/language_store.h"

#include <algorithm>
#include <fstream>

#include "core/config.h"
#include "core/constants.h"
#include "platform/paths.h"
#include "platform/utf8.h"

namespace sonavel::i18n {

namespace {

bool is_marker(const std::string& text) {
    return text.size() >= 2 && text.front() == '[' && text.back() == ']';
}

std::string value_text(const TextValue& value) {
    if (const auto* number = std::get_if<long long>(&value)) return std::to_string(*number);
    return std::get<std::string>(value);
}

}  // namespace

std::string fill_placeholders(std::string_view text, const TextValues& values) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if ((c == '{' || c == '}') && i + 1 < text.size() && text[i + 1] == c) {
            out += c;
            ++i;
            continue;
        }
        if (c == '{') {
            const auto close = text.find_first_of("{}", i + 1);
            if (close != std::string_view::npos && text[close] == '}') {
                const std::string_view name = text.substr(i + 1, close - i - 1);
                const auto value = std::find_if(values.begin(), values.end(),
                                                [&](const auto& v) { return v.first == name; });
                if (value != values.end()) {
                    out += value_text(value->second);
                    i = close;
                    continue;
                }
            }
        }
        out += c;
    }
    return out;
}

std::string mastering_text_key(std::string_view prefix, std::string_view preset_name) {
    std::string key(prefix);
    for (const char c : preset_name)
        key += c == ' ' ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return key;
}

LanguageStore::LanguageStore(std::string base_path)
    : base_path_(std::move(base_path)), data_(std::make_shared<const Json>(Json::object())) {}

bool LanguageStore::load_file(const std::string& language_code) {
    const std::string folder = platform::join_path(base_path_, constants::LANG_FOLDER_NAME);
    const std::string path =
        platform::join_path(folder, language_code + std::string(constants::LANG_FILE_EXTENSION));
    std::ifstream in(platform::to_fs_path(path), std::ios::binary);
    if (!in) return false;
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The JSON reader would skip a byte-order mark; the file format has none.
    if (text.starts_with("\xEF\xBB\xBF") || platform::sanitize_utf8(text) != text) return false;
    auto parsed = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded() || !parsed.is_object()) return false;

    auto data = std::make_shared<const Json>(std::move(parsed));
    {
        std::lock_guard lock(mutex_);
        data_ = data;
    }
    _refresh_mastering_display_mappings();
    return true;
}

void LanguageStore::load_language(const std::string& language_code) {
    if (load_file(language_code)) return;
    if (language_code != constants::DEFAULT_LANGUAGE_CODE)
        load_file(std::string(constants::DEFAULT_LANGUAGE_CODE));
}

std::shared_ptr<const Json> LanguageStore::language_data() const {
    std::lock_guard lock(mutex_);
    return data_;
}

std::string LanguageStore::get_text(std::string_view key, const TextValues& values) const {
    const auto data = language_data();
    const auto entry = data->find(std::string(key));
    if (entry == data->end() || !entry->is_string())
        return std::string("[").append(key).append("]");
    return fill_placeholders(entry->get_ref<const std::string&>(), values);
}

void LanguageStore::_ensure_language_data_loaded(const std::string& configured_code) {
    if (language_data()->empty()) load_language(configured_code);
}

void LanguageStore::_refresh_mastering_display_mappings() {
    MASTERING_PRESET_DISPLAY_NAMES.clear();
    MASTERING_PRESET_DISPLAY_TO_INTERNAL.clear();
    for (const auto& internal : constants::MASTERING_PRESET_NAMES) {
        const std::string display =
            get_text(mastering_text_key("mastering_character_preset_", internal));
        MASTERING_PRESET_DISPLAY_NAMES.push_back(display);
        MASTERING_PRESET_DISPLAY_TO_INTERNAL[display] = internal;  // a later preset wins
    }
}

std::string LanguageStore::get_mastering_preset_name_from_display(
    const std::string& mastering_preset_name, const std::string& configured_code) {
    if (mastering_preset_name.empty()) return std::string(constants::DEFAULT_MASTERING_PRESET);
    for (const auto& internal : constants::MASTERING_PRESET_NAMES)
        if (internal == mastering_preset_name) return internal;
    _ensure_language_data_loaded(configured_code);
    const auto found = MASTERING_PRESET_DISPLAY_TO_INTERNAL.find(mastering_preset_name);
    return found != MASTERING_PRESET_DISPLAY_TO_INTERNAL.end()
               ? found->second
               : std::string(constants::DEFAULT_MASTERING_PRESET);
}

std::string LanguageStore::get_mastering_preset_display_name(
    const std::string& mastering_preset_name, const std::string& configured_code) {
    const std::string internal =
        get_mastering_preset_name_from_display(mastering_preset_name, configured_code);
    _ensure_language_data_loaded(configured_code);
    const std::string text = get_text(mastering_text_key("mastering_character_preset_", internal));
    return is_marker(text) ? internal : text;
}

std::string LanguageStore::get_mastering_help_text(const std::string& mastering_preset_name,
                                                   const std::string& configured_code) {
    const std::string internal =
        get_mastering_preset_name_from_display(mastering_preset_name, configured_code);
    const std::string text = get_text(mastering_text_key("mastering_character_help_", internal));
    if (!is_marker(text)) return text;
    for (const auto& fallback : constants::MASTERING_HELP_FALLBACKS)
        if (fallback.preset_name == internal) return std::string(fallback.text);
    return text;
}

LanguageStore& language_store() {
    // The configured language is there from the first lookup on.
    static const std::unique_ptr<LanguageStore> store = [] {
        auto made = std::make_unique<LanguageStore>(core::get_base_path());
        made->load_language(core::app_config().language);
        return made;
    }();
    return *store;
}

void load_language(const std::string& language_code) {
    language_store().load_language(language_code);
}

std::string get_text(std::string_view key, const TextValues& values) {
    return language_store().get_text(key, values);
}

void _ensure_language_data_loaded() {
    language_store()._ensure_language_data_loaded(core::app_config().language);
}

std::string get_mastering_preset_name_from_display(const std::string& mastering_preset_name) {
    return language_store().get_mastering_preset_name_from_display(mastering_preset_name,
                                                                   core::app_config().language);
}

std::string get_mastering_preset_display_name(const std::string& mastering_preset_name) {
    return language_store().get_mastering_preset_display_name(mastering_preset_name,
                                                              core::app_config().language);
}

std::string get_mastering_help_text(const std::string& mastering_preset_name) {
    return language_store().get_mastering_help_text(mastering_preset_name,
                                                    core::app_config().language);
}

}  // namespace sonavel::i18n

// The settings file's INI dialect: sections compared with their case, keys
// without, "=" or ":" between key and value, full-line "#" and ";" comments,
// indented continuation lines, a DEFAULT section, and "%%" / "%(name)s"
// interpolation in values.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sonavel::core {

class IniFile {
  public:
    // Reads the text of a whole file. Broken lines are skipped and noted in
    // errors(); a byte-order mark or bytes that are not UTF-8 make the whole
    // text unreadable, which leaves the file without sections.
    static IniFile parse(std::string_view text);

    bool has_section(const std::string& section) const;
    // Whether the key is in the section or in DEFAULT (key case ignored).
    bool has_key(const std::string& section, const std::string& key) const;
    // The interpolated value, or nothing when the key is absent, given twice,
    // or its "%" use is broken.
    std::optional<std::string> value(const std::string& section, const std::string& key) const;

    const std::vector<std::string>& errors() const { return errors_; }

  private:
    struct Entry {
        std::string key;  // lower case
        std::string raw_value;
        bool duplicated = false;
    };
    struct Section {
        std::string name;
        std::vector<Entry> entries;
    };

    const Entry* find(const std::string& section, const std::string& key) const;
    std::optional<std::string> interpolate(const std::string& section, const std::string& raw,
                                           int depth) const;

    std::vector<Section> sections_;
    std::vector<std::string> errors_;
};

// Interpolation-safe form of a literal value: every "%" doubled.
std::string escape_ini_value(std::string_view value);

}  // namespace sonavel::core

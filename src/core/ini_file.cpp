/*
 * Parses INI text into sections of raw values and looks settings up in them. Faulty lines are
 * recorded as errors and parsing goes on, but a byte-order mark or invalid UTF-8 ends it with no
 * sections at all. References of the form %(key)s are expanded when a value is read, not while
 * parsing, so they may name a setting further down. Keys are lower-cased both when stored and when
 * looked up; section names must match exactly.
 */
#include "core/ini_file.h"

#include <algorithm>
#include <cctype>

#include "platform/utf8.h"

namespace sonavel::core {

namespace {

constexpr std::string_view kDefaultSection = "DEFAULT";
// Ends circular references such as a = %(a)s. Reading starts at depth 1 and text without a percent
// sign returns before the check, so a chain of ten references ending in plain text still resolves.
constexpr int kMaxInterpolationDepth = 10;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\v'; }

// Carriage returns are stripped too, because split_lines cuts at "\n" alone and leaves them on the
// lines of a CRLF file.
std::string_view trim(std::string_view text) {
    while (!text.empty() && (is_blank(text.front()) || text.front() == '\r')) text.remove_prefix(1);
    while (!text.empty() && (is_blank(text.back()) || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

// Counts characters, not columns: a tab weighs as much as one space.
std::size_t indent_of(std::string_view line) {
    std::size_t n = 0;
    while (n < line.size() && is_blank(line[n])) ++n;
    return n;
}

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// The views point into `text`, which must outlive them. Empty lines in the middle are kept so that
// line numbers in errors stay right; "a\nb\n" gives two lines, without an empty third.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto end = text.find('\n', start);
        if (end == std::string_view::npos) {
            if (start < text.size()) lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

}  // namespace

IniFile IniFile::parse(std::string_view text) {
    IniFile file;
    // Left in place, the mark would precede the "[" of a first header and hide it.
    if (text.starts_with("\xEF\xBB\xBF")) {
        file.errors_.push_back("the file starts with a byte-order mark");
        return file;
    }
    if (platform::sanitize_utf8(text) != text) {
        file.errors_.push_back("the file is not UTF-8 text");
        return file;
    }

    // Points into file.sections_, as `entry` points into a section's entries. A push_back can move
    // the elements, so both pointers are taken anew right after one.
    Section* section = nullptr;
    Entry* entry = nullptr;  // the setting a continuation line would extend
    std::size_t entry_indent = 0;
    const auto lines = split_lines(text);
    for (std::size_t number = 1; number <= lines.size(); ++number) {
        const std::string_view line = lines[number - 1];
        const std::string_view content = trim(line);
        const auto where = "line " + std::to_string(number) + ": ";
        if (content.empty()) {
            // A blank line ends a value; an indented line after it is read as a line of its own.
            entry = nullptr;
            continue;
        }
        // `entry` is kept, so a value can continue below a comment line. Comments count only at
        // the start of a line: "a = 1 ; x" has the value "1 ; x".
        if (content.front() == '#' || content.front() == ';') continue;

        const std::size_t indent = indent_of(line);
        // Tested before headers and settings, so a deeper-indented "[x]" or "b = 2" below a
        // setting belongs to its value. "a = 1" followed by "  2" gives "1\n2".
        if (entry != nullptr && indent > entry_indent) {
            entry->raw_value.append("\n").append(content);
            continue;
        }
        entry = nullptr;

        if (content.front() == '[') {
            // The last bracket closes the name, and text after it is ignored. "[]" has its bracket
            // at 1 and is refused as empty.
            const auto close = content.rfind(']');
            if (close == std::string_view::npos || close < 2) {
                file.errors_.push_back(where + "not a section header");
                // Keeps the settings below a bad header from landing in the section before it;
                // they are reported as errors instead.
                section = nullptr;
                continue;
            }
            const std::string name(content.substr(1, close - 1));
            auto existing = std::find_if(file.sections_.begin(), file.sections_.end(),
                                         [&](const Section& s) { return s.name == name; });
            if (existing != file.sections_.end()) {
                file.errors_.push_back(where + "section [" + name + "] given twice");
                // Later settings join the earlier section, so a key present in both parts counts
                // as a duplicate.
                section = &*existing;
            } else {
                file.sections_.push_back({name, {}});
                section = &file.sections_.back();
            }
            continue;
        }

        // The first of the two signs separates, so "path = C:/x" keeps its colon in the value.
        const auto separator = content.find_first_of("=:");
        if (separator == std::string_view::npos || separator == 0) {
            file.errors_.push_back(where + "not a setting");
            continue;
        }
        if (section == nullptr) {
            file.errors_.push_back(where + "setting before the first section header");
            continue;
        }
        const std::string key = lower(trim(content.substr(0, separator)));
        const std::string value(trim(content.substr(separator + 1)));
        auto existing = std::find_if(section->entries.begin(), section->entries.end(),
                                     [&](const Entry& e) { return e.key == key; });
        if (existing != section->entries.end()) {
            // Which of the two the user meant cannot be told.
            file.errors_.push_back(where + "key \"" + key + "\" given twice");
            // The first value stays stored, but value() and references to the key now yield
            // nothing.
            existing->duplicated = true;
            entry = nullptr;
            continue;
        }
        section->entries.push_back({key, value, false});
        entry = &section->entries.back();
        entry_indent = indent;
    }
    return file;
}

bool IniFile::has_section(const std::string& section) const {
    return std::any_of(sections_.begin(), sections_.end(),
                       [&](const Section& s) { return s.name == section; });
}

// The named section wins over DEFAULT. The pointer refers to this object's own storage.
const IniFile::Entry* IniFile::find(const std::string& section, const std::string& key) const {
    const std::string wanted = lower(key);
    for (const std::string_view name : {std::string_view(section), kDefaultSection}) {
        for (const auto& s : sections_) {
            if (s.name != name) continue;
            for (const auto& e : s.entries)
                if (e.key == wanted) return &e;
        }
    }
    return nullptr;
}

// True does not promise a value: the key may be duplicated or its references may fail to expand.
bool IniFile::has_key(const std::string& section, const std::string& key) const {
    return has_section(section) && find(section, key) != nullptr;
}

std::optional<std::string> IniFile::value(const std::string& section,
                                          const std::string& key) const {
    // Without this check, DEFAULT would answer for sections the file does not have.
    if (!has_section(section)) return std::nullopt;
    const Entry* e = find(section, key);
    // A duplicated key in the named section does not fall back to DEFAULT, since find stops at the
    // first match.
    if (e == nullptr || e->duplicated) return std::nullopt;
    return interpolate(section, e->raw_value, 1);
}

// Expands from left to right: "50%%" becomes "50%", and "%(dir)s/x" with dir = "out" becomes
// "out/x". One bad reference at any level makes the whole value nothing.
std::optional<std::string> IniFile::interpolate(const std::string& section, const std::string& raw,
                                                int depth) const {
    if (raw.find('%') == std::string::npos) return raw;
    if (depth > kMaxInterpolationDepth) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '%') {
            out += raw[i];
            continue;
        }
        if (i + 1 < raw.size() && raw[i + 1] == '%') {
            out += '%';
            ++i;
            continue;
        }
        if (i + 1 < raw.size() && raw[i + 1] == '(') {
            const auto close = raw.find(')', i + 2);
            // The length test must precede the read of raw[close + 1]; "%()s" is refused for its
            // empty name.
            if (close == std::string::npos || close == i + 2 || close + 1 >= raw.size() ||
                raw[close + 1] != 's')
                return std::nullopt;
            const Entry* referenced = find(section, raw.substr(i + 2, close - i - 2));
            if (referenced == nullptr || referenced->duplicated) return std::nullopt;
            // The original section is passed on, so a value found in DEFAULT can refer to a key
            // that the section overrides.
            const auto expanded = interpolate(section, referenced->raw_value, depth + 1);
            if (!expanded) return std::nullopt;
            out += *expanded;
            // Moves to the "s"; the loop's own increment then steps past it.
            i = close + 1;
            continue;
        }
        return std::nullopt;  // a lone "%"
    }
    return out;
}

// Doubles percent signs so that interpolate gives the text back: "50%" is written as "50%%".
// Unescaped, it would read as nothing.
std::string escape_ini_value(std::string_view value) {
    std::string out;
    for (char c : value) {
        out += c;
        if (c == '%') out += '%';
    }
    return out;
}

}  // namespace sonavel::core

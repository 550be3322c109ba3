// The one crossing between the UTF-8 text of the libraries and Qt's text.
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace sonavel::gui {

inline QString qt(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

inline std::string utf8(const QString& text) { return text.toStdString(); }

// "<app_title> v<version> - <edition>" in the loaded language.
std::string window_title();

}  // namespace sonavel::gui

#include <windows.h>

#include <cstdlib>
#include <filesystem>

#include "platform/paths.h"
#include "platform/win32_text.h"

namespace sonavel::platform {

std::string base_path() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return to_utf8(std::filesystem::current_path());
        if (length < buffer.size()) {
            buffer.resize(length);
            break;
        }
        buffer.resize(buffer.size() * 2);  // the path was cut short
    }
    return to_utf8(std::filesystem::path(buffer).parent_path());
}

std::string user_data_path() {
    const wchar_t* app_data = _wgetenv(L"APPDATA");
    if (!app_data || app_data[0] == L'\0') return "";
    return join_path(to_utf8(std::filesystem::path(app_data)), "Sonavel");
}

}  // namespace sonavel::platform

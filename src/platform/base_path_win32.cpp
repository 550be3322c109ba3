#include <windows.h>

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

}  // namespace sonavel::platform

#include "platform/beep.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace sonavel::platform {

bool system_beep(bool error) {
#ifdef _WIN32
    MessageBeep(error ? MB_ICONERROR : MB_OK);
    return true;
#else
    (void)error;
    return false;
#endif
}

}  // namespace sonavel::platform

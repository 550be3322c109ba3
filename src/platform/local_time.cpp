/*
 * Uses the C runtime's reentrant conversions, whose argument order differs between Windows and
 * POSIX.
 */
#include "platform/local_time.h"

namespace sonavel::platform {

std::tm local_time(std::time_t seconds) {
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &seconds);
#else
    localtime_r(&seconds, &local);
#endif
    return local;
}

}  // namespace sonavel::platform

// What a program needs to know of the terminal it may run in.
#pragma once

#include <cstdio>

namespace sonavel::platform {

// Whether the stream writes to a terminal (a console on Windows), where a
// line may be redrawn in place; not when it goes to a file or a pipe.
bool is_terminal(std::FILE* stream);

}  // namespace sonavel::platform

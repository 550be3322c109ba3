// What a program needs to know of the terminal it may run in.
#pragma once

#include <cstdio>

namespace sonavel::platform {

// Whether the stream writes to a terminal (a console on Windows), where a
// line may be redrawn in place; not when it goes to a file or a pipe.
bool is_terminal(std::FILE* stream);

// The columns of the terminal the stream writes to, asked anew at each call
// so that a resized window is followed; 0 where it cannot be told.
int terminal_columns(std::FILE* stream);

// Lets the console show the UTF-8 text the program writes (a Windows console
// otherwise reads it in its own code page); elsewhere nothing to do.
void use_utf8_console();

}  // namespace sonavel::platform

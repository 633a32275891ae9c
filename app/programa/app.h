#pragma once

#include <span>
#include <string>

namespace quintaver::programa {

// The exit status of a start that cannot go on: a line on the error stream and no window.
inline constexpr int STATUS_FATAL = 101;

// Starts the application and runs the window shell's event loop. When the loop ends (the window
// closed) the process ends with the loop's status from inside this call; it returns only the status of
// a fatal start-up failure (101, with its line on the error stream and no window). `argumentos` is the
// command line, the program's path first.
int abrir_app(std::span<const std::string> argumentos);

}  // namespace quintaver::programa

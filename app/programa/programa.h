#pragma once

// Chief header of the composition root: the program's entry point.

namespace quintaver::programa {

// Runs a maintenance mode, or takes the update links and starts the single instance's window.
int principal(int argc, char** argv);

}  // namespace quintaver::programa

#pragma once

// Chief header of the application core.

namespace quintaver::core {

// The program's entry point.
int principal(int argc, char** argv);

}  // namespace quintaver::core

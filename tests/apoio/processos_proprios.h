#pragma once

namespace quintaver::testes {

// As root, moves the rest of the test program into a process-id namespace of its own, with /proc
// mounted for it (in a mount namespace of its own): the program's process probes then see this test
// program and its children only, whatever else the machine runs, and process ids start afresh there.
// Returns in the process that goes on to run the tests; the two processes above it only wait and end
// as it ends. Returns at once when not root, when already inside (the marker variable is inherited by
// every child), or when the system refuses namespaces (the tests then see the machine's processes).
void isolar_processos();

}  // namespace quintaver::testes

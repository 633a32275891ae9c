#pragma once

namespace quintaver::testes {

// As root, moves the rest of the test program into a process-id namespace of its own, with /proc
// mounted for it (in a mount namespace of its own): the program's process probes then see this test
// program and its children only, whatever else the machine runs, and process ids start afresh there.
// The tests run in the program started again by its own path (`argv` as given), so that its executable's
// path is one its file system has, chroot or not. Returns in the process that goes on to run the tests;
// the processes above it only wait and end as it ends. Returns at once when not root or when already
// inside (the marker variable is inherited by every child). Where the namespaces or the private /proc
// cannot be had (a chroot without /proc mounted, a system that refuses namespaces), says why once and
// returns without changing anything: the tests then see the machine's processes.
void isolar_processos(char** argv);

}  // namespace quintaver::testes

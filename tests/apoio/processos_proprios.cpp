#include "apoio/processos_proprios.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace quintaver::testes {

namespace {

constexpr const char* MARCA = "QV_TESTES_PROCESSOS_PROPRIOS";

int esperar(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return status;
}

// Ends this process the way the one it waited for ended: same exit status, or the same signal.
[[noreturn]] void terminar_como(int status) {
    if (status != -1 && WIFSIGNALED(status)) {
        std::signal(WTERMSIG(status), SIG_DFL);
        ::raise(WTERMSIG(status));
    }
    ::_exit(status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

}  // namespace

void isolar_processos() {
    if (::geteuid() != 0 || std::getenv(MARCA) != nullptr) return;
    ::setenv(MARCA, "1", 1);
    if (::unshare(CLONE_NEWPID | CLONE_NEWNS) != 0) {
        std::fprintf(stderr, "no process namespace of its own (%s): the tests see the machine's processes\n",
                     std::strerror(errno));
        return;
    }
    // The first process of the namespace is its init: it cannot die from most signals sent inside it, and
    // it inherits every orphan. It only reaps; the tests run in its child. The wait status of the tests
    // reaches the top through a pipe, because init cannot end itself by a signal.
    int canal[2];
    if (::pipe(canal) != 0) ::_exit(2);
    std::fflush(nullptr);
    const pid_t init = ::fork();
    if (init < 0) ::_exit(2);
    if (init > 0) {
        ::close(canal[1]);
        const int fim_init = esperar(init);
        int status = -1;
        if (::read(canal[0], &status, sizeof status) != static_cast<ssize_t>(sizeof status))
            status = fim_init;
        terminar_como(status);
    }
    ::close(canal[0]);
    // When the process above ends (a time limit killed it), the whole namespace goes with init.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
        std::fprintf(stderr, "no /proc of its own (%s): the tests see the machine's processes\n",
                     std::strerror(errno));
    const pid_t testes = ::fork();
    if (testes < 0) ::_exit(2);
    if (testes == 0) {
        ::close(canal[1]);
        return;
    }
    for (;;) {
        int status = 0;
        const pid_t fim = ::wait(&status);
        if (fim == testes) {
            (void)!::write(canal[1], &status, sizeof status);
            ::_exit(0);  // takes every process still in the namespace with it
        }
        if (fim < 0 && errno != EINTR) ::_exit(2);
    }
}

}  // namespace quintaver::testes

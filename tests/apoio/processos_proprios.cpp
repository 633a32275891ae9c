#include "apoio/processos_proprios.h"

#include <fcntl.h>
#include <limits.h>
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

void avisar(const char* passo, int erro) {
    std::fprintf(stderr, "no process list of its own (%s: %s): the tests see the machine's processes\n",
                 passo, std::strerror(erro));
}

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

// A /proc of the caller's process namespace over /proc. Only /proc is made private, not "/", which is no
// mount point in a chroot; that is enough to keep the new mount out of the namespace this one was copied
// from. False with the failing step named.
bool montar_proc(const char*& passo) {
    passo = "making /proc private";
    if (::mount(nullptr, "/proc", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    passo = "mounting /proc";
    return ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) == 0;
}

// Tried first in a child that ends at once, so that a refusal changes nothing in this process: once in a
// new process namespace, the tests must have the /proc that goes with it.
bool isolamento_possivel() {
    std::fflush(nullptr);
    const pid_t prova = ::fork();
    if (prova < 0) {
        avisar("fork", errno);
        return false;
    }
    if (prova == 0) {
        const char* passo = "unshare";
        if (::unshare(CLONE_NEWPID | CLONE_NEWNS) != 0 || !montar_proc(passo)) {
            avisar(passo, errno);
            ::_exit(1);
        }
        ::_exit(0);
    }
    const int status = esperar(prova);
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

void isolar_processos(char** argv) {
    if (::geteuid() != 0 || std::getenv(MARCA) != nullptr) return;
    ::setenv(MARCA, "1", 1);
    // Read while this process still sees its executable the way its file system names it: after a new
    // mount namespace inside a chroot, /proc/self/exe gives the path from outside the chroot.
    char exe[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) {
        avisar("reading /proc/self/exe", n < 0 ? errno : ENOENT);
        return;
    }
    exe[n] = '\0';
    if (!isolamento_possivel()) return;
    if (::unshare(CLONE_NEWPID | CLONE_NEWNS) != 0) {
        avisar("unshare", errno);
        return;
    }
    // The first process of the namespace is its init: it cannot die from most signals sent inside it, and
    // it inherits every orphan. It only reaps; the tests run in its child. The wait status of the tests
    // reaches the top through a pipe, because init cannot end itself by a signal.
    int canal[2];
    if (::pipe2(canal, O_CLOEXEC) != 0) ::_exit(2);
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
    const char* passo = nullptr;
    if (!montar_proc(passo)) {
        // The trial passed, so this is not a refusal to fall back from: stop rather than run with process
        // ids that /proc does not list.
        avisar(passo, errno);
        ::_exit(2);
    }
    const pid_t testes = ::fork();
    if (testes < 0) ::_exit(2);
    if (testes == 0) {
        // Started again by its path, the program's executable is one of this mount namespace.
        ::execv(exe, argv);
        std::fprintf(stderr, "could not start %s again: %s\n", exe, std::strerror(errno));
        ::_exit(2);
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

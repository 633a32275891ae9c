#pragma once

// Starting child processes from the tests: a stand-in host program, and the real executable.

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace quintaver::testes {

// Runs `programa` with `argumentos` (argv[0] included) in this process's environment.
inline pid_t iniciar(const std::string& programa, const std::vector<std::string>& argumentos) {
    std::vector<char*> argv;
    for (const auto& a : argumentos) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, programa.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

// The exit status, or -1 when the child did not exit normally.
inline int esperar(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A process that the process list shows under `nome`, ended when the object goes away.
class ProcessoFalso {
  public:
    explicit ProcessoFalso(const std::string& nome) : pid_(iniciar("/bin/sleep", {nome, "60"})) {
        // Until the child has run exec, the process list still shows it under this program's name.
        const std::string caminho = "/proc/" + std::to_string(pid_) + "/cmdline";
        for (int i = 0; pid_ > 0 && i < 500; ++i) {
            std::ifstream cmdline(caminho, std::ios::binary);
            std::string argv0;
            std::getline(cmdline, argv0, '\0');
            if (argv0 == nome) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ~ProcessoFalso() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            esperar(pid_);
        }
    }
    ProcessoFalso(const ProcessoFalso&) = delete;
    ProcessoFalso& operator=(const ProcessoFalso&) = delete;
    bool ok() const { return pid_ > 0; }

  private:
    pid_t pid_;
};

// Another user's process holding an exclusive flock on `arquivo` (taken before it drops to `usuario`),
// until the object goes away. ok() is false when it could not be set up.
class TravaDeOutroUsuario {
  public:
    TravaDeOutroUsuario(const std::string& arquivo, uid_t usuario) {
        int canal[2];
        if (::pipe(canal) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            const int fd = ::open(arquivo.c_str(), O_RDWR);
            if (fd < 0 || ::flock(fd, LOCK_EX) != 0 || ::setgid(usuario) != 0 || ::setuid(usuario) != 0)
                ::_exit(1);
            char c = 0;
            (void)::write(canal[1], &c, 1);
            for (;;) ::pause();
        }
        char c = 0;
        pronto_ = pid_ > 0 && ::read(canal[0], &c, 1) == 1;
        ::close(canal[0]);
        ::close(canal[1]);
    }
    ~TravaDeOutroUsuario() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    TravaDeOutroUsuario(const TravaDeOutroUsuario&) = delete;
    TravaDeOutroUsuario& operator=(const TravaDeOutroUsuario&) = delete;
    bool ok() const { return pronto_; }

  private:
    pid_t pid_ = -1;
    bool pronto_ = false;
};

}  // namespace quintaver::testes

#pragma once

// Child processes of the tests: a stand-in host program, the real executable, another user's process.

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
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

// Runs `programa` to its end: its exit status, -1 when it did not exit normally (a signal ended it), -2
// when it could not be started.
inline int rodar(const std::string& programa, const std::vector<std::string>& argumentos) {
    const pid_t pid = iniciar(programa, argumentos);
    return pid < 0 ? -2 : esperar(pid);
}

// A process that the process list shows under `nome` (its argv[0]) until the test ends it, or the object
// goes away. It cannot outlive the test program: it reads a pipe whose one writer is this object, and a
// closed pipe ends it.
class ProcessoFalso {
  public:
    explicit ProcessoFalso(const std::string& nome) {
        int canal[2];
        if (::pipe2(canal, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t acoes;
        ::posix_spawn_file_actions_init(&acoes);
        ::posix_spawn_file_actions_adddup2(&acoes, canal[0], STDIN_FILENO);
        ::posix_spawn_file_actions_addopen(&acoes, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        std::string argv0 = nome;
        char* argv[] = {argv0.data(), nullptr};
        if (::posix_spawn(&pid_, "/bin/cat", &acoes, nullptr, argv, environ) != 0) pid_ = -1;
        ::posix_spawn_file_actions_destroy(&acoes);
        ::close(canal[0]);
        escrita_ = canal[1];
        // posix_spawn returns while exec is still setting up the new argv: until then the process list
        // shows another name. The deadline only guards against a hang.
        const std::string caminho = "/proc/" + std::to_string(pid_) + "/cmdline";
        const auto limite = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (pid_ > 0 && std::chrono::steady_clock::now() < limite) {
            std::ifstream cmdline(caminho, std::ios::binary);
            std::string argv0;
            if (std::getline(cmdline, argv0, '\0') && argv0 == nome) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ~ProcessoFalso() {
        matar();
        recolher();
        if (escrita_ >= 0) ::close(escrita_);
    }
    ProcessoFalso(const ProcessoFalso&) = delete;
    ProcessoFalso& operator=(const ProcessoFalso&) = delete;
    bool ok() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // Kills it and leaves it unreaped: a zombie until recolher().
    void matar() {
        if (pid_ > 0 && !recolhido_) ::kill(pid_, SIGKILL);
    }
    void recolher() {
        if (pid_ > 0 && !recolhido_) {
            esperar(pid_);
            recolhido_ = true;
        }
    }

  private:
    pid_t pid_ = -1;
    int escrita_ = -1;
    bool recolhido_ = false;
};

// Runs `f` (returning an exit status) in a child that has dropped from root to the unprivileged user
// "nobody", and answers the child's exit status: what `f` answered, 126 when it could not drop, -1 when
// it did not exit.
template <class F>
int como_outro_usuario(F f) {
    const passwd* nobody = ::getpwnam("nobody");
    const uid_t usuario = nobody ? nobody->pw_uid : 65534;
    const gid_t grupo = nobody ? nobody->pw_gid : 65534;
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(grupo) != 0 || ::setuid(usuario) != 0) ::_exit(126);
        ::_exit(f());
    }
    return pid < 0 ? -1 : esperar(pid);
}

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

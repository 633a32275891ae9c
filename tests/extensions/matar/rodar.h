#pragma once

// A program run to its end from a test, with extra environment (the kill or fault library and its
// rules) and its output dropped.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace quintaver::testes {

// `programa` with `argumentos` (argv[0] included), in this process's environment plus `extras`; its
// exit status, -1 when a signal ended it, -2 when it could not be started or followed.
inline int rodar(const std::string& programa, const std::vector<std::string>& argumentos,
                 const std::vector<std::string>& extras = {}) {
    std::vector<std::string> textos = argumentos;
    std::vector<char*> argv;
    for (auto& t : textos) argv.push_back(t.data());
    argv.push_back(nullptr);
    std::vector<std::string> ambiente;
    for (char** e = environ; *e != nullptr; ++e) ambiente.emplace_back(*e);
    ambiente.insert(ambiente.end(), extras.begin(), extras.end());
    std::vector<char*> envp;
    for (auto& a : ambiente) envp.push_back(a.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t acoes;
    posix_spawn_file_actions_init(&acoes);
    posix_spawn_file_actions_addopen(&acoes, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int r = posix_spawn(&pid, programa.c_str(), &acoes, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&acoes);
    if (r != 0) return -2;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -2;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace quintaver::testes

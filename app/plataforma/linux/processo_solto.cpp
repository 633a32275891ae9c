/*
 * Starts a program that can go on after its caller ends: the argument list is built first, then
 * the child gets /dev/null as its standard input and a session of its own, and the call returns
 * without waiting for it.
 */
#include <fcntl.h>
#include <spawn.h>

#include "plataforma/linux/interno.h"
#include "plataforma/plataforma.h"

extern char** environ;

namespace quintaver::plataforma {

Resultado<void> iniciar_processo_solto(const std::filesystem::path& programa,
                                       const std::vector<std::string>& argumentos) {
    std::vector<std::string> textos{programa.string()};
    textos.insert(textos.end(), argumentos.begin(), argumentos.end());
    std::vector<char*> argv;
    // argv holds bare pointers into textos, so textos must not grow or change after this loop and
    // must live until posix_spawn returns.
    for (auto& t : textos) argv.push_back(t.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t acoes;
    if (int erro = ::posix_spawn_file_actions_init(&acoes); erro != 0)
        return falha(interno::texto_errno(erro));
    ::posix_spawn_file_actions_addopen(&acoes, 0, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_t atributos;
    if (int erro = ::posix_spawnattr_init(&atributos); erro != 0) {
        ::posix_spawn_file_actions_destroy(&acoes);
        return falha(interno::texto_errno(erro));
    }
    // Its own session, so that closing this program's terminal or process group does not take it along.
    ::posix_spawnattr_setflags(&atributos, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    // posix_spawn does no PATH search and returns the error number itself instead of setting
    // errno.
    int erro = ::posix_spawn(&pid, argv[0], &acoes, &atributos, argv.data(), environ);
    ::posix_spawnattr_destroy(&atributos);
    ::posix_spawn_file_actions_destroy(&acoes);
    if (erro != 0) return falha(interno::texto_errno(erro));
    return {};
}

}  // namespace quintaver::plataforma

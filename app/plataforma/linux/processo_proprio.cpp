#include <pthread.h>

#include <cstdio>
#include <cstdlib>

#include "plataforma/linux/interno.h"
#include "plataforma/plataforma.h"

namespace quintaver::plataforma {

namespace {

void* executar_trabalho(void* dados) noexcept {
    (*static_cast<const std::function<void()>*>(dados))();
    return nullptr;
}

}  // namespace

Resultado<void> executar_com_pilha(std::size_t bytes, const std::function<void()>& trabalho) {
    pthread_attr_t atributos;
    if (int erro = ::pthread_attr_init(&atributos); erro != 0) return falha(interno::texto_errno(erro));
    pthread_t fio;
    int erro = ::pthread_attr_setstacksize(&atributos, bytes);
    if (erro == 0)
        erro = ::pthread_create(&fio, &atributos, executar_trabalho,
                                const_cast<std::function<void()>*>(&trabalho));
    ::pthread_attr_destroy(&atributos);
    if (erro != 0) return falha(interno::texto_errno(erro));
    ::pthread_join(fio, nullptr);
    return {};
}

void encerrar_processo(int status) {
    std::fflush(nullptr);
    std::_Exit(status);
}

void informar_status_saida(int status) {
    // Linux keeps only 8 bits of an exit status, and effect installs report up to 1615: the elevating
    // side (elevacao.cpp) reads the whole status from this last line of the standard output.
    std::printf("quintaver-status %d\n", status);
    std::fflush(stdout);
}

}  // namespace quintaver::plataforma

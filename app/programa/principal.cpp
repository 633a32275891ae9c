#include <cstdio>
#include <string>
#include <vector>

#include "core/dados.h"
#include "core/i18n.h"
#include "core/status_saida.h"
#include "plataforma/plataforma.h"
#include "programa/app.h"
#include "programa/links.h"
#include "programa/modos.h"
#include "programa/programa.h"

namespace quintaver::programa {

using namespace core;

namespace {

constexpr std::string_view NOME_MUTEX = "Local\\QuintaverApp-instancia";

}  // namespace

int principal(int argc, char** argv) {
    plataforma::preencher_variaveis_windows();
    std::vector<std::string> argumentos;
    for (int i = 0; i < argc && argv[i] != nullptr; ++i) argumentos.emplace_back(argv[i]);

    // A maintenance run does its one job and nothing else of the start.
    if (argumentos.size() >= 2) {
        if (const auto modo = modo_do_argumento(argumentos[1])) {
            // A maintenance run that failed for any reason of its own is a write failure.
            int status = core::valor(core::CodigoInstalador::falha_gravar);
            try {
                status = executar_modo(*modo, argumentos);
            } catch (...) {
            }
            plataforma::informar_status_saida(status);
            return status;
        }
    }

    // The queue append comes before the instance test, so a second start hands its link over too.
    try {
        if (argumentos.size() >= 2) receber_links(std::span<const std::string>(argumentos).subspan(1));
    } catch (...) {
        // The intake is bookkeeping: the start goes on without it.
    }

    auto [estado, mutex] = plataforma::MutexNomeado::criar(NOME_MUTEX);
    if (estado == plataforma::EstadoMutex::nao_confiavel) {
        // Someone else may hold the name: neither a silent exit nor a second window can be right.
        const std::string texto = traduzir_com(
            "A trava de instância única em {pasta} não é confiável: a pasta ou o arquivo é de outro "
            "usuário, é um link ou está aberto a outros. Apague-o para abrir o Quintaver App.",
            {{"pasta", plataforma::MutexNomeado::pasta().string()}});
        std::fprintf(stderr, "%s\n", texto.c_str());
        return STATUS_FATAL;
    }
    if (estado == plataforma::EstadoMutex::ja_existe) {
        (void)gravar_atomico(caminho_pedido_mostrar(), "1");
        return 0;
    }
    // Held (or absent, when it could not be created) for the life of the process.
    const auto guarda = std::move(mutex);
    return abrir_app(argumentos);
}

}  // namespace quintaver::programa

#include <cstdio>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/dados.h"
#include "core/i18n.h"
#include "core/lib.h"
#include "core/links.h"
#include "core/modos.h"
#include "plataforma/plataforma.h"

namespace quintaver::core {

namespace {

constexpr std::string_view NOME_MUTEX = "Local\\QuintaverApp-instancia";
// The status of a maintenance run that failed for any reason of its own.
constexpr int STATUS_FALHA_GRAVAR = 13;
// The status of a fatal start-up failure.
constexpr int STATUS_TRAVA_SUSPEITA = 101;

}  // namespace

int principal(int argc, char** argv) {
#ifdef __linux__
    plataforma::preencher_variaveis_windows();
#endif
    std::vector<std::string> argumentos;
    for (int i = 0; i < argc && argv[i] != nullptr; ++i) argumentos.emplace_back(argv[i]);

    // A maintenance run does its one job and nothing else of the start.
    if (argumentos.size() >= 2) {
        if (const auto modo = modo_do_argumento(argumentos[1])) {
            int status = STATUS_FALHA_GRAVAR;
            try {
                status = executar_modo(*modo, argumentos);
            } catch (...) {
            }
#ifdef __linux__
            // Linux keeps only 8 bits of an exit status, and effect installs report up to 1615: the
            // elevating side (plataforma/linux/elevacao.cpp) reads the whole status from this last line
            // of the standard output.
            std::printf("quintaver-status %d\n", status);
            std::fflush(stdout);
#endif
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
        return STATUS_TRAVA_SUSPEITA;
    }
    if (estado == plataforma::EstadoMutex::ja_existe) {
        (void)gravar_atomico(pasta_dados() / "mostrar.pedido", "1");
        return 0;
    }
    // Held (or absent, when it could not be created) for the life of the process.
    const auto guarda = std::move(mutex);
    return abrir_app();
}

}  // namespace quintaver::core

// A real process that runs one elevated mode, as the program's entry point would, and kills itself with
// SIGKILL just before its Nth file operation that changes something (through plataforma's seam; checks
// and listings change nothing, so a kill before one is a kill after the change before it), so that
// tests can look at what a kill at that step leaves behind.
//
//   ajudante_efeitos N <mode flag> <mode arguments...>
//
// N = 0 never kills. Exits with the mode's status (its low 8 bits).

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "extensions/local.h"
#include "plataforma/plataforma.h"

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    using namespace quintaver;
    if (argc < 3) return 2;
    const unsigned long morrer_em = std::strtoul(argv[1], nullptr, 10);
    unsigned long contadas = 0;
    plataforma::definir_gancho_arquivo([&](plataforma::OperacaoArquivo operacao, const fs::path&) {
        using enum plataforma::OperacaoArquivo;
        if (operacao == examinar || operacao == listar) return std::error_code();
        if (++contadas == morrer_em) ::kill(::getpid(), SIGKILL);
        return std::error_code();
    });

    // The mode sees the argument list it would see from the entry point: own path, flag, arguments.
    std::vector<std::string> argumentos{argv[0]};
    for (int i = 2; i < argc; ++i) argumentos.emplace_back(argv[i]);
    int status = 2;
    if (argumentos[1] == "--efeito-instalar")
        status = extensions::executar_modo_efeito_instalar(argumentos);
    else if (argumentos[1] == "--efeito-remover")
        status = extensions::executar_modo_efeito_remover(argumentos);
    else if (argumentos[1] == "--extensao-retirar-comum")
        status = extensions::executar_modo_extensao_retirar_comum(argumentos);
    return status;
}

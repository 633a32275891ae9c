// A real process that runs one elevated mode, as the program's entry point would, with faults and kills
// at its file steps by rule (falhas_arquivo.h), so that tests can look at what a fault or a kill at that
// step leaves behind.
//
//   ajudante_efeitos <rules> <mode flag> <mode arguments...>
//
// Exits with the mode's status (its low 8 bits), 2 when the rules cannot be read.

#include <string>
#include <vector>

#include "../falhas_arquivo.h"
#include "extensions/modos_elevados.h"

int main(int argc, char** argv) {
    using namespace quintaver;
    if (argc < 3) return 2;
    auto regras = testes::RegrasArquivo::ler(argv[1]);
    if (!regras) return 2;

    // The mode sees the argument list it would see from the entry point: own path, flag, arguments.
    std::vector<std::string> argumentos{argv[0]};
    for (int i = 2; i < argc; ++i) argumentos.emplace_back(argv[i]);
    testes::RegrasArquivo faltas(std::move(*regras));
    int status = 2;
    if (argumentos[1] == "--efeito-instalar")
        status = extensions::executar_modo_efeito_instalar(argumentos);
    else if (argumentos[1] == "--efeito-remover")
        status = extensions::executar_modo_efeito_remover(argumentos);
    else if (argumentos[1] == "--extensao-retirar-comum")
        status = extensions::executar_modo_extensao_retirar_comum(argumentos);
    faltas.terminar();
    return status;
}

// A real process that runs one folder operation of the extension swap and kills itself with SIGKILL just
// before its Nth file operation, so that tests can look at what a kill at that step leaves behind.
//
//   ajudante_troca N trocar <nova> <destino> <anterior>
//   ajudante_troca N voltar <bundle>
//   ajudante_troca N mover <origem> <destino>
//
// N = 0 never kills. The last line on stdout is "operacoes K": how many file operations the run made.

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "extensions/pastas.h"
#include "plataforma/plataforma.h"

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    using namespace quintaver;
    if (argc < 4) return 2;
    const unsigned long morrer_em = std::strtoul(argv[1], nullptr, 10);
    const std::string operacao = argv[2];
    unsigned long contadas = 0;
    plataforma::definir_gancho_arquivo([&](plataforma::OperacaoArquivo, const fs::path&) {
        if (++contadas == morrer_em) ::kill(::getpid(), SIGKILL);
        return std::error_code();
    });

    Resultado<void> r = falha("operação desconhecida");
    if (operacao == "trocar" && argc == 6)
        r = extensions::trocar_versao(argv[3], argv[4], argv[5]);
    else if (operacao == "voltar" && argc == 4)
        r = extensions::voltar_anterior(argv[3]);
    else if (operacao == "mover" && argc == 5)
        r = extensions::mover_pasta(argv[3], argv[4]);
    std::printf("operacoes %lu\n", contadas);
    if (!r) {
        std::fprintf(stderr, "%s\n", r.error().texto.c_str());
        return 1;
    }
    return 0;
}

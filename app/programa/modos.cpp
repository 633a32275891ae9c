/*
 * Maps the first argument to a maintenance mode and runs that mode behind a check of the argument
 * count. executar_modo only picks the function. Each mode function checks the count itself, so a
 * direct call is covered too, then hands the whole list to its counterpart in extensions and
 * returns that status unchanged.
 */
#include "programa/modos.h"

#include "core/status_saida.h"
#include "extensions/local.h"

namespace quintaver::programa {

using namespace core;

namespace {
constexpr int STATUS_PEDIDO_INVALIDO = core::valor(core::CodigoInstalador::pedido_invalido);
}

std::optional<Modo> modo_do_argumento(std::string_view primeiro) {
    if (primeiro == "--efeito-instalar") return Modo::efeito_instalar;
    if (primeiro == "--efeito-remover") return Modo::efeito_remover;
    if (primeiro == "--extensao-retirar-comum") return Modo::extensao_retirar_comum;
    return std::nullopt;
}

bool contagem_valida(Modo modo, std::size_t total) {
    switch (modo) {
        case Modo::efeito_instalar:
            // The 2 taken off are the program's path and the flag: 7 arguments leave 5, one group;
            // 82 leave 80, sixteen groups; 8 leave 6 and are refused. The lower bound is tested
            // first, so the unsigned total - 2 cannot wrap.
            return total >= 7 && total <= 82 && (total - 2) % 5 == 0;  // 1 to 16 groups of 5
        case Modo::efeito_remover:
            return total == 4;
        case Modo::extensao_retirar_comum:
            return total == 3;
    }
    return false;
}

int modo_efeito_instalar(const std::vector<std::string>& argumentos) {
    if (!contagem_valida(Modo::efeito_instalar, argumentos.size())) return STATUS_PEDIDO_INVALIDO;
    return extensions::executar_modo_efeito_instalar(argumentos);
}

int modo_efeito_remover(const std::vector<std::string>& argumentos) {
    if (!contagem_valida(Modo::efeito_remover, argumentos.size())) return STATUS_PEDIDO_INVALIDO;
    return extensions::executar_modo_efeito_remover(argumentos);
}

int modo_extensao_retirar_comum(const std::vector<std::string>& argumentos) {
    if (!contagem_valida(Modo::extensao_retirar_comum, argumentos.size())) return STATUS_PEDIDO_INVALIDO;
    return extensions::executar_modo_extensao_retirar_comum(argumentos);
}

int executar_modo(Modo modo, const std::vector<std::string>& argumentos) {
    switch (modo) {
        case Modo::efeito_instalar:
            return modo_efeito_instalar(argumentos);
        case Modo::efeito_remover:
            return modo_efeito_remover(argumentos);
        case Modo::extensao_retirar_comum:
            return modo_extensao_retirar_comum(argumentos);
    }
    // Reached only with a Modo value outside the enumerators, which a cast can produce.
    return STATUS_PEDIDO_INVALIDO;
}

}  // namespace quintaver::programa

/*
 * Runs the program elevated through the platform layer and turns the outcome into an exit status
 * or a message in the current language. executar_elevado takes the start mode from elevar_direto,
 * then hands the platform's result to traduzir_elevacao, which asks mensagem_falha_elevacao for a
 * text only on failure.
 */
#include "core/elevado.h"

#include "core/i18n.h"
#include "implantacao/implantacao.h"

namespace quintaver::core {

bool elevar_direto() {
    // The variable is never read by the production build: a user's environment must not be able to
    // skip the elevation prompt there.
    if (!implantacao::DESENVOLVIMENTO) return false;
    // An unset variable compares unequal to the filled optional, so it gives false just as "0" or
    // "true" does.
    return plataforma::variavel("QUINTAVER_ELEVAR_DIRETO") == std::optional<std::string>("1");
}

std::string mensagem_falha_elevacao(const plataforma::FalhaElevacao& falha) {
    using plataforma::MotivoElevacao;
    switch (falha.motivo) {
        case MotivoElevacao::sem_caminho:
            return traduzir_com("caminho do app: {e}", {{"e", falha.detalhe}});
        case MotivoElevacao::recusada:
            return traduzir("A permissão de administrador foi recusada. Nada foi alterado.");
        case MotivoElevacao::nao_pediu:
            // Leaves the switch for the general text below, which also covers a value outside the
            // enum.
            break;
        case MotivoElevacao::sem_acompanhamento:
            return traduzir("O instalador não pôde ser acompanhado.");
        case MotivoElevacao::sem_status:
            return traduzir("Não foi possível saber se o instalador terminou bem.");
    }
    return traduzir("O Windows não deixou pedir permissão de administrador.");
}

Resultado<std::uint32_t> traduzir_elevacao(
    const Resultado<std::uint32_t, plataforma::FalhaElevacao>& resultado) {
    if (!resultado) return falha(mensagem_falha_elevacao(resultado.error()));
    // A nonzero exit status still counts as a success here; callers must inspect the number.
    return *resultado;
}

Resultado<std::uint32_t> executar_elevado(const std::vector<std::string>& argumentos) {
    return traduzir_elevacao(plataforma::executar_elevado(argumentos, elevar_direto()));
}

}  // namespace quintaver::core

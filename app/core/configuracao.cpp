/*
 * Copies the built-in updater key into a fresh settings object on each call.
 */
#include "core/configuracao.h"

#include "implantacao/implantacao.h"

namespace quintaver::core {

ConfiguracaoAtualizador configuracao_atualizador() {
    return ConfiguracaoAtualizador{{}, std::string(implantacao::CHAVE_ATUALIZADOR), "passive"};
}

}  // namespace quintaver::core

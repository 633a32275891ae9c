// The elevated instance's modes. Exit statuses: 0 success, 10 invalid request, 11 package changed,
// 12 bad package, 13 write failure, 14 link, 15 file in use.

#include "extensions/local.h"

namespace quintaver::extensions {

namespace {
constexpr int STATUS_SUCESSO = 0;
constexpr int STATUS_PEDIDO_INVALIDO = 10;
constexpr int STATUS_FALHA_GRAVAR = 13;
constexpr int STATUS_LINK = 14;
}  // namespace

int executar_modo_efeito_instalar(const std::vector<std::string>& argumentos) {
    return instalar_efeitos_elevado(argumentos);
}

int executar_modo_efeito_remover(const std::vector<std::string>& argumentos) {
    return remover_efeito_elevado(argumentos);
}

int executar_modo_extensao_retirar_comum(const std::vector<std::string>& argumentos) {
    if (argumentos.size() != 3 || !validar_bundle(argumentos[2])) return STATUS_PEDIDO_INVALIDO;
    const auto comum = pasta_extensoes_comum();
    if (!comum) return STATUS_SUCESSO;  // nothing to take over
    if (eh_link(*comum)) return STATUS_LINK;
    if (!comum->has_parent_path() || comum->parent_path() == *comum) return STATUS_FALHA_GRAVAR;
    constexpr int status_em_uso = 15;
    auto retirada = retirar_extensao(*comum, LOCAL_COMUM, argumentos[2],
                                     comum->parent_path() / "quintaver-anterior", false);
    if (retirada) return STATUS_SUCESSO;  // also when no copy of the bundle was there
    return retirada.error().em_uso ? status_em_uso : STATUS_FALHA_GRAVAR;
}

}  // namespace quintaver::extensions

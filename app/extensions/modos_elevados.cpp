// The elevated instance's modes. Exit statuses: 0 success, 10 invalid request, 11 package changed,
// 12 bad package, 13 write failure, 14 link, 15 file in use.
//
// NOT FINISHED: the effect install and removal work and the take-over of an all-users copy are not
// built yet; until they are, every request that passes the checks below ends with 13 (nothing written).

#include "extensions/local.h"

namespace quintaver::extensions {

namespace {
constexpr int STATUS_SUCESSO = 0;
constexpr int STATUS_PEDIDO_INVALIDO = 10;
constexpr int STATUS_FALHA_GRAVAR = 13;
constexpr int STATUS_LINK = 14;
}  // namespace

int executar_modo_efeito_instalar(const std::vector<std::string>&) { return STATUS_FALHA_GRAVAR; }

int executar_modo_efeito_remover(const std::vector<std::string>&) { return STATUS_FALHA_GRAVAR; }

int executar_modo_extensao_retirar_comum(const std::vector<std::string>& argumentos) {
    if (argumentos.size() != 3 || !validar_bundle(argumentos[2])) return STATUS_PEDIDO_INVALIDO;
    const auto comum = pasta_extensoes_comum();
    if (!comum) return STATUS_SUCESSO;  // nothing to take over
    if (eh_link(*comum)) return STATUS_LINK;
    if (!comum->has_parent_path()) return STATUS_FALHA_GRAVAR;
    return STATUS_FALHA_GRAVAR;
}

}  // namespace quintaver::extensions

#include "extensions/modos_elevados.h"

#include "extensions/local.h"
#include "plataforma/plataforma.h"

namespace quintaver::extensions {

int executar_modo_efeito_instalar(const std::vector<std::string>& argumentos) {
    return instalar_efeitos_elevado(argumentos);
}

int executar_modo_efeito_remover(const std::vector<std::string>& argumentos) {
    return remover_efeito_elevado(argumentos);
}

int executar_modo_extensao_retirar_comum(const std::vector<std::string>& argumentos) {
    if (argumentos.size() != 3 || !validar_bundle(argumentos[2]))
        return valor(CodigoInstalador::pedido_invalido);
    const auto comum = pasta_extensoes_comum();
    if (!comum) return valor(CodigoInstalador::sucesso);  // nothing to take over
    auto tipo = plataforma::examinar_caminho(*comum);
    if (!tipo) return valor(codigo_de_erro_io(tipo.error()));
    if (*tipo == plataforma::TipoCaminho::link) return valor(CodigoInstalador::link);
    // No folder, no copy: nothing on the machine is touched, not even the lock's folder.
    if (*tipo == plataforma::TipoCaminho::ausente) return valor(CodigoInstalador::sucesso);
    if (!comum->has_parent_path() || comum->parent_path() == *comum)
        return valor(CodigoInstalador::falha_gravar);
    auto trava = travar_mudanca(comum->parent_path() / PASTA_TRAVAS, argumentos[2]);
    if (!trava) return valor(trava.error());
    auto retirada = retirar_extensao(*comum, LOCAL_COMUM, argumentos[2],
                                     comum->parent_path() / "quintaver-anterior", false);
    // Also when no copy of the bundle was there; a copy that could not be listed or moved is a failure.
    if (retirada) return valor(CodigoInstalador::sucesso);
    return retirada.error().em_uso ? valor(CodigoInstalador::em_uso) : valor(CodigoInstalador::falha_gravar);
}

}  // namespace quintaver::extensions

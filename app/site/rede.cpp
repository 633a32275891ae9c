/*
 * Turns HTTP failures and time limits into translated text for the user's messages. falha_de_rede
 * gets its words from texto_falha_http, which also logs the library's detail, so a caller of
 * either should not call registrar_falha_http as well or the detail is logged twice.
 */
#include "site/rede.h"

#include <cstdio>

#include "core/i18n.h"

namespace quintaver::site {

void registrar_falha_http(const base::FalhaHttp& falha) {
    if (!falha.detalhe.empty()) std::fprintf(stderr, "quintaver: rede: %s\n", falha.detalhe.c_str());
}

std::string texto_falha_http(const base::FalhaHttp& falha) {
    registrar_falha_http(falha);
    using M = base::MotivoFalhaHttp;
    switch (falha.motivo) {
        case M::conexao:
            return core::traduzir("não foi possível conectar");
        case M::seguranca:
            return core::traduzir("a conexão segura falhou");
        case M::tempo:
        case M::prazo:
            return core::traduzir("tempo esgotado");
        case M::interrompida:
            return core::traduzir("conexão perdida");
        case M::grande:
            return core::traduzir("resposta grande demais");
        case M::redirecionamento:
            return core::traduzir("redirecionamento recusado");
        case M::resposta:
            return core::traduzir("resposta inválida do servidor");
        // These two have no words of their own and leave the switch for the general text below.
        case M::parada:
        case M::outra:
            break;
    }
    return core::traduzir("falha de rede");
}

std::string texto_duracao(std::chrono::milliseconds duracao) {
    using namespace std::chrono;
    if (duracao >= minutes(1) && duracao % minutes(1) == milliseconds(0))
        return core::traduzir_com("{n} min",
                                  {{"n", std::to_string(duration_cast<minutes>(duracao).count())}});
    // Adding 999 before the division rounds up, so 1500 ms reads as 2 s and 1 ms never as 0 s.
    // 90,000 ms is no whole number of minutes and reads as 90 s.
    const auto segundos = (duracao.count() + 999) / 1000;
    return core::traduzir_com("{n} s", {{"n", std::to_string(segundos)}});
}

FalhaSite falha_de_rede(const base::FalhaHttp& falha) {
    return falha_de_rede(texto_falha_http(falha));
}

}  // namespace quintaver::site

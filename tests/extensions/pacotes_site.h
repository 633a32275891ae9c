#pragma once

// The stand-in site's packages of one product as the extraction puts them in place, byte for byte: what
// tests compare installed and kept copies against.

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>

#include "apoio/ambiente.h"
#include "apoio/site_simulado.h"
#include "extensions/pacote.h"

namespace quintaver::testes {

// A package that cannot be fetched or extracted fails the test; the caller checks HasFailure().
inline std::map<std::string, Arvore> arvores_dos_pacotes(SiteSimulado& sim,
                                                         const std::filesystem::path& pasta,
                                                         std::string_view slug,
                                                         std::initializer_list<std::string> versoes) {
    std::map<std::string, Arvore> arvores;
    for (const std::string& versao : versoes) {
        const auto pacote = sim.pedir("GET", "/pacotes/" + std::string(slug) + "-" + versao + ".zxp");
        EXPECT_EQ(pacote.status, 200) << versao;
        gravar_arquivo(pasta / "p.zxp", pacote.corpo);
        EXPECT_TRUE(extensions::extrair_zxp(pasta / "p.zxp", pasta / versao)) << versao;
        arvores[versao] = ler_arvore(pasta / versao);
    }
    return arvores;
}

}  // namespace quintaver::testes

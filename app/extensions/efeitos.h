#pragma once

// Effect plug-ins: the catalog effect rules, the installed state of one effect folder, and the effect
// list the page shows. Shared by the effect commands and the elevated installer.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/resultado.h"
#include "core/comando.h"
#include "site/api.h"
#include "site/estado.h"

namespace quintaver::extensions {

// The file holding the installed version text, inside an effect folder.
inline constexpr std::string_view ARQUIVO_VERSAO_EFEITO = "versao.txt";
// The record of a change under way, inside an effect folder (extensions/troca_efeito.h).
inline constexpr std::string_view ARQUIVO_TROCA_EFEITO = "troca.json";

// What is on disk for one effect.
struct EfeitoInstalado {
    std::string caminho;                // the effect folder (unrepresentable characters as U+FFFD)
    std::optional<std::string> versao;  // versao.txt when it holds a valid version text
    bool completo = false;              // every listed file is present and no change is under way
};
// {versao, completo, caminho} in this order.
nlohmann::ordered_json serializar_efeito_instalado(const EfeitoInstalado& efeito);

// One item of the effect list.
struct ItemEfeito {
    std::string slug;
    std::string nome;
    std::optional<std::string> resumo;
    std::optional<EfeitoInstalado> instalada;  // nothing when none of the effect's files is present
    std::optional<std::string> ultima;
    bool atualizacao = false;
    std::vector<site::Mudanca> mudancas;
    std::optional<std::string> aviso;  // translated
    bool neste_sistema = false;
};
// {slug, nome, resumo, instalada, ultima, atualizacao, mudancas, aviso, nesteSistema} in this order.
nlohmann::ordered_json serializar_item_efeito(const ItemEfeito& item);

// 1 to 60 ASCII letters or digits followed by exactly ".aex".
bool nome_aex_valido(std::string_view nome);
// An installed version text: 1 to 20 bytes of digits and dots.
bool versao_efeito_valida(std::string_view versao);
// The first broken rule of a catalog effect (slug, pasta, arquivos), translated.
Resultado<void> validar_efeito(const site::EfeitoCatalogo& efeito);

// pasta_efeitos() joined with the effect's folder name (not checked here).
std::filesystem::path pasta_do_efeito_catalogo(const site::EfeitoCatalogo& efeito);
// The installed state of a valid catalog effect; nothing when none of its listed files is present and
// no change of its folder is under way.
std::optional<EfeitoInstalado> efeito_instalado(const site::EfeitoCatalogo& efeito);

// The list item for a valid catalog effect; never fails: a site or manifest problem becomes `aviso`.
ItemEfeito estado_efeito(const site::EfeitoCatalogo& efeito, site::ClienteSite& cliente);

// Command: every valid catalog effect, in catalog order, with its state. Takes no lock.
core::RespostaComando listar_efeitos(site::Estado& estado, core::Emissor& emissor);

}  // namespace quintaver::extensions

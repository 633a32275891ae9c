#include "extensions/instalador_efeitos.h"

#include <optional>

#include "base/ascii.h"
#include "base/codificacao.h"
#include "base/zip.h"
#include "core/i18n.h"
#include "extensions/efeitos.h"
#include "extensions/local.h"
#include "extensions/pacote.h"
#include "extensions/troca_efeito.h"
#include "plataforma/plataforma.h"

namespace quintaver::extensions {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t MAX_ARQUIVOS_EFEITO = 16;
// The folders from the effects root up to the one inside the program files folder: Quintaver,
// MediaCore, 7.0, Plug-ins, Common, Adobe.
constexpr int PASTAS_DA_RAIZ_ATE_ADOBE = 6;

using base::letra_ascii;
using base::minusculas_ascii;

// The last part of the place where the entry lands; empty for an unsafe name.
std::string nome_base(const base::EntradaZip& entrada) {
    const std::string caminho = base::caminho_zip(entrada.nome).value_or("");
    return caminho.substr(caminho.rfind('/') + 1);
}

// The index of the first expected name equal to `base` ignoring ASCII case.
std::optional<std::size_t> procurar_nome(std::span<const std::string> esperados, std::string_view base) {
    for (std::size_t i = 0; i < esperados.size(); ++i)
        if (base::iguais_ignorando_caixa_ascii(esperados[i], base)) return i;
    return std::nullopt;
}

bool versao_argumento_valida(std::string_view versao) {
    return versao_efeito_valida(versao);
}

// Every folder from the effect's up to Adobe inside the program files folder; the program files folder
// itself belongs to the system. A folder that cannot be looked at is an error, never "no link".
Resultado<bool, std::error_code> caminho_tem_link(const fs::path& pasta_efeito) {
    std::vector<fs::path> pastas{pasta_efeito};
    fs::path pasta = pasta_efeitos();
    for (int i = 0; i < PASTAS_DA_RAIZ_ATE_ADOBE; ++i, pasta = pasta.parent_path()) pastas.push_back(pasta);
    for (const auto& p : pastas) {
        auto tipo = plataforma::examinar_caminho(p);
        if (!tipo) return tl::unexpected(tipo.error());
        if (*tipo == plataforma::TipoCaminho::link) return true;
    }
    return false;
}

// A removal of another effect takes the effects root away when it finds it empty, which it is between
// its creation and that of the effect's folder inside it: then it is made again, once.
std::error_code criar_pasta_efeito(const fs::path& pasta) {
    auto e = plataforma::criar_pastas(pasta);
    if (e == std::errc::no_such_file_or_directory) e = plataforma::criar_pastas(pasta);
    return e;
}

// The folder and every folder above it up to Adobe are checked: 14 for a link, 13 or 15 when a check fails.
CodigoInstalador conferir_links(const fs::path& pasta_efeito) {
    auto link = caminho_tem_link(pasta_efeito);
    if (!link) return codigo_de_erro_io(link.error());
    return *link ? CodigoInstalador::link : CodigoInstalador::sucesso;
}

}  // namespace

fs::path pasta_travas_efeitos() {
    return pasta_efeitos().parent_path() / PASTA_TRAVAS;
}

Resultado<plataforma::TravaExclusiva, CodigoInstalador> travar_mudanca(const fs::path& pasta_travas,
                                                                       std::string_view nome) {
    if (auto e = plataforma::preparar_pasta_travas(pasta_travas)) return tl::unexpected(codigo_de_erro_io(e));
    auto trava =
        plataforma::TravaExclusiva::travar(pasta_travas / (std::string(nome) + ".lock"), ESPERA_MUDANCA);
    if (trava) return std::move(*trava);
    if (trava.error() == std::errc::timed_out) return tl::unexpected(CodigoInstalador::ocupado);
    return tl::unexpected(codigo_de_erro_io(trava.error()));
}

CodigoInstalador codigo_de_erro_io(const std::error_code& erro) {
    return plataforma::erro_em_uso(erro) ? CodigoInstalador::em_uso : CodigoInstalador::falha_gravar;
}

Resultado<void> validar_pacote_efeito(const base::ArquivoZip& zip, std::span<const std::string> esperados) {
    if (const auto recusa = base::recusa_nomes_zip(zip.entradas())) return falha(texto_recusa_nomes(*recusa));
    // The entry that gives each expected file. Files are found by name in any folder, so two of them for
    // one file are refused here, before the elevated run is asked for.
    std::vector<const std::string*> marcas(esperados.size(), nullptr);
    for (const auto& entrada : zip.entradas()) {
        if (entrada.pasta) continue;
        const std::string arquivo = nome_base(entrada);
        const std::string minusculo = minusculas_ascii(arquivo);
        if (minusculo.size() < 4)
            return falha(
                core::traduzir_com("{base} não pertence a um pacote de efeito", {{"base", arquivo}}));
        if (minusculo.ends_with(".aex")) {
            const auto indice = procurar_nome(esperados, arquivo);
            if (!indice)
                return falha(core::traduzir_com("{base} não faz parte deste efeito", {{"base", arquivo}}));
            if (marcas[*indice])
                return falha(core::traduzir_com("o pacote tem dois arquivos para {nome}: {a} e {b}",
                                                {{"nome", esperados[*indice]},
                                                 {"a", base::nome_zip_legivel(*marcas[*indice])},
                                                 {"b", base::nome_zip_legivel(entrada.nome)}}));
            marcas[*indice] = &entrada.nome;
        } else if (!minusculo.ends_with(".bat") && !minusculo.ends_with(".txt")) {
            return falha(
                core::traduzir_com("{base} não pertence a um pacote de efeito", {{"base", arquivo}}));
        }
    }
    for (std::size_t i = 0; i < esperados.size(); ++i)
        if (!marcas[i]) return falha("falta " + esperados[i] + " no pacote");
    return {};
}

Resultado<std::vector<std::string>, CodigoInstalador> ler_lista_aex(std::string_view texto) {
    std::vector<std::string> nomes;
    std::size_t inicio = 0;
    for (;;) {
        const auto virgula = texto.find(',', inicio);
        const auto fim = virgula == std::string_view::npos ? texto.size() : virgula;
        const std::string_view nome = texto.substr(inicio, fim - inicio);
        if (!nome_aex_valido(nome) || nomes.size() == MAX_ARQUIVOS_EFEITO)
            return tl::unexpected(CodigoInstalador::pedido_invalido);
        nomes.emplace_back(nome);
        if (virgula == std::string_view::npos) break;
        inicio = virgula + 1;
    }
    return nomes;
}

Resultado<fs::path, CodigoInstalador> pasta_do_efeito(std::string_view pasta) {
    if (pasta.empty() || pasta.size() > 40) return tl::unexpected(CodigoInstalador::pedido_invalido);
    for (char c : pasta)
        if (!letra_ascii(c)) return tl::unexpected(CodigoInstalador::pedido_invalido);
    fs::path caminho = pasta_efeitos() / std::string(pasta);
    if (auto codigo = conferir_links(caminho); codigo != CodigoInstalador::sucesso)
        return tl::unexpected(codigo);
    return caminho;
}

bool digest_valido(std::string_view texto) {
    if (texto.size() != 64) return false;
    for (char c : texto) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
    }
    return true;
}

CodigoInstalador instalar_grupo(const GrupoEfeito& grupo) {
    if (!versao_argumento_valida(grupo.versao) || !digest_valido(grupo.sha256))
        return CodigoInstalador::pedido_invalido;
    auto arquivos = ler_lista_aex(grupo.arquivos);
    if (!arquivos) return arquivos.error();
    auto pasta = pasta_do_efeito(grupo.pasta);
    if (!pasta) return pasta.error();

    // The package is read once, into a copy of our own: the bytes hashed are the bytes checked and
    // extracted, whatever happens to the downloaded file meanwhile.
    auto copia = plataforma::copiar_com_sha256(grupo.pacote);
    if (!copia)
        return copia.error().na_leitura ? CodigoInstalador::pacote_ruim
                                        : codigo_de_erro_io(copia.error().erro);
    if (!base::iguais_ignorando_caixa_ascii(base::hex_sha256(copia->sha256), grupo.sha256))
        return CodigoInstalador::pacote_mudou;
    auto zip = base::ArquivoZip::abrir_fluxo(std::move(copia->arquivo));
    if (!zip) return CodigoInstalador::pacote_ruim;
    if (!validar_pacote_efeito(*zip, *arquivos)) return CodigoInstalador::pacote_ruim;

    auto trava = travar_mudanca(pasta_travas_efeitos(), grupo.pasta);
    if (!trava) return trava.error();
    if (auto e = criar_pasta_efeito(*pasta)) return codigo_de_erro_io(e);
    // Folders that were missing before are plain folders only once created; look again before writing.
    if (auto codigo = conferir_links(*pasta); codigo != CodigoInstalador::sucesso) return codigo;
    if (auto e = recuperar_efeito(*pasta, *arquivos)) return codigo_de_erro_io(e);

    // Which entry goes to which listed name. Two entries for one name would leave the change without
    // the first one's file, so such a package is refused before anything is written.
    std::vector<std::pair<std::size_t, std::size_t>> destinos;  // entry index, listed-name index
    std::vector<bool> usados(arquivos->size(), false);
    const auto& entradas = zip->entradas();
    for (std::size_t i = 0; i < entradas.size(); ++i) {
        if (entradas[i].pasta) continue;
        const auto indice = procurar_nome(*arquivos, nome_base(entradas[i]));
        if (!indice) continue;
        if (usados[*indice]) return CodigoInstalador::pacote_ruim;
        usados[*indice] = true;
        destinos.emplace_back(i, *indice);
    }

    // Every file is staged, versao.txt last, before the change begins.
    std::vector<std::string> nomes;
    for (const auto& [entrada, indice] : destinos) {
        const std::string& nome = (*arquivos)[indice];
        nomes.push_back(nome);
        auto gravado = plataforma::criar_arquivo(
            caminho_novo(*pasta, nome), [&](const plataforma::EscritorArquivo& escrever) {
                return static_cast<bool>(
                    zip->ler_indice_em_blocos(entrada, [&](std::string_view bloco) -> Resultado<void> {
                        if (escrever(bloco)) return {};
                        return falha("gravar");
                    }));
            });
        if (!gravado) {
            descartar_novos(*pasta, nomes);
            return gravado.error().sistema ? codigo_de_erro_io(*gravado.error().sistema)
                                           : CodigoInstalador::pacote_ruim;
        }
    }
    nomes.emplace_back(ARQUIVO_VERSAO_EFEITO);
    auto versao = plataforma::criar_arquivo(
        caminho_novo(*pasta, ARQUIVO_VERSAO_EFEITO),
        [&](const plataforma::EscritorArquivo& escrever) { return escrever(grupo.versao); });
    if (!versao) {
        descartar_novos(*pasta, nomes);
        return codigo_de_erro_io(versao.error().sistema.value_or(std::make_error_code(std::errc::io_error)));
    }

    auto troca = aplicar_troca(*pasta, grupo.versao, nomes);
    if (!troca) return codigo_de_erro_io(troca.error());
    // The new version is whole; a kept copy that stays is a leftover that the next run deletes.
    descartar_guardados(*pasta, *troca);
    return CodigoInstalador::sucesso;
}

int instalar_efeitos_elevado(std::span<const std::string> argumentos) {
    const std::size_t total = argumentos.size();
    if (total < 3 || total > 86 || (total - 2) % 5 != 0) return valor(CodigoInstalador::pedido_invalido);
    const std::size_t grupos = (total - 2) / 5;
    for (std::size_t g = 0; g < grupos; ++g) {
        const auto* a = &argumentos[2 + 5 * g];
        const GrupoEfeito grupo{a[0], a[1], a[2], a[3], a[4]};
        if (const auto codigo = instalar_grupo(grupo); codigo != CodigoInstalador::sucesso)
            return status_do_grupo(g, codigo);
    }
    return valor(CodigoInstalador::sucesso);
}

int remover_efeito_elevado(std::span<const std::string> argumentos) {
    if (argumentos.size() != 4) return valor(CodigoInstalador::pedido_invalido);
    auto arquivos = ler_lista_aex(argumentos[3]);
    if (!arquivos) return valor(arquivos.error());
    auto pasta = pasta_do_efeito(argumentos[2]);
    if (!pasta) return valor(pasta.error());

    auto trava = travar_mudanca(pasta_travas_efeitos(), argumentos[2]);
    if (!trava) return valor(trava.error());
    if (auto e = recuperar_efeito(*pasta, *arquivos)) return valor(codigo_de_erro_io(e));

    // Taken away in one change, so a failure leaves the effect whole. Once it is committed the effect is
    // gone: a kept copy that fails to go is a leftover that the next run for this effect deletes.
    std::vector<std::string> nomes = *arquivos;
    nomes.emplace_back(ARQUIVO_VERSAO_EFEITO);
    auto troca = aplicar_troca(*pasta, std::nullopt, nomes);
    if (!troca) return valor(codigo_de_erro_io(troca.error()));
    descartar_guardados(*pasta, *troca);
    // The folders go only when nothing else is left in them; failures are ignored.
    plataforma::remover_pasta_vazia(*pasta);
    plataforma::remover_pasta_vazia(pasta_efeitos());
    return valor(CodigoInstalador::sucesso);
}

}  // namespace quintaver::extensions

/*
 * Queries the environment, process list, folders, files and registry through plataforma and turns
 * the answers into extension records, host names, folder paths and version texts. In the extension
 * scan, extensoes_instaladas resolves the two folders, ler_pasta_extensoes lists each one, and
 * ler_extensao_instalada judges an entry by its manifest, or by its folder name when the manifest
 * gives no id. The check for open hosts chains the process listing, the filter and the refusal,
 * which can also be called separately. No state is kept between calls, and a folder that cannot be
 * listed gives the same empty list as one without extensions.
 */
#include "extensions/sondas.h"

#include <algorithm>
#include <iterator>
#include <sstream>
#include <system_error>

#include "base/ascii.h"
#include "base/texto.h"
#include "base/xml.h"
#include "core/fila.h"
#include "core/i18n.h"
#include "extensions/regras.h"
#include "plataforma/plataforma.h"

namespace quintaver::extensions {

namespace fs = std::filesystem;

namespace {

std::string texto_do_caminho(const fs::path& caminho) {
    return base::utf8_com_substituicao(caminho.string());
}

std::optional<std::string> variavel_de_pasta(std::string_view nome) {
    return plataforma::variavel(nome);
}

}  // namespace

nlohmann::ordered_json serializar_extensao_instalada(const ExtensaoInstalada& e) {
    auto opcional = [](const std::optional<std::string>& t) {
        return t ? nlohmann::ordered_json(*t) : nlohmann::ordered_json(nullptr);
    };
    // ordered_json keeps insertion order, so the order of these assignments is the order of the
    // keys in the output.
    nlohmann::ordered_json j;
    j["bundle"] = e.bundle;
    j["nome"] = opcional(e.nome);
    j["versao"] = opcional(e.versao);
    j["local"] = e.local;
    j["caminho"] = e.caminho;
    j["pasta"] = e.pasta;
    j["link"] = e.link;
    j["assinada"] = e.assinada;
    return j;
}

std::vector<std::string> filtrar_hosts(std::span<const std::string> processos) {
    std::vector<std::string> hosts;
    for (const auto& nome : processos) {
        // Matching ignores case, but the duplicate check below compares exactly: two "AfterFX.exe"
        // give one entry, while an "afterfx.exe" beside them adds a second.
        const bool eh_host = base::iguais_ignorando_caixa_ascii(nome, HOST_PREMIERE) ||
                             base::iguais_ignorando_caixa_ascii(nome, HOST_AFTER_EFFECTS);
        if (eh_host && std::find(hosts.begin(), hosts.end(), nome) == hosts.end()) hosts.push_back(nome);
    }
    return hosts;
}

std::vector<std::string> hosts_abertos() {
    const auto processos = plataforma::processos_em_execucao();
    return filtrar_hosts(processos);
}

Resultado<void, core::ErroComando> recusar_hosts_abertos(const std::vector<std::string>& hosts) {
    if (hosts.empty()) return {};
    std::string abertos;
    for (const auto& h : hosts) {
        // The separator goes in only once something precedes it, so two hosts read "Adobe Premiere
        // Pro.exe, AfterFX.exe" and a single one stands alone.
        if (!abertos.empty()) abertos += ", ";
        abertos += h;
    }
    return tl::unexpected(
        core::erro_comando(core::traduzir_com("Feche o Premiere e o After Effects antes ({abertos} aberto).",
                                              {{"abertos", abertos}}),
                           "host_aberto"));
}

Resultado<void, core::ErroComando> exigir_hosts_fechados() {
    return recusar_hosts_abertos(hosts_abertos());
}

fs::path pasta_cep_extensoes(const fs::path& base) {
    return base / "Adobe" / "CEP" / "extensions";
}

std::optional<fs::path> pasta_extensoes_usuario() {
    const auto base = variavel_de_pasta("APPDATA");
    if (!base) return std::nullopt;
    return pasta_cep_extensoes(*base);
}

std::optional<fs::path> pasta_extensoes_comum() {
    // There is no fallback for this variable: when it is unset, extensoes_instaladas leaves the
    // all-users folder out.
    const auto base = variavel_de_pasta("CommonProgramFiles(x86)");
    if (!base) return std::nullopt;
    return pasta_cep_extensoes(*base);
}

fs::path pasta_efeitos() {
    fs::path raiz;
    // In a 32-bit process on 64-bit Windows, ProgramFiles names the x86 folder, while ProgramW6432
    // names the 64-bit one, so the order of these lookups matters.
    if (auto v = variavel_de_pasta("ProgramW6432"))
        raiz = *v;
    else if (auto p = variavel_de_pasta("ProgramFiles"))
        raiz = *p;
    else
        raiz = plataforma::pasta_programas_padrao();
    return plataforma::juntar_windows(raiz, "Adobe\\Common\\Plug-ins\\7.0\\MediaCore\\Quintaver");
}

std::optional<std::string> atributo_xml(std::string_view texto, std::string_view nome) {
    const auto atributos = base::atributos_da_raiz_xml(texto);
    if (!atributos) return std::nullopt;
    const auto achado = atributos->find(std::string(nome));
    if (achado == atributos->end()) return std::nullopt;
    return achado->second;
}

bool eh_link(const fs::path& caminho) {
    return plataforma::eh_link(caminho);
}

std::optional<ExtensaoInstalada> ler_extensao_instalada(const fs::path& caminho, std::string_view local) {
    // A manifest that could not be read arrives as an empty optional and does not end the probe;
    // the folder name can still identify the extension.
    return ler_extensao_instalada(caminho, local, plataforma::ler_arquivo(caminho / "CSXS" / "manifest.xml"));
}

std::optional<ExtensaoInstalada> ler_extensao_instalada(const fs::path& caminho, std::string_view local,
                                                        std::optional<std::string> manifesto) {
    // Dropping the manifest here makes the id fall back to the folder name and leaves nome and
    // versao empty.
    if (manifesto && !base::utf8_valido(*manifesto)) manifesto.reset();
    // A path with a trailing separator has no filename, so "extensions/abc/" takes "abc" from its
    // parent path.
    fs::path ultimo = caminho.has_filename() ? caminho.filename() : caminho.parent_path().filename();
    // A root or a dot name gives no usable folder name, which is needed both as pasta and as the
    // fallback id.
    if (ultimo.empty() || ultimo == "." || ultimo == "..") return std::nullopt;
    const std::string pasta = texto_do_caminho(ultimo);

    std::optional<std::string> bundle;
    if (manifesto) bundle = atributo_xml(*manifesto, "ExtensionBundleId");
    if (!bundle) bundle = pasta;
    // The prefix is tested on the id finally chosen: a folder with any name passes if its manifest
    // id has the prefix, and a prefixed folder fails if its manifest names another id.
    if (!bundle->starts_with(PREFIXO_BUNDLE)) return std::nullopt;

    ExtensaoInstalada e;
    e.bundle = std::move(*bundle);
    e.local = std::string(local);
    e.caminho = texto_do_caminho(caminho);
    e.pasta = pasta;
    if (manifesto) {
        e.nome = atributo_xml(*manifesto, "ExtensionBundleName");
        e.versao = atributo_xml(*manifesto, "ExtensionBundleVersion");
    }
    e.link = eh_link(caminho);
    // Only the presence of the file is looked at, not its content; a failed look counts as
    // unsigned.
    const auto assinatura = plataforma::examinar_caminho(caminho / "META-INF" / "signatures.xml");
    e.assinada = assinatura && *assinatura != plataforma::TipoCaminho::ausente;
    return e;
}

std::vector<ExtensaoInstalada> ler_pasta_extensoes(const fs::path& pasta, std::string_view local) {
    std::vector<ExtensaoInstalada> lista;
    const auto entradas = plataforma::listar_pasta(pasta);
    if (!entradas) return lista;
    for (const auto& entrada : *entradas)
        if (auto e = ler_extensao_instalada(pasta / entrada.nome, local)) lista.push_back(std::move(*e));
    // Stable, so copies sharing a bundle id keep the order in which the folder listed them.
    std::stable_sort(lista.begin(), lista.end(), [](const ExtensaoInstalada& a, const ExtensaoInstalada& b) {
        return a.bundle < b.bundle;
    });
    return lista;
}

std::vector<ExtensaoInstalada> extensoes_instaladas() {
    std::vector<ExtensaoInstalada> todas;
    if (auto usuario = pasta_extensoes_usuario()) todas = ler_pasta_extensoes(*usuario, LOCAL_USUARIO);
    if (auto comum = pasta_extensoes_comum()) {
        auto lista = ler_pasta_extensoes(*comum, LOCAL_COMUM);
        // Appended without sorting again: each half is sorted by bundle, the whole is not, and a
        // bundle present in both folders appears twice with different local values.
        todas.insert(todas.end(), std::make_move_iterator(lista.begin()),
                     std::make_move_iterator(lista.end()));
    }
    return todas;
}

std::optional<std::string> versao_do_executavel(const fs::path& caminho) {
    const auto versao = plataforma::versao_produto_arquivo(caminho);
    if (!versao) return std::nullopt;
    // Parts 24, 1 and 0 give "24.1.0".
    return std::to_string((*versao)[0]) + "." + std::to_string((*versao)[1]) + "." +
           std::to_string((*versao)[2]);
}

std::optional<ChavesCsxs> ler_chaves_csxs(std::uint32_t n) {
    const auto chave = plataforma::ChaveRegistro::abrir(plataforma::RaizRegistro::usuario_atual,
                                                        "Software\\Adobe\\CSXS." + std::to_string(n));
    if (!chave) return std::nullopt;
    auto ler_texto = [&](std::string_view nome) -> std::optional<std::string> {
        const auto valor = chave->ler(nome);
        if (!valor) return std::nullopt;
        // Registry text can carry its terminating nulls, which the loop below strips: "1" followed
        // by a null becomes "1". A value that is absent or not text empties just its own field,
        // not the whole result.
        auto texto = valor->como_texto();
        if (!texto) return std::nullopt;
        while (!texto->empty() && texto->back() == '\0') texto->pop_back();
        return texto;
    };
    return ChavesCsxs{n, ler_texto("PlayerDebugMode"), ler_texto("LogLevel")};
}

}  // namespace quintaver::extensions

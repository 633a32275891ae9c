/*
 * Vets a ZXP package against an expected bundle id and version, and unpacks it into a staging
 * folder. Both public operations open the archive through the same helper, so an unreadable or
 * malformed package gives the same translated text in either. The check goes from entry names to
 * the signature entry and manifest, then to the manifest's root attributes, and stops at the first
 * failure. Extraction looks at neither signature nor manifest, so the check has to come first. No
 * state is kept between the two calls: each opens the package again from its path.
 */
#include "extensions/pacote.h"

#include <optional>
#include <string>
#include <system_error>

#include "base/texto.h"
#include "base/xml.h"
#include "base/zip.h"
#include "core/i18n.h"
#include "extensions/local.h"
#include "plataforma/plataforma.h"

namespace quintaver::extensions {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view ENTRADA_ASSINATURA = "META-INF/signatures.xml";
constexpr std::string_view ENTRADA_MANIFESTO = "CSXS/manifest.xml";
// A CSXS manifest is a few kilobytes.
constexpr std::uint64_t LIMITE_MANIFESTO = 1 << 20;

// The file opens for reading, and then the ZIP reader takes it.
Resultado<base::ArquivoZip> abrir_pacote(const fs::path& pacote) {
    // Opening is tried separately so that a missing or locked file reports the system's message,
    // while a file that opens but is no archive gets the fixed text below.
    if (auto erro = plataforma::abre_para_ler(pacote))
        return falha(core::traduzir_com("abrir pacote: {e}", {{"e", erro.message()}}));
    auto arquivo = base::ArquivoZip::abrir(pacote);
    if (!arquivo) return falha(core::traduzir("o pacote não é um ZXP válido"));
    return std::move(*arquivo);
}

}  // namespace

std::string texto_recusa_nomes(const base::RecusaNomesZip& recusa) {
    using Causa = base::RecusaNomesZip::Causa;
    const std::string a = base::nome_zip_legivel(recusa.nome), b = base::nome_zip_legivel(recusa.outro);
    switch (recusa.causa) {
        case Causa::inseguro:
            // An empty name leaves nothing to quote, so it has a sentence of its own.
            if (recusa.nome.empty()) return core::traduzir("o pacote tem um arquivo sem nome");
            return core::traduzir_com("nome de arquivo inseguro no pacote: {nome}", {{"nome", a}});
        case Causa::link:
            return core::traduzir_com("o pacote tem um link: {nome}", {{"nome", a}});
        case Causa::duplicado:
            return core::traduzir_com("o pacote tem dois arquivos com o mesmo nome: {a} e {b}",
                                      {{"a", a}, {"b", b}});
        case Causa::caixa:
            return core::traduzir_com(
                "o pacote tem arquivos cujos nomes só diferem em maiúsculas e minúsculas: {a} e {b}",
                {{"a", a}, {"b", b}});
        case Causa::arquivo_e_pasta:
            return core::traduzir_com("o pacote tem um arquivo e uma pasta com o mesmo nome: {a} e {b}",
                                      {{"a", a}, {"b", b}});
    }
    return {};
}

Resultado<void> conferir_zxp(const fs::path& pacote, std::string_view bundle, std::string_view versao) {
    auto arquivo = abrir_pacote(pacote);
    if (!arquivo) return tl::unexpected(arquivo.error());
    // Names are judged as the extraction will write them, so the files looked at here are the ones that
    // land on disk, and no other entry can take their place.
    const auto& entradas = arquivo->entradas();
    if (const auto recusa = base::recusa_nomes_zip(entradas)) return falha(texto_recusa_nomes(*recusa));

    bool assinado = false;
    std::optional<std::string> manifesto;
    // The manifest is matched by key, with both sides passed through chave_nome_zip; the signature
    // entry is matched by its exact path.
    const std::string chave_manifesto = base::chave_nome_zip(ENTRADA_MANIFESTO);
    for (std::size_t i = 0; i < entradas.size(); ++i) {
        // A folder entry bearing either name does not count as the file.
        if (entradas[i].pasta) continue;
        // A name without a usable path becomes an empty string, which equals neither wanted path.
        const std::string caminho = base::caminho_zip(entradas[i].nome).value_or("");
        if (caminho == ENTRADA_ASSINATURA) assinado = true;
        if (base::chave_nome_zip(caminho) == chave_manifesto) {
            // The stated size is checked before reading: a small package can expand to gigabytes.
            if (entradas[i].tamanho > LIMITE_MANIFESTO)
                return falha(core::traduzir_com("manifesto do pacote grande demais (mais de {limite} bytes)",
                                                {{"limite", std::to_string(LIMITE_MANIFESTO)}}));
            auto texto = arquivo->ler_indice(i);
            // The text must be valid UTF-8 before it reaches the XML reader or a message that
            // quotes its attributes.
            if (!texto || !base::utf8_valido(*texto))
                return falha(core::traduzir("manifesto do pacote ilegível"));
            manifesto = std::move(*texto);
        }
    }
    if (!assinado) return falha(core::traduzir("pacote sem assinatura (META-INF/signatures.xml)"));
    if (!manifesto) return falha(core::traduzir("pacote sem CSXS/manifest.xml"));

    // Only the root element's own attributes say what the package is; the same text in a comment or at
    // the end of another attribute's name says nothing.
    const auto atributos = base::atributos_da_raiz_xml(*manifesto);
    if (!atributos) return falha(core::traduzir("manifesto do pacote ilegível"));
    // A missing attribute reads as an empty string, so it fails the comparison below unless the
    // expected value is empty too.
    const auto valor = [&](const std::string& nome) {
        const auto achado = atributos->find(nome);
        return achado == atributos->end() ? std::string() : achado->second;
    };
    const std::string b = valor("ExtensionBundleId");
    const std::string v = valor("ExtensionBundleVersion");
    if (b != bundle)
        return falha(
            core::traduzir_com("o pacote é de {b}, esperado {bundle}", {{"b", b}, {"bundle", bundle}}));
    // Versions are compared as text, not by number: "1.2" is refused where "1.2.0" is expected.
    if (v != versao)
        return falha(core::traduzir_com("o pacote é da versão {v}, esperada {versao}",
                                        {{"v", v}, {"versao", versao}}));
    return {};
}

Resultado<void> extrair_zxp(const fs::path& pacote, const fs::path& staging) {
    // A failed probe is an error in itself, not taken as absence; a link at this path counts as
    // existing.
    const auto ha = existe_entrada(staging);
    if (!ha) return tl::unexpected(ha.error());
    if (*ha) return falha(core::traduzir("pasta de staging ja existe"));
    // Opened only to obtain the specific failure texts; the reader goes out of scope before
    // extrair_zip opens the path itself.
    if (auto arquivo = abrir_pacote(pacote); !arquivo) return tl::unexpected(arquivo.error());
    // Nothing here removes `staging` after a failure, and whatever remains there makes the next
    // call stop at the existence check.
    if (auto ok = base::extrair_zip(pacote, staging); !ok)
        return falha(core::traduzir_com("extrair pacote: {e}", {{"e", ok.error().texto}}));
    return {};
}

}  // namespace quintaver::extensions

#include "extensions/pacote.h"

#include <optional>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "base/ascii.h"
#include "base/texto.h"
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
    if (auto erro = plataforma::abre_para_ler(pacote))
        return falha(core::traduzir_com("abrir pacote: {e}", {{"e", erro.message()}}));
    auto arquivo = base::ArquivoZip::abrir(pacote);
    if (!arquivo) return falha(core::traduzir("o pacote não é um ZXP válido"));
    return std::move(*arquivo);
}

// The name as Windows compares it: separators unified, "." and ".." resolved, letter case folded.
std::string nome_comparavel(std::string_view nome) {
    std::string junto;
    for (const auto parte : base::partes_nome_zip(nome)) junto.append(junto.empty() ? "" : "/").append(parte);
    if (base::utf8_valido(junto)) return base::minusculas_unicode(junto);
    return base::minusculas_ascii(junto);
}

}  // namespace

Resultado<void> conferir_zxp(const fs::path& pacote, std::string_view bundle, std::string_view versao) {
    auto arquivo = abrir_pacote(pacote);
    if (!arquivo) return tl::unexpected(arquivo.error());

    bool assinado = false;
    std::optional<std::string> manifesto;
    // On Windows such names land on one file: one would overwrite the other, and a case variant could
    // pass for the manifest or the signature.
    std::unordered_map<std::string, std::string_view> vistos;
    const auto& entradas = arquivo->entradas();
    for (std::size_t i = 0; i < entradas.size(); ++i) {
        const std::string& nome = entradas[i].nome;
        if (!base::nome_zip_seguro(nome))
            return falha(core::traduzir_com("nome de arquivo inseguro no pacote: {nome}", {{"nome", nome}}));
        if (auto [outro, novo] = vistos.try_emplace(nome_comparavel(nome), nome); !novo)
            return falha(core::traduzir_com(
                "o pacote tem arquivos cujos nomes só diferem em maiúsculas e minúsculas: {a} e {b}",
                {{"a", outro->second}, {"b", nome}}));
        std::string normal = nome;
        for (char& c : normal)
            if (c == '\\') c = '/';
        if (normal == ENTRADA_ASSINATURA) assinado = true;
        if (base::iguais_ignorando_caixa_ascii(normal, ENTRADA_MANIFESTO)) {
            // The stated size is checked before reading: a small package can expand to gigabytes.
            if (entradas[i].tamanho > LIMITE_MANIFESTO)
                return falha(core::traduzir_com("manifesto do pacote grande demais (mais de {limite} bytes)",
                                                {{"limite", std::to_string(LIMITE_MANIFESTO)}}));
            auto texto = arquivo->ler_indice(i);
            if (!texto || !base::utf8_valido(*texto))
                return falha(core::traduzir("manifesto do pacote ilegível"));
            manifesto = std::move(*texto);
        }
    }
    if (!assinado) return falha(core::traduzir("pacote sem assinatura (META-INF/signatures.xml)"));
    if (!manifesto) return falha(core::traduzir("pacote sem CSXS/manifest.xml"));

    const std::string b = atributo_xml(*manifesto, "ExtensionBundleId").value_or("");
    const std::string v = atributo_xml(*manifesto, "ExtensionBundleVersion").value_or("");
    if (b != bundle)
        return falha(
            core::traduzir_com("o pacote é de {b}, esperado {bundle}", {{"b", b}, {"bundle", bundle}}));
    if (v != versao)
        return falha(core::traduzir_com("o pacote é da versão {v}, esperada {versao}",
                                        {{"v", v}, {"versao", versao}}));
    return {};
}

Resultado<void> extrair_zxp(const fs::path& pacote, const fs::path& staging) {
    const auto ha = existe_entrada(staging);
    if (!ha) return tl::unexpected(ha.error());
    if (*ha) return falha(core::traduzir("pasta de staging ja existe"));
    if (auto arquivo = abrir_pacote(pacote); !arquivo) return tl::unexpected(arquivo.error());
    if (auto ok = base::extrair_zip(pacote, staging); !ok)
        return falha(core::traduzir_com("extrair pacote: {e}", {{"e", ok.error().texto}}));
    return {};
}

}  // namespace quintaver::extensions

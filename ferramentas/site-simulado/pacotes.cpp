/*
 * Builds package bytes in memory: a zip archive for a product, either an extension or an effect,
 * and a short shell script for the app. montar_pacote gathers named entries in a list, adds
 * pseudo-random filler when the product asks for it, and passes the list to zip_em_memoria, which
 * writes it through libzip and reads the result back. Equal inputs have to give equal bytes, so
 * entry times are fixed, entries keep the order of the list, and the noise is seeded from slug and
 * version.
 */
#include "pacotes.h"

#include <zip.h>

#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "respostas.h"

namespace quintaver::site_simulado {

namespace {

// A fixed time for every entry: the archive must not depend on when it was built.
constexpr time_t MOMENTO_FIXO = 1767225600;  // 2026-01-01 00:00 UTC

struct Entrada {
    std::string nome;
    std::string conteudo;
    // False stores the bytes as they are; the mimetype entry needs this.
    bool comprimir = true;
};

// Drops one reference; libzip deletes the source when the last one goes.
struct LiberaFonte {
    void operator()(zip_source_t* f) const { zip_source_free(f); }
};
// Throws the archive away without writing it and drops its reference to the source, which covers
// the early returns below.
struct DescartaZip {
    void operator()(zip_t* z) const { zip_discard(z); }
};

std::optional<std::string> zip_em_memoria(const std::vector<Entrada>& entradas) {
    zip_error_t erro;
    zip_error_init(&erro);
    // Starts as an empty buffer that plays the part of the output file: zip_close writes the
    // finished archive into it.
    std::unique_ptr<zip_source_t, LiberaFonte> fonte(zip_source_buffer_create(nullptr, 0, 0, &erro));
    zip_error_fini(&erro);
    if (!fonte) return std::nullopt;
    zip_error_init(&erro);
    // On failure the source still belongs to the caller and fonte frees it. On success the archive
    // takes over one reference, so a second one must be added before both owners let go.
    std::unique_ptr<zip_t, DescartaZip> arquivo(zip_open_from_source(fonte.get(), ZIP_TRUNCATE, &erro));
    zip_error_fini(&erro);
    if (!arquivo) return std::nullopt;
    // The archive now refers to the source; keep our own reference to read the result after closing.
    zip_source_keep(fonte.get());
    for (const auto& e : entradas) {
        // The final 0 leaves the data owned by the entry. libzip reads it during zip_close, so the
        // list must stay alive and unchanged until then.
        zip_source_t* dados = zip_source_buffer(arquivo.get(), e.conteudo.data(), e.conteudo.size(), 0);
        if (dados == nullptr) return std::nullopt;
        zip_int64_t i = zip_file_add(arquivo.get(), e.nome.c_str(), dados, ZIP_FL_ENC_UTF_8);
        if (i < 0) {
            // A successful add takes over the source; after a failed one it is still ours to free.
            zip_source_free(dados);
            return std::nullopt;
        }
        auto indice = static_cast<zip_uint64_t>(i);
        zip_set_file_compression(arquivo.get(), indice, e.comprimir ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 9);
        zip_file_set_mtime(arquivo.get(), indice, MOMENTO_FIXO, 0);
    }
    // Compression and writing happen here. If it fails the archive stays open, so its deleter
    // still has to run.
    if (zip_close(arquivo.get()) != 0) return std::nullopt;
    arquivo.release();  // closed: nothing left to discard
    if (zip_source_open(fonte.get()) != 0) return std::nullopt;
    std::string bytes;
    char bloco[65536];
    zip_int64_t n;
    // Zero marks the end and a negative count an error, which is tested after the source is
    // closed.
    while ((n = zip_source_read(fonte.get(), bloco, sizeof bloco)) > 0)
        bytes.append(bloco, static_cast<std::size_t>(n));
    zip_source_close(fonte.get());
    if (n < 0) return std::nullopt;
    return bytes;
}

// Joins the XML as text. The name is escaped, but bundle and version go in as given, so they must
// hold no quotes or markup.
std::string manifesto_csxs(const Produto& p, const std::string& versao) {
    std::string nome = escapar_html(no_idioma(p.nome, "pt"));
    std::string hosts;
    for (const auto& h : p.hosts) {
        // A host with another name adds no element.
        if (h == "premiere") hosts += "      <Host Name=\"PPRO\" Version=\"[22.0,99.9]\"/>\n";
        if (h == "aftereffects") hosts += "      <Host Name=\"AEFT\" Version=\"[22.0,99.9]\"/>\n";
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<ExtensionManifest Version=\"11.0\" ExtensionBundleId=\"" +
           p.bundle + "\" ExtensionBundleVersion=\"" + versao + "\" ExtensionBundleName=\"" + nome +
           "\">\n"
           "  <ExtensionList>\n    <Extension Id=\"" +
           p.bundle + ".painel\" Version=\"" + versao +
           "\"/>\n"
           "  </ExtensionList>\n"
           "  <ExecutionEnvironment>\n    <HostList>\n" +
           hosts +
           "    </HostList>\n"
           "    <LocaleList><Locale Code=\"All\"/></LocaleList>\n"
           "    <RequiredRuntimeList><RequiredRuntime Name=\"CSXS\" "
           "Version=\"11.0\"/></RequiredRuntimeList>\n"
           "  </ExecutionEnvironment>\n"
           "  <DispatchInfoList>\n    <Extension Id=\"" +
           p.bundle +
           ".painel\">\n      <DispatchInfo>\n"
           "        <Resources><MainPath>./index.html</MainPath></Resources>\n"
           "        <UI><Type>Panel</Type><Menu>" +
           nome +
           "</Menu></UI>\n"
           "      </DispatchInfo>\n    </Extension>\n  </DispatchInfoList>\n"
           "</ExtensionManifest>\n";
}

}  // namespace

// Tests the same flag that montar_pacote branches on, so the extension in a link agrees with the
// kind of archive built.
std::string extensao_pacote(const Produto& produto) {
    return produto.efeito ? ".zip" : ".zxp";
}

std::optional<std::string> montar_pacote(const Produto& p, const std::string& versao) {
    std::vector<Entrada> entradas;
    if (p.efeito) {
        for (const auto& arquivo : p.arquivos)
            entradas.push_back(
                {arquivo, "MZ plug-in de teste " + p.slug + " " + versao + " " + arquivo + "\n"});
    } else {
        std::string nome = escapar_html(no_idioma(p.nome, "pt"));
        // Has to come first and uncompressed, so that a reader finds the type at a fixed place
        // near the start of the file.
        entradas.push_back({"mimetype", "application/vnd.adobe.air-ucf-package+zip", false});
        entradas.push_back({"CSXS/manifest.xml", manifesto_csxs(p, versao)});
        entradas.push_back({"index.html", "<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>" +
                                              nome + "</title></head>\n<body><h1>" + nome + " " + versao +
                                              "</h1></body></html>\n"});
        entradas.push_back(
            {"META-INF/signatures.xml",
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<signatures>\n  <!-- assinatura de teste de " +
                 p.bundle + " " + versao + " -->\n</signatures>\n"});
    }
    // Filler: lines of hexadecimal noise repeated a few times, about as compressible as script and image
    // files together; the same product and version always give the same bytes.
    if (p.enchimento_entradas > 0) {
        std::mt19937_64 gerador(std::hash<std::string>{}(p.slug + versao));
        // Integer division drops the remainder: 1000 bytes over 3 entries gives 333 each, 999 in
        // total.
        const std::uint64_t por_entrada = p.enchimento_bytes / p.enchimento_entradas;
        for (std::size_t i = 0; i < p.enchimento_entradas; ++i) {
            std::string conteudo;
            conteudo.reserve(por_entrada);
            while (conteudo.size() < por_entrada) {
                char linha[64];
                std::snprintf(linha, sizeof linha, "%016llx%016llx%016llx\n",
                              static_cast<unsigned long long>(gerador()),
                              static_cast<unsigned long long>(gerador()),
                              static_cast<unsigned long long>(gerador()));
                // The line goes in 1 to 4 times, since r counts down from 0..3 to 0. A line is 48
                // digits and a newline, 49 bytes. With por_entrada at 100, two copies fill 98
                // bytes and the next append is trimmed to 2, so the entry ends at exactly 100.
                for (int r = static_cast<int>(gerador() % 4); r >= 0 && conteudo.size() < por_entrada; --r)
                    conteudo.append(linha, std::min<std::size_t>(49, por_entrada - conteudo.size()));
            }
            // Spreads entries over at most 20 folders: entry 23 becomes recursos/d3/arquivo23.dat.
            entradas.push_back(
                {"recursos/d" + std::to_string(i % 20) + "/arquivo" + std::to_string(i) + ".dat",
                 std::move(conteudo)});
        }
    }
    return zip_em_memoria(entradas);
}

// Depends on the version alone, so the route that signs it and the route that serves it get equal
// bytes from separate calls.
std::string pacote_app(const std::string& versao) {
    return "#!/bin/sh\n# Instalador de teste do Quintaver App " + versao + "\nexit 0\n";
}

}  // namespace quintaver::site_simulado

/*
 * Builds small PE executables in memory, writes them to disk and checks the product version that
 * versao_produto_arquivo reads from them. construir_pe lays out the headers and a resource section
 * at fixed offsets, and the pos_ constants and functions name those places so that a test can
 * spoil a single field of a good image. Images that are malformed, cut short or lack a version
 * resource must give nullopt, and random damage must not bring the reader down.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <span>
#include <string_view>

#include "apoio/ambiente.h"
#include "plataforma/plataforma.h"

namespace quintaver::plataforma {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Versao = std::array<std::uint16_t, 4>;

// Writes little-endian, growing the buffer with zeros when the field lies past its end: 0x8664 at
// p becomes 0x64, 0x86.
void u16(Bytes& b, std::size_t p, std::uint16_t v) {
    if (b.size() < p + 2) b.resize(p + 2);
    b[p] = static_cast<std::uint8_t>(v);
    b[p + 1] = static_cast<std::uint8_t>(v >> 8);
}
void u32(Bytes& b, std::size_t p, std::uint32_t v) {
    u16(b, p, static_cast<std::uint16_t>(v));
    u16(b, p + 2, static_cast<std::uint16_t>(v >> 16));
}

// Fixed places of the image that the builder makes, for the malformed cases.
constexpr std::size_t pos_pe = 0x80;
constexpr std::size_t pos_coff = pos_pe + 4;
constexpr std::size_t pos_opcional = pos_coff + 20;
constexpr std::size_t pos_secao = 0x200;  // .rsrc data in the file
constexpr std::uint32_t va_secao = 0x1000;
// The version block starts 0x58 bytes into the section, after the resource tree, so at 0x258 in
// the file.
constexpr std::size_t pos_versao = pos_secao + 0x58;

// Each product half packs two numbers, the high 16 bits first: the defaults give 24 and 1, then 0
// and 85, read as 24.1.0.85.
struct Opcoes {
    bool pe32_mais = true;
    std::uint32_t tipo_recurso = 16;
    std::uint32_t produto_ms = (24u << 16) | 1u;
    std::uint32_t produto_ls = (0u << 16) | 85u;
};

// The directories start at 0x108 in a PE32+ image and at 0xF8 in a PE32 one, whose optional header
// has 16 bytes fewer before them.
std::size_t pos_diretorios(const Opcoes& o) {
    return pos_opcional + (o.pe32_mais ? 112 : 96);
}
// The section table follows the 16 directories of 8 bytes: 112 + 128 = 240, or 96 + 128 = 224.
std::size_t pos_tabela(const Opcoes& o) {
    return pos_opcional + (o.pe32_mais ? 240 : 224);
}

// A minimal executable: headers, one ".rsrc" section holding a three-level resource tree with one
// VS_VERSION_INFO whose fixed information carries the given product version.
Bytes construir_pe(const Opcoes& o = {}) {
    Bytes b(pos_secao, 0);
    b[0] = 'M', b[1] = 'Z';
    u32(b, 0x3C, pos_pe);
    b[pos_pe] = 'P', b[pos_pe + 1] = 'E';
    u16(b, pos_coff, 0x8664);
    u16(b, pos_coff + 2, 1);
    u16(b, pos_coff + 16, static_cast<std::uint16_t>(pos_tabela(o) - pos_opcional));
    u16(b, pos_opcional, o.pe32_mais ? 0x20B : 0x10B);
    u32(b, pos_opcional + (o.pe32_mais ? 108 : 92), 16);

    // Three directories of 0x18 bytes each, a 16-byte header plus one 8-byte entry, stand at 0,
    // 0x18 and 0x30. The data entry follows at 0x48 and ends at 0x58, where the version block
    // begins.
    Bytes r(0x58, 0);
    u16(r, 14, 1);  // root: one id entry
    u32(r, 16, o.tipo_recurso);
    // The high bit marks an offset that leads to another directory; the language entry below lacks
    // it and so leads to data. Offsets count from the start of the section.
    u32(r, 20, 0x80000000u | 0x18);
    u16(r, 0x18 + 14, 1);  // type: one id entry (1)
    u32(r, 0x18 + 16, 1);
    u32(r, 0x18 + 20, 0x80000000u | 0x30);
    u16(r, 0x30 + 14, 1);  // name: one language entry
    u32(r, 0x30 + 16, 0x409);
    u32(r, 0x30 + 20, 0x48);
    const std::u16string chave = u"VS_VERSION_INFO";
    // The 6-byte header, 15 UTF-16 letters and their terminator take 38 bytes, padded to 40 so
    // that the 52-byte fixed information is aligned. The block has 92 bytes in all.
    const std::size_t tamanho_versao = 40 + 52;
    // Unlike the offsets in the tree, this is an address in the loaded image: 0x1058, which the
    // section header maps to 0x258 in the file.
    u32(r, 0x48, va_secao + 0x58);  // data entry
    u32(r, 0x48 + 4, tamanho_versao);
    u16(r, 0x58, tamanho_versao);  // VS_VERSIONINFO
    u16(r, 0x58 + 2, 52);
    for (std::size_t i = 0; i < chave.size(); ++i) u16(r, 0x58 + 6 + 2 * i, chave[i]);
    u16(r, 0x58 + 6 + 2 * chave.size(), 0);
    const std::size_t fixa = 0x58 + 40;
    u32(r, fixa, 0xFEEF04BD);
    u32(r, fixa + 4, 0x00010000);
    u32(r, fixa + 8, 0x00010002);  // file version differs on purpose
    u32(r, fixa + 12, 0x00030004);
    u32(r, fixa + 16, o.produto_ms);
    u32(r, fixa + 20, o.produto_ls);
    r.resize(fixa + 52, 0);

    // The resource directory is the third one, hence 16 bytes in: its address, then its size.
    u32(b, pos_diretorios(o) + 16, va_secao);
    u32(b, pos_diretorios(o) + 20, static_cast<std::uint32_t>(r.size()));
    const std::size_t t = pos_tabela(o);
    std::memcpy(&b[t], ".rsrc", 5);
    u32(b, t + 8, static_cast<std::uint32_t>(r.size()));
    u32(b, t + 12, va_secao);
    u32(b, t + 16, static_cast<std::uint32_t>(r.size()));
    u32(b, t + 20, pos_secao);
    // The headers end by 0x1B0, so the size stays 0x200 and the section data land exactly at
    // pos_secao.
    b.resize(pos_secao);
    b.insert(b.end(), r.begin(), r.end());
    return b;
}

// Each image is written as an executable and read back the way the program reads one.
class VersaoPe : public ::testing::Test {
  protected:
    std::optional<Versao> versao(std::span<const std::uint8_t> imagem) {
        // A new file each time: rewriting one in place makes some file systems flush it at every close.
        std::filesystem::remove(arquivo_);
        testes::gravar_arquivo(arquivo_,
                               std::string_view(reinterpret_cast<const char*>(imagem.data()), imagem.size()));
        return versao_produto_arquivo(arquivo_);
    }

    // Must come before arquivo_, which is built from its path.
    testes::PastaTemporaria pasta_;
    const std::filesystem::path arquivo_ = pasta_.caminho() / "AfterFX.exe";
};

TEST_F(VersaoPe, VersaoDoProduto) {
    EXPECT_EQ(versao(construir_pe()), (Versao{24, 1, 0, 85}));
    Opcoes pe32;
    // The extremes 65535 and 0 next to each other show that the halves are neither swapped nor
    // sign-extended.
    pe32.pe32_mais = false;
    pe32.produto_ms = 0xFFFF0000u;
    pe32.produto_ls = 0x0001FFFFu;
    EXPECT_EQ(versao(construir_pe(pe32)), (Versao{65535, 0, 1, 65535}));
    // The signature is not what finds the fixed information.
    auto sem_assinatura = construir_pe();
    u32(sem_assinatura, pos_versao + 40, 0);
    EXPECT_EQ(versao(sem_assinatura), (Versao{24, 1, 0, 85}));
}

TEST_F(VersaoPe, SemRecursoDeVersao) {
    Opcoes so_icone;
    so_icone.tipo_recurso = 3;
    EXPECT_EQ(versao(construir_pe(so_icone)), std::nullopt);
}

TEST_F(VersaoPe, ImagensMalformadasNaoDaoNada) {
    const Opcoes o;
    struct Caso {
        const char* nome;
        std::function<void(Bytes&)> estragar;
    };
    // Each case breaks one thing in a good image. Some are subtle: a directory count of 2 leaves
    // out the third, the resources; a section of 0x60 bytes ends inside the version block; a
    // length of 60 is below the 92 needed. Two entries point back into the tree, at the root or at
    // their own directory, and must not send the reader round in circles.
    const Caso casos[] = {
        {"sem MZ", [](Bytes& b) { b[0] = 'Z'; }},
        {"e_lfanew fora", [](Bytes& b) { u32(b, 0x3C, 0xFFFFFFF0u); }},
        {"sem PE", [](Bytes& b) { b[pos_pe] = 'X'; }},
        {"nenhuma secao", [](Bytes& b) { u16(b, pos_coff + 2, 0); }},
        {"secoes demais", [](Bytes& b) { u16(b, pos_coff + 2, 0xFFFF); }},
        {"cabecalho opcional curto", [](Bytes& b) { u16(b, pos_coff + 16, 100); }},
        {"magia desconhecida", [](Bytes& b) { u16(b, pos_opcional, 0x107); }},
        {"sem diretorio de recursos", [&](Bytes& b) { u32(b, pos_opcional + 108, 2); }},
        {"recursos fora das secoes", [&](Bytes& b) { u32(b, pos_diretorios(o) + 16, 0x9000); }},
        {"secao alem do arquivo", [&](Bytes& b) { u32(b, pos_tabela(o) + 20, 0xFFFFFFF0u); }},
        {"secao menor que os dados", [&](Bytes& b) { u32(b, pos_tabela(o) + 16, 0x60); }},
        {"entradas demais", [](Bytes& b) { u16(b, pos_secao + 12, 0xFFFF), u16(b, pos_secao + 14, 0xFFFF); }},
        {"tipo aponta para fora", [](Bytes& b) { u32(b, pos_secao + 20, 0xFFFFFFFFu); }},
        {"tipo aponta para a raiz", [](Bytes& b) { u32(b, pos_secao + 20, 0x80000000u); }},
        {"idioma e diretorio", [](Bytes& b) { u32(b, pos_secao + 0x30 + 20, 0x80000000u | 0x30); }},
        {"dados fora", [](Bytes& b) { u32(b, pos_secao + 0x48, 0xFFFFFFF0u); }},
        {"dados grandes demais", [](Bytes& b) { u32(b, pos_secao + 0x48 + 4, 0x7FFFFFFFu); }},
        {"chave errada", [](Bytes& b) { u16(b, pos_versao + 6 + 2 * 14, 'X'); }},
        {"sem valor fixo", [](Bytes& b) { u16(b, pos_versao + 2, 0); }},
        {"comprimento curto", [](Bytes& b) { u16(b, pos_versao, 60); }},
    };
    for (const auto& caso : casos) {
        auto imagem = construir_pe(o);
        caso.estragar(imagem);
        EXPECT_EQ(versao(imagem), std::nullopt) << caso.nome;
    }

    const auto boa = construir_pe();
    // The fixed information closes the 692-byte image, so losing even the last byte must give
    // nothing.
    for (std::size_t n = 0; n < boa.size(); ++n)
        ASSERT_EQ(versao(std::span(boa.data(), n)), std::nullopt) << "cut at " << n;
}

TEST_F(VersaoPe, BytesAleatoriosNuncaDerrubam) {
    // The fixed seed makes a failing image come back on the next run.
    std::mt19937 gerador(12345);
    const auto boa = construir_pe();
    for (int i = 0; i < 5000; ++i) {
        auto imagem = boa;
        // One to eight bytes are replaced. The result is ignored, because a change may miss what
        // the reader looks at and leave a valid version.
        int trocas = 1 + static_cast<int>(gerador() % 8);
        for (int t = 0; t < trocas; ++t)
            imagem[gerador() % imagem.size()] = static_cast<std::uint8_t>(gerador());
        (void)versao(imagem);
    }
    Bytes lixo(4096);
    for (auto& b : lixo) b = static_cast<std::uint8_t>(gerador());
    // Restores the opening mark so that the noise gets past the first check.
    lixo[0] = 'M', lixo[1] = 'Z';
    EXPECT_EQ(versao(lixo), std::nullopt);
}

TEST_F(VersaoPe, TextoAusenteOuPastaNaoDaoNada) {
    // Starts like an executable but has 12 bytes, too few to reach the header offset at 0x3C.
    testes::gravar_arquivo(pasta_.caminho() / "texto.exe", "MZ nada aqui");
    EXPECT_EQ(versao_produto_arquivo(pasta_.caminho() / "texto.exe"), std::nullopt);
    EXPECT_EQ(versao_produto_arquivo(pasta_.caminho() / "nao-existe.exe"), std::nullopt);
    EXPECT_EQ(versao_produto_arquivo(pasta_.caminho()), std::nullopt);
}

}  // namespace
}  // namespace quintaver::plataforma

// Our own reader of the version resource of a PE executable: DOS header -> PE header -> resource
// directory (type 16) -> first name -> first language -> VS_VERSION_INFO -> VS_FIXEDFILEINFO.
// Every read is bounds-checked against the file's size; malformed images give nothing.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "plataforma/linux/descritor.h"
#include "plataforma/plataforma.h"

namespace quintaver::plataforma {

namespace fs = std::filesystem;

namespace {

// The open executable, read by position: only the headers and the resource are read, so large
// executables cost little.
class Imagem {
  public:
    Imagem(int fd, std::uint64_t tamanho) : fd_(fd), tamanho_(tamanho) {}

    std::optional<std::uint16_t> u16(std::uint64_t p) const {
        std::uint8_t b[2];
        if (!bytes(p, b, 2)) return std::nullopt;
        return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
    }
    std::optional<std::uint32_t> u32(std::uint64_t p) const {
        std::uint8_t b[4];
        if (!bytes(p, b, 4)) return std::nullopt;
        return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
               (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
    }
    // Reads `n` bytes at `p`; false when they are not all in the file.
    bool bytes(std::uint64_t p, void* destino, std::size_t n) const {
        if (p > tamanho_ || n > tamanho_ - p) return false;
        auto* d = static_cast<char*>(destino);
        while (n > 0) {
            const ssize_t r = ::pread(fd_, d, n, static_cast<off_t>(p));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return false;
            d += r;
            p += static_cast<std::uint64_t>(r);
            n -= static_cast<std::size_t>(r);
        }
        return true;
    }

  private:
    int fd_;
    std::uint64_t tamanho_;
};

struct Secao {
    std::uint32_t endereco_virtual, tamanho_virtual, tamanho_bruto, posicao_bruta;
};

constexpr std::uint32_t rt_version = 16;
constexpr std::uint32_t bit_diretorio = 0x80000000u;
// A version resource is a few kilobytes; anything far larger is not one.
constexpr std::uint32_t limite_recurso = 1u << 20;
constexpr std::uint16_t limite_secoes = 96;
constexpr std::uint16_t limite_entradas = 4096;

// The file position of `rva`, when `n` bytes from there lie inside one section's data in the file.
std::optional<std::uint64_t> posicao_de(const std::vector<Secao>& secoes, std::uint32_t rva,
                                        std::uint64_t n) {
    for (const auto& s : secoes) {
        std::uint64_t inicio = s.endereco_virtual;
        std::uint64_t tamanho = s.tamanho_bruto;
        if (rva >= inicio && rva - inicio + n <= tamanho)
            return std::uint64_t{s.posicao_bruta} + (rva - inicio);
    }
    return std::nullopt;
}

// The file position of `rva` and how many bytes of its section's data follow it there.
std::optional<std::pair<std::uint64_t, std::uint64_t>> trecho_de(const std::vector<Secao>& secoes,
                                                                 std::uint32_t rva) {
    for (const auto& s : secoes) {
        if (rva >= s.endereco_virtual && rva - s.endereco_virtual < s.tamanho_bruto)
            return std::pair{std::uint64_t{s.posicao_bruta} + (rva - s.endereco_virtual),
                             std::uint64_t{s.tamanho_bruto} - (rva - s.endereco_virtual)};
    }
    return std::nullopt;
}

// The entry of a resource directory: by `id`, or the first one when no id is asked for.
std::optional<std::uint32_t> entrada(const Imagem& img, std::uint64_t base, std::uint32_t tamanho_base,
                                     std::uint32_t deslocamento, std::optional<std::uint32_t> id) {
    if (std::uint64_t{deslocamento} + 16 > tamanho_base) return std::nullopt;
    auto nomeadas = img.u16(base + deslocamento + 12);
    auto numeradas = img.u16(base + deslocamento + 14);
    if (!nomeadas || !numeradas) return std::nullopt;
    std::uint32_t total = std::uint32_t{*nomeadas} + *numeradas;
    if (total == 0 || total > limite_entradas) return std::nullopt;
    if (std::uint64_t{deslocamento} + 16 + std::uint64_t{total} * 8 > tamanho_base) return std::nullopt;
    for (std::uint32_t i = 0; i < total; ++i) {
        std::uint64_t p = base + deslocamento + 16 + std::uint64_t{i} * 8;
        auto nome = img.u32(p);
        auto dados = img.u32(p + 4);
        if (!nome || !dados) return std::nullopt;
        if (!id || (!(*nome & bit_diretorio) && *nome == *id)) return *dados;
    }
    return std::nullopt;
}

std::optional<std::array<std::uint16_t, 4>> ler_versao(const Imagem& img) {
    if (img.u16(0) != std::optional<std::uint16_t>(0x5A4D)) return std::nullopt;  // "MZ"
    auto pe = img.u32(0x3C);
    if (!pe || img.u32(*pe) != std::optional<std::uint32_t>(0x00004550)) return std::nullopt;  // "PE\0\0"
    std::uint64_t coff = std::uint64_t{*pe} + 4;
    auto n_secoes = img.u16(coff + 2);
    auto tamanho_opcional = img.u16(coff + 16);
    if (!n_secoes || !tamanho_opcional || *n_secoes == 0 || *n_secoes > limite_secoes) return std::nullopt;

    std::uint64_t opcional = coff + 20;
    auto magia = img.u16(opcional);
    if (!magia) return std::nullopt;
    std::uint64_t pos_contagem, pos_diretorios;
    if (*magia == 0x10B) {
        pos_contagem = 92, pos_diretorios = 96;
    } else if (*magia == 0x20B) {
        pos_contagem = 108, pos_diretorios = 112;
    } else {
        return std::nullopt;
    }
    auto contagem = img.u32(opcional + pos_contagem);
    // The resource directory is the third entry, and it must lie inside the optional header.
    if (!contagem || *contagem < 3 || pos_diretorios + 3 * 8 > *tamanho_opcional) return std::nullopt;
    auto rva_recursos = img.u32(opcional + pos_diretorios + 16);
    auto tamanho_recursos = img.u32(opcional + pos_diretorios + 20);
    if (!rva_recursos || !tamanho_recursos || *rva_recursos == 0 || *tamanho_recursos == 0)
        return std::nullopt;

    std::vector<Secao> secoes;
    std::uint64_t tabela = opcional + *tamanho_opcional;
    for (std::uint16_t i = 0; i < *n_secoes; ++i) {
        std::uint64_t p = tabela + std::uint64_t{i} * 40;
        auto vs = img.u32(p + 8), va = img.u32(p + 12), rs = img.u32(p + 16), rp = img.u32(p + 20);
        if (!vs || !va || !rs || !rp) return std::nullopt;
        secoes.push_back({*va, *vs, *rs, *rp});
    }

    // The resource tree's offsets are relative to its start; it is read where it lies in the file, as far
    // as both its declared size and its section's data reach.
    auto trecho = trecho_de(secoes, *rva_recursos);
    if (!trecho) return std::nullopt;
    const std::uint64_t* base = &trecho->first;
    auto tamanho_arvore =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(*tamanho_recursos, trecho->second));

    auto tipo = entrada(img, *base, tamanho_arvore, 0, rt_version);
    if (!tipo || !(*tipo & bit_diretorio)) return std::nullopt;
    auto nome = entrada(img, *base, tamanho_arvore, *tipo & ~bit_diretorio, std::nullopt);
    if (!nome || !(*nome & bit_diretorio)) return std::nullopt;
    auto idioma = entrada(img, *base, tamanho_arvore, *nome & ~bit_diretorio, std::nullopt);
    if (!idioma || (*idioma & bit_diretorio) || std::uint64_t{*idioma} + 16 > tamanho_arvore)
        return std::nullopt;

    auto rva_dados = img.u32(*base + *idioma);
    auto tamanho_dados = img.u32(*base + *idioma + 4);
    if (!rva_dados || !tamanho_dados || *tamanho_dados > limite_recurso) return std::nullopt;
    auto dados = posicao_de(secoes, *rva_dados, *tamanho_dados);
    if (!dados) return std::nullopt;

    // VS_VERSIONINFO: wLength, wValueLength, wType, L"VS_VERSION_INFO\0", padding to 32 bits, then the
    // fixed information (52 bytes) whose product version sits 16 bytes in.
    constexpr char16_t chave[] = u"VS_VERSION_INFO";
    constexpr std::uint64_t inicio_chave = 6;
    constexpr std::uint64_t fim_chave = inicio_chave + sizeof(chave);  // the NUL included
    constexpr std::uint64_t inicio_fixa = (fim_chave + 3) & ~std::uint64_t{3};
    constexpr std::uint64_t tamanho_fixa = 52;
    auto comprimento = img.u16(*dados);
    auto comprimento_valor = img.u16(*dados + 2);
    if (!comprimento || !comprimento_valor) return std::nullopt;
    std::uint64_t limite = std::min<std::uint64_t>(*comprimento, *tamanho_dados);
    if (*comprimento_valor < tamanho_fixa || inicio_fixa + tamanho_fixa > limite) return std::nullopt;
    // The whole block must be in the file, as the system loads it whole: a cut file has no version.
    std::uint8_t ultimo;
    if (!img.bytes(*dados + limite - 1, &ultimo, 1)) return std::nullopt;
    for (std::size_t i = 0; i < sizeof(chave) / 2; ++i) {
        if (img.u16(*dados + inicio_chave + 2 * i) != std::optional<std::uint16_t>(chave[i]))
            return std::nullopt;
    }
    auto ms = img.u32(*dados + inicio_fixa + 16);
    auto ls = img.u32(*dados + inicio_fixa + 20);
    if (!ms || !ls) return std::nullopt;
    return std::array<std::uint16_t, 4>{
        static_cast<std::uint16_t>(*ms >> 16), static_cast<std::uint16_t>(*ms & 0xFFFF),
        static_cast<std::uint16_t>(*ls >> 16), static_cast<std::uint16_t>(*ls & 0xFFFF)};
}

}  // namespace

std::optional<std::array<std::uint16_t, 4>> versao_produto_arquivo(const fs::path& caminho) {
    const interno::Descritor arquivo(::open(caminho.c_str(), O_RDONLY | O_CLOEXEC));
    if (arquivo.get() < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(arquivo.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return ler_versao(Imagem(arquivo.get(), static_cast<std::uint64_t>(st.st_size)));
}

}  // namespace quintaver::plataforma

#include "extensions/regras.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "extensions/local.h"

namespace quintaver::extensions {

namespace {

char dobrar_ascii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool iguais_ignorando_caixa(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return dobrar_ascii(x) == dobrar_ascii(y);
           });
}

std::uint64_t ler_parte(std::string_view parte) {
    if (!parte.empty() && parte.front() == '+') parte.remove_prefix(1);
    if (parte.empty()) return 0;
    std::uint64_t numero = 0;
    for (char c : parte) {
        if (c < '0' || c > '9') return 0;
        const auto digito = static_cast<std::uint64_t>(c - '0');
        if (numero > (std::numeric_limits<std::uint64_t>::max() - digito) / 10) return 0;
        numero = numero * 10 + digito;
    }
    return numero;
}

std::vector<std::uint64_t> partes_da_versao(std::string_view versao) {
    std::vector<std::uint64_t> partes;
    for (;;) {
        const auto ponto = versao.find('.');
        partes.push_back(ler_parte(versao.substr(0, ponto)));
        if (ponto == std::string_view::npos) break;
        versao.remove_prefix(ponto + 1);
    }
    return partes;
}

}  // namespace

bool validar_extensao(std::string_view slug, std::string_view bundle, std::span<const std::string> antigos) {
    return slug_valido(slug) && validar_bundle(bundle) &&
           std::all_of(antigos.begin(), antigos.end(),
                       [](const std::string& b) { return validar_bundle(b); });
}

bool lista_tem_windows(std::span<const std::string> plataformas) {
    return std::any_of(plataformas.begin(), plataformas.end(),
                       [](const std::string& p) { return p == "windows"; });
}

std::vector<std::string> plataformas_padrao() {
    return {"windows"};
}

bool roda_no_windows(std::span<const std::string> plataformas) {
    if (plataformas.empty()) return lista_tem_windows(plataformas_padrao());
    return lista_tem_windows(plataformas);
}

std::strong_ordering comparar_versoes(std::string_view a, std::string_view b) {
    const auto pa = partes_da_versao(a);
    const auto pb = partes_da_versao(b);
    const std::size_t n = std::max(pa.size(), pb.size());
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t x = i < pa.size() ? pa[i] : 0;
        const std::uint64_t y = i < pb.size() ? pb[i] : 0;
        if (x != y) return x <=> y;
    }
    return std::strong_ordering::equal;
}

bool eh_copia_do_app(const ExtensaoInstalada& copia) {
    return copia.local == LOCAL_USUARIO && iguais_ignorando_caixa(copia.pasta, copia.bundle);
}

bool eh_copia_externa(std::string_view bundle, const ExtensaoInstalada& copia) {
    return copia.bundle == bundle && !copia.link && !eh_copia_do_app(copia);
}

std::string bundle_do_slug(std::string_view slug) {
    // The free edition shares the bundle id of its product.
    if (slug == "kvanta-free") return std::string(PREFIXO_BUNDLE) + "kvanta";
    return std::string(PREFIXO_BUNDLE) + std::string(slug);
}

}  // namespace quintaver::extensions

#include "extensions/regras.h"

#include <algorithm>

#include "base/ascii.h"
#include "extensions/local.h"

namespace quintaver::extensions {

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

bool eh_copia_do_app(const ExtensaoInstalada& copia) {
    return copia.local == LOCAL_USUARIO && base::iguais_ignorando_caixa_ascii(copia.pasta, copia.bundle);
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

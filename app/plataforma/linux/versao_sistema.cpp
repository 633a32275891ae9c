/*
 * Describes the running system as label and value pairs, the name and version taken from
 * os-release and the build from the kernel, leaving out each one it cannot find.
 */
#include <sys/utsname.h>

#include "plataforma/linux/interno.h"
#include "plataforma/plataforma.h"

namespace quintaver::plataforma::interno {

std::optional<std::string> valor_os_release(std::string_view conteudo, std::string_view chave) {
    while (!conteudo.empty()) {
        auto fim = conteudo.find('\n');
        std::string_view linha = conteudo.substr(0, fim);
        // Without the npos case, fim + 1 would wrap to 0 and a last line with no line feed would
        // be read again forever.
        conteudo = fim == std::string_view::npos ? std::string_view{} : conteudo.substr(fim + 1);
        // The '=' must follow the key at once, so VERSION does not match VERSION_ID=12. The size
        // test comes first to keep the index inside the line.
        if (linha.size() <= chave.size() || linha.substr(0, chave.size()) != chave ||
            linha[chave.size()] != '=')
            continue;
        std::string_view bruto = linha.substr(chave.size() + 1);
        while (!bruto.empty() && (bruto.back() == '\r' || bruto.back() == ' ')) bruto.remove_suffix(1);
        // Shell-style quoting: a quoted value drops its quotes and, inside double quotes, its escapes.
        if (bruto.size() >= 2 && (bruto.front() == '"' || bruto.front() == '\'') &&
            bruto.back() == bruto.front()) {
            char aspas = bruto.front();
            bruto = bruto.substr(1, bruto.size() - 2);
            std::string valor;
            for (std::size_t i = 0; i < bruto.size(); ++i) {
                // Inside double quotes a\"b gives a"b; a backslash at the very end has nothing to
                // escape and is kept.
                if (aspas == '"' && bruto[i] == '\\' && i + 1 < bruto.size()) ++i;
                valor += bruto[i];
            }
            return valor;
        }
        return std::string(bruto);
    }
    return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> valores_versao_sistema() {
    std::string conteudo;
    // The first file that can be read wins, even when it lacks a key: the second does not fill the
    // gap.
    for (const char* caminho : {"/etc/os-release", "/usr/lib/os-release"}) {
        auto lido = plataforma::ler_arquivo(caminho);
        if (!lido) continue;
        conteudo = std::move(*lido);
        break;
    }
    std::vector<std::pair<std::string, std::string>> valores;
    if (auto nome = valor_os_release(conteudo, "PRETTY_NAME")) valores.emplace_back("ProductName", *nome);
    if (auto versao = valor_os_release(conteudo, "VERSION_ID"))
        valores.emplace_back("DisplayVersion", *versao);
    struct utsname u {};
    if (::uname(&u) == 0) valores.emplace_back("CurrentBuild", u.release);
    return valores;
}

}  // namespace quintaver::plataforma::interno

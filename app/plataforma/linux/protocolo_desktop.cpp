#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <nlohmann/json.hpp>
#include <string_view>

#include "plataforma/linux/interno.h"
#include "plataforma/plataforma.h"

extern char** environ;

namespace quintaver::plataforma {

namespace fs = std::filesystem;

namespace {

bool utf8_valido(const std::string& texto) {
    try {
        (void)nlohmann::json(texto).dump();
        return true;
    } catch (const nlohmann::json::exception&) {
        return false;
    }
}

// Runs a desktop tool quietly and waits for it; whether it worked does not matter.
void executar_ferramenta(std::vector<std::string> argumentos) {
    std::vector<char*> argv;
    for (auto& a : argumentos) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t acoes;
    if (::posix_spawn_file_actions_init(&acoes) != 0) return;
    ::posix_spawn_file_actions_addopen(&acoes, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&acoes, 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&acoes, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int erro = ::posix_spawnp(&pid, argv[0], &acoes, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&acoes);
    if (erro != 0) return;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

namespace interno {

// A path with any character the Exec rules reserve is double-quoted, and inside the quotes " ` $ \ get a
// backslash; a plain path stays bare, the one form that xdg-open's generic fallback can run. "%" is
// doubled so it is no field code. Then the whole value gets the key-file string escapes (a backslash
// doubles again).
std::string exec_desktop(const fs::path& executavel) {
    static constexpr std::string_view reservados = " \t\r\n\"'\\><~|&;$*?#()`";
    const std::string caminho = executavel.string();
    const bool citar = caminho.find_first_of(reservados) != std::string::npos;
    std::string citado = citar ? "\"" : "";
    for (char c : caminho) {
        if (citar && (c == '"' || c == '`' || c == '$' || c == '\\')) citado += '\\';
        if (c == '%') citado += '%';
        citado += c;
    }
    if (citar) citado += '"';
    std::string valor;
    for (char c : citado) {
        switch (c) {
            case '\\':
                valor += "\\\\";
                break;
            case '\n':
                valor += "\\n";
                break;
            case '\t':
                valor += "\\t";
                break;
            case '\r':
                valor += "\\r";
                break;
            default:
                valor += c;
        }
    }
    return valor;
}

}  // namespace interno

Resultado<void> registrar_protocolo_desktop(const fs::path& executavel) {
    if (!utf8_valido(executavel.string()))
        return falha(executavel.string() + ": " + interno::texto_errno(EILSEQ));
    auto dados = interno::pasta_dados_usuario();
    if (!dados) return falha("HOME: " + interno::texto_errno(ENOENT));
    fs::path pasta = *dados / "applications";
    std::error_code ec;
    fs::create_directories(pasta, ec);
    if (ec) return falha(pasta.string() + ": " + ec.message());

    std::string entrada =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Quintaver App\n"
        "Exec=" +
        interno::exec_desktop(executavel) +
        " %u\n"
        "Terminal=false\n"
        "NoDisplay=true\n"
        "MimeType=x-scheme-handler/quintaver;\n";
    auto gravado =
        interno::gravar_substituindo(pasta / std::string(interno::nome_entrada_desktop), entrada, 0644);
    if (!gravado) return gravado;

    executar_ferramenta(
        {"xdg-mime", "default", std::string(interno::nome_entrada_desktop), "x-scheme-handler/quintaver"});
    executar_ferramenta({"update-desktop-database", pasta.string()});
    return {};
}

}  // namespace quintaver::plataforma

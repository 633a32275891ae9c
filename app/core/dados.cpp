#include "core/dados.h"

#include <cerrno>
#include <fstream>
#include <string>
#include <system_error>

#include "plataforma/plataforma.h"

namespace quintaver::core {

namespace fs = std::filesystem;

fs::path pasta_dados() {
    const auto local = plataforma::variavel("LOCALAPPDATA");
    const fs::path base = local ? fs::path(*local) : plataforma::pasta_temporaria();
    return base / "Quintaver" / "App";
}

fs::path caminho_temporario(const fs::path& destino, std::uint32_t pid) {
    fs::path temporario = destino;
    temporario.replace_extension("tmp-" + std::to_string(pid));
    return temporario;
}

Resultado<void> gravar_atomico(const fs::path& destino, std::string_view bytes) {
    std::error_code ec;
    if (destino.has_parent_path()) {
        fs::create_directories(destino.parent_path(), ec);
        if (ec) return falha(ec.message());
    }
    const fs::path temporario = caminho_temporario(destino, plataforma::id_processo());
    {
        errno = 0;
        std::ofstream saida(temporario, std::ios::binary | std::ios::trunc);
        if (saida) saida.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (saida) saida.close();
        if (!saida) {
            const int erro = errno != 0 ? errno : EIO;
            return falha(std::generic_category().message(erro));
        }
    }
    fs::rename(temporario, destino, ec);
    if (ec) {
        std::error_code ignorado;
        fs::remove(temporario, ignorado);
        return falha(ec.message());
    }
    return {};
}

std::int64_t milissegundos_unix(std::chrono::system_clock::time_point instante) {
    using namespace std::chrono;
    return floor<milliseconds>(instante.time_since_epoch()).count();
}

std::int64_t agora_ms() {
    return milissegundos_unix(std::chrono::system_clock::now());
}

}  // namespace quintaver::core

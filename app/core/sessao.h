#pragma once

// The session file sessao.bin: the site's cookies kept across runs, protected for the current user.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/cookies.h"

namespace quintaver::core {

struct SessaoCarregada {
    std::filesystem::path caminho;                  // full path of sessao.bin
    std::shared_ptr<base::ArmazemCookies> cookies;  // filled from the file, or empty
};

// Never fails: any problem gives an empty store.
SessaoCarregada carregar_sessao();
// Failures are dropped: the caller goes on as if it had succeeded.
void salvar_sessao(const std::filesystem::path& caminho, const base::ArmazemCookies& cookies);
void apagar_sessao(const std::filesystem::path& caminho);

// The path rule alone: sessao.bin in App inside Quintaver under APPDATA (the temporary folder when unset).
std::filesystem::path caminho_sessao();
// Load from a given file (empty store on any failure).
std::shared_ptr<base::ArmazemCookies> carregar_sessao_de(const std::filesystem::path& caminho);
// The session text (the file's content before protection) and its reading; `agora` in Unix seconds.
std::string texto_sessao(const std::vector<base::Cookie>& cookies);
std::optional<std::vector<base::Cookie>> ler_texto_sessao(std::string_view texto, std::int64_t agora);

}  // namespace quintaver::core

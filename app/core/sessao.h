#pragma once

// The session file sessao.bin: the site's cookies kept across runs, protected for the current user.

#include <filesystem>
#include <memory>

#include "site/api.h"

namespace quintaver::core {

struct SessaoCarregada {
    std::filesystem::path caminho;                  // full path of sessao.bin
    std::shared_ptr<site::ArmazemCookies> cookies;  // filled from the file, or empty
};

// Never fails: any problem gives an empty store.
SessaoCarregada carregar_sessao();
// Failures are dropped: the caller goes on as if it had succeeded.
void salvar_sessao(const std::filesystem::path& caminho, const site::ArmazemCookies& cookies);
void apagar_sessao(const std::filesystem::path& caminho);

}  // namespace quintaver::core

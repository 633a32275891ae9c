#pragma once

// Package downloads from the vendor's file servers: the host check of an address and the streamed
// download into `downloads` with the signed size as a cap and the signed SHA-256 digest compared.
// Shared by the extension install and the effect commands.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/http.h"
#include "base/resultado.h"

namespace quintaver::extensions {

// https only, and a host allowed by the deployment's HOSTS_DOWNLOAD.
bool download_permitido(std::string_view endereco);
// The same rule over given hosts, by position: [0] the site's domain (itself or any subdomain),
// [1] and [2] domain suffixes (the host ends with them), [3] one exact host.
bool download_permitido(std::string_view endereco, std::span<const std::string_view, 4> hosts);

// Connect 15 s, 60 s without a byte ends it, no cookie store, redirects followed; each package sets
// its own total time limit (prazo_download).
base::ConfigClienteHttp config_cliente_download();
// Built anew for every package; failure text is the HTTP library's.
Resultado<std::shared_ptr<base::ClienteHttp>> criar_cliente_download();

// How long a package may take: the signed size at a floor speed, never less than a minimum, so that a
// server that trickles bytes (or never ends a redirect) cannot hold the operation lock for hours.
struct LimitesDownload {
    std::uint64_t velocidade_minima = 32 * 1024;  // bytes per second: a very slow line still makes it
    std::chrono::milliseconds prazo_minimo = std::chrono::minutes(5);
    std::chrono::milliseconds prazo_sem_tamanho = std::chrono::hours(1);  // no signed size
};
std::chrono::milliseconds prazo_download(std::optional<std::uint64_t> tamanho,
                                         const LimitesDownload& limites);

struct PedidoDownload {
    std::string endereco;                  // not yet checked
    std::filesystem::path destino;         // the package; "<name>.part" beside it while it arrives
    std::optional<std::uint64_t> tamanho;  // signed size_bytes: more bytes than this fail
    std::string sha256;                    // signed digest, 64 lower-case hexadecimal digits
    // After each chunk: bytes so far and the expected total (Content-Length, else the signed size).
    std::function<void(std::uint64_t recebidos, std::optional<std::uint64_t> total)> ao_progredir;
    LimitesDownload limites;
};

// Checks the host, downloads to the ".part" file within prazo_download, moves it to `destino` and
// compares its digest. On success `destino` holds the verified package. Failure texts are ready to show.
Resultado<void> baixar_pacote(const PedidoDownload& pedido);

}  // namespace quintaver::extensions

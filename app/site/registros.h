#pragma once

// The site's records, and their strict readers.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/resultado.h"

namespace quintaver::site {

// A pending login by short code.
struct PedidoLogin {
    std::string request_id;
    std::string poll_secret;
    std::string user_code;
    std::string verify_path;
    std::uint64_t expires_in = 0;
    std::uint64_t interval = 0;
};

struct ExtensaoCatalogo {
    std::string slug;
    std::string nome;
    std::string bundle;
    std::string resumo;
    std::vector<std::string> hosts;
    std::string pagina;
    std::vector<std::string> antigos;
    std::vector<std::string> plataformas{"windows"};
    bool sem_suporte_mac = false;
};

struct EfeitoCatalogo {
    std::string slug;
    std::string nome;
    std::string pasta;
    std::vector<std::string> arquivos;
    std::vector<std::string> plataformas{"windows"};
    std::string resumo;
};

struct Catalogo {
    std::vector<ExtensaoCatalogo> extensoes;
    std::vector<EfeitoCatalogo> efeitos;
};

struct Conta {
    std::optional<std::string> email;  // the site may give none
};

struct InfoUpdate {
    std::optional<std::string> latest;
    std::optional<std::string> manifest;            // Base64 of the JSON of a Claims
    std::optional<std::string> manifest_signature;  // Base64 of the RSA signature over `manifest`
};

struct Mudanca {
    std::string version;
    std::string channel;
    std::string notes;
    std::optional<std::int64_t> published_at;
};

// The verified content of a signed manifest.
struct Claims {
    std::string product;
    std::string channel;
    std::string version;
    std::string sha256;  // 64 lower-case hexadecimal digits
    std::optional<std::uint64_t> size_bytes;
    std::int64_t signed_at = 0;  // Unix milliseconds
    std::vector<Mudanca> changes;
    bool changes_truncated = false;
};

// The answer of a login poll.
struct SituacaoLogin {
    enum class Estado { aprovado, pendente, expirado };
    Estado estado = Estado::pendente;
    std::string email;  // with aprovado only; empty when the site gave none
};

// The records as the site sends them (strict reading); failure text is technical.
Resultado<Catalogo> ler_catalogo(std::string_view corpo);
Resultado<Conta> ler_conta(std::string_view corpo);
Resultado<InfoUpdate> ler_info_update(std::string_view corpo);
Resultado<Claims> ler_claims(std::string_view corpo);
Resultado<PedidoLogin> ler_pedido_login(std::string_view corpo);
Resultado<SituacaoLogin> ler_aprovado(std::string_view corpo);
Resultado<std::string> ler_download_versao(std::string_view corpo);

}  // namespace quintaver::site

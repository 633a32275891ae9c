#pragma once

// Signing and digests of the stand-in site: the development keys sign what the program verifies.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quintaver::site_simulado {

std::string base64(std::string_view bytes);
std::optional<std::string> de_base64(std::string_view texto);
std::string hex_sha256(std::string_view bytes);
// Hexadecimal text of `bytes` random bytes from the OpenSSL generator.
std::string aleatorio_hex(std::size_t bytes);

// RSASSA-PKCS1-v1_5 with SHA-256, the manifest scheme.
class AssinadorRsa {
  public:
    static std::optional<AssinadorRsa> carregar(const std::filesystem::path& pem, std::string& erro);
    // Base64 of the signature over `mensagem`; empty on failure.
    std::string assinar(std::string_view mensagem) const;

  private:
    std::shared_ptr<void> chave_;
};

// minisign signatures (prehashed "ED" form) with a key file made by `minisign -G -W`.
class AssinadorMinisign {
  public:
    static std::optional<AssinadorMinisign> carregar(const std::filesystem::path& arquivo_chave,
                                                     std::string& erro);
    // The whole signature file text (four lines); empty on failure.
    std::string assinar(std::string_view mensagem, std::string_view comentario_confiavel) const;

  private:
    std::shared_ptr<void> chave_;
    std::string id_chave_;  // 8 bytes, as stored in the key file
};

}  // namespace quintaver::site_simulado

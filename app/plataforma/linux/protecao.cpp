// Data protection for the current user: AES-256-GCM under a random key that only this user can read.
// Blob: 1 byte version (1), 12 bytes nonce, the ciphertext, 16 bytes tag; the version byte is
// authenticated as additional data.

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>

#include "base/posse.h"
#include "plataforma/linux/descritor.h"
#include "plataforma/linux/interno.h"
#include "plataforma/plataforma.h"

namespace quintaver::plataforma {

namespace fs = std::filesystem;

namespace {

constexpr std::uint8_t versao_blob = 1;
constexpr std::size_t tamanho_chave = 32;
// OpenSSL's default IV length for GCM, so neither direction has to set a length on the context.
constexpr std::size_t tamanho_nonce = 12;
constexpr std::size_t tamanho_tag = 16;
// The cipher calls take int lengths.
constexpr std::size_t limite_dados = 1u << 30;

using Chave = std::array<std::uint8_t, tamanho_chave>;

using Ctx = base::Posse<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;

// Erases the key from memory when it goes out of scope.
struct ChaveSegura {
    Chave bytes{};
    ~ChaveSegura() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

std::optional<fs::path> arquivo_chave() {
    auto dados = interno::pasta_dados_usuario();
    if (!dados) return std::nullopt;
    return *dados / "quintaver" / "chave-protecao";
}

// Succeeds only for a file of exactly 32 bytes. On failure chave may already hold part of the
// content, so callers must go by the result. O_NOFOLLOW refuses a symbolic link in the last path
// component.
Resultado<void> ler_chave(const fs::path& arquivo, Chave& chave) {
    const interno::Descritor d(::open(arquivo.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (d.get() < 0) return falha(arquivo.string() + ": " + interno::texto_errno(errno));
    std::size_t lidos = 0;
    while (lidos < chave.size()) {
        ssize_t n = ::read(d.get(), chave.data() + lidos, chave.size() - lidos);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return falha(arquivo.string() + ": chave incompleta");
        lidos += static_cast<std::size_t>(n);
    }
    // The next read must give end of file: 1 means the file is longer than a key, and -1 is a
    // failed read.
    std::uint8_t sobra;
    if (::read(d.get(), &sobra, 1) != 0) return falha(arquivo.string() + ": chave com tamanho errado");
    return {};
}

// The key is written whole to a private temporary file and then linked into place, which fails when
// another process got there first: no reader ever sees half a key, and the first key made wins.
Resultado<void> criar_chave(const fs::path& arquivo, Chave& chave) {
    std::error_code ec;
    fs::create_directories(arquivo.parent_path(), ec);
    if (ec) return falha(arquivo.parent_path().string() + ": " + ec.message());
    if (RAND_bytes(chave.data(), static_cast<int>(chave.size())) != 1) return falha("RAND_bytes");
    // The temporary file sits in the same folder because a hard link cannot cross file systems.
    // mkostemp writes the chosen name over the X's in modelo, which the unlink calls then use.
    std::string modelo = arquivo.string() + ".XXXXXX";
    const interno::Descritor d(::mkostemp(modelo.data(), O_CLOEXEC));  // created 0600
    if (d.get() < 0) return falha(arquivo.string() + ": " + interno::texto_errno(errno));
    // Takes the error as an argument, since unlink may overwrite errno before the message is
    // built.
    auto sair = [&](int erro) {
        ::unlink(modelo.c_str());
        return falha(arquivo.string() + ": " + interno::texto_errno(erro));
    };
    if (::fchmod(d.get(), 0600) != 0) return sair(errno);
    if (::write(d.get(), chave.data(), chave.size()) != static_cast<ssize_t>(chave.size()))
        return sair(errno ? errno : EIO);
    // The contents reach the disk before the final name exists; otherwise a crash could leave an
    // empty or partial key under it.
    if (::fsync(d.get()) != 0) return sair(errno);
    if (::link(modelo.c_str(), arquivo.c_str()) != 0) {
        int erro = errno;
        ::unlink(modelo.c_str());
        // The winner's key replaces the random bytes in chave, so both processes encrypt under the
        // same one.
        if (erro == EEXIST) return ler_chave(arquivo, chave);
        return falha(arquivo.string() + ": " + interno::texto_errno(erro));
    }
    ::unlink(modelo.c_str());
    return {};
}

// Encryption passes criar = true and decryption false: a key made now could not open an existing
// blob.
Resultado<void> obter_chave(Chave& chave, bool criar) {
    auto arquivo = arquivo_chave();
    if (!arquivo) return falha("HOME: " + interno::texto_errno(ENOENT));
    auto lida = ler_chave(*arquivo, chave);
    if (lida || !criar) return lida;
    std::error_code ec;
    // Only a missing file leads to a new key. A damaged or unreadable one stays and its read error
    // is returned, since replacing it would make existing blobs undecryptable. A dangling link
    // counts as present, because symlink_status does not follow it.
    if (fs::symlink_status(*arquivo, ec).type() != fs::file_type::not_found) return lida;
    return criar_chave(*arquivo, chave);
}

}  // namespace

Resultado<std::vector<std::uint8_t>> proteger_dados(std::span<const std::uint8_t> dados) {
    if (dados.size() > limite_dados) return falha("dados grandes demais");
    ChaveSegura chave;
    if (auto r = obter_chave(chave.bytes, true); !r) return tl::unexpected(r.error());
    // For 5 bytes of data the blob has 1 + 12 + 5 + 16 = 34 bytes: nonce at 1, ciphertext at 13,
    // tag at 18.
    std::vector<std::uint8_t> blob(1 + tamanho_nonce + dados.size() + tamanho_tag);
    blob[0] = versao_blob;
    std::uint8_t* nonce = blob.data() + 1;
    std::uint8_t* cifrado = nonce + tamanho_nonce;
    // GCM loses its protection if a nonce repeats under one key, so each blob draws a fresh one.
    if (RAND_bytes(nonce, tamanho_nonce) != 1) return falha("RAND_bytes");

    Ctx ctx(EVP_CIPHER_CTX_new());
    int n = 0;
    // The null output buffer makes the first update feed the version byte as additional data,
    // which must come before the text. The tag can only be fetched after Final.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, chave.bytes.data(), nonce) != 1 ||
        EVP_EncryptUpdate(ctx.get(), nullptr, &n, blob.data(), 1) != 1 ||
        (!dados.empty() &&
         EVP_EncryptUpdate(ctx.get(), cifrado, &n, dados.data(), static_cast<int>(dados.size())) != 1) ||
        EVP_EncryptFinal_ex(ctx.get(), cifrado + dados.size(), &n) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, tamanho_tag, cifrado + dados.size()) != 1)
        return falha("AES-256-GCM");
    return blob;
}

Resultado<std::vector<std::uint8_t>> desproteger_dados(std::span<const std::uint8_t> blob) {
    // The shortest blob, made from empty data, has 29 bytes; without this check the subtraction
    // for tamanho below could wrap around.
    if (blob.size() < 1 + tamanho_nonce + tamanho_tag || blob.size() > limite_dados || blob[0] != versao_blob)
        return falha("dados protegidos inválidos");
    ChaveSegura chave;
    if (auto r = obter_chave(chave.bytes, false); !r) return tl::unexpected(r.error());
    const std::uint8_t* nonce = blob.data() + 1;
    const std::uint8_t* cifrado = nonce + tamanho_nonce;
    std::size_t tamanho = blob.size() - 1 - tamanho_nonce - tamanho_tag;
    std::array<std::uint8_t, tamanho_tag> tag{};
    std::copy(cifrado + tamanho, cifrado + tamanho + tamanho_tag, tag.begin());

    std::vector<std::uint8_t> dados(tamanho);
    Ctx ctx(EVP_CIPHER_CTX_new());
    int n = 0;
    // Same order as in encryption, but the tag is set before Final, the call that compares it.
    // Until Final succeeds, dados holds unverified plaintext, so the failure branch erases it.
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, chave.bytes.data(), nonce) != 1 ||
        EVP_DecryptUpdate(ctx.get(), nullptr, &n, blob.data(), 1) != 1 ||
        (tamanho > 0 &&
         EVP_DecryptUpdate(ctx.get(), dados.data(), &n, cifrado, static_cast<int>(tamanho)) != 1) ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, tamanho_tag, tag.data()) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), dados.data() + tamanho, &n) != 1) {
        OPENSSL_cleanse(dados.data(), dados.size());
        return falha("dados protegidos inválidos");
    }
    return dados;
}

}  // namespace quintaver::plataforma

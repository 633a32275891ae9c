// The registry stand-in: the current user's keys live in one JSON file of ours,
//   {"chaves": {"<path in lower case>": {"caminho": "<path as created>",
//                                        "valores": {"<name in lower case>": {"nome", "tipo", "dados"}}}}}
// with "tipo" one of "REG_SZ", "REG_EXPAND_SZ", "REG_MULTI_SZ" (dados: list of texts), "REG_DWORD"
// (dados: number). The local machine holds only the system version key, answered from the system.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <nlohmann/json.hpp>

#include "base/ascii.h"
#include "base/json_estrito.h"
#include "plataforma/linux/descritor.h"
#include "plataforma/linux/interno.h"
#include "plataforma/plataforma.h"

namespace quintaver::plataforma {

using base::minusculas_ascii;

namespace fs = std::filesystem;
using nlohmann::json;

// Only the two text types are accepted: any other tipo becomes sz, so a value built from text
// never claims to be a list or a number.
ValorRegistro ValorRegistro::de_texto(std::string t, TipoRegistro tipo) {
    ValorRegistro v;
    v.tipo = tipo == TipoRegistro::expand_sz ? TipoRegistro::expand_sz : TipoRegistro::sz;
    v.texto = std::move(t);
    return v;
}

ValorRegistro ValorRegistro::de_linhas(std::vector<std::string> l) {
    ValorRegistro v;
    v.tipo = TipoRegistro::multi_sz;
    v.linhas = std::move(l);
    return v;
}

ValorRegistro ValorRegistro::de_numero(std::uint32_t n) {
    ValorRegistro v;
    v.tipo = TipoRegistro::dword;
    v.numero = n;
    return v;
}

// A list is joined with line breaks between its items and none at the end: {"a", "b"} gives
// "a\nb", and an empty list gives an empty text. A number is not converted and gives nullopt.
std::optional<std::string> ValorRegistro::como_texto() const {
    switch (tipo) {
        case TipoRegistro::sz:
        case TipoRegistro::expand_sz:
            return texto;
        case TipoRegistro::multi_sz: {
            std::string t;
            for (std::size_t i = 0; i < linhas.size(); ++i) {
                if (i > 0) t += '\n';
                t += linhas[i];
            }
            return t;
        }
        case TipoRegistro::dword:
            break;
    }
    return std::nullopt;
}

namespace {

constexpr std::string_view chave_versao = "software\\microsoft\\windows nt\\currentversion";

// Components joined by one "\", empty ones dropped, as the system treats "a\\b\".
std::string normalizar(std::string_view caminho) {
    std::string r;
    while (!caminho.empty()) {
        auto fim = caminho.find('\\');
        std::string_view parte = caminho.substr(0, fim);
        if (!parte.empty()) {
            if (!r.empty()) r += '\\';
            r += parte;
        }
        // The last component ends the loop here; going on would compute npos + 1 = 0, remove
        // nothing and loop forever.
        if (fim == std::string_view::npos) break;
        caminho.remove_prefix(fim + 1);
    }
    return r;
}

// An empty parent works too: "" and "Software" first make "\Software", and normalizar drops the
// empty component to give "Software".
std::string juntar(const std::string& pai, std::string_view filho) {
    return normalizar(pai + "\\" + std::string(filho));
}

std::optional<fs::path> arquivo_registro() {
    auto config = interno::pasta_config();
    if (!config) return std::nullopt;
    return *config / "quintaver" / "registro.json";
}

std::string_view nome_tipo(TipoRegistro t) {
    switch (t) {
        case TipoRegistro::sz:
            return "REG_SZ";
        case TipoRegistro::expand_sz:
            return "REG_EXPAND_SZ";
        case TipoRegistro::multi_sz:
            return "REG_MULTI_SZ";
        case TipoRegistro::dword:
            return "REG_DWORD";
    }
    return "REG_SZ";
}

// The name keeps the caller's spelling here, while gravar files the value under the lower-case
// name. numero goes in as an unsigned number, which de_json requires.
json para_json(std::string_view nome, const ValorRegistro& v) {
    json dados;
    switch (v.tipo) {
        case TipoRegistro::sz:
        case TipoRegistro::expand_sz:
            dados = v.texto;
            break;
        case TipoRegistro::multi_sz:
            dados = v.linhas;
            break;
        case TipoRegistro::dword:
            dados = v.numero;
            break;
    }
    return json{{"nome", nome}, {"tipo", nome_tipo(v.tipo)}, {"dados", std::move(dados)}};
}

// Reads back what para_json writes and gives nullopt when type and data do not match, so a
// malformed entry reads as absent. One list item that is not a text rejects the whole list. "nome"
// is not looked at.
std::optional<ValorRegistro> de_json(const json& j) {
    if (!j.is_object()) return std::nullopt;
    auto tipo = j.find("tipo");
    auto dados = j.find("dados");
    if (tipo == j.end() || dados == j.end() || !tipo->is_string()) return std::nullopt;
    const auto& t = tipo->get_ref<const std::string&>();
    if ((t == "REG_SZ" || t == "REG_EXPAND_SZ") && dados->is_string())
        return ValorRegistro::de_texto(dados->get<std::string>(),
                                       t == "REG_SZ" ? TipoRegistro::sz : TipoRegistro::expand_sz);
    if (t == "REG_MULTI_SZ" && dados->is_array()) {
        std::vector<std::string> linhas;
        for (const auto& l : *dados) {
            if (!l.is_string()) return std::nullopt;
            linhas.push_back(l.get<std::string>());
        }
        return ValorRegistro::de_linhas(std::move(linhas));
    }
    // Negative and fractional numbers are not unsigned to the JSON library. The range check comes
    // before the cast, so 4294967296 is refused instead of becoming 0.
    if (t == "REG_DWORD" && dados->is_number_unsigned() && dados->get<std::uint64_t>() <= 0xFFFFFFFFu)
        return ValorRegistro::de_numero(static_cast<std::uint32_t>(dados->get<std::uint64_t>()));
    return std::nullopt;
}

// The whole file: an empty registry when it does not exist, a failure when it cannot be read.
Resultado<json> ler_registro(const fs::path& arquivo) {
    const auto texto = plataforma::ler_arquivo(arquivo);
    if (!texto) {
        std::error_code ec;
        // Only a file known to be missing counts as empty. Were an unreadable one taken as empty,
        // the next alterar_registro would write a file without the keys it held. EACCES is
        // reported whatever the real cause.
        if (!fs::exists(arquivo, ec) && !ec) return json{{"chaves", json::object()}};
        return falha(arquivo.string() + ": " + interno::texto_errno(EACCES));
    }
    auto lido = base::ler_json_estrito(*texto);
    if (!lido) return falha(arquivo.string() + ": registro ilegível");
    json doc = std::move(*lido);
    // After this check callers may index doc["chaves"] as an object; chave_em relies on it, since
    // [] on a const json must not be given a missing key.
    if (!doc.is_object() || !doc.contains("chaves") || !doc["chaves"].is_object())
        return falha(arquivo.string() + ": registro ilegível");
    return doc;
}

// Finds the key whatever the ASCII case of caminho, which must already be normalized. The pointer
// leads into doc and lasts only as long as doc does; an entry that is no object counts as missing.
const json* chave_em(const json& doc, const std::string& caminho) {
    const auto& chaves = doc["chaves"];
    auto it = chaves.find(minusculas_ascii(caminho));
    if (it == chaves.end() || !it->is_object()) return nullptr;
    return &*it;
}

// Writers in this process take the mutex; writers in other processes meet at the flock.
std::mutex trava_registro;

// Reads the file, lets `mudar` edit it (returning whether anything changed) and writes it back whole.
template <class F>
Resultado<void> alterar_registro(F&& mudar) {
    auto arquivo = arquivo_registro();
    if (!arquivo) return falha("HOME: " + interno::texto_errno(ENOENT));
    std::error_code ec;
    fs::create_directories(arquivo->parent_path(), ec);
    if (ec) return falha(ec.message());

    std::lock_guard trava(trava_registro);
    fs::path caminho_lock = *arquivo;
    caminho_lock += ".lock";
    const interno::Descritor lock(
        ::open(caminho_lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (lock.get() < 0) return falha(interno::texto_errno(errno));
    int r;
    // A signal can interrupt the wait for the lock, which then starts again.
    do {
        r = ::flock(lock.get(), LOCK_EX);
    } while (r != 0 && errno == EINTR);
    if (r != 0) return falha(interno::texto_errno(errno));

    // Reading comes only after both locks are held: an edit based on an earlier read would wipe
    // out what another writer saved in between.
    auto doc = ler_registro(*arquivo);
    if (!doc) return tl::unexpected(doc.error());
    if (!mudar(*doc)) return {};
    std::string texto;
    // dump throws on text that is not valid UTF-8. It runs before the write, so the file on disk
    // stays as it was.
    try {
        texto = doc->dump(2);
    } catch (const json::exception&) {
        return falha("texto inválido (UTF-8)");
    }
    return interno::gravar_substituindo(*arquivo, texto + "\n");
}

// Adds the key and every missing parent; true when something was added.
bool garantir_chave(json& doc, const std::string& caminho) {
    // Expects a normalized path. "Software\Quintaver" visits "Software", then
    // "Software\Quintaver", each filed under its lower-case form with the spelling kept in
    // "caminho". A key already there keeps its first spelling and its values.
    bool mudou = false;
    std::string parcial;
    std::string_view resto = caminho;
    while (true) {
        auto fim = resto.find('\\');
        parcial = parcial.empty() ? std::string(resto.substr(0, fim))
                                  : parcial + "\\" + std::string(resto.substr(0, fim));
        auto& chaves = doc["chaves"];
        auto chave = minusculas_ascii(parcial);
        if (!chaves.contains(chave) || !chaves[chave].is_object()) {
            chaves[chave] = json{{"caminho", parcial}, {"valores", json::object()}};
            mudou = true;
        }
        if (fim == std::string_view::npos) break;
        resto.remove_prefix(fim + 1);
    }
    return mudou;
}

}  // namespace

// The machine root offers only the version key and refuses any other path with EACCES. An empty
// path is the user root itself, which touches no file here. Otherwise the handle is returned only
// once the key is in the file.
Resultado<ChaveRegistro> ChaveRegistro::criar(RaizRegistro raiz, std::string_view caminho) {
    std::string normal = normalizar(caminho);
    if (raiz == RaizRegistro::maquina_local) {
        if (minusculas_ascii(normal) == chave_versao) return ChaveRegistro(raiz, normal);
        return falha(interno::texto_errno(EACCES));
    }
    if (normal.empty()) return ChaveRegistro(raiz, normal);
    auto r = alterar_registro([&](json& doc) { return garantir_chave(doc, normal); });
    if (!r) return tl::unexpected(r.error());
    return ChaveRegistro(raiz, normal);
}

// Creates nothing. A missing key, an unknown config folder and an unreadable file all give
// nullopt, so the caller cannot tell them apart.
std::optional<ChaveRegistro> ChaveRegistro::abrir(RaizRegistro raiz, std::string_view caminho) {
    std::string normal = normalizar(caminho);
    if (raiz == RaizRegistro::maquina_local) {
        if (minusculas_ascii(normal) == chave_versao) return ChaveRegistro(raiz, normal);
        return std::nullopt;
    }
    if (normal.empty()) return ChaveRegistro(raiz, normal);
    auto arquivo = arquivo_registro();
    if (!arquivo) return std::nullopt;
    auto doc = ler_registro(*arquivo);
    if (!doc || chave_em(*doc, normal) == nullptr) return std::nullopt;
    return ChaveRegistro(raiz, normal);
}

// Under the machine root the joined path meets the same check in criar, so a subpath with any
// component is refused.
Resultado<ChaveRegistro> ChaveRegistro::criar_subchave(std::string_view caminho) const {
    return criar(raiz_, juntar(caminho_, caminho));
}

Resultado<void> ChaveRegistro::gravar(std::string_view nome, const ValorRegistro& valor) const {
    if (raiz_ == RaizRegistro::maquina_local) return falha(interno::texto_errno(EACCES));
    return alterar_registro([&](json& doc) {
        // The key may have been made by another process's view of an older file; writing restores it.
        garantir_chave(doc, caminho_);
        // garantir_chave has made this entry an object by now, even if it was missing, so only
        // "valores" still needs a check.
        auto& chave = doc["chaves"][minusculas_ascii(caminho_)];
        if (!chave.contains("valores") || !chave["valores"].is_object()) chave["valores"] = json::object();
        auto novo = para_json(nome, valor);
        // [] inserts null for a name not there yet; null never equals the object in novo, so a
        // first write is saved. The comparison covers "nome" too, so a changed spelling alone also
        // causes a write.
        auto& atual = chave["valores"][minusculas_ascii(nome)];
        // The registration is written at every start: an unchanged value costs no write.
        if (atual == novo) return false;
        atual = std::move(novo);
        return true;
    });
}

// For the user root the file is read anew on each call, so changes by other processes show up. An
// unreadable file, a missing key or value and malformed data all give nullopt.
std::optional<ValorRegistro> ChaveRegistro::ler(std::string_view nome) const {
    if (raiz_ == RaizRegistro::maquina_local) {
        auto procurado = minusculas_ascii(nome);
        // System values are matched without regard to ASCII case and come back as text.
        for (auto& [n, v] : interno::valores_versao_sistema())
            if (minusculas_ascii(n) == procurado) return ValorRegistro::de_texto(v);
        return std::nullopt;
    }
    auto arquivo = arquivo_registro();
    if (!arquivo) return std::nullopt;
    auto doc = ler_registro(*arquivo);
    if (!doc) return std::nullopt;
    const json* chave = chave_em(*doc, caminho_);
    if (chave == nullptr || !chave->contains("valores") || !(*chave)["valores"].is_object())
        return std::nullopt;
    const auto& valores = (*chave)["valores"];
    auto it = valores.find(minusculas_ascii(nome));
    if (it == valores.end()) return std::nullopt;
    return de_json(*it);
}

}  // namespace quintaver::plataforma

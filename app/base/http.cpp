/*
 * Sends one HTTPS request at a time per call on libcurl handles borrowed from a small pool, and
 * follows redirects itself instead of leaving them to curl. For each hop, the sending loop fills a
 * fresh exchange record, sets up the handle and runs the transfer. Curl's header and body
 * callbacks write the answer into that record and may end the transfer early. Back in the loop,
 * cookies are stored, the outcome is sorted into a failure, an answer or another hop, and one
 * deadline covers all hops. Connections and DNS results are shared between handles through a
 * locked curl share, which has to outlive the handles.
 */
#include "base/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <fstream>
#include <iterator>
#include <mutex>

#include "base/ascii.h"
#include "base/posse.h"

namespace quintaver::base {

namespace {

using Curl = Posse<CURL, curl_easy_cleanup>;
using UrlCurl = Posse<CURLU, curl_url_cleanup>;
using TextoCurl = Posse<char, curl_free>;

constexpr std::size_t MAXIMO_NO_POOL = 8;
// Most bytes of one answer's headers. The library refuses more than 300 KB itself, but with an error
// that reads as a broken connection; an answer this large is simply too large.
constexpr std::size_t MAXIMO_BYTES_CABECALHOS = 128 * 1024;

// The once-flag lets clients be created from several threads at the same time, while the global
// set-up of curl runs a single time before the first handle exists.
void iniciar_curl() {
    static std::once_flag feito;
    std::call_once(feito, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Returns a narrower view of the same bytes, so it lives only as long as the input; callers that
// keep the result copy it. A bare "\r\n" becomes empty, which is how the end of the headers is
// recognised.
std::string_view aparar_cabecalho(std::string_view s) {
    auto branco = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && branco(s.front())) s.remove_prefix(1);
    while (!s.empty() && branco(s.back())) s.remove_suffix(1);
    return s;
}

// Each line break character becomes one space, and trailing spaces go: "a\r\nb\n" gives "a", two
// spaces, "b".
std::string uma_linha(std::string texto) {
    for (char& c : texto)
        if (c == '\n' || c == '\r') c = ' ';
    while (!texto.empty() && texto.back() == ' ') texto.pop_back();
    return texto;
}

// 300 and 304 are left out, so they are handed back as ordinary answers even when they carry a
// Location.
bool eh_redirecionamento(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::optional<std::string> parte_url(CURLU* u, CURLUPart parte) {
    char* bruto = nullptr;
    if (curl_url_get(u, parte, &bruto, 0) != CURLUE_OK || bruto == nullptr) return std::nullopt;
    // Curl allocated this text; the owner frees it even if building the string below throws.
    TextoCurl dono(bruto);
    return std::string(bruto);
}

// Starts from the base address, keeps a query already in it, and appends the pairs in order. An
// address without a scheme fails here, since no default scheme is asked for.
Resultado<std::string> montar_url(const std::string& base, const Cabecalhos& consulta) {
    UrlCurl u(curl_url());
    if (!u) return falha("out of memory");
    if (curl_url_set(u.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK)
        return falha("invalid address: " + base);
    for (const auto& [chave, valor] : consulta) {
        std::string par = chave + "=" + valor;
        // Curl leaves the first "=" of the pair alone and encodes the rest, so key "a" with value
        // "x=y&z" is appended as a=x%3Dy%26z and cannot start another pair.
        if (curl_url_set(u.get(), CURLUPART_QUERY, par.c_str(), CURLU_APPENDQUERY | CURLU_URLENCODE) !=
            CURLUE_OK)
            return falha("invalid query");
    }
    auto url = parte_url(u.get(), CURLUPART_URL);
    if (!url) return falha("invalid address: " + base);
    return *url;
}

// Host and path of an address, for the cookie rules.
struct Origem {
    std::string host;
    std::string caminho;
    bool seguro = false;
};

// The port is not kept, because cookies do not tell ports apart. Nothing is returned for an
// address that curl cannot parse, and the callers then neither send nor store cookies.
std::optional<Origem> origem_de(const std::string& url) {
    UrlCurl u(curl_url());
    if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
    auto host = parte_url(u.get(), CURLUPART_HOST);
    auto caminho = parte_url(u.get(), CURLUPART_PATH);
    auto esquema = parte_url(u.get(), CURLUPART_SCHEME);
    if (!host) return std::nullopt;
    return Origem{*host, caminho.value_or("/"), esquema && iguais_ignorando_caixa_ascii(*esquema, "https")};
}

// One request/answer exchange of the redirect loop.
struct Salto {
    RespostaHttp resposta;
    const PedidoHttp* pedido = nullptr;
    bool seguir = false;
    std::optional<std::uint64_t> limite;
    // Body bytes counted so far, including those passed to `ao_receber` and so not held in the
    // answer's body.
    std::uint64_t lidos = 0;
    bool cabecalhos_completos = false;
    bool parado_nos_cabecalhos = false;  // decided on its headers: the transfer was ended on purpose
    bool excedeu = false;
    std::size_t bytes_cabecalhos = 0;
    bool parado_pelo_receptor = false;  // ao_receber said stop

    // An answer that the loop follows to another address, not the one handed back.
    bool eh_salto() const {
        return seguir && eh_redirecionamento(resposta.status) && resposta.cabecalho("Location").has_value();
    }
};

// Ends the transfer from a callback: any count other than the one passed aborts it.
constexpr std::size_t PARAR = 0;

// An answer's headers are all in: decide before any byte of its body.
std::size_t ao_fim_dos_cabecalhos(Salto& salto, std::size_t total) {
    const RespostaHttp& r = salto.resposta;
    auto anunciado = r.tamanho_anunciado();
    // A hop's body is never needed, and one that never ends would hold the request to its time limit.
    if (salto.eh_salto()) {
        // With no body to wait for, letting the transfer finish normally keeps the connection
        // reusable; stopping it would cost a new one for the next hop.
        if (anunciado == 0u) return total;
        salto.parado_nos_cabecalhos = true;
        return PARAR;
    }
    if (salto.pedido->sem_corpo && salto.pedido->sem_corpo(r)) {
        salto.resposta.corpo_ignorado = true;
        // Nothing can follow these headers, so the connection stays usable.
        if (anunciado == 0u || r.status == 204 || r.status == 304) return total;
        salto.parado_nos_cabecalhos = true;
        return PARAR;
    }
    // Refuses early when the size is announced: with a limit of 1000, a Content-Length of 1001
    // stops here and 1000 passes. Bodies of unknown length are counted in `ao_escrever` instead.
    if (salto.limite && anunciado && *anunciado > *salto.limite) {
        salto.excedeu = true;
        return PARAR;
    }
    return total;
}

// Curl calls this once for each header line, line ending included. It is noexcept and catches
// everything, because an exception must not travel through curl's C code; a caught one aborts the
// transfer.
std::size_t ao_cabecalho(char* dados, std::size_t tamanho, std::size_t n, void* p) noexcept {
    auto* salto = static_cast<Salto*>(p);
    std::size_t total = tamanho * n;
    try {
        std::string_view linha(dados, total);
        // The count is not reset when a new answer begins, so a long run of interim answers also
        // reaches the cap.
        salto->bytes_cabecalhos += total;
        if (salto->bytes_cabecalhos > MAXIMO_BYTES_CABECALHOS) {
            salto->excedeu = true;
            return PARAR;
        }
        if (linha.starts_with("HTTP/")) {
            // A new answer begins (after an interim 1xx): forget the previous one's headers.
            salto->resposta.cabecalhos.clear();
            salto->resposta.status = 0;
            salto->cabecalhos_completos = false;
            auto espaco = linha.find(' ');
            // Makes sure three characters follow the space. In "HTTP/1.1 200 OK" the space is at
            // 8, and the digits are read from 9 to 11. Unless all three are read as a number, the
            // status stays 0, and the headers never count as complete.
            if (espaco != std::string_view::npos && espaco + 4 <= linha.size()) {
                int status = 0;
                auto ini = linha.data() + espaco + 1;
                auto [fim, erro] = std::from_chars(ini, ini + 3, status);
                if (erro == std::errc{} && fim == ini + 3) salto->resposta.status = status;
            }
        } else if (aparar_cabecalho(linha).empty()) {
            // The blank line that ends an interim 1xx answer is passed over, as the final answer
            // is still to come.
            if (salto->resposta.status >= 200) {
                salto->cabecalhos_completos = true;
                return ao_fim_dos_cabecalhos(*salto, total);
            }
        } else {
            // Splits at the first colon only, so a value may contain colons, as the address in a
            // Location does. A line without a colon is skipped.
            auto dois_pontos = linha.find(':');
            if (dois_pontos != std::string_view::npos)
                salto->resposta.cabecalhos.emplace_back(
                    std::string(aparar_cabecalho(linha.substr(0, dois_pontos))),
                    std::string(aparar_cabecalho(linha.substr(dois_pontos + 1))));
        }
        return total;
    } catch (...) {
        return PARAR;
    }
}

std::size_t ao_escrever(char* dados, std::size_t tamanho, std::size_t n, void* p) noexcept {
    auto* salto = static_cast<Salto*>(p);
    std::size_t total = tamanho * n;
    try {
        // Keeps a hop's body out of the answer and away from `ao_receber`, should one arrive
        // although a length of 0 was announced.
        if (salto->eh_salto()) return PARAR;
        // Counted before the piece is delivered: with a limit of 10, pieces of 6 and 5 bytes bring
        // the count to 11, and the second is dropped whole. A receiver has already been given the
        // first by then.
        salto->lidos += total;
        if (salto->limite && salto->lidos > *salto->limite) {
            salto->excedeu = true;
            return PARAR;
        }
        std::string_view pedaco(dados, total);
        if (salto->pedido->ao_receber) {
            // With a receiver set, the pieces are not gathered, so `corpo` stays empty and memory
            // use does not grow with the answer.
            if (salto->pedido->ao_receber(pedaco, salto->resposta)) return total;
            salto->parado_pelo_receptor = true;
            return PARAR;
        }
        salto->resposta.corpo.append(pedaco);
        return total;
    } catch (...) {
        return PARAR;
    }
}

// A transfer ended by our own callbacks arrives as a write error and falls to `outra`; `executar`
// and `enviar` then correct the meaning from the flags in the Salto.
MotivoFalhaHttp motivo_de(CURLcode rc) {
    switch (rc) {
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
            return MotivoFalhaHttp::conexao;
        case CURLE_OPERATION_TIMEDOUT:
            return MotivoFalhaHttp::tempo;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CLIENTCERT:
        case CURLE_USE_SSL_FAILED:
            return MotivoFalhaHttp::seguranca;
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_PARTIAL_FILE:
        case CURLE_GOT_NOTHING:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
            return MotivoFalhaHttp::interrompida;
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_BAD_CONTENT_ENCODING:
            return MotivoFalhaHttp::resposta;
        default:
            return MotivoFalhaHttp::outra;
    }
}

std::string texto_limite(std::uint64_t limite) {
    constexpr std::uint64_t MIB = 1024 * 1024;
    // Whole mebibytes are shown as such: 8388608 gives "8 MiB", while 1500000 gives "1500000
    // bytes".
    std::string medida = limite >= MIB && limite % MIB == 0 ? std::to_string(limite / MIB) + " MiB"
                                                            : std::to_string(limite) + " bytes";
    return "the answer is larger than the limit of " + medida;
}

}  // namespace

// Returns a copy of the first match in arrival order. For headers that may repeat, such as
// Set-Cookie, walk `cabecalhos` instead.
std::optional<std::string> RespostaHttp::cabecalho(std::string_view nome) const {
    for (const auto& [n, v] : cabecalhos)
        if (iguais_ignorando_caixa_ascii(n, nome)) return v;
    return std::nullopt;
}

// The whole value must be a decimal number that fits in 64 bits. A missing, empty, malformed or
// overflowing one counts as "not announced", so "12, 12" gives nothing, and the limit then rests
// on the bytes received.
std::optional<std::uint64_t> RespostaHttp::tamanho_anunciado() const {
    auto v = cabecalho("Content-Length");
    if (!v || v->empty()) return std::nullopt;
    std::uint64_t n = 0;
    auto [fim, erro] = std::from_chars(v->data(), v->data() + v->size(), n);
    if (erro != std::errc{} || fim != v->data() + v->size()) return std::nullopt;
    return n;
}

struct ClienteHttp::Impl {
    ConfigClienteHttp config;
    // The system's authorities followed by the extra ones, handed to every transfer: an in-memory
    // store replaces curl's default file, so the default file's content is carried along.
    std::string cas;
    // One mutex for each kind of shared data. Declared before `share` so that they are destroyed
    // after it: curl still takes these locks while cleaning up the share.
    std::array<std::mutex, CURL_LOCK_DATA_LAST> travas;
    Posse<CURLSH, curl_share_cleanup> share;
    std::mutex pool_mutex;
    std::vector<Curl> pool;  // after `share`: the handles go before the cache they use

    // The lock covers only the pool, not the creation of a handle. The result is null when curl
    // cannot create one, so callers must check it.
    Curl pegar() {
        {
            std::lock_guard t(pool_mutex);
            if (!pool.empty()) {
                Curl h = std::move(pool.back());
                pool.pop_back();
                return h;
            }
        }
        return Curl(curl_easy_init());
    }
    // A handle that finds the pool full is not kept; it is destroyed when the parameter goes out
    // of scope.
    void devolver(Curl h) {
        std::lock_guard t(pool_mutex);
        if (pool.size() < MAXIMO_NO_POOL) pool.push_back(std::move(h));
    }

    // Locks exclusively even when curl asks for shared access, because the unlock callback is not
    // told which kind was taken.
    static void travar(CURL*, curl_lock_data dado, curl_lock_access, void* p) noexcept {
        static_cast<Impl*>(p)->travas[static_cast<std::size_t>(dado) % CURL_LOCK_DATA_LAST].lock();
    }
    static void destravar(CURL*, curl_lock_data dado, void* p) noexcept {
        static_cast<Impl*>(p)->travas[static_cast<std::size_t>(dado) % CURL_LOCK_DATA_LAST].unlock();
    }
    // One exchange; why the transfer failed, when it did.
    std::optional<FalhaHttp> executar(CURL* h, const std::string& url, const std::string& metodo,
                                      const std::optional<std::string>& corpo, const Cabecalhos& extras,
                                      std::chrono::steady_clock::time_point prazo, Salto& salto) {
        // Clears the options left by the previous request or hop, so everything needed must be set
        // again below. Live connections survive the reset.
        curl_easy_reset(h);
        std::array<char, CURL_ERROR_SIZE> erro{};
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, erro.data());
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        curl_easy_setopt(h, CURLOPT_SHARE, share.get());
        // The limit counts the whole shared cache, busy connections included: room for every pooled
        // handle's connection, or concurrent requests close each other's idle ones.
        curl_easy_setopt(h, CURLOPT_MAXCONNECTS, static_cast<long>(2 * MAXIMO_NO_POOL));
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
        curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
        // Redirects are followed by `enviar`, so that each hop's cookies are stored and its new
        // address is checked before anything is sent there.
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
        // Keeps curl from using signals for its time-outs, which would be unsafe with several
        // threads.
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_USERAGENT, config.agente_usuario.c_str());
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(config.tempo_conexao.count()));
        // Rounded up: curl stopping a fraction of a millisecond before the deadline would be taken for a
        // read time-out rather than the deadline.
        auto restante =
            std::chrono::ceil<std::chrono::milliseconds>(prazo - std::chrono::steady_clock::now());
        // Zero must not reach the option below, where curl takes it to mean no time limit.
        if (restante.count() <= 0) return FalhaHttp{MotivoFalhaHttp::prazo, "operation timed out"};
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(restante.count()));
        if (config.tempo_leitura) {
            // Ends the transfer when it stays below one byte per second for `tempo_leitura`
            // seconds. Curl reports this with the same code as the total limit, hence the
            // comparison with the deadline after the transfer.
            curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
            curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(config.tempo_leitura->count()));
        }
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &ao_cabecalho);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &salto);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &ao_escrever);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &salto);
        if (!cas.empty()) {
            // Curl reads the certificates in place, without a copy, so `cas` must not change once
            // the client is in use.
            curl_blob blob{cas.data(), cas.size(), CURL_BLOB_NOCOPY};
            curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
        }

        Posse<curl_slist, curl_slist_free_all> lista;
        auto acrescentar = [&](const std::string& linha) {
            curl_slist* nova = curl_slist_append(lista.get(), linha.c_str());
            if (nova == nullptr) return false;
            // Appending to a non-empty list returns the same head. Without the release, the reset
            // would free the list just extended. On failure the old list is still owned and gets
            // freed.
            lista.release();
            lista.reset(nova);
            return true;
        };
        if (config.cookies) {
            if (auto origem = origem_de(url)) {
                // Worked out anew for each hop from that hop's own address, so cookies picked for
                // one host are not carried over to the next.
                std::string c = config.cookies->cabecalho(origem->host, origem->caminho, origem->seguro);
                if (!c.empty() && !acrescentar("Cookie: " + c)) return sem_memoria();
            }
        }
        for (const auto& [nome, valor] : extras)
            if (!acrescentar(nome + ": " + valor)) return sem_memoria();
        // A header name with nothing after the colon tells curl to leave that header out. Without
        // this line curl may send "Expect: 100-continue" for some bodies and wait for the server
        // before sending them.
        if (!acrescentar("Expect:")) return sem_memoria();
        // curl would label a POST as a form; without a type of the caller's, send none.
        bool tem_tipo = std::any_of(extras.begin(), extras.end(), [](const auto& c) {
            return iguais_ignorando_caixa_ascii(c.first, "Content-Type");
        });
        if (metodo != "GET" && metodo != "HEAD" && !tem_tipo && !acrescentar("Content-Type:"))
            return sem_memoria();
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, lista.get());

        if (metodo == "GET") {
            curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        } else if (metodo == "HEAD") {
            curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
        } else {
            // Other methods with a body go through curl's POST handling, with just the method name
            // replaced. Without a body they are sent as a plain request under that name.
            if (metodo != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, metodo.c_str());
            if (metodo == "POST" || corpo) {
                curl_easy_setopt(h, CURLOPT_POST, 1L);
                curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                                 static_cast<curl_off_t>(corpo ? corpo->size() : 0));
                // Curl does not copy the body, so `corpo` must stay unchanged until the transfer
                // ends. The empty text matters for a POST without a body: given null, curl would
                // ask its read callback for data.
                curl_easy_setopt(h, CURLOPT_POSTFIELDS, corpo ? corpo->data() : "");
            }
        }

        CURLcode rc = curl_easy_perform(h);
        // The handle goes back to the pool: it must keep no pointer into this frame.
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
        if (rc == CURLE_OK) return std::nullopt;
        // The buffer starts zeroed, so an empty first byte means curl gave no detail and its
        // general text for the code is used.
        FalhaHttp falha{motivo_de(rc), uma_linha(erro[0] != '\0' ? std::string(erro.data())
                                                                 : std::string(curl_easy_strerror(rc)))};
        if (salto.parado_pelo_receptor) falha.motivo = MotivoFalhaHttp::parada;
        // curl's limit starts a moment after ours, so ours has passed when curl's ends the transfer.
        if (falha.motivo == MotivoFalhaHttp::tempo && std::chrono::steady_clock::now() >= prazo)
            falha.motivo = MotivoFalhaHttp::prazo;
        return falha;
    }
    static FalhaHttp sem_memoria() { return FalhaHttp{MotivoFalhaHttp::outra, "out of memory"}; }
};

ClienteHttp::ClienteHttp(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ClienteHttp::~ClienteHttp() = default;

// Every failure comes back as text, exceptions included. The handle made first shows that curl
// works, tells where the default authorities are, and ends up as the pool's first entry.
Resultado<std::shared_ptr<ClienteHttp>> ClienteHttp::criar(ConfigClienteHttp config) {
    try {
        iniciar_curl();
        auto impl = std::make_unique<Impl>();
        impl->config = std::move(config);

        Curl teste(curl_easy_init());
        if (!teste) return falha("could not create a transfer");
        if (!impl->config.ca_extra.empty()) {
            if (impl->config.ca_extra.find("-----BEGIN CERTIFICATE-----") == std::string::npos)
                return falha("the extra certificate authority cannot be read");
            // This path belongs to the handle and must not be freed. It stays null when curl has
            // no default file.
            char* padrao = nullptr;
            if (curl_easy_getinfo(teste.get(), CURLINFO_CAINFO, &padrao) == CURLE_OK && padrao != nullptr) {
                std::ifstream arquivo(padrao, std::ios::binary);
                if (arquivo)
                    impl->cas.assign(std::istreambuf_iterator<char>(arquivo),
                                     std::istreambuf_iterator<char>());
            }
            // The line break keeps the first extra BEGIN marker off the last line of the default
            // file, should that file not end in one.
            impl->cas += "\n" + impl->config.ca_extra;
        }

        impl->share.reset(curl_share_init());
        if (!impl->share) return falha("could not create the connection cache");
        CURLSH* s = impl->share.get();
        // The lock callbacks receive the Impl's address, so it must stay where it is on the heap;
        // moving the unique_ptr does not move the object.
        if (curl_share_setopt(s, CURLSHOPT_LOCKFUNC, &Impl::travar) != CURLSHE_OK ||
            curl_share_setopt(s, CURLSHOPT_UNLOCKFUNC, &Impl::destravar) != CURLSHE_OK ||
            curl_share_setopt(s, CURLSHOPT_USERDATA, impl.get()) != CURLSHE_OK ||
            curl_share_setopt(s, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) != CURLSHE_OK ||
            curl_share_setopt(s, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) != CURLSHE_OK)
            return falha("could not set up the connection cache");

        impl->pool.push_back(std::move(teste));
        return std::shared_ptr<ClienteHttp>(new ClienteHttp(std::move(impl)));
    } catch (const std::exception& e) {
        return falha(e.what());
    }
}

// Fails outright when no usable answer was obtained. Once the headers are complete, a body that
// was cut short or too large comes back as an answer with `erro_corpo` set, so callers must check
// that too.
Resultado<RespostaHttp, FalhaHttp> ClienteHttp::enviar(const PedidoHttp& pedido) {
    auto falha_de = [](MotivoFalhaHttp motivo, std::string detalhe) {
        return tl::unexpected(FalhaHttp{motivo, std::move(detalhe)});
    };
    try {
        const ConfigClienteHttp& config = impl_->config;
        auto url = montar_url(pedido.url, pedido.consulta);
        if (!url) return falha_de(MotivoFalhaHttp::outra, url.error().texto);
        // Fixed once, before the first hop: with 30 seconds in total and 20 spent on one hop, the
        // next has 10 left.
        const auto prazo = std::chrono::steady_clock::now() + pedido.tempo_total.value_or(config.tempo_total);

        // Working copies, because a redirect may change the method and drop the body and its
        // headers while the caller's request stays as it was.
        std::string metodo = pedido.metodo;
        std::optional<std::string> corpo = pedido.corpo;
        Cabecalhos extras = pedido.cabecalhos;

        Curl h = impl_->pegar();
        if (!h) return falha_de(MotivoFalhaHttp::outra, "could not create a transfer");
        // Gives the handle back on every way out, exceptions included. It refers to `h`, so it
        // must be declared after it in order to be destroyed first.
        struct Devolucao {
            Impl* impl;
            Curl& h;
            ~Devolucao() { impl->devolver(std::move(h)); }
        } devolucao{impl_.get(), h};

        for (int redirecionamentos = 0;;) {
            Salto salto;
            salto.pedido = &pedido;
            salto.seguir = config.seguir_redirecionamentos;
            salto.limite = pedido.limite_corpo ? pedido.limite_corpo : config.limite_corpo;
            auto erro = impl_->executar(h.get(), *url, metodo, corpo, extras, prazo, salto);

            // Runs before the outcome is examined, so cookies set by a redirect, or by an answer
            // whose body failed, are kept, and a redirect's cookies are there for the next hop.
            if (config.cookies) {
                if (auto origem = origem_de(*url)) {
                    for (const auto& [nome, valor] : salto.resposta.cabecalhos)
                        if (iguais_ignorando_caixa_ascii(nome, "Set-Cookie"))
                            config.cookies->guardar(origem->host, origem->caminho, origem->seguro, valor);
                }
            }
            // Both caps set `excedeu`; whether the headers were complete tells them apart. Past
            // the header cap there is no whole answer to return, while past the body limit the
            // status and headers still stand.
            if (salto.excedeu && !salto.cabecalhos_completos)
                return falha_de(MotivoFalhaHttp::grande, "the answer's headers are larger than " +
                                                             std::to_string(MAXIMO_BYTES_CABECALHOS) +
                                                             " bytes");
            if (salto.excedeu) {
                salto.resposta.corpo = std::string();
                salto.resposta.erro_corpo = FalhaHttp{MotivoFalhaHttp::grande, texto_limite(*salto.limite)};
            } else if (erro && !salto.parado_nos_cabecalhos) {
                // After complete headers, the part of the body already received is kept beside the
                // error.
                if (!salto.cabecalhos_completos) return tl::unexpected(std::move(*erro));
                salto.resposta.erro_corpo = std::move(*erro);
            }

            int status = salto.resposta.status;
            auto destino = salto.resposta.cabecalho("Location");
            // A redirect status without a Location is returned as the final answer, and `url` then
            // tells which address gave it.
            if (!config.seguir_redirecionamentos || !eh_redirecionamento(status) || !destino) {
                salto.resposta.url = *url;
                return std::move(salto.resposta);
            }
            // With a maximum of 5, the sixth redirect fails; with 0, the first one does.
            if (++redirecionamentos > config.max_redirecionamentos)
                return falha_de(
                    MotivoFalhaHttp::redirecionamento,
                    "too many redirects (more than " + std::to_string(config.max_redirecionamentos) + ")");
            UrlCurl u(curl_url());
            // The current address is set first so that curl resolves a relative Location against
            // it: from path /x/y, "z" leads to /x/z.
            if (!u || curl_url_set(u.get(), CURLUPART_URL, url->c_str(), 0) != CURLUE_OK ||
                curl_url_set(u.get(), CURLUPART_URL, destino->c_str(), 0) != CURLUE_OK)
                return falha_de(MotivoFalhaHttp::redirecionamento, "invalid redirect address");
            auto esquema = parte_url(u.get(), CURLUPART_SCHEME);
            auto novo = parte_url(u.get(), CURLUPART_URL);
            if (!novo) return falha_de(MotivoFalhaHttp::redirecionamento, "invalid redirect address");
            // Checked on the resolved address, since a relative Location has no scheme of its own
            // and takes over the current one.
            if (!esquema || *esquema != "https")
                return falha_de(MotivoFalhaHttp::redirecionamento, "redirect to a non-https address refused");
            *url = *novo;
            // A 303 turns everything but HEAD into GET; 301 and 302 do so only for POST, so a PUT
            // answered with 302 is sent again as PUT with its body. 307 and 308 always repeat the
            // method and body.
            if ((status == 303 && metodo != "HEAD") ||
                ((status == 301 || status == 302) && metodo == "POST")) {
                metodo = "GET";
                corpo.reset();
                // These headers describe the body just dropped and would be false on a GET without
                // one.
                std::erase_if(extras, [](const auto& c) {
                    return iguais_ignorando_caixa_ascii(c.first, "Content-Type") ||
                           iguais_ignorando_caixa_ascii(c.first, "Content-Length");
                });
            }
        }
    } catch (const std::exception& e) {
        return falha_de(MotivoFalhaHttp::outra, e.what());
    }
}

}  // namespace quintaver::base

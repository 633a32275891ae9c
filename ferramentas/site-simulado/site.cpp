/*
 * Answers a local site's HTTP requests from fixed product data plus state that can change while it
 * runs. A request first passes antes_da_rota, which counts it, may hold it until others arrive and
 * may answer it with a preset response. Otherwise its route runs inside the rota wrapper, which
 * turns exceptions into a JSON error and applies body cuts. The update route signs a digest of the
 * same bytes that the package route serves, both taken from pacote. Handlers run on several
 * threads: estado_.mutex guards the changeable state and pacotes_mutex_ the cache of built
 * packages.
 */
#include "site.h"

#include <algorithm>
#include <chrono>
#include <iostream>

#include "pacotes.h"
#include "respostas.h"

namespace quintaver::site_simulado {

namespace {

using json = nlohmann::ordered_json;

// Counts every accepted connection: the server hands each one to its task queue exactly once.
class FilaContada : public httplib::TaskQueue {
  public:
    FilaContada(std::atomic<std::uint64_t>& contador, std::size_t linhas)
        : contador_(contador), pool_(linhas) {}
    void enqueue(std::function<void()> tarefa) override {
        ++contador_;
        pool_.enqueue(std::move(tarefa));
    }
    void shutdown() override { pool_.shutdown(); }

  private:
    // Held by reference, so the counter must outlive the queue. It is atomic because servers
    // sharing one Site raise it from different threads.
    std::atomic<std::uint64_t>& contador_;
    httplib::ThreadPool pool_;
};

std::int64_t agora_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Dotted numbers compared part by part; a missing or unreadable part counts as 0.
int comparar_versoes(const std::string& a, const std::string& b) {
    // The loop runs while i <= size, so an empty text or a trailing dot still yields a last part:
    // "1." gives 1 and 0.
    auto partes = [](const std::string& v) {
        std::vector<unsigned long long> r;
        std::size_t i = 0;
        while (i <= v.size()) {
            auto f = v.find('.', i);
            if (f == std::string::npos) f = v.size();
            std::string p = v.substr(i, f - i);
            // 18 digits always fit in 64 bits, so stoull cannot throw for overflow.
            bool numero = !p.empty() && p.size() <= 18 && std::all_of(p.begin(), p.end(), ::isdigit);
            r.push_back(numero ? std::stoull(p) : 0);
            i = f + 1;
        }
        return r;
    };
    auto pa = partes(a), pb = partes(b);
    // Numbers are compared, not text: 1.10 against 1.9 gives 1, because 10 > 9. 1.2 against 1.2.0
    // gives 0.
    for (std::size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
        auto x = i < pa.size() ? pa[i] : 0, y = i < pb.size() ? pb[i] : 0;
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

// Whole seconds in UTC; the milliseconds are cut, so 1500 gives 1970-01-01T00:00:01Z. gmtime_r
// fills a local struct, which keeps concurrent handlers apart.
std::string data_iso(std::int64_t ms) {
    std::time_t t = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char texto[32];
    std::strftime(texto, sizeof texto, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return texto;
}

}  // namespace

Site::Site(Dados dados, AssinadorRsa manifesto, AssinadorMinisign atualizador)
    : dados_(std::move(dados)), manifesto_(std::move(manifesto)), atualizador_(std::move(atualizador)) {}

// The hooks and routes capture this, so the Site must outlive every server configured with it.
void Site::configurar(httplib::Server& s) {
    // The server takes ownership of the queue, hence the bare new. Each server gets its own pool
    // of 64 threads, and a connection occupies one while it is served, including a request held in
    // antes_da_rota.
    s.new_task_queue = [this] { return new FilaContada(estado_.conexoes, 64); };
    s.set_tcp_nodelay(true);
    s.set_keep_alive_max_count(1000);
    s.set_keep_alive_timeout(30);
    s.set_pre_routing_handler(
        [this](const httplib::Request& req, httplib::Response& res) { return antes_da_rota(req, res); });
    // Covers what is thrown outside the rota wrapper, for example while post reads a body.
    s.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        erro_json(res, 500, "internal", "Erro interno do site simulado");
    });
    rotas_da_api(s);
    rotas_de_login(s);
    rotas_de_pacotes(s);
    rotas_de_controle(s);
}

// Handled ends the request with what res holds; Unhandled lets it go on to the routes. Control
// requests leave before the counters, holds and presets, so steering the site neither changes the
// counts nor gets blocked by a hold.
httplib::Server::HandlerResponse Site::antes_da_rota(const httplib::Request& req, httplib::Response& res) {
    using R = httplib::Server::HandlerResponse;
    if (req.path.starts_with("/_controle/")) {
        if (!eh_loopback(req.remote_addr)) {
            erro_json(res, 403, "forbidden", "Controle só pelo próprio computador");
            return R::Handled;
        }
        return R::Unhandled;
    }
    std::optional<RespostaFixa> fixa;
    {
        // A unique_lock, because wait_for must release the mutex while it waits; otherwise the
        // awaited requests could not get in to be counted.
        std::unique_lock trava(estado_.mutex);
        ++estado_.pedidos[req.path];
        estado_.clientes.insert(req.remote_addr + "|" + std::to_string(req.remote_port));
        // Holds requests to this path until the set number has arrived. With 3 set, the first two
        // wait at counts 1 and 2; the third makes it 3, wakes them and passes without waiting
        // itself. The count is not lowered here, so later requests pass too.
        if (estado_.retencoes.contains(req.path)) {
            ++estado_.chegadas[req.path];
            estado_.chegou.notify_all();
            // A client that never sends the rest gets an error after the guard, never a normal answer.
            const bool juntos = estado_.chegou.wait_for(trava, std::chrono::seconds(60), [&] {
                // Looked up again on each check, since the entry can change or vanish while the
                // mutex is released. A removed entry ends the wait as well.
                const auto r = estado_.retencoes.find(req.path);
                return r == estado_.retencoes.end() || estado_.chegadas[req.path] >= r->second;
            });
            if (!juntos) {
                erro_json(res, 503, "held", "Os outros pedidos não chegaram");
                return R::Handled;
            }
        }
        // Looked up after the wait, so a preset added while the request was held still applies. An
        // empty metodo matches any method.
        if (auto i = estado_.respostas.find(req.path);
            i != estado_.respostas.end() && (i->second.metodo.empty() || i->second.metodo == req.method)) {
            // Copied first, because the erase below destroys the entry. With vezes at 2 it answers
            // two requests, going 2, 1, 0 and then out; a vezes of 0 is not counted down, so the
            // entry stays.
            fixa = i->second;
            if (i->second.vezes > 0 && --i->second.vezes == 0) estado_.respostas.erase(i);
        }
    }
    if (!fixa) return R::Unhandled;
    res.status = fixa->status;
    bool tem_tipo = false;
    for (const auto& [k, v] : fixa->cabecalhos) {
        // Kept out of set_header because set_content takes the type as an argument and writes that
        // header itself. If the type is listed twice, the last one wins.
        if (mesmo_nome(k, "Content-Type")) {
            tem_tipo = true;
            continue;
        }
        res.set_header(k, v);
    }
    std::string tipo = "application/json";
    for (const auto& [k, v] : fixa->cabecalhos)
        if (mesmo_nome(k, "Content-Type")) tipo = v;
    // A preset with neither body nor type goes out without content, as suits a bare status such as
    // 204.
    if (!fixa->corpo.empty() || tem_tipo) res.set_content(fixa->corpo, tipo);
    // Answered before the request's body was read: that connection cannot carry another request.
    if (req.has_header("Content-Length") || req.has_header("Transfer-Encoding"))
        res.set_header("Connection", "close");
    // Preset answers do not go through rota, so the cut has to be applied here too.
    aplicar_corte(req.path, res);
    return R::Handled;
}

// The details of an exception go to stderr and the client gets a general message. The error answer
// also reaches aplicar_corte, so a cut path stays cut when its handler fails.
httplib::Server::Handler Site::rota(httplib::Server::Handler h) {
    return [this, h = std::move(h)](const httplib::Request& req, httplib::Response& res) {
        try {
            h(req, res);
        } catch (const std::exception& e) {
            std::cerr << "site-simulado: " << req.method << " " << req.path << ": " << e.what() << "\n";
            erro_json(res, 500, "internal", "Erro interno do site simulado");
        }
        aplicar_corte(req.path, res);
    };
}

// Uses the overload with a content reader, where httplib leaves reading the body to the handler.
// The request is const, so the body is collected in a copy and h can use req.body as usual. The
// form parser belongs to httplib's detail namespace, so check it when upgrading the library.
void Site::post(httplib::Server& s, const std::string& padrao, httplib::Server::Handler h) {
    s.Post(padrao, [h = rota(std::move(h))](const httplib::Request& req, httplib::Response& res,
                                            const httplib::ContentReader& leitor) {
        httplib::Request copia = req;
        if (req.has_header("Content-Length") || req.has_header("Transfer-Encoding"))
            leitor([&copia](const char* dados, std::size_t n) {
                copia.body.append(dados, n);
                return true;
            });
        // A browser form's fields join the query's.
        if (copia.get_header_value("Content-Type").starts_with("application/x-www-form-urlencoded"))
            httplib::detail::parse_query_text(copia.body, copia.params);
        h(copia, res);
    });
}

void Site::aplicar_corte(const std::string& caminho, httplib::Response& res) {
    std::size_t limite;
    {
        std::lock_guard trava(estado_.mutex);
        auto i = estado_.cortes.find(caminho);
        if (i == estado_.cortes.end()) return;
        limite = i->second;
    }
    // The provider runs after this method has returned, while the answer is being sent, so the
    // body moves into a shared string that the lambda keeps alive.
    auto corpo = std::make_shared<std::string>(std::move(res.body));
    res.body.clear();
    std::string tipo = res.get_header_value("Content-Type");
    // set_content_provider adds the type again; leaving the old one could send the header twice.
    res.headers.erase("Content-Type");
    // With a body of 1000 bytes and a limit of 300, bytes 0 to 299 go out, then the call at 300
    // returns false and 700 announced bytes stay missing. A limit beyond the body is lowered to
    // its length, so everything is sent.
    limite = std::min(limite, corpo->size());
    // Announces the whole length, sends `limite` bytes, then drops the connection.
    res.set_content_provider(
        corpo->size(), tipo.empty() ? "application/octet-stream" : tipo,
        [corpo, limite](std::size_t inicio, std::size_t tamanho, httplib::DataSink& destino) {
            if (inicio >= limite) return false;
            destino.write(corpo->data() + inicio, std::min(tamanho, limite - inicio));
            return true;
        });
}

// The pointer leads into dados_, so it holds only while the product list is unchanged. Null means
// an unknown slug.
const Produto* Site::produto(const std::string& slug) const {
    for (const auto& p : dados_.produtos)
        if (p.slug == slug) return &p;
    return nullptr;
}

// A version set in the state overrides the product's own. Locks estado_.mutex itself, so call it
// without holding that lock.
std::string Site::versao_atual(const Produto& p) {
    std::lock_guard trava(estado_.mutex);
    auto i = estado_.versoes.find(p.slug);
    return i != estado_.versoes.end() ? i->second : p.versao;
}

// Bytes placed in the state win over built ones and are not copied into the cache, so removing
// them brings the built package back. The first lock is released before the second is taken, which
// rules out a deadlock between the two.
std::optional<std::string> Site::pacote(const Produto& p, const std::string& versao) {
    std::string chave = p.slug + "-" + versao;
    {
        std::lock_guard trava(estado_.mutex);
        if (auto i = estado_.pacotes.find(chave); i != estado_.pacotes.end()) return i->second;
    }
    // Held during the build, so a second request for the same package waits and then finds it
    // cached. Requests that need just estado_.mutex are not delayed by it.
    std::lock_guard trava(pacotes_mutex_);
    if (auto i = pacotes_.find(chave); i != pacotes_.end()) return i->second;
    auto bytes = montar_pacote(p, versao);
    // A failure is not cached, so the next call tries again.
    if (bytes) pacotes_[chave] = *bytes;
    return bytes;
}

// Gives the account text stored for the cookie's session. A missing cookie and an unknown one look
// the same to the caller.
std::optional<std::string> Site::sessao(const httplib::Request& req) {
    auto valor = valor_cookie(req, NOME_COOKIE);
    if (!valor) return std::nullopt;
    std::lock_guard trava(estado_.mutex);
    auto i = estado_.sessoes.find(*valor);
    if (i == estado_.sessoes.end()) return std::nullopt;
    return i->second;
}

void Site::rotas_da_api(httplib::Server& s) {
    s.Get("/api/health", rota([](const httplib::Request&, httplib::Response& res) {
              enviar_json(res, 200, json{{"status", "ok"}});
          }));

    s.Get("/api/app/catalogo", rota([this](const httplib::Request& req, httplib::Response& res) {
              std::string idioma = req.get_param_value("idioma");
              if (idioma != "pt" && idioma != "en" && idioma != "jp")
                  return erro_json(res, 400, "invalid_language", "Idioma inválido");
              enviar_json(res, 200, catalogo(dados_, idioma));
          }));

    s.Get("/api/account/overview", rota([this](const httplib::Request& req, httplib::Response& res) {
              auto email = sessao(req);
              if (!email) return erro_json(res, 401, "unauthorized", "Nenhuma conta conectada");
              enviar_json(res, 200, json{{"email", *email}});
          }));

    s.Get("/api/v1/updates", rota([this](const httplib::Request& req, httplib::Response& res) {
              std::string slug = req.get_param_value("product");
              if (slug.empty()) return erro_json(res, 400, "invalid_request", "Faltou o produto");
              const Produto* p = produto(slug);
              if (p == nullptr) return erro_json(res, 404, "unknown_product", "Produto desconhecido");
              // Echoed in the answer; it does not influence which version is offered.
              std::string canal = req.has_param("channel") ? req.get_param_value("channel") : "stable";
              std::string versao = versao_atual(*p);
              auto bytes = pacote(*p, versao);
              if (!bytes) return erro_json(res, 500, "internal", "Não deu para montar o pacote");
              json mudancas = json::array();
              for (const auto& m : p->mudancas) {
                  json item{{"version", m.versao}, {"channel", canal}, {"notes", m.notas}};
                  // Without a date the key is left out rather than sent as null.
                  if (m.publicado_em) item["publishedAt"] = *m.publicado_em;
                  mudancas.push_back(std::move(item));
              }
              json claims{{"product", p->slug},         {"channel", canal},
                          {"version", versao},          {"sha256", hex_sha256(*bytes)},
                          {"sizeBytes", bytes->size()}, {"signedAt", agora_ms()},
                          {"changes", mudancas},        {"changesTruncated", false}};
              // The signature covers this base64 text, not the JSON inside, so a client must
              // verify the string exactly as received.
              std::string manifesto = base64(claims.dump());
              std::string assinatura = manifesto_.assinar(manifesto);
              if (assinatura.empty()) return erro_json(res, 500, "internal", "Não deu para assinar");
              enviar_json(
                  res, 200,
                  json{{"latest", versao}, {"manifest", manifesto}, {"manifestSignature", assinatura}});
          }));

    post(s, "/api/v1/updates/download", ([this](const httplib::Request& req, httplib::Response& res) {
             // The false turns off exceptions: malformed JSON gives a discarded value, which is
             // not an object and so fails the check below.
             auto corpo = nlohmann::json::parse(req.body, nullptr, false);
             if (!corpo.is_object() || !corpo.contains("product") || !corpo["product"].is_string() ||
                 !corpo.contains("version") || !corpo["version"].is_string())
                 return erro_json(res, 400, "invalid_request", "Pedido inválido");
             const Produto* p = produto(corpo["product"].get<std::string>());
             if (p == nullptr) return erro_json(res, 404, "unknown_product", "Produto desconhecido");
             std::string versao = corpo["version"].get<std::string>();
             // The package route accepts the same form, so "1" or "1.2-beta" is refused here
             // instead of giving a dead link. The version need not be the current one.
             if (!versao_valida(versao)) return erro_json(res, 400, "invalid_version", "Versão inválida");
             enviar_json(res, 200,
                         json{{"url", "https://cdn.localhost:" + std::to_string(req.local_port) +
                                          "/pacotes/" + p->slug + "-" + versao + extensao_pacote(*p)}});
         }));

    // The pattern also matches an empty slug, which ends as an unknown product once the session
    // check has passed. The redirect keeps the port the request came in on.
    s.Get(R"(/api/download/([^/]*))", rota([this](const httplib::Request& req, httplib::Response& res) {
              if (!sessao(req)) return erro_json(res, 401, "unauthorized", "Entre na sua conta para baixar");
              const Produto* p = produto(req.matches[1]);
              if (p == nullptr) return erro_json(res, 404, "unknown_product", "Produto desconhecido");
              res.set_redirect("https://downloads.localhost:" + std::to_string(req.local_port) + "/pacotes/" +
                                   p->slug + "-" + versao_atual(*p) + extensao_pacote(*p),
                               302);
          }));

    s.Get("/api/app/atualizacao", rota([this](const httplib::Request& req, httplib::Response& res) {
              std::string atual = req.get_param_value("versao"), alvo = req.get_param_value("alvo");
              if (atual.empty() || alvo.empty())
                  return erro_json(res, 400, "invalid_request", "Faltou versao ou alvo");
              // Copied under the lock, so the signing below works on one consistent offer without
              // blocking other requests.
              std::optional<AtualizacaoApp> nova;
              {
                  std::lock_guard trava(estado_.mutex);
                  nova = estado_.atualizacao_app;
              }
              // 204 means nothing newer: an offer of 1.2.0 to a client at 1.2 compares as equal
              // and ends here.
              if (!nova || comparar_versoes(nova->versao, atual) <= 0) {
                  res.status = 204;
                  return;
              }
              // The download route falls back to the same generated script when no bytes are set,
              // so the signature fits what is served.
              std::string bytes = nova->pacote.value_or(pacote_app(nova->versao));
              std::string assinatura =
                  atualizador_.assinar(bytes, "timestamp:" + std::to_string(agora_ms() / 1000) +
                                                  "\tfile:quintaver-" + nova->versao + ".bin");
              json corpo{{"version", nova->versao},
                         {"notes", nova->notas ? json(*nova->notas) : json(nullptr)},
                         {"pub_date", data_iso(agora_ms())},
                         {"url", "https://downloads.localhost:" + std::to_string(req.local_port) +
                                     "/app/quintaver-" + nova->versao + "-" + alvo + ".bin"},
                         {"signature", base64(assinatura)}};
              enviar_json(res, 200, corpo);
          }));
}

void Site::rotas_de_pacotes(httplib::Server& s) {
    s.Get(R"(/pacotes/([^/]+))", rota([this](const httplib::Request& req, httplib::Response& res) {
              std::string nome = req.matches[1];
              for (const auto& p : dados_.produtos) {
                  // The name is matched per product because a slug may itself contain hyphens. For
                  // slug abc, "abc-1.2.0.zxp" has 13 characters; less 4 for the prefix and 4 for
                  // the extension, the 5 of "1.2.0" remain.
                  std::string ext = extensao_pacote(p), prefixo = p.slug + "-";
                  if (!nome.starts_with(prefixo) || !nome.ends_with(ext) ||
                      nome.size() <= prefixo.size() + ext.size())
                      continue;
                  std::string versao = nome.substr(prefixo.size(), nome.size() - prefixo.size() - ext.size());
                  // Moves on instead of failing: with slugs abc and abc-x, "abc-x-1.0.zxp" first
                  // leaves "x-1.0" for abc, and abc-x must still get its turn.
                  if (!versao_valida(versao)) continue;
                  auto bytes = pacote(p, versao);
                  if (!bytes) return erro_json(res, 500, "internal", "Não deu para montar o pacote");
                  res.set_content(*bytes, "application/octet-stream");
                  return;
              }
              erro_json(res, 404, "not_found", "Pacote desconhecido");
          }));

    // Takes versions of 2 to 4 parts, then a target of two pieces joined by a hyphen, such as
    // windows-x86_64. The target does not affect the bytes.
    s.Get(R"(/app/quintaver-(\d{1,6}(?:\.\d{1,6}){1,3})-[A-Za-z0-9_]+-[A-Za-z0-9_]+\.bin)",
          rota([this](const httplib::Request& req, httplib::Response& res) {
              std::string versao = req.matches[1];
              std::optional<std::string> bytes;
              {
                  std::lock_guard trava(estado_.mutex);
                  // Preset bytes belong to the offered version alone; other versions get the
                  // generated script.
                  if (estado_.atualizacao_app && estado_.atualizacao_app->versao == versao)
                      bytes = estado_.atualizacao_app->pacote;
              }
              res.set_content(bytes.value_or(pacote_app(versao)), "application/octet-stream");
          }));
}

}  // namespace quintaver::site_simulado

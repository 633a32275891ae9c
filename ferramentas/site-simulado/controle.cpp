// The control path: tests steer the stand-in site with small JSON requests under /_controle/.

#include "respostas.h"
#include "site.h"

namespace quintaver::site_simulado {

namespace {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

// An empty body counts as {}. Parsing without exceptions gives a discarded value for broken JSON,
// which is not an object, so broken text, arrays and numbers share one 400. When this returns
// nothing the answer is already written, and the caller must just return.
std::optional<json> corpo_objeto(const httplib::Request& req, httplib::Response& res) {
    auto corpo = json::parse(req.body.empty() ? std::string("{}") : req.body, nullptr, false);
    if (!corpo.is_object()) {
        erro_json(res, 400, "invalid_request", "O corpo precisa ser um objeto JSON");
        return std::nullopt;
    }
    return corpo;
}

// A missing key, null or a number all give nothing, while an empty string is a value. The contains
// test must come first, because operator[] on a const object requires the key to exist.
std::optional<std::string> texto(const json& j, const char* chave) {
    if (!j.contains(chave) || !j[chave].is_string()) return std::nullopt;
    return j[chave].get<std::string>();
}

void ok(httplib::Response& res) {
    enviar_json(res, 200, ojson{{"ok", true}});
}

// Without a default case a compiler can warn about a state that has no name here; the final return
// covers values outside the enum.
const char* nome_situacao(Login::Situacao s) {
    switch (s) {
        case Login::Situacao::pendente:
            return "pendente";
        case Login::Situacao::aprovado:
            return "aprovado";
        case Login::Situacao::expirado:
            return "expirado";
        case Login::Situacao::entregue:
            return "entregue";
    }
    return "";
}

}  // namespace

// Registers handlers that capture this, so the Site must outlive the server's use of them. What
// they store goes into estado_, shared with other request threads and guarded by its mutex. Fields
// are checked before anything is stored, so a request answered with 400 changes nothing.
void Site::rotas_de_controle(httplib::Server& s) {
    // {caminho, status, corpo?, cabecalhos?: {nome: valor}, metodo?, vezes?}
    post(s, "/_controle/resposta", ([this](const httplib::Request& req, httplib::Response& res) {
             auto c = corpo_objeto(req, res);
             if (!c) return;
             auto caminho = texto(*c, "caminho");
             // The status must be a JSON integer: 404 is accepted, "404" and 404.0 are not.
             if (!caminho || !c->contains("status") || !(*c)["status"].is_number_integer())
                 return erro_json(res, 400, "invalid_request", "Faltou caminho ou status");
             RespostaFixa r;
             r.status = (*c)["status"].get<int>();
             // Only a string is taken as the body. JSON content has to be sent as text inside a
             // string; an object given here counts as absent and leaves the body empty.
             r.corpo = texto(*c, "corpo").value_or("");
             r.metodo = texto(*c, "metodo").value_or("");
             if (c->contains("vezes") && (*c)["vezes"].is_number_integer())
                 r.vezes = (*c)["vezes"].get<int>();
             // Headers whose value is not a string are skipped without an error.
             if (c->contains("cabecalhos") && (*c)["cabecalhos"].is_object())
                 for (auto& [k, v] : (*c)["cabecalhos"].items())
                     if (v.is_string()) r.cabecalhos.emplace_back(k, v.get<std::string>());
             std::lock_guard trava(estado_.mutex);
             // The path alone is the key, so a path has one canned answer at a time. Setting one
             // for POST replaces an earlier one for GET.
             estado_.respostas[*caminho] = std::move(r);
             ok(res);
         }));

    // {caminho, juntos}: each request to that path waits until `juntos` of them have arrived, so a test
    // sees whether a client has them in flight together (after 60 s it is answered 503); 0 removes it.
    post(s, "/_controle/reter", ([this](const httplib::Request& req, httplib::Response& res) {
             auto c = corpo_objeto(req, res);
             if (!c) return;
             auto caminho = texto(*c, "caminho");
             // A negative number is not unsigned to nlohmann, so -1 is refused here and never
             // stored.
             if (!caminho || !c->contains("juntos") || !(*c)["juntos"].is_number_unsigned())
                 return erro_json(res, 400, "invalid_request", "Faltou caminho ou juntos");
             std::lock_guard trava(estado_.mutex);
             const int juntos = (*c)["juntos"].get<int>();
             // Arrivals counted under an earlier hold are forgotten, so the new one starts from
             // zero.
             estado_.chegadas.erase(*caminho);
             if (juntos == 0)
                 estado_.retencoes.erase(*caminho);
             else
                 estado_.retencoes[*caminho] = juntos;
             // Wakes the requests already waiting, so that they look at the changed hold at once.
             // They can go on only when this handler releases the mutex.
             estado_.chegou.notify_all();
             ok(res);
         }));

    // {caminho, bytes}: the answer announces its whole length and the connection drops after `bytes`.
    post(s, "/_controle/cortar", ([this](const httplib::Request& req, httplib::Response& res) {
             auto c = corpo_objeto(req, res);
             if (!c) return;
             auto caminho = texto(*c, "caminho");
             if (!caminho || !c->contains("bytes") || !(*c)["bytes"].is_number_unsigned())
                 return erro_json(res, 400, "invalid_request", "Faltou caminho ou bytes");
             std::lock_guard trava(estado_.mutex);
             // Zero is stored as a cut like any other number and does not remove one;
             // /_controle/limpar does that.
             estado_.cortes[*caminho] = (*c)["bytes"].get<std::size_t>();
             ok(res);
         }));

    // {caminho}: drops the canned answer, hold and cut of one path.
    post(s, "/_controle/limpar", ([this](const httplib::Request& req, httplib::Response& res) {
             auto c = corpo_objeto(req, res);
             if (!c) return;
             auto caminho = texto(*c, "caminho");
             if (!caminho) return erro_json(res, 400, "invalid_request", "Faltou caminho");
             std::lock_guard trava(estado_.mutex);
             // Erasing an absent key does nothing, so a path that was never set up is also
             // answered ok.
             estado_.respostas.erase(*caminho);
             estado_.retencoes.erase(*caminho);
             estado_.chegadas.erase(*caminho);
             // Waiting requests must be woken because their hold is gone. The mutex is still held,
             // so the cut below is erased too before they can see the state.
             estado_.chegou.notify_all();
             estado_.cortes.erase(*caminho);
             ok(res);
         }));

    // {produto, versao}
    post(s, "/_controle/versao", ([this](const httplib::Request& req, httplib::Response& res) {
             auto c = corpo_objeto(req, res);
             if (!c) return;
             auto slug = texto(*c, "produto"), versao = texto(*c, "versao");
             // The slug must be one that produto knows; the version only has to be a string.
             if (!slug || !versao || !produto(*slug))
                 return erro_json(res, 400, "invalid_request", "Produto desconhecido ou versão ausente");
             std::lock_guard trava(estado_.mutex);
             estado_.versoes[*slug] = *versao;
             ok(res);
         }));

    // {produto, versao, pacoteBase64}: these bytes are the product's package of that version, served and
    // signed as the site's own.
    post(s, "/_controle/pacote", ([this](const httplib::Request& req, httplib::Response& res) {
             auto c = corpo_objeto(req, res);
             if (!c) return;
             auto slug = texto(*c, "produto"), versao = texto(*c, "versao"), b64 = texto(*c, "pacoteBase64");
             if (!slug || !versao || !b64 || !produto(*slug))
                 return erro_json(res, 400, "invalid_request",
                                  "Produto desconhecido, versão ou pacote ausente");
             // Decoded before the lock is taken, so a large package does not hold up other
             // requests.
             auto bytes = de_base64(*b64);
             if (!bytes) return erro_json(res, 400, "invalid_request", "pacoteBase64 inválido");
             std::lock_guard trava(estado_.mutex);
             // The key joins both names: product "abc" at "1.2.0" is stored as "abc-1.2.0", and
             // sending it again replaces the bytes. The version on offer in versoes is not
             // touched; /_controle/versao sets that.
             estado_.pacotes[*slug + "-" + *versao] = std::move(*bytes);
             ok(res);
         }));

    // {acao: "aprovar" | "expirar", request_id?, email?}: without request_id, every pending login.
    post(s, "/_controle/login", ([this](const httplib::Request& req, httplib::Response& res) {
             auto c = corpo_objeto(req, res);
             if (!c) return;
             auto acao = texto(*c, "acao");
             // The key is requestId, spelled as /_controle/logins lists it. Without that key the
             // action covers every pending login.
             auto id = texto(*c, "requestId");
             if (!acao || (*acao != "aprovar" && *acao != "expirar"))
                 return erro_json(res, 400, "invalid_request", "acao deve ser aprovar ou expirar");
             std::string email = texto(*c, "email").value_or(dados_.email_conta);
             int afetados = 0;
             std::lock_guard trava(estado_.mutex);
             for (auto& [chave, l] : estado_.logins) {
                 if (id && chave != *id) continue;
                 // Only pending logins change, with one exception: expiring by id works from
                 // whatever state the login is in. With one login pending and one approved, a
                 // plain "expirar" affects 1, and naming the approved one expires it too.
                 // Approving never revives an expired login.
                 if (l.situacao != Login::Situacao::pendente && !(id && *acao == "expirar")) continue;
                 if (*acao == "aprovar") {
                     l.situacao = Login::Situacao::aprovado;
                     l.email = email;
                 } else {
                     l.situacao = Login::Situacao::expirado;
                 }
                 ++afetados;
             }
             // An unknown id is no error: the answer is 200 with afetados 0, so a test that needs
             // the change must look at the count.
             enviar_json(res, 200, ojson{{"ok", true}, {"afetados", afetados}});
         }));

    s.Get(
        "/_controle/logins", rota([this](const httplib::Request&, httplib::Response& res) {
            // Made as an array from the start, so that no logins gives [] and not null.
            ojson lista = ojson::array();
            std::lock_guard trava(estado_.mutex);
            for (const auto& [id, l] : estado_.logins)
                lista.push_back(
                    {{"requestId", id}, {"userCode", l.user_code}, {"situacao", nome_situacao(l.situacao)}});
            enviar_json(res, 200, ojson{{"logins", lista}});
        }));

    // {email?}: a signed-in session without the login dance; answers the cookie's name and value.
    post(s, "/_controle/sessao", ([this](const httplib::Request& req, httplib::Response& res) {
             auto c = corpo_objeto(req, res);
             if (!c) return;
             std::string valor = aleatorio_hex(32);
             std::lock_guard trava(estado_.mutex);
             // The random value is the session's key and must come back as the cookie's value.
             // Sessions opened earlier stay, so several can exist at once.
             estado_.sessoes[valor] = texto(*c, "email").value_or(dados_.email_conta);
             enviar_json(res, 200, ojson{{"nome", NOME_COOKIE}, {"valor", valor}});
         }));

    // {versao, notas?, pacoteBase64?}; versao null: no newer program version on offer.
    post(s, "/_controle/atualizacao-app", ([this](const httplib::Request& req, httplib::Response& res) {
             auto c = corpo_objeto(req, res);
             if (!c) return;
             // Null, a missing key and a non-string all give nothing here, so {} withdraws the
             // offer just as an explicit null does.
             auto versao = texto(*c, "versao");
             std::optional<AtualizacaoApp> nova;
             if (versao) {
                 if (!versao_valida(*versao))
                     return erro_json(res, 400, "invalid_version", "Versão inválida");
                 nova = AtualizacaoApp{*versao, texto(*c, "notas"), std::nullopt};
                 if (auto b64 = texto(*c, "pacoteBase64")) {
                     nova->pacote = de_base64(*b64);
                     // Bad Base64 leaves pacote empty, which would otherwise look the same as an
                     // update sent without a package.
                     if (!nova->pacote)
                         return erro_json(res, 400, "invalid_request", "pacoteBase64 inválido");
                 }
             }
             std::lock_guard trava(estado_.mutex);
             // Replaces the whole offer: notes or a package from the previous one do not carry
             // over when this request leaves them out.
             estado_.atualizacao_app = std::move(nova);
             ok(res);
         }));

    // The request body is not read, so a reset needs none.
    post(s, "/_controle/reiniciar", ([this](const httplib::Request&, httplib::Response& res) {
             estado_.reiniciar();
             ok(res);
         }));

    // {"aceitas": every accepted connection, control calls included; "conexoes": distinct connections that
    //  carried site requests; "pedidos": {path: count}}, all since the start or the last reset.
    s.Get("/_controle/contadores", rota([this](const httplib::Request&, httplib::Response& res) {
              // Starts as an object, so that no requests gives {} and not null.
              ojson pedidos = ojson::object();
              std::lock_guard trava(estado_.mutex);
              for (const auto& [caminho, n] : estado_.pedidos) pedidos[caminho] = n;
              // The names cross here: "aceitas" comes from estado_.conexoes, while "conexoes" is
              // the size of estado_.clientes.
              enviar_json(res, 200,
                          ojson{{"aceitas", estado_.conexoes.load()},
                                {"conexoes", estado_.clientes.size()},
                                {"pedidos", pedidos}});
          }));
}

}  // namespace quintaver::site_simulado

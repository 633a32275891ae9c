// Login by short code: the program starts a request and polls; the user approves it on the site's page.

#include "respostas.h"
#include "site.h"

namespace quintaver::site_simulado {

namespace {

using json = nlohmann::ordered_json;

// Seconds. The first value sets the deadline of a login and is also sent to the program; the
// second is only advice on how often to poll, as the poll handler doesn't measure it.
constexpr int EXPIRA_EM_S = 600;
constexpr int INTERVALO_S = 5;

// Eight letters without look-alikes, shown as "ABCD-EFGH".
std::string codigo_usuario() {
    static const std::string letras = "ABCDEFGHJKLMNPQRSTUVWXYZ";
    // Eight bytes give 16 hex digits, one pair for each letter. If the generator fails, the string
    // is empty and stoul throws on the first letter, so no partial code gets out.
    std::string hex = aleatorio_hex(8), codigo;
    for (std::size_t i = 0; i < 8; ++i) {
        if (i == 4) codigo += '-';
        // The pair is read as 0 to 255 and reduced to the 24 letters: "1b" is 27, 27 % 24 is 3,
        // and the letter is D.
        codigo += letras[std::stoul(hex.substr(2 * i, 2), nullptr, 16) % letras.size()];
    }
    return codigo;
}

// Both arguments go into the page as they are, so callers must escape whatever came from a request
// or from the data file.
std::string pagina(const std::string& titulo, const std::string& miolo) {
    return "<!doctype html>\n<html lang=\"pt\"><head><meta charset=\"utf-8\"><title>" + titulo +
           "</title></head>\n<body>\n<h1>" + titulo + "</h1>\n" + miolo + "</body></html>\n";
}

}  // namespace

// A login starts as pendente, becomes aprovado through the form and entregue when a poll collects
// it, or expirado if a poll finds it past its deadline. The program knows it by request id and
// secret, while the browser knows only the short user code. The handlers meet in the logins map,
// always under the state's mutex.
void Site::rotas_de_login(httplib::Server& s) {
    post(s, "/api/app/auth/start", ([this](const httplib::Request&, httplib::Response& res) {
             Login l;
             l.request_id = aleatorio_hex(16);
             l.poll_secret = aleatorio_hex(32);
             l.user_code = codigo_usuario();
             l.expira = Relogio::now() + std::chrono::seconds(EXPIRA_EM_S);
             {
                 // The lock covers just the insertion; the answer is built from the local copy.
                 std::lock_guard trava(estado_.mutex);
                 estado_.logins[l.request_id] = l;
             }
             enviar_json(res, 200,
                         json{{"requestId", l.request_id},
                              {"pollSecret", l.poll_secret},
                              {"userCode", l.user_code},
                              {"verifyPath", "/app/autorizar?c=" + l.user_code},
                              {"expiresIn", EXPIRA_EM_S},
                              {"interval", INTERVALO_S}});
         }));

    // The browser opens SITE + "/" + language + verify_path.
    auto mostrar = rota([this](const httplib::Request& req, httplib::Response& res) {
        std::string codigo = req.get_param_value("c");
        bool pendente = false;
        {
            std::lock_guard trava(estado_.mutex);
            // The map is keyed by request id, so finding a user code takes a walk through all the
            // logins. Showing the page changes nothing; only the form's POST approves.
            for (const auto& [id, l] : estado_.logins)
                if (l.user_code == codigo && l.situacao == Login::Situacao::pendente &&
                    Relogio::now() < l.expira)
                    pendente = true;
        }
        if (!pendente) {
            res.status = 404;
            res.set_content(
                pagina("Entrar no Quintaver App", "<p id=\"mensagem\">Código inválido ou expirado.</p>\n"),
                "text/html; charset=utf-8");
            return;
        }
        std::string c = escapar_html(codigo);
        // The form posts back to the path it was opened on, which keeps the language prefix, and
        // carries the code in a hidden field.
        res.set_content(
            pagina("Entrar no Quintaver App",
                   "<p>Confira se o código é o mesmo mostrado no app:</p>\n<p id=\"codigo\">" + c +
                       "</p>\n<p>Conta: <span id=\"conta\">" + escapar_html(dados_.email_conta) +
                       "</span></p>\n<form method=\"post\" action=\"" + req.path +
                       "\">\n<input type=\"hidden\" name=\"c\" value=\"" + c +
                       "\">\n<button type=\"submit\" id=\"aprovar\">Aprovar</button>\n</form>\n"),
            "text/html; charset=utf-8");
    });
    auto aprovar = [this](const httplib::Request& req, httplib::Response& res) {
        std::string codigo = req.get_param_value("c");
        bool aprovado = false;
        {
            std::lock_guard trava(estado_.mutex);
            // The same test as on the page is made again, since the deadline may pass between
            // showing the form and pressing the button. A second submit finds the login no longer
            // pending and gets 404.
            for (auto& [id, l] : estado_.logins)
                if (l.user_code == codigo && l.situacao == Login::Situacao::pendente &&
                    Relogio::now() < l.expira) {
                    l.situacao = Login::Situacao::aprovado;
                    // The e-mail is stored in the login here because the poll takes it from there
                    // to open the session.
                    l.email = dados_.email_conta;
                    aprovado = true;
                }
        }
        res.status = aprovado ? 200 : 404;
        res.set_content(pagina("Entrar no Quintaver App",
                               aprovado ? "<p id=\"mensagem\">Pronto! Pode voltar ao app.</p>\n"
                                        : "<p id=\"mensagem\">Código inválido ou expirado.</p>\n"),
                        "text/html; charset=utf-8");
    };
    // httplib matches routes as regular expressions, so the second pattern serves the three
    // language prefixes with one registration.
    for (const char* caminho : {"/app/autorizar", "/(?:pt|en|jp)/app/autorizar"}) {
        s.Get(caminho, mostrar);
        post(s, caminho, aprovar);
    }

    post(s, "/api/app/auth/poll", ([this](const httplib::Request& req, httplib::Response& res) {
             // Malformed JSON doesn't throw here: it yields a discarded value, which is not an
             // object and so ends in the 400 below.
             auto corpo = nlohmann::json::parse(req.body, nullptr, false);
             if (!corpo.is_object() || !corpo.contains("requestId") || !corpo["requestId"].is_string() ||
                 !corpo.contains("pollSecret") || !corpo["pollSecret"].is_string())
                 return erro_json(res, 400, "invalid_request", "Pedido inválido");
             std::string email, cookie;
             {
                 // Held from the lookup until the session is stored, so two polls arriving
                 // together can't both collect the same login.
                 std::lock_guard trava(estado_.mutex);
                 auto i = estado_.logins.find(corpo["requestId"].get<std::string>());
                 if (i == estado_.logins.end())
                     return erro_json(res, 404, "unknown_request", "Pedido de login desconhecido");
                 Login& l = i->second;
                 // Checked before the state is looked at, so a caller with only the request id
                 // learns nothing of the login's progress and can't change it.
                 if (l.poll_secret != corpo["pollSecret"].get<std::string>())
                     return erro_json(res, 403, "invalid_secret", "O segredo do pedido não confere");
                 // The deadline also applies to an approved login that nobody has collected:
                 // approved at 590 s and polled at 605 s, it answers 410. A delivered one keeps
                 // its state.
                 if (Relogio::now() >= l.expira && l.situacao != Login::Situacao::entregue)
                     l.situacao = Login::Situacao::expirado;
                 if (l.situacao == Login::Situacao::expirado || l.situacao == Login::Situacao::entregue)
                     return erro_json(res, 410, "expired", "O pedido de login expirou");
                 if (l.situacao == Login::Situacao::pendente)
                     return enviar_json(res, 202, json{{"status", "pending"}});
                 // Marks the login as used before the cookie is handed out; a repeated poll gets
                 // 410, so each login opens at most one session.
                 l.situacao = Login::Situacao::entregue;
                 email = l.email;
                 cookie = aleatorio_hex(32);
                 estado_.sessoes[cookie] = email;
             }
             res.set_header("Set-Cookie", std::string(NOME_COOKIE) + "=" + cookie +
                                              "; Path=/; Max-Age=" + std::to_string(DURACAO_SESSAO_S) +
                                              "; HttpOnly; Secure; SameSite=Lax");
             enviar_json(res, 200, json{{"email", email}});
         }));

    post(s, "/api/auth/logout", ([this](const httplib::Request& req, httplib::Response& res) {
             // Without a cookie, or with an unknown one, nothing is erased and the answer is still
             // 200, so logging out twice does no harm.
             if (auto valor = valor_cookie(req, NOME_COOKIE)) {
                 std::lock_guard trava(estado_.mutex);
                 estado_.sessoes.erase(*valor);
             }
             // An empty value with Max-Age=0 makes the client drop its cookie; name and path must
             // match the ones set at login for that to work.
             res.set_header("Set-Cookie", std::string(NOME_COOKIE) +
                                              "=; Path=/; Max-Age=0; HttpOnly; Secure; SameSite=Lax");
             enviar_json(res, 200, json::object());
         }));
}

}  // namespace quintaver::site_simulado

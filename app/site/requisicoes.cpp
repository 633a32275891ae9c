/*
 * Carries out each site operation as one blocking HTTP exchange and turns the answer into a typed
 * record or a FalhaSite. A public function fills an Envio, enviar sends it, the status is judged,
 * and only then is the body read, by decifrar for an accepted answer or by falha_do_site for a
 * refused one. Failures with status 0 and code "network" mean that no usable answer came; a
 * refused answer keeps its HTTP status. Nothing is kept here between calls, so what must last from
 * one request to the next lives in the ClienteSite or with the caller.
 */
#include "site/requisicoes.h"

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>

#include "base/json_estrito.h"
#include "site/rede.h"

namespace quintaver::site {

namespace {

// The text the site's answers get when their body is not the expected record.
constexpr std::string_view CORPO_INDECIFRAVEL = "error decoding response body";

// Both fields are optional, so an error body with only a code still yields that code.
struct ErroSite {
    std::optional<std::string> code;
    std::optional<std::string> error;
};

struct Envio {
    std::string metodo = "GET";
    std::string caminho;
    base::Cabecalhos consulta;
    // Empty sends neither a body nor a Content-Type; an empty JSON object is a body, sent as {}.
    std::optional<nlohmann::json> corpo;
    std::optional<std::chrono::milliseconds> tempo_total;
    // Answers decided on their status line and headers: their body is never read.
    std::function<bool(const base::RespostaHttp& resposta)> sem_corpo;
};

// Sends one request of the site table; a transport failure is already a FalhaSite.
ResultadoSite<base::RespostaHttp> enviar(ClienteSite& cliente, const Envio& envio) {
    base::PedidoHttp pedido;
    pedido.metodo = envio.metodo;
    pedido.url = cliente.endereco() + envio.caminho;
    pedido.consulta = envio.consulta;
    pedido.tempo_total = envio.tempo_total;
    pedido.sem_corpo = envio.sem_corpo;
    if (envio.corpo) {
        // nlohmann::json keeps object keys in byte order, which the site expects.
        pedido.corpo = base::json_compacto(*envio.corpo);
        pedido.cabecalhos.emplace_back("Content-Type", "application/json");
    }
    // A failure here means there is no status to judge. A body that broke off after the headers
    // comes back as an answer with erro_corpo set, and is handled once the status is known.
    auto resposta = cliente.http().enviar(pedido);
    if (!resposta) return tl::unexpected(falha_de_rede(resposta.error()));
    return std::move(*resposta);
}

// The body of an accepted answer read as a record.
template <class T>
ResultadoSite<T> decifrar(const base::RespostaHttp& resposta, Resultado<T> (*ler)(std::string_view)) {
    // This comes before the reader, so a body cut short is reported with its transport error and
    // not as an undecodable record.
    if (resposta.erro_corpo) return tl::unexpected(falha_de_rede(*resposta.erro_corpo));
    auto registro = ler(resposta.corpo);
    // The reader's technical text is dropped for one fixed text. The failure has status 0 although
    // the site did answer, for instance with 200.
    if (!registro) return tl::unexpected(falha_de_rede(CORPO_INDECIFRAVEL));
    return std::move(*registro);
}

bool sucesso(int status) {
    return status >= 200 && status <= 299;
}

// The status is checked before the body, so a 500 with a JSON error goes to falha_do_site and
// never reaches the record reader.
template <class T>
ResultadoSite<T> pedir_registro(ClienteSite& cliente, const Envio& envio,
                                Resultado<T> (*ler)(std::string_view)) {
    auto resposta = enviar(cliente, envio);
    if (!resposta) return tl::unexpected(resposta.error());
    if (!sucesso(resposta->status)) return tl::unexpected(falha_do_site(*resposta));
    return decifrar(*resposta, ler);
}

// Both conditions are needed: a 302 without Location is false, and so is a 200 that has one.
bool com_endereco(const base::RespostaHttp& r) {
    return r.status >= 300 && r.status <= 399 && r.cabecalho("Location");
}

// Accepts tab and the bytes 32 to 126, so line breaks, DEL (127) and the bytes of UTF-8 accents
// are refused. An empty text passes.
bool texto_de_endereco(std::string_view valor) {
    for (unsigned char c : valor)
        if (c != '\t' && (c < 32 || c > 126)) return false;
    return true;
}

}  // namespace

FalhaSite falha_de_rede(std::string_view erro) {
    return FalhaSite{core::traduzir_com("Sem conexão com o site ({e}).", {{"e", erro}}), "network", 0};
}

FalhaSite falha_do_site(const base::RespostaHttp& resposta, core::Idioma idioma) {
    FalhaSite f;
    f.status = static_cast<std::uint16_t>(resposta.status);
    std::string status = std::to_string(resposta.status);
    f.mensagem = core::traduzir_com("O site respondeu {status}.", {{"status", status}}, idioma);
    // With the body incomplete, the status alone makes the message, and codigo stays empty.
    if (resposta.erro_corpo) return f;
    auto erro = base::ler_registro(resposta.corpo, [](base::Campos& c) {
        return ErroSite{c.texto_opcional("code"), c.texto_opcional("error")};
    });
    if (!erro) return f;
    f.codigo = erro->code;
    // The site's own text replaces the message only in a Portuguese interface. Other languages
    // keep the translated status message, but codigo is set for them all the same.
    if (erro->error && idioma == core::Idioma::portugues) f.mensagem = *erro->error;
    return f;
}

FalhaSite falha_do_site(const base::RespostaHttp& resposta) {
    return falha_do_site(resposta, core::idioma_atual());
}

ResultadoSite<Catalogo> buscar_catalogo(ClienteSite& cliente) {
    Envio e;
    e.caminho = "/api/app/catalogo";
    e.consulta = {{"idioma", std::string(core::codigo_idioma())}};
    return pedir_registro(cliente, e, &ler_catalogo);
}

ResultadoSite<std::optional<Conta>> buscar_conta(ClienteSite& cliente) {
    Envio e;
    e.caminho = "/api/account/overview";
    // A 401 is settled by its status, so its body is not read.
    e.sem_corpo = [](const base::RespostaHttp& r) { return r.status == 401; };
    auto resposta = enviar(cliente, e);
    if (!resposta) return tl::unexpected(resposta.error());
    // Must precede the success test, which would turn a signed-out user into a failure.
    if (resposta->status == 401) return std::optional<Conta>{};
    if (!sucesso(resposta->status)) return tl::unexpected(falha_do_site(*resposta));
    auto conta = decifrar(*resposta, &ler_conta);
    if (!conta) return tl::unexpected(conta.error());
    return std::optional<Conta>(std::move(*conta));
}

ResultadoSite<InfoUpdate> buscar_info_update(ClienteSite& cliente, std::string_view slug,
                                             std::optional<std::string_view> versao_instalada) {
    Envio e;
    e.caminho = "/api/v1/updates";
    e.consulta = {{"product", std::string(slug)}, {"channel", "stable"}};
    // With no installed version the parameter is left out, not sent empty.
    if (versao_instalada) e.consulta.emplace_back("version", std::string(*versao_instalada));
    return pedir_registro(cliente, e, &ler_info_update);
}

ResultadoSite<std::string> buscar_download_versao(ClienteSite& cliente, std::string_view slug,
                                                  std::string_view versao) {
    Envio e;
    e.metodo = "POST";
    e.caminho = "/api/v1/updates/download";
    // Pairs that begin with a string make nlohmann build an object, not an array of arrays.
    e.corpo = nlohmann::json{{"product", slug}, {"version", versao}};
    return pedir_registro(cliente, e, &ler_download_versao);
}

ResultadoSite<std::string> buscar_download_conta(ClienteSite& sem_redirecionar, std::string_view slug) {
    Envio e;
    e.caminho = "/api/download/" + std::string(slug);
    e.sem_corpo = com_endereco;
    auto resposta = enviar(sem_redirecionar, e);
    if (!resposta) return tl::unexpected(resposta.error());
    auto local = resposta->cabecalho("Location");
    // Past this test Location is known to exist, which makes reading *local below valid.
    if (!com_endereco(*resposta)) return tl::unexpected(falha_do_site(*resposta));
    if (!texto_de_endereco(*local))
        return tl::unexpected(FalhaSite{core::traduzir("Endereço de download inválido."), std::nullopt,
                                        static_cast<std::uint16_t>(resposta->status)});
    return *local;
}

ResultadoSite<PedidoLogin> iniciar_login(ClienteSite& cliente) {
    Envio e;
    e.metodo = "POST";
    e.caminho = "/api/app/auth/start";
    // A default nlohmann value is null and would be sent as "null"; object() sends {}.
    e.corpo = nlohmann::json::object();
    return pedir_registro(cliente, e, &ler_pedido_login);
}

ResultadoSite<SituacaoLogin> consultar_login(ClienteSite& cliente, const PedidoLogin& pedido) {
    Envio e;
    e.metodo = "POST";
    e.caminho = "/api/app/auth/poll";
    e.corpo = nlohmann::json{{"pollSecret", pedido.poll_secret}, {"requestId", pedido.request_id}};
    // 200 is not listed because its body holds the approval; other statuses keep theirs for the
    // site's error text.
    e.sem_corpo = [](const base::RespostaHttp& r) { return r.status == 202 || r.status == 410; };
    auto resposta = enviar(cliente, e);
    if (!resposta) return tl::unexpected(resposta.error());
    switch (resposta->status) {
        // Only 200 counts as approval; another 2xx, such as 204, falls to the default and is a
        // failure.
        case 200:
            return decifrar(*resposta, &ler_aprovado);
        case 202:
            return SituacaoLogin{SituacaoLogin::Estado::pendente, {}};
        case 410:
            return SituacaoLogin{SituacaoLogin::Estado::expirado, {}};
        default:
            return tl::unexpected(falha_do_site(*resposta));
    }
}

void encerrar_sessao_site(ClienteSite& cliente) {
    Envio e;
    e.metodo = "POST";
    e.caminho = "/api/auth/logout";
    e.sem_corpo = [](const base::RespostaHttp&) { return true; };
    (void)enviar(cliente, e);
}

bool site_alcancavel(ClienteSite& cliente) {
    Envio e;
    e.caminho = "/api/health";
    e.tempo_total = std::chrono::seconds(10);
    e.sem_corpo = [](const base::RespostaHttp&) { return true; };
    auto resposta = enviar(cliente, e);
    // No answer within the limit, a transport failure and a 503 all give false.
    return resposta && sucesso(resposta->status);
}

}  // namespace quintaver::site

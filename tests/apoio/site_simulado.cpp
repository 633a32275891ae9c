/*
 * Starts the simulated site as a child process, learns its port from the first line it prints, and
 * drives it over HTTPS with libcurl. Requests go through pedir(), both those for ordinary pages
 * and the JSON commands under /_controle/ that change how the site answers. Start-up failures are
 * kept in erro_ instead of being thrown, and addresses are meaningful only once the constructor
 * has read the port. The destructor ends the child and closes its output pipe.
 */
#include "apoio/site_simulado.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <memory>

#include "apoio/codificacao.h"

namespace quintaver::testes {

namespace {

struct LiberaCurl {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct LiberaLista {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// libcurl may deliver one body in several pieces, so each is appended. Returning a count other
// than the bytes received would abort the transfer. An exception must not unwind through libcurl's
// C frames, hence noexcept.
size_t receber_corpo(char* dados, size_t tamanho, size_t n, void* destino) noexcept {
    static_cast<std::string*>(destino)->append(dados, tamanho * n);
    return tamanho * n;
}

// libcurl passes one header line per call, the status line and the final blank line included;
// lines without a colon are skipped. Repeated headers stay as separate pairs in arrival order.
size_t receber_cabecalho(char* dados, size_t tamanho, size_t n, void* destino) noexcept {
    std::string linha(dados, tamanho * n);
    auto dois_pontos = linha.find(':');
    if (dois_pontos != std::string::npos) {
        std::string valor = linha.substr(dois_pontos + 1);
        auto ini = valor.find_first_not_of(" \t");
        auto fim = valor.find_last_not_of(" \t\r\n");
        // A value of blanks only has no first character to find, and substr() would throw on npos,
        // so it becomes empty.
        valor = ini == std::string::npos ? "" : valor.substr(ini, fim - ini + 1);
        static_cast<std::vector<std::pair<std::string, std::string>>*>(destino)->emplace_back(
            linha.substr(0, dois_pontos), valor);
    }
    return tamanho * n;
}

bool iguais_sem_caixa(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // std::tolower is undefined for negative values, which a plain char can hold, hence
               // the casts.
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

// The first match wins when a header is repeated. An absent header and one with an empty value
// both give an empty string.
std::string RespostaHttp::cabecalho(std::string_view nome) const {
    for (const auto& [k, v] : cabecalhos)
        if (iguais_sem_caixa(k, nome)) return v;
    return {};
}

SiteSimulado::SiteSimulado(std::vector<std::string> argumentos) {
    std::vector<std::string> todos{QV_SITE_SIMULADO_EXE, "--porta", "0"};
    todos.insert(todos.end(), argumentos.begin(), argumentos.end());
    std::vector<char*> argv;
    for (auto& a : todos) argv.push_back(a.data());
    argv.push_back(nullptr);

    int tubo[2];
    // O_CLOEXEC keeps both ends out of executed programs. The dup2 copy on standard output does
    // not inherit the flag, so that is the one end the simulator keeps.
    if (::pipe2(tubo, O_CLOEXEC) != 0) {
        erro_ = "pipe falhou";
        return;
    }
    // Taken before the fork so the child can notice a parent that died before prctl took effect:
    // no death signal would come then, but getppid() would already differ.
    pid_t pai = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
        // Only async-signal-safe calls between fork and exec.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != pai) ::_exit(127);
        ::dup2(tubo[1], STDOUT_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(tubo[1]);
    // With this process's write end closed, the child's exit makes read() return 0 instead of
    // blocking. The descriptor is stored before the fork result is checked, so the destructor
    // closes it after a failed fork too.
    saida_ = tubo[0];
    if (pid_ < 0) {
        erro_ = "fork falhou";
        return;
    }
    // The first line is "porta N".
    std::string linha;
    // One deadline covers the whole line; the time left is worked out again on each pass, so slow
    // single bytes do not extend it.
    auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (linha.find('\n') == std::string::npos) {
        auto resta =
            std::chrono::duration_cast<std::chrono::milliseconds>(limite - std::chrono::steady_clock::now());
        if (resta.count() <= 0) {
            erro_ = "site-simulado não disse a porta a tempo";
            return;
        }
        pollfd p{saida_, POLLIN, 0};
        // A timeout or an interrupted poll goes back to the top, where the deadline decides
        // whether to stop.
        if (::poll(&p, 1, static_cast<int>(resta.count())) <= 0) continue;
        char c;
        // Reading one byte at a time leaves whatever follows the newline in the pipe.
        ssize_t n = ::read(saida_, &c, 1);
        if (n <= 0) {
            erro_ = "site-simulado terminou antes de abrir a porta";
            return;
        }
        linha += c;
    }
    // The number starts after the six characters of the prefix: "porta 8443" gives 8443. Text that
    // is not a number gives 0, which the next check reports as an error.
    if (linha.rfind("porta ", 0) == 0) porta_ = std::atoi(linha.c_str() + 6);
    if (porta_ <= 0) erro_ = "primeira linha inesperada: " + linha;
}

SiteSimulado::~SiteSimulado() {
    // The guard matters because kill() with -1 would signal every process this user may signal.
    // Waiting afterwards reaps the child, so no zombie is left.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status;
        ::waitpid(pid_, &status, 0);
    }
    if (saida_ >= 0) ::close(saida_);
}

std::string SiteSimulado::base() const {
    return endereco("");
}

std::string SiteSimulado::endereco(std::string_view caminho, std::string_view host) const {
    return "https://" + std::string(host) + ":" + std::to_string(porta_) + std::string(caminho);
}

std::filesystem::path SiteSimulado::pasta_chaves() {
    return std::filesystem::path(QV_RAIZ_FONTES) / "ferramentas" / "site-simulado" / "chaves-desenvolvimento";
}

std::filesystem::path SiteSimulado::ca() {
    return pasta_chaves() / "ca.pem";
}

// A transport failure is reported in `erro`, not thrown; an HTTP error status such as 404 leaves
// `erro` unset, so callers check both.
RespostaHttp SiteSimulado::pedir(std::string_view metodo, std::string_view caminho, std::string_view corpo,
                                 std::string_view cookie) const {
    RespostaHttp r;
    std::unique_ptr<CURL, LiberaCurl> c(curl_easy_init());
    if (!c) {
        r.erro = "curl_easy_init falhou";
        return r;
    }
    // A full https address is used unchanged, which lets a test follow a link or reach another
    // host name.
    std::string url = caminho.starts_with("https://") ? std::string(caminho) : endereco(caminho);
    // libcurl needs null-terminated strings, which a string_view does not promise. The body copy
    // must also outlive the transfer, because CURLOPT_POSTFIELDS keeps the pointer without
    // copying.
    std::string m(metodo), ca_texto = ca().string(), corpo_texto(corpo);
    std::unique_ptr<curl_slist, LiberaLista> cabecalhos;
    if (!corpo.empty()) cabecalhos.reset(curl_slist_append(nullptr, "Content-Type: application/json"));
    std::string biscoito = std::string(NOME_COOKIE) + "=" + std::string(cookie);
    curl_easy_setopt(c.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(c.get(), CURLOPT_CAINFO, ca_texto.c_str());
    curl_easy_setopt(c.get(), CURLOPT_TIMEOUT, 30L);
    // The explicit size keeps a body with a zero byte from being cut short. A POST without a body
    // takes the other branch, which changes only the method name, and GET is libcurl's default.
    if (m == "POST" && !corpo.empty()) {
        curl_easy_setopt(c.get(), CURLOPT_POST, 1L);
        curl_easy_setopt(c.get(), CURLOPT_POSTFIELDS, corpo_texto.c_str());
        curl_easy_setopt(c.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(corpo_texto.size()));
    } else if (m != "GET") {
        curl_easy_setopt(c.get(), CURLOPT_CUSTOMREQUEST, m.c_str());
    }
    if (cabecalhos) curl_easy_setopt(c.get(), CURLOPT_HTTPHEADER, cabecalhos.get());
    if (!cookie.empty()) curl_easy_setopt(c.get(), CURLOPT_COOKIE, biscoito.c_str());
    curl_easy_setopt(c.get(), CURLOPT_WRITEFUNCTION, receber_corpo);
    curl_easy_setopt(c.get(), CURLOPT_WRITEDATA, &r.corpo);
    curl_easy_setopt(c.get(), CURLOPT_HEADERFUNCTION, receber_cabecalho);
    curl_easy_setopt(c.get(), CURLOPT_HEADERDATA, &r.cabecalhos);
    CURLcode rc = curl_easy_perform(c.get());
    if (rc != CURLE_OK) r.erro = curl_easy_strerror(rc);
    // Read even after a failed transfer: a body cut midway still leaves the status its headers
    // brought, beside the error text.
    curl_easy_getinfo(c.get(), CURLINFO_RESPONSE_CODE, &r.status);
    return r;
}

// True only for status 200, so a refused command and a failed connection both give false.
bool SiteSimulado::controle(const std::string& caminho, const nlohmann::json& corpo) {
    return pedir("POST", "/_controle/" + caminho, corpo.dump()).status == 200;
}

bool SiteSimulado::responder(const std::string& caminho, int status, const std::string& corpo,
                             const std::map<std::string, std::string>& cabecalhos, const std::string& metodo,
                             int vezes) {
    return controle("resposta", {{"caminho", caminho},
                                 {"status", status},
                                 {"corpo", corpo},
                                 {"cabecalhos", cabecalhos},
                                 {"metodo", metodo},
                                 {"vezes", vezes}});
}

bool SiteSimulado::reter(const std::string& caminho, int juntos) {
    return controle("reter", {{"caminho", caminho}, {"juntos", juntos}});
}

bool SiteSimulado::cortar(const std::string& caminho, std::size_t bytes) {
    return controle("cortar", {{"caminho", caminho}, {"bytes", bytes}});
}

bool SiteSimulado::limpar(const std::string& caminho) {
    return controle("limpar", {{"caminho", caminho}});
}

bool SiteSimulado::definir_versao(const std::string& produto, const std::string& versao) {
    return controle("versao", {{"produto", produto}, {"versao", versao}});
}

bool SiteSimulado::publicar_pacote(const std::string& produto, const std::string& versao,
                                   const std::string& pacote) {
    // The package is raw bytes, while a JSON string must be valid UTF-8 or dump() throws, so it
    // travels as Base64.
    return controle("pacote", {{"produto", produto}, {"versao", versao}, {"pacoteBase64", base64(pacote)}});
}

bool SiteSimulado::aprovar_login(const std::string& request_id, const std::string& email) {
    nlohmann::json corpo{{"acao", "aprovar"}};
    // An empty argument is left out of the command instead of being sent as an empty string.
    if (!request_id.empty()) corpo["requestId"] = request_id;
    if (!email.empty()) corpo["email"] = email;
    return controle("login", corpo);
}

bool SiteSimulado::expirar_login(const std::string& request_id) {
    nlohmann::json corpo{{"acao", "expirar"}};
    if (!request_id.empty()) corpo["requestId"] = request_id;
    return controle("login", corpo);
}

nlohmann::json SiteSimulado::logins() const {
    // With exceptions turned off, text that is not JSON gives a discarded value, which callers can
    // detect with is_discarded() or is_object().
    return nlohmann::json::parse(pedir("GET", "/_controle/logins").corpo, nullptr, false);
}

std::string SiteSimulado::criar_sessao(const std::string& email) {
    // Starting from an explicit object makes the body "{}" when there is no email; a default json
    // value would be sent as "null".
    nlohmann::json corpo = nlohmann::json::object();
    if (!email.empty()) corpo["email"] = email;
    // Calls pedir() directly because the session value is in the answer's body, which controle()
    // drops. Any failure gives an empty string.
    auto r = pedir("POST", "/_controle/sessao", corpo.dump());
    auto j = nlohmann::json::parse(r.corpo, nullptr, false);
    if (r.status != 200 || !j.is_object() || !j.contains("valor")) return {};
    return j["valor"].get<std::string>();
}

bool SiteSimulado::oferecer_atualizacao_app(const std::string& versao, const std::string& notas,
                                            const std::string& pacote) {
    nlohmann::json corpo{{"versao", versao}};
    if (!notas.empty()) corpo["notas"] = notas;
    if (!pacote.empty()) corpo["pacoteBase64"] = base64(pacote);
    return controle("atualizacao-app", corpo);
}

bool SiteSimulado::retirar_atualizacao_app() {
    // Uses the same command as the offer, with a JSON null in place of the version.
    return controle("atualizacao-app", {{"versao", nullptr}});
}

bool SiteSimulado::reiniciar() {
    return controle("reiniciar", nlohmann::json::object());
}

nlohmann::json SiteSimulado::contadores() const {
    return nlohmann::json::parse(pedir("GET", "/_controle/contadores").corpo, nullptr, false);
}

std::uint64_t SiteSimulado::pedidos(const std::string& caminho) const {
    // One snapshot serves the checks and the lookup. A path with no count gives 0, and so does a
    // failed request, so 0 alone does not prove that the site was reached.
    auto j = contadores();
    if (!j.is_object() || !j.contains("pedidos") || !j["pedidos"].contains(caminho)) return 0;
    return j["pedidos"][caminho].get<std::uint64_t>();
}

}  // namespace quintaver::testes

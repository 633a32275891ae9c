/*
 * Runs one window and its page on a single GTK loop. `construir` prepares the web context, the
 * page's scheme and the message handler; `executar` then makes the window, runs the set-up hook,
 * loads the page and blocks until the window is destroyed. A page message passes through
 * `tratar_mensagem` to the shell's own requests or to the dispatcher, and its answer returns as a
 * script posted through the `Canal`. Impl, answers and window handles share that `Canal`, so one
 * that outlives the window finds cleared pointers instead of a destroyed widget.
 */
#include "janela/shell.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <utility>

#include "janela/bordas.h"
#include "janela/compat.h"
#include "janela/donos.h"
#include "janela/escopo_url.h"
#include "janela/ponte.h"
#include "janela/sinais.h"

namespace quintaver::janela {

namespace {

// The scheme the page is served from. Not the update-link protocol: this one never leaves the process.
constexpr const char* ESQUEMA = "qv-app";
// The closing slash is part of the check in `decidir_navegacao`: without it, a host that merely
// begins with "localhost" would pass the prefix test too.
constexpr std::string_view ORIGEM = "qv-app://localhost/";

// Runs `f` on the event loop, in posting order.
void postar(std::function<void()> f) {
    // GLib carries only a raw pointer, so the function lives on the heap and the destroy notify
    // deletes it once the source is removed. Sources of equal priority run in the order they were
    // added, which gives the posting order.
    auto* caixa = new std::function<void()>(std::move(f));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) noexcept -> gboolean {
            // An exception must not unwind through GLib's C frames, and leaving this noexcept
            // lambda would end the process, so it stops here.
            try {
                (*static_cast<std::function<void()>*>(p))();
            } catch (...) {
            }
            // Makes the source run once; G_SOURCE_CONTINUE would call the function again on each
            // turn of the loop.
            return G_SOURCE_REMOVE;
        },
        caixa, [](gpointer p) noexcept { delete static_cast<std::function<void()>*>(p); });
}

// What crosses threads: the window and web view while they exist. The pointers are read and cleared
// on the event loop only; `viva` tells other threads whether posting still makes sense.
struct Canal : std::enable_shared_from_this<Canal> {
    // Only an early way out, since the window may go between this test and the posted work. That
    // is why the posted lambdas test the pointers again on the loop.
    std::atomic<bool> viva{false};
    GtkWindow* janela = nullptr;
    WebKitWebView* visao = nullptr;

    // Posts even when called on the loop's own thread, so scripts run in the order they were
    // handed in. The captured shared pointer keeps the Canal alive while the work is queued; a
    // script for a closed window is dropped without an error.
    void executar_script(std::string script) {
        if (!viva) return;
        postar([self = shared_from_this(), script = std::move(script)] {
            if (self->visao) compat::avaliar_script(self->visao, script);
        });
    }
    // Success means that the operation was queued, not that it took effect. `op` is a plain
    // function pointer, which fits GTK's own functions and lambdas without captures.
    Resultado<void> operar(void (*op)(GtkWindow*)) {
        if (!viva) return falha("window closed");
        postar([self = shared_from_this(), op] {
            if (self->janela) op(self->janela);
        });
        return {};
    }
};

// Turns the answer to call `id_` into a script for the page. The three public ways to answer meet
// in `enviar`, which lets one of them through.
class RespostaPonte final : public Resposta {
  public:
    RespostaPonte(std::shared_ptr<Canal> canal, std::uint64_t id) : canal_(std::move(canal)), id_(id) {}
    void resolver(std::string json) override { enviar(true, std::move(json)); }
    void rejeitar(std::string json) override { enviar(false, std::move(json)); }
    void recusar(std::string_view texto) override { enviar(false, texto_para_script(texto)); }

  private:
    void enviar(bool resolvida, std::string json) {
        // `exchange` sets the flag and returns its old value in one step. If two threads answer
        // together, one reads false and sends, the other reads true and leaves.
        if (respondida_.exchange(true)) return;
        canal_->executar_script(script_resposta(id_, resolvida, json));
    }
    std::shared_ptr<Canal> canal_;
    std::uint64_t id_;
    std::atomic<bool> respondida_{false};
};

// Holds a label and the shared Canal but no GTK pointer, so a caller may keep it after the window
// has gone; its operations then fail with "window closed".
class JanelaGtk final : public JanelaWeb {
  public:
    JanelaGtk(std::string rotulo, std::shared_ptr<Canal> canal)
        : rotulo_(std::move(rotulo)), canal_(std::move(canal)) {}
    const std::string& rotulo() const override { return rotulo_; }
    Resultado<void> minimizar() override { return canal_->operar(gtk_window_iconify); }
    Resultado<void> desminimizar() override { return canal_->operar(gtk_window_deiconify); }
    Resultado<void> mostrar() override {
        return canal_->operar([](GtkWindow* j) { gtk_widget_show(GTK_WIDGET(j)); });
    }
    Resultado<void> focar() override {
        // No input event is at hand here to supply a timestamp, hence GDK_CURRENT_TIME.
        return canal_->operar([](GtkWindow* j) { gtk_window_present_with_time(j, GDK_CURRENT_TIME); });
    }
    Resultado<void> pedir_atencao() override {
        // The hint stays set until `ao_receber_foco` clears it.
        return canal_->operar([](GtkWindow* j) { gtk_window_set_urgency_hint(j, TRUE); });
    }

  private:
    std::string rotulo_;
    std::shared_ptr<Canal> canal_;
};

// Asks GTK for the present state instead of keeping a flag, so it stays right when the user
// maximizes the window by other means.
void alternar_maximizar(GtkWindow* janela) {
    if (gtk_window_is_maximized(janela))
        gtk_window_unmaximize(janela);
    else
        gtk_window_maximize(janela);
}

// A page message brings no GDK event with it, so the drag is started from the pointer's present
// position in root coordinates, with button 1 given as the one held.
void iniciar_arrasto(GtkWindow* janela) {
    GdkDisplay* tela = gtk_widget_get_display(GTK_WIDGET(janela));
    GdkSeat* assento = tela ? gdk_display_get_default_seat(tela) : nullptr;
    GdkDevice* ponteiro = assento ? gdk_seat_get_pointer(assento) : nullptr;
    if (ponteiro == nullptr) return;
    int x = 0, y = 0;
    gdk_device_get_position(ponteiro, nullptr, &x, &y);
    gtk_window_begin_move_drag(janela, 1, x, y, GDK_CURRENT_TIME);
}

// ---- Web view and window handlers ------------------------------------------------------------------

// Only the embedded page is ever shown in the view; other addresses go through the open-URL plug-in.
gboolean decidir_navegacao(WebKitWebView*, WebKitPolicyDecision* decisao,
                           WebKitPolicyDecisionType tipo) noexcept {
    // TRUE tells WebKit that the decision was made here; FALSE leaves it to WebKit's default
    // handling. Links that want a new window are dropped whatever their address.
    if (tipo == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decisao);
        return TRUE;
    }
    // What remains besides navigation is the response check, which keeps WebKit's default.
    if (tipo != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    auto* acao =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decisao));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(acao));
    if (uri && std::string_view(uri).starts_with(ORIGEM)) return FALSE;
    webkit_policy_decision_ignore(decisao);
    return TRUE;
}

// Null tells WebKit that no view was made for a page that asks for a new window.
GtkWidget* sem_janela_nova(WebKitWebView*, WebKitNavigationAction*) noexcept {
    return nullptr;
}

// TRUE suppresses the menu. `criar_janela` connects this only while `console_na_saida` is off.
gboolean sem_menu_de_contexto(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*) noexcept {
    return TRUE;
}

// The keyboard map turns Tab with Shift held into ISO_Left_Tab, which the web view hands the page as the
// key "Unidentified": the page's Tab handling misses it and the view's own focus walk runs instead (in a
// dialog it stops on the dialog itself). The view gets the Tab it is, Shift still held.
gboolean tab_para_tras_como_tab(GtkWidget*, GdkEventKey* tecla) noexcept {
    // The event is changed in place, and FALSE passes it on to the view's own handler. Press and
    // release are both connected, so the page sees the same key go down and up.
    if (tecla->keyval == GDK_KEY_ISO_Left_Tab) tecla->keyval = GDK_KEY_Tab;
    return FALSE;
}

gboolean ao_receber_foco(GtkWidget* janela, GdkEvent*) noexcept {
    gtk_window_set_urgency_hint(GTK_WINDOW(janela), FALSE);
    return FALSE;
}

}  // namespace

// State behind Shell. Signal handlers and the scheme callback hold its raw address, so it must
// stay in one place on the heap and outlive the loop; moving the unique_ptr that owns it does not
// change that address.
struct Shell::Impl {
    Configuracao config;
    bool abrir_url = false;
    GanchoPreparo preparo;
    GanchoEventoJanela evento_janela;
    Despachante despachante;

    // Back pointer for the window-event hook, filled in by `construir` once the Shell exists.
    Shell* shell = nullptr;
    Ref<WebKitWebContext> contexto;
    Ref<WebKitUserContentManager> conteudo;
    std::shared_ptr<Canal> canal = std::make_shared<Canal>();
    std::shared_ptr<JanelaGtk> principal;  // set once the window exists, cleared when it goes
    // Guards `principal`, which `Shell::janela` may read from any thread. The Canal's pointers
    // need no lock because they stay on the loop's thread.
    mutable std::mutex mutex_principal;
    int status = 0;

    // Two conditions: the permissions must name this window's label, and the operation must be
    // listed. An empty list allows nothing.
    bool permitida(OperacaoJanela op) const {
        const auto& p = config.permissoes;
        return p.rotulo_janela == config.janela.rotulo &&
               std::find(p.operacoes.begin(), p.operacoes.end(), op) != p.operacoes.end();
    }

    void tratar_mensagem(const std::string& texto);
    void tratar_pedido_shell(const MensagemPonte& mensagem, Resposta& resposta);
    void servir(WebKitURISchemeRequest* pedido);
    void criar_janela();
    bool ao_pedir_fechar();
    void ao_destruir_janela();
    void ao_iniciar_automacao(WebKitAutomationSession* sessao);
};

// ---- Page files ---------------------------------------------------------------------------------

void Shell::Impl::servir(WebKitURISchemeRequest* pedido) {
    const char* caminho = webkit_uri_scheme_request_get_path(pedido);
    auto arquivo = config.ativos.servir(caminho ? caminho : "");
    if (!arquivo) {
        // The failed lookup becomes a GLib "not found" error carrying the lookup's own text; ErroG
        // frees it after WebKit has been told.
        ErroG erro(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, arquivo.error().texto.c_str()));
        webkit_uri_scheme_request_finish_error(pedido, erro.get());
        return;
    }
    // The content is moved, not copied, into a heap string that the GBytes deletes with its last
    // reference, because WebKit may read the stream after this method returns. `data()` must be
    // taken from the heap string: a short string keeps its characters inside the object, so a
    // pointer taken before the move would dangle.
    auto* dono = new std::string(std::move(arquivo->conteudo));
    Bytes bytes(g_bytes_new_with_free_func(
        dono->data(), dono->size(), [](gpointer p) noexcept { delete static_cast<std::string*>(p); }, dono));
    Ref<GInputStream> fluxo(g_memory_input_stream_new_from_bytes(bytes.get()));
    const auto tamanho = static_cast<gint64>(g_bytes_get_size(bytes.get()));
    Ref<WebKitURISchemeResponse> resposta(webkit_uri_scheme_response_new(fluxo.get(), tamanho));
    webkit_uri_scheme_response_set_status(resposta.get(), 200, "OK");
    std::string tipo(arquivo->tipo);
    webkit_uri_scheme_response_set_content_type(resposta.get(), tipo.c_str());
    // The content policy travels as a header of each file answered with 200, so the page is bound
    // by it from its first byte.
    compat::definir_cabecalhos(
        resposta.get(),
        {{"Content-Type", tipo.c_str()}, {"Content-Security-Policy", config.politica_conteudo.c_str()}});
    webkit_uri_scheme_request_finish_with_response(pedido, resposta.get());
}

// ---- Page bridge ---------------------------------------------------------------------------------

void Shell::Impl::tratar_mensagem(const std::string& texto) {
    auto lida = ler_mensagem(texto);
    if (!lida) return;  // nothing to answer to
    if (!*lida) {
        // A temporary is enough here, since the refusal is handed over before the statement ends.
        RespostaPonte(canal, lida->error().id).recusar(lida->error().texto);
        return;
    }
    MensagemPonte& mensagem = **lida;
    // Shared because the dispatcher may keep the answer and settle it later, from another thread.
    auto resposta = std::make_shared<RespostaPonte>(canal, mensagem.id);
    if (mensagem.nome.starts_with(PREFIXO_SHELL)) {
        tratar_pedido_shell(mensagem, *resposta);
        return;
    }
    // `args` is moved out, so `mensagem.args` must not be read from here on; the name is copied
    // and the refusals below take it from `chamada`.
    Chamada chamada{mensagem.nome, std::move(mensagem.args), resposta};
    bool aceita = false;
    try {
        // With no dispatcher set, `aceita` stays false and the page gets "unknown command".
        aceita = despachante && despachante(chamada);
    } catch (const std::exception& e) {
        // If the dispatcher had answered before it threw, this refusal is dropped by the once-only
        // flag in RespostaPonte.
        resposta->recusar(std::string("command ") + chamada.nome + " failed: " + e.what());
        return;
    }
    if (!aceita) resposta->recusar("unknown command: " + chamada.nome);
}

void Shell::Impl::tratar_pedido_shell(const MensagemPonte& mensagem, Resposta& resposta) {
    // Cuts the six characters of the prefix: "shell:fechar" becomes "fechar". The view points into
    // `mensagem.nome` and is valid only while `mensagem` lives.
    const std::string_view pedido = std::string_view(mensagem.nome).substr(PREFIXO_SHELL.size());
    GtkWindow* janela = canal->janela;
    // Calls GTK directly, without `postar`, since page messages already arrive on the loop's
    // thread. Permission is tested before the window, so a forbidden operation gets the same
    // refusal whether or not a window exists.
    auto operar = [&](OperacaoJanela op, void (*f)(GtkWindow*)) {
        if (!permitida(op)) return resposta.recusar("window operation not allowed: " + std::string(pedido));
        if (janela == nullptr) return resposta.recusar("no window");
        f(janela);
        resposta.resolver("null");
    };
    if (pedido == "minimizar") return operar(OperacaoJanela::minimizar, gtk_window_iconify);
    if (pedido == "alternar_maximizar") return operar(OperacaoJanela::alternar_maximizar, alternar_maximizar);
    // Goes through "delete-event" like the window's own close button, so the hook called by
    // `ao_pedir_fechar` can still keep the window open. The page's promise resolves either way.
    if (pedido == "fechar") return operar(OperacaoJanela::fechar, gtk_window_close);
    if (pedido == "arrastar") return operar(OperacaoJanela::arrastar, iniciar_arrasto);
    if (pedido == "abrir_url") {
        if (!abrir_url) return resposta.recusar("open-URL is not available");
        auto url = mensagem.args.find("url");
        if (url == mensagem.args.end() || !url->is_string())
            return resposta.recusar("invalid args `url` for command `abrir_url`: expected a string");
        const std::string endereco = url->get<std::string>();
        // Both tests come before the launch: the permissions must belong to this window's label,
        // and the address must lie within the scope.
        if (config.permissoes.rotulo_janela != config.janela.rotulo ||
            !url_no_escopo(endereco, config.permissoes.escopo_abrir_url))
            return resposta.recusar("url not allowed by the scope: " + endereco);
        // On failure GLib allocates the error and leaves it to the caller, so ErroG takes it over
        // and frees it once its message has been copied.
        GError* bruto = nullptr;
        if (!g_app_info_launch_default_for_uri(endereco.c_str(), nullptr, &bruto)) {
            ErroG erro(bruto);
            return resposta.recusar(std::string("cannot open the url: ") +
                                    (erro ? erro->message : "unknown error"));
        }
        return resposta.resolver("null");
    }
    resposta.recusar("unknown command: " + mensagem.nome);
}

// ---- Window ------------------------------------------------------------------------------------

void Shell::Impl::criar_janela() {
    const DefinicaoJanela& def = config.janela;
    GtkWidget* janela = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(janela), def.titulo.c_str());
    gtk_window_set_default_size(GTK_WINDOW(janela), def.largura, def.altura);
    // GTK reads only the fields named by the flag, here the minimum size; the other zeros have no
    // effect.
    GdkGeometry geometria{};
    geometria.min_width = def.largura_minima;
    geometria.min_height = def.altura_minima;
    gtk_window_set_geometry_hints(GTK_WINDOW(janela), nullptr, &geometria, GDK_HINT_MIN_SIZE);
    if (def.centralizada) gtk_window_set_position(GTK_WINDOW(janela), GTK_WIN_POS_CENTER);
    gtk_window_set_decorated(GTK_WINDOW(janela), def.moldura);
    gtk_window_set_resizable(GTK_WINDOW(janela), def.redimensionavel);
    if (!def.moldura) ligar_bordas(GTK_WINDOW(janela));

    // Until the page paints, both the window and the web view show the configured colour.
    char cor[8];
    // Eight characters hold '#', six hex digits and the closing null. Red 18, green 52 and blue 86
    // give "#123456".
    std::snprintf(cor, sizeof cor, "#%02x%02x%02x", def.fundo.vermelho, def.fundo.verde, def.fundo.azul);
    Ref<GtkCssProvider> estilo(gtk_css_provider_new());
    std::string css = std::string("window { background-color: ") + cor + "; }";
    gtk_css_provider_load_from_data(estilo.get(), css.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(janela), GTK_STYLE_PROVIDER(estilo.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

    // `g_bytes_new` copies the pixels, so the icon does not depend on `config` staying alive. They
    // must be RGBA, four bytes per pixel in rows without padding: a side of 32 would take 32 * 32
    // * 4 = 4096 bytes.
    Bytes pixels(g_bytes_new(config.icone.data(), config.icone.size()));
    Ref<GdkPixbuf> icone(gdk_pixbuf_new_from_bytes(pixels.get(), GDK_COLORSPACE_RGB, TRUE, 8, LADO_ICONE,
                                                   LADO_ICONE, LADO_ICONE * 4));
    // The default icon also serves later windows that set none of their own.
    gtk_window_set_default_icon(icone.get());
    gtk_window_set_icon(GTK_WINDOW(janela), icone.get());

    Ref<WebKitSettings> ajustes(webkit_settings_new());
    webkit_settings_set_javascript_can_open_windows_automatically(ajustes.get(), FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(ajustes.get(), config.console_na_saida);
    webkit_settings_set_enable_developer_extras(ajustes.get(), config.console_na_saida);
    // The context, the content manager and the automation flag are construct-only properties, so
    // they cannot be set once the view exists.
    GtkWidget* visao = GTK_WIDGET(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", contexto.get(), "user-content-manager", conteudo.get(),
        "settings", ajustes.get(), "is-controlled-by-automation", config.automacao ? TRUE : FALSE, nullptr));
    // GdkRGBA runs from 0 to 1: 255 becomes 1.0 and 51 becomes 0.2.
    GdkRGBA fundo{def.fundo.vermelho / 255.0, def.fundo.verde / 255.0, def.fundo.azul / 255.0, 1.0};
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(visao), &fundo);
    // The container takes over the view's floating reference. The window then owns the view, and
    // the Canal merely borrows both pointers.
    gtk_container_add(GTK_CONTAINER(janela), visao);

    conectar(visao, "decide-policy", decidir_navegacao);
    conectar(visao, "create", sem_janela_nova);
    if (!config.console_na_saida) conectar(visao, "context-menu", sem_menu_de_contexto);
    for (const char* sinal : {"key-press-event", "key-release-event"})
        conectar(visao, sinal, tab_para_tras_como_tab);
    conectar(janela, "delete-event", [this](GtkWidget*, GdkEvent*) -> gboolean { return ao_pedir_fechar(); });
    conectar(janela, "destroy", [this](GtkWidget*) { ao_destruir_janela(); });
    conectar(janela, "focus-in-event", ao_receber_foco);

    // The pointers are set before `viva`, so a thread that sees it true posts work that will find
    // a window.
    canal->janela = GTK_WINDOW(janela);
    canal->visao = WEBKIT_WEB_VIEW(visao);
    canal->viva = true;
    std::lock_guard trava(mutex_principal);
    principal = std::make_shared<JanelaGtk>(def.rotulo, canal);
}

// The window's own close button asks the program first; it may keep the window open.
bool Shell::Impl::ao_pedir_fechar() {
    EventoJanela evento{TipoEventoJanela::pedido_fechar};
    std::shared_ptr<JanelaGtk> janela;
    {
        // The handle is copied and the lock released before the hook runs. The hook may call
        // `Shell::janela`, which takes the same non-recursive mutex and would otherwise deadlock.
        std::lock_guard trava(mutex_principal);
        janela = principal;
    }
    if (evento_janela && janela) {
        // A hook that throws does not block the close by itself; what counts is the value
        // `impedir_fechamento` had by then, false unless the hook had set it.
        try {
            evento_janela(*shell, *janela, evento);
        } catch (...) {
        }
    }
    // True stops GTK's default handling of "delete-event", which would destroy the window.
    return evento.impedir_fechamento;
}

void Shell::Impl::ao_destruir_janela() {
    // Other threads are turned away first; work already queued then finds null pointers and does
    // nothing. Handles still held elsewhere keep the Canal, not the window.
    canal->viva = false;
    canal->janela = nullptr;
    canal->visao = nullptr;
    {
        std::lock_guard trava(mutex_principal);
        principal.reset();
    }
    // Ends `gtk_main`, and so lets `executar` return.
    gtk_main_quit();
}

// A test driver attached: it drives the one web view there is.
void Shell::Impl::ao_iniciar_automacao(WebKitAutomationSession* sessao) {
    InfoAplicacao info(webkit_application_info_new());
    webkit_application_info_set_name(info.get(), config.nome_produto.c_str());
    // Parts that the text lacks stay zero: "2.5" gives 2, 5, 0, and "2.5.1-rc" gives 2, 5, 1.
    unsigned partes[3]{};
    std::sscanf(config.versao.c_str(), "%u.%u.%u", &partes[0], &partes[1], &partes[2]);
    webkit_application_info_set_version(info.get(), partes[0], partes[1], partes[2]);
    webkit_automation_session_set_application_info(sessao, info.get());
    // Read when the driver asks, not when it attaches, so it follows the Canal and is null once
    // the window has gone.
    conectar(sessao, "create-web-view", [this](WebKitAutomationSession*) { return canal->visao; });
}

// ---- Builder -------------------------------------------------------------------------------------

struct Construtor::Dados {
    // Collects the choices until `construir` hands them to the Impl.
    bool abrir_url = false;
    GanchoPreparo preparo;
    GanchoEventoJanela evento_janela;
    Despachante despachante;
};

Construtor::Construtor() : dados_(std::make_unique<Dados>()) {}
Construtor::~Construtor() = default;

Construtor& Construtor::com_abrir_url() {
    dados_->abrir_url = true;
    return *this;
}
Construtor& Construtor::ao_preparar(GanchoPreparo gancho) {
    dados_->preparo = std::move(gancho);
    return *this;
}
Construtor& Construtor::ao_evento_janela(GanchoEventoJanela gancho) {
    dados_->evento_janela = std::move(gancho);
    return *this;
}
Construtor& Construtor::com_despachante(Despachante despachante) {
    dados_->despachante = std::move(despachante);
    return *this;
}

Resultado<std::unique_ptr<Shell>> Construtor::construir(Configuracao configuracao) {
    // Comes before the other GTK and WebKit calls, which need an open display. Unlike `gtk_init`,
    // this form returns false instead of ending the process.
    if (!gtk_init_check(nullptr, nullptr)) return falha("cannot open the display");

    auto impl = std::make_unique<Shell::Impl>();
    impl->config = std::move(configuracao);
    impl->abrir_url = dados_->abrir_url;
    // The hooks are moved out, so a Construtor serves for one `construir`.
    impl->preparo = std::move(dados_->preparo);
    impl->evento_janela = std::move(dados_->evento_janela);
    impl->despachante = std::move(dados_->despachante);

    // Nothing of the page is kept on disk: no cache, no cookies, no local storage.
    impl->contexto.reset(webkit_web_context_new_ephemeral());
    if (!impl->contexto) return falha("cannot create the web context");
    // The callback gets the raw Impl address, which stays valid when the unique_ptr is moved into
    // the Shell below.
    webkit_web_context_register_uri_scheme(
        impl->contexto.get(), ESQUEMA,
        [](WebKitURISchemeRequest* pedido, gpointer dados) noexcept {
            static_cast<Shell::Impl*>(dados)->servir(pedido);
        },
        impl.get(), nullptr);
    WebKitSecurityManager* seguranca = webkit_web_context_get_security_manager(impl->contexto.get());
    // Counts the page's scheme as a secure origin; the next call lets it take part in cross-origin
    // requests.
    webkit_security_manager_register_uri_scheme_as_secure(seguranca, ESQUEMA);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(seguranca, ESQUEMA);

    if (impl->config.automacao) {
        webkit_web_context_set_automation_allowed(impl->contexto.get(), TRUE);
        conectar(impl->contexto.get(), "automation-started",
                 [impl = impl.get()](WebKitWebContext*, WebKitAutomationSession* sessao) {
                     impl->ao_iniciar_automacao(sessao);
                 });
    }

    impl->conteudo.reset(webkit_user_content_manager_new());
    std::string script(script_ponte());
    // The script goes into the top frame only, so nested frames do not receive the bridge. The two
    // null lists mean no filter by address.
    ScriptUsuario ponte(webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                               nullptr));
    webkit_user_content_manager_add_script(impl->conteudo.get(), ponte.get());
    // The detail after "::" must equal the name registered below. Connecting first means that no
    // message can arrive without a handler.
    conectar(impl->conteudo.get(), "script-message-received::ponte",
             [impl = impl.get()](WebKitUserContentManager*, WebKitJavascriptResult* resultado) {
                 impl->tratar_mensagem(compat::texto_mensagem(resultado));
             });
    if (!webkit_user_content_manager_register_script_message_handler(impl->conteudo.get(), "ponte"))
        return falha("cannot register the page bridge");

    // `make_unique` cannot reach the private constructor; Construtor can, as a friend.
    std::unique_ptr<Shell> shell(new Shell(std::move(impl)));
    shell->impl_->shell = shell.get();
    return shell;
}

// ---- Shell ---------------------------------------------------------------------------------------

Shell::Shell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because destroying the unique_ptr needs the complete Impl.
Shell::~Shell() = default;

// The order matters: `criar_janela` fills the Canal and `principal`, so the hook can already use
// `janela` and `emitir`. Scripts emitted by the hook wait in the queue until `gtk_main` runs.
int Shell::executar() {
    impl_->criar_janela();
    if (impl_->preparo) impl_->preparo(*this);
    std::string endereco = std::string(ORIGEM) + impl_->config.janela.pagina;
    webkit_web_view_load_uri(impl_->canal->visao, endereco.c_str());
    gtk_widget_show_all(GTK_WIDGET(impl_->canal->janela));
    gtk_main();
    return impl_->status;
}

Resultado<void> Shell::emitir(std::string_view evento, const nlohmann::ordered_json& payload) {
    if (!nome_evento_valido(evento)) return falha("invalid event name: " + std::string(evento));
    // The payload becomes text on the caller's thread, so the reference is not needed after the
    // return. With the window closed the event is dropped and the result is still success.
    impl_->canal->executar_script(script_evento(evento, json_para_script(payload)));
    return {};
}

std::shared_ptr<JanelaWeb> Shell::janela(std::string_view rotulo) const {
    // The returned shared pointer stays usable after the lock is released, even if the window is
    // destroyed meanwhile.
    std::lock_guard trava(impl_->mutex_principal);
    if (impl_->principal && impl_->principal->rotulo() == rotulo) return impl_->principal;
    return nullptr;
}

}  // namespace quintaver::janela

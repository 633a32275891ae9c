/* The reference for bench/janela.sh: the least a GTK 3 + WebKitGTK 4.1 window needs to show the same
 * page files (index.html of the folder named by the second argument, read from disk) with a bridge
 * that only forwards the page's commands. On the first command it opens the file named by its first
 * argument, which the benchmark watches for. */

#include <gtk/gtk.h>
#include <stdio.h>
#include <webkit2/webkit2.h>

static const char *marca;
static int recebida;

static void ao_receber(WebKitUserContentManager *m, WebKitJavascriptResult *r, gpointer d) {
    (void)m;
    (void)r;
    (void)d;
    if (recebida++) return;
    FILE *f = fopen(marca, "w");
    if (f) fclose(f);
}

int main(int argc, char **argv) {
    marca = argc > 1 ? argv[1] : "/dev/null";
    const char *pasta = argc > 2 ? argv[2] : ".";
    gtk_init(NULL, NULL);
    GtkWidget *janela = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(janela), 980, 680);
    gtk_window_set_decorated(GTK_WINDOW(janela), FALSE);
    WebKitUserContentManager *conteudo = webkit_user_content_manager_new();
    g_signal_connect(conteudo, "script-message-received::ponte", G_CALLBACK(ao_receber), NULL);
    webkit_user_content_manager_register_script_message_handler(conteudo, "ponte");
    /* The page's start-up only needs invocar to reach the native side; answers never come. */
    WebKitUserScript *ponte = webkit_user_script_new(
        "window.ponte = {invocar(n) { window.webkit.messageHandlers.ponte.postMessage(n);"
        " return new Promise(() => {}); }, escutar() {}, abrirUrl() { return Promise.reject('no'); },"
        " janela: null};",
        WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
    webkit_user_content_manager_add_script(conteudo, ponte);
    webkit_user_script_unref(ponte);
    GtkWidget *visao = webkit_web_view_new_with_user_content_manager(conteudo);
    gtk_container_add(GTK_CONTAINER(janela), visao);
    g_signal_connect(janela, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    GdkRGBA fundo = {0x0B / 255.0, 0x0C / 255.0, 0x10 / 255.0, 1.0};
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(visao), &fundo);
    gchar *indice = g_build_filename(pasta, "index.html", NULL);
    gchar *uri = g_filename_to_uri(indice, NULL, NULL);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(visao), uri);
    g_free(uri);
    g_free(indice);
    gtk_widget_show_all(janela);
    gtk_main();
    return 0;
}

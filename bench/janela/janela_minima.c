/* The reference for bench/janela.sh: the least a GTK 3 + WebKitGTK 4.1 window needs to show a page
 * whose script sends one message to the native side. On the first message it opens the file named by
 * its first argument, which the benchmark watches for. */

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
    gtk_init(NULL, NULL);
    GtkWidget *janela = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(janela), 980, 680);
    gtk_window_set_decorated(GTK_WINDOW(janela), FALSE);
    WebKitUserContentManager *conteudo = webkit_user_content_manager_new();
    g_signal_connect(conteudo, "script-message-received::ponte", G_CALLBACK(ao_receber), NULL);
    webkit_user_content_manager_register_script_message_handler(conteudo, "ponte");
    GtkWidget *visao = webkit_web_view_new_with_user_content_manager(conteudo);
    gtk_container_add(GTK_CONTAINER(janela), visao);
    g_signal_connect(janela, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(visao),
                              "<!doctype html><html><body style='background:#0b0c10'>"
                              "<script>window.webkit.messageHandlers.ponte.postMessage('idioma');</script>"
                              "</body></html>",
                              "about:blank");
    gtk_widget_show_all(janela);
    gtk_main();
    return 0;
}

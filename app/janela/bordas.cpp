/*
 * Lays eight invisible child windows along the edges and corners of a GTK window and turns a press
 * on one into a resize by the window manager. ligar_bordas connects the signals, and its handlers
 * share one Bordas. Map creates the areas, then map, size changes and state changes place them
 * again, and unrealize removes them. A button press is matched to its area by comparing GdkWindow
 * pointers, which gives the edge to pull.
 */
#include "janela/bordas.h"

#include <algorithm>
#include <array>
#include <memory>

#include "janela/sinais.h"

namespace quintaver::janela {

namespace {

struct Borda {
    GdkWindowEdge lado;
    const char* cursor;  // the cursor theme's name, the one a frame's border shows
};

// The index in this table is also the index in Bordas::areas, which ties each GdkWindow to its
// edge and cursor.
constexpr std::array<Borda, 8> BORDAS{{
    {GDK_WINDOW_EDGE_NORTH_WEST, "nw-resize"},
    {GDK_WINDOW_EDGE_NORTH, "n-resize"},
    {GDK_WINDOW_EDGE_NORTH_EAST, "ne-resize"},
    {GDK_WINDOW_EDGE_WEST, "w-resize"},
    {GDK_WINDOW_EDGE_EAST, "e-resize"},
    {GDK_WINDOW_EDGE_SOUTH_WEST, "sw-resize"},
    {GDK_WINDOW_EDGE_SOUTH, "s-resize"},
    {GDK_WINDOW_EDGE_SOUTH_EAST, "se-resize"},
}};

// Corners are squares of side c, and edges are strips of thickness b that fill the space between
// them. For 800 × 600 with c = 12 and b = 4, the south-east corner is at (788, 588) and the south
// edge is at (12, 596), 776 × 4.
GdkRectangle area(GdkWindowEdge lado, int largura, int altura) {
    constexpr int b = BORDA_REDIMENSIONAR, c = CANTO_REDIMENSIONAR;
    // At a width of 20 the middle would be 20 - 24 = -4; the clamp keeps it at 1, since a
    // GdkWindow cannot have a size below one pixel.
    const int meio_x = std::max(1, largura - 2 * c), meio_y = std::max(1, altura - 2 * c);
    switch (lado) {
        case GDK_WINDOW_EDGE_NORTH_WEST:
            return {0, 0, c, c};
        case GDK_WINDOW_EDGE_NORTH:
            return {c, 0, meio_x, b};
        case GDK_WINDOW_EDGE_NORTH_EAST:
            return {largura - c, 0, c, c};
        case GDK_WINDOW_EDGE_WEST:
            return {0, c, b, meio_y};
        case GDK_WINDOW_EDGE_EAST:
            return {largura - b, c, b, meio_y};
        case GDK_WINDOW_EDGE_SOUTH_WEST:
            return {0, altura - c, c, c};
        case GDK_WINDOW_EDGE_SOUTH:
            return {c, altura - b, meio_x, b};
        case GDK_WINDOW_EDGE_SOUTH_EAST:
            return {largura - c, altura - c, c, c};
    }
    // Reached only by a value that is none of the eight edges.
    return {0, 0, 1, 1};
}

// A maximized, full-screen or tiled window has no border to pull.
bool sem_bordas(GdkWindowState estado) {
    return (estado & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_TILED)) !=
           0;
}

// The input-only areas, children of the window's own GdkWindow, stacked above the web view's.
struct Bordas {
    std::array<GdkWindow*, BORDAS.size()> areas{};

    // criar fills the slots in one pass and destruir clears them in one pass, so the first slot
    // speaks for all.
    bool criadas() const { return areas[0] != nullptr; }

    void criar(GtkWidget* janela) {
        GdkWindow* pai = gtk_widget_get_window(janela);
        // The GdkWindow exists only once the widget is realized. Map comes again each time a
        // hidden window is shown, and the second test stops it from making another set.
        if (pai == nullptr || criadas()) return;
        GdkDisplay* tela = gtk_widget_get_display(janela);
        for (std::size_t i = 0; i < BORDAS.size(); ++i) {
            GdkWindowAttr atributos{};
            atributos.window_type = GDK_WINDOW_CHILD;
            atributos.wclass = GDK_INPUT_ONLY;
            atributos.event_mask = GDK_BUTTON_PRESS_MASK;
            // A placeholder size; acomodar sets the real geometry.
            atributos.width = atributos.height = 1;
            atributos.cursor = gdk_cursor_new_from_name(tela, BORDAS[i].cursor);
            // GDK reads the cursor field only when this flag is set. The lookup gives null when
            // the theme lacks the name, and the area then works without a cursor of its own.
            const int campos = atributos.cursor ? GDK_WA_CURSOR : 0;
            areas[i] = gdk_window_new(pai, &atributos, campos);
            // The new window holds its own reference to the cursor, so ours is dropped here.
            if (atributos.cursor) g_object_unref(atributos.cursor);
            // Its events go to the window's handlers below.
            gtk_widget_register_window(janela, areas[i]);
        }
    }

    void destruir(GtkWidget* janela) {
        for (GdkWindow*& area : areas) {
            if (area == nullptr) continue;
            // GTK requires a window to be unregistered from its widget before it is destroyed.
            // Clearing the slot afterwards lets a later map build a new set.
            gtk_widget_unregister_window(janela, area);
            gdk_window_destroy(area);
            area = nullptr;
        }
    }

    void acomodar(GtkWidget* janela) {
        GdkWindow* pai = gtk_widget_get_window(janela);
        // A size can be allocated before the first map, when there are no areas to place.
        if (!criadas() || pai == nullptr) return;
        const int largura = gtk_widget_get_allocated_width(janela);
        const int altura = gtk_widget_get_allocated_height(janela);
        const bool mostrar = !sem_bordas(gdk_window_get_state(pai));
        for (std::size_t i = 0; i < BORDAS.size(); ++i) {
            const GdkRectangle r = area(BORDAS[i].lado, largura, altura);
            gdk_window_move_resize(areas[i], r.x, r.y, r.width, r.height);
            if (mostrar) {
                gdk_window_show(areas[i]);
                gdk_window_raise(areas[i]);  // above the web view, which made its window after ours
            } else {
                gdk_window_hide(areas[i]);
            }
        }
    }

    const Borda* borda_de(GdkWindow* janela_evento) const {
        // The result points into the constant table, so it stays valid after the areas are gone;
        // null means the event belongs to another window.
        for (std::size_t i = 0; i < BORDAS.size(); ++i)
            if (areas[i] != nullptr && areas[i] == janela_evento) return &BORDAS[i];
        return nullptr;
    }
};

}  // namespace

void ligar_bordas(GtkWindow* janela) {
    // Read once, here: making the window resizable later does not add the edges.
    if (!gtk_window_get_resizable(janela)) return;
    // Each handler captures a copy of this pointer, so the state lasts as long as any handler that
    // holds it.
    auto bordas = std::make_shared<Bordas>();
    // The web view's window exists once the window is mapped; the areas go above it from then on.
    conectar(janela, "map", [bordas](GtkWidget* w) {
        bordas->criar(w);
        bordas->acomodar(w);
    });
    conectar(janela, "size-allocate", [bordas](GtkWidget* w, GdkRectangle*) { bordas->acomodar(w); });
    conectar(janela, "window-state-event", [bordas](GtkWidget* w, GdkEventWindowState*) -> gboolean {
        bordas->acomodar(w);
        return FALSE;
    });
    conectar(janela, "unrealize", [bordas](GtkWidget* w) { bordas->destruir(w); });
    conectar(janela, "button-press-event", [bordas](GtkWidget* w, GdkEventButton* evento) -> gboolean {
        const Borda* borda = bordas->borda_de(evento->window);
        if (borda == nullptr) return FALSE;
        // A double click also delivers a GDK_2BUTTON_PRESS event; testing the type keeps that one
        // from starting a drag.
        if (evento->type == GDK_BUTTON_PRESS && evento->button == GDK_BUTTON_PRIMARY) {
            // The drag takes root coordinates, not ones relative to the small area that was
            // pressed.
            gtk_window_begin_resize_drag(GTK_WINDOW(w), borda->lado, static_cast<gint>(evento->button),
                                         static_cast<gint>(evento->x_root), static_cast<gint>(evento->y_root),
                                         evento->time);
        }
        // A press on an area ends here even with another button, so it goes no further to other
        // handlers.
        return TRUE;
    });
}

}  // namespace quintaver::janela

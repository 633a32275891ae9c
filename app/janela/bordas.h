#pragma once

// Resize edges for a window without the system frame. A frame's borders are what lets a user resize a
// window with the pointer; this window has none, so the shell lays eight input-only areas along the
// inside of its edges and corners instead. Each shows its resize cursor, and a press on one hands the
// resize to the window manager, which keeps to the window's minimum size. They step aside while the
// window is maximized, full screen or tiled, as a frame's borders do.

#include <gtk/gtk.h>

namespace quintaver::janela {

// Thickness of an edge area and side of a corner area, in logical pixels. The edges lie over the page,
// so they stay thin: the screens' 10 px scroll bar keeps most of its width.
inline constexpr int BORDA_REDIMENSIONAR = 4;
inline constexpr int CANTO_REDIMENSIONAR = 12;

// Gives `janela` its resize edges; they live as long as the window. Call before the window is shown.
// Does nothing for a window that cannot be resized.
void ligar_bordas(GtkWindow* janela);

}  // namespace quintaver::janela

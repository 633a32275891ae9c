#pragma once

// Named owners of the GLib, GTK and WebKit handles the window holds.

#include <glib-object.h>
#include <webkit2/webkit2.h>

#include "base/posse.h"

namespace quintaver::janela {

template <class T>
using Ref = base::Posse<T, g_object_unref>;  // any GObject, GTK widget or WebKit object
using Bytes = base::Posse<GBytes, g_bytes_unref>;
using ErroG = base::Posse<GError, g_error_free>;
using TextoG = base::Posse<gchar, g_free>;
using ScriptUsuario = base::Posse<WebKitUserScript, webkit_user_script_unref>;
using InfoAplicacao = base::Posse<WebKitApplicationInfo, webkit_application_info_unref>;

}  // namespace quintaver::janela

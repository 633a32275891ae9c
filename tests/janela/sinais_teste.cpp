#include <gio/gio.h>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "janela/donos.h"
#include "janela/sinais.h"

namespace quintaver::janela {
namespace {

// Emits "incoming" (a signal with a boolean answer and two object arguments) on `servico`.
gboolean emitir_entrada(GSocketService* servico, GObject* origem) {
    gboolean tratado = FALSE;
    g_signal_emit_by_name(servico, "incoming", nullptr, origem, &tratado);
    return tratado;
}

TEST(Conectar, OManipuladorRecebeOObjetoEOsArgumentosEDuraOQueOObjetoDura) {
    auto vivo = std::make_shared<int>(0);
    Ref<GCancellable> origem(g_cancellable_new());
    {
        Ref<GSocketService> servico(g_socket_service_new());
        GSocketService* emissor = servico.get();
        conectar(servico.get(), "incoming",
                 [vivo, emissor, esperado = origem.get()](GSocketService* s, GSocketConnection* conexao,
                                                          GObject* o) -> gboolean {
                     ++*vivo;
                     return s == emissor && conexao == nullptr && o == G_OBJECT(esperado);
                 });
        EXPECT_TRUE(emitir_entrada(servico.get(), G_OBJECT(origem.get())));
        EXPECT_EQ(*vivo, 1);
        EXPECT_EQ(vivo.use_count(), 2);  // the handler holds its captures while the object lives
    }
    EXPECT_EQ(vivo.use_count(), 1);  // and lets them go with it
}

TEST(Conectar, DesconectarSoltaOManipulador) {
    auto vivo = std::make_shared<int>(0);
    Ref<GCancellable> cancelavel(g_cancellable_new());
    const gulong id = conectar(cancelavel.get(), "cancelled", [vivo](GCancellable*) { ++*vivo; });
    ASSERT_NE(id, 0u);
    g_signal_handler_disconnect(cancelavel.get(), id);
    EXPECT_EQ(vivo.use_count(), 1);
    g_cancellable_cancel(cancelavel.get());
    EXPECT_EQ(*vivo, 0);
}

gboolean recusa_sempre(GSocketService*, GSocketConnection*, GObject*) {
    return TRUE;
}

TEST(Conectar, AceitaFuncaoSemCapturas) {
    Ref<GSocketService> servico(g_socket_service_new());
    conectar(servico.get(), "incoming", recusa_sempre);
    EXPECT_TRUE(emitir_entrada(servico.get(), nullptr));
}

// A handler that throws must not unwind through the C library: the signal gets the empty answer.
TEST(Conectar, ExcecaoNoManipuladorViraRespostaVazia) {
    Ref<GSocketService> servico(g_socket_service_new());
    conectar(servico.get(), "incoming", [](GSocketService*, GSocketConnection*, GObject*) -> gboolean {
        throw std::runtime_error("falhou");
    });
    EXPECT_FALSE(emitir_entrada(servico.get(), nullptr));

    Ref<GCancellable> cancelavel(g_cancellable_new());
    bool depois = false;
    conectar(cancelavel.get(), "cancelled", [](GCancellable*) { throw 1; });
    conectar(cancelavel.get(), "cancelled", [&depois](GCancellable*) { depois = true; });
    g_cancellable_cancel(cancelavel.get());
    EXPECT_TRUE(depois);  // the next handler still runs
}

}  // namespace
}  // namespace quintaver::janela

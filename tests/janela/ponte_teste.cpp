#include <gtest/gtest.h>

#include "janela/ponte.h"

namespace quintaver::janela {
namespace {

TEST(Ponte, LeituraDasMensagens) {
    auto boa = ler_mensagem(R"({"id":7,"nome":"instalar","args":{"slug":"abc"}})");
    ASSERT_TRUE(boa && *boa);
    EXPECT_EQ((*boa)->id, 7u);
    EXPECT_EQ((*boa)->nome, "instalar");
    EXPECT_EQ((*boa)->args.at("slug"), "abc");

    auto sem_args = ler_mensagem(R"({"id":1,"nome":"idioma"})");
    ASSERT_TRUE(sem_args && *sem_args);
    EXPECT_TRUE((*sem_args)->args.is_object());

    // Nothing to answer to.
    for (auto texto : {"", "nao json", "[]", R"({"nome":"idioma"})", R"({"id":-1,"nome":"x"})",
                       R"({"id":"1","nome":"x"})", R"({"id":1.5,"nome":"x"})"})
        EXPECT_FALSE(ler_mensagem(texto)) << texto;

    // Answered with a refusal.
    for (auto texto : {R"({"id":3})", R"({"id":3,"nome":5})", R"({"id":3,"nome":"instalar","args":"abc"})",
                       R"({"id":3,"nome":"instalar","args":[1]})"}) {
        auto lida = ler_mensagem(texto);
        ASSERT_TRUE(lida) << texto;
        ASSERT_FALSE(*lida) << texto;
        EXPECT_EQ(lida->error().id, 3u);
    }
}

TEST(Ponte, ScriptsDeRespostaEEvento) {
    EXPECT_EQ(script_resposta(4, true, "{\"a\":1}"),
              "window[Symbol.for(\"quintaver.ponte\")](\"resposta\",4,true,{\"a\":1});");
    EXPECT_EQ(script_resposta(5, false, texto_para_script("unknown command: x")),
              "window[Symbol.for(\"quintaver.ponte\")](\"resposta\",5,false,\"unknown command: x\");");
    EXPECT_EQ(script_evento("fila-segura", "null"),
              "window[Symbol.for(\"quintaver.ponte\")](\"evento\",\"fila-segura\",null);");
}

TEST(Ponte, JsonSeguroComoScript) {
    EXPECT_EQ(json_para_script(nlohmann::json("a\xE2\x80\xA8"
                                              "b\xE2\x80\xA9")),
              "\"a\\u2028b\\u2029\"");
    EXPECT_EQ(json_para_script(nlohmann::json(std::string("x\xFFy"))), "\"x\xEF\xBF\xBDy\"");
    EXPECT_EQ(texto_para_script("</script>\""), "\"</script>\\\"\"");
}

TEST(Ponte, NomesDeEvento) {
    for (auto nome : {"fila", "fila-segura", "fila-resultado", "progresso", "avisos", "a/b:c_d"})
        EXPECT_TRUE(nome_evento_valido(nome)) << nome;
    for (auto nome : {"", "fila segura", "fila\"", "evento.x", "fila\n", "ação"})
        EXPECT_FALSE(nome_evento_valido(nome)) << nome;
}

TEST(Ponte, ScriptInjetadoOfereceAPonte) {
    const std::string_view script = script_ponte();
    for (auto parte : {"window.ponte", "invocar:", "escutar:", "abrirUrl:", "minimizar:",
                       "alternarMaximizar:", "fechar:", "data-arrastar-janela", "messageHandlers"})
        EXPECT_NE(script.find(parte), std::string_view::npos) << parte;
}

}  // namespace
}  // namespace quintaver::janela

/*
 * Checks the path of a page's call from command name to answer: the name is looked up in the
 * table, the arguments are read into the form the command declares, and the command then answers
 * at once or from a worker thread. RespostaGravada stands at the end of that path and keeps the
 * answer with its kind, its thread and the number of answers. Immediate commands may be inspected
 * as soon as despachar_comando returns; for a task the test must wait in esperar first.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "apoio/ambiente.h"
#include "core/dados.h"
#include "programa/despacho.h"
#include "programa/preparar.h"
#include "site/api.h"
#include "site/estado.h"

namespace quintaver::programa {
namespace {

using namespace core;

using nlohmann::json;

// Records the answer, from whichever thread gives it.
class RespostaGravada final : public janela::Resposta {
  public:
    void resolver(std::string j) override { registrar("resolvida", std::move(j)); }
    void rejeitar(std::string j) override { registrar("rejeitada", std::move(j)); }
    void recusar(std::string_view t) override { registrar("recusada", std::string(t)); }
    // False when no answer came before `prazo` (a guard against a hang, not a speed check).
    bool esperar(std::chrono::seconds prazo) {
        std::unique_lock t(mutex_);
        // The predicate looks at the count, not at the notification, so an answer given before the
        // wait began is seen too and a spurious wake-up does not end the wait.
        return mudou_.wait_for(t, prazo, [this] { return vezes > 0; });
    }
    std::string tipo;
    std::string valor;
    std::thread::id fio;
    int vezes = 0;

  private:
    // The three kinds of answer end here, under the mutex that esperar also takes, so a waiter
    // that wakes sees kind, value and thread of the same answer. Counting instead of setting a
    // flag lets the tests notice a command that answers twice.
    void registrar(std::string t, std::string v) {
        std::lock_guard trava(mutex_);
        tipo = std::move(t);
        valor = std::move(v);
        fio = std::this_thread::get_id();
        ++vezes;
        mudou_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable mudou_;
};

TEST(Despacho, TabelaTemCadaNomeUmaVez) {
    std::set<std::string_view> nomes;
    // insert reports false in its second member for a name already in the set, so a duplicate in
    // the table fails with that name.
    for (const auto& c : comandos()) EXPECT_TRUE(nomes.insert(c.nome).second) << c.nome;
    for (auto nome : {"idioma", "estado_fila", "avisos_pendentes", "login_site_cancelar"}) {
        const Comando* c = procurar_comando(nome);
        ASSERT_NE(c, nullptr) << nome;
        EXPECT_NE(c->imediato, nullptr);
    }
}

TEST(Despacho, NomesComparadosExatamente) {
    for (auto nome : {"Idioma", "IDIOMA", "idioma ", " idioma", "", "nao_existe", "shell:fechar"})
        EXPECT_EQ(procurar_comando(nome), nullptr) << nome;
}

TEST(Despacho, ComandoSemCorpoNaoEAceito) {
    // An entry with neither an immediate function nor a body must be treated like an unknown name.
    // The comparison is by address: the lookup has to return the table's own entry, not a copy or
    // another entry with the same name.
    for (const auto& c : comandos()) {
        const Comando* achado = procurar_comando(c.nome);
        if (c.imediato != nullptr || c.corpo != nullptr)
            EXPECT_EQ(achado, &c) << c.nome;
        else
            EXPECT_EQ(achado, nullptr) << c.nome;
    }
}

TEST(Despacho, LeituraDosArgumentos) {
    // Commands made by hand with no function behind them: reading arguments depends on the
    // declared kind alone, and the name serves the error text.
    const Comando slug{"instalar", Argumento::slug, nullptr};
    const Comando slugs{"instalar_efeitos", Argumento::slugs, nullptr};
    const Comando nenhum{"listar", Argumento::nenhum, nullptr};
    struct Caso {
        const Comando* comando;
        json args;
        bool aceito;
    };
    // A missing key, a wrong type or a single wrong element in the list is refused; extra keys are
    // ignored and an empty list is accepted. A command that takes nothing accepts whatever it is
    // given, even a slug of the wrong type.
    const Caso casos[] = {
        {&slug, json::object(), false},
        {&slug, {{"slug", 7}}, false},
        {&slug, {{"slug", nullptr}}, false},
        {&slug, {{"slugs", "abc"}}, false},
        {&slug, {{"slug", "abc"}, {"outra", 1}}, true},
        {&slug, {{"slug", "Não É Slug"}}, true},  // the body checks the value
        {&slugs, {{"slugs", "abc"}}, false},
        {&slugs, {{"slugs", json::array({"a", 1})}}, false},
        {&slugs, {{"slugs", json::array()}}, true},
        {&slugs, {{"slugs", json::array({"a", "b"})}}, true},
        {&nenhum, json::object(), true},
        {&nenhum, {{"slug", 3}}, true},
    };
    for (const auto& caso : casos) {
        auto lidos = ler_argumentos(*caso.comando, caso.args);
        EXPECT_EQ(lidos.has_value(), caso.aceito) << caso.comando->nome << " " << caso.args.dump();
        if (!lidos) {
            // The error has to name both the key and the command. Commands without arguments are
            // not refused in the table above, so the second choice stands for the list kind.
            EXPECT_NE(lidos.error().find(caso.comando->argumento == Argumento::slug ? "`slug`" : "`slugs`"),
                      std::string::npos);
            EXPECT_NE(lidos.error().find(caso.comando->nome), std::string::npos);
        }
    }
    EXPECT_EQ(ler_argumentos(slug, {{"slug", "abc-1"}})->slug, "abc-1");
    EXPECT_EQ(ler_argumentos(slugs, {{"slugs", json::array({"a", "b"})}})->slugs,
              (std::vector<std::string>{"a", "b"}));
}

TEST(Despacho, ImediatosRespondemNaHora) {
    Estado estado;
    Aplicacao app(estado);
    estado.avisos.trocar({{"abc", "voltou", "voltou"}, {"def", "texto \"x\"", "sem_batimento"}});
    estado.login_pendente.trocar(std::make_shared<const site::PedidoLogin>("r", "p", "c", "/v", 60, 5));

    // The count is checked right after the dispatch with no wait, which holds only if the command
    // has answered before despachar_comando returns.
    auto chamar = [&](std::string nome) {
        auto resposta = std::make_shared<RespostaGravada>();
        janela::Chamada chamada{std::move(nome), json::object(), resposta};
        EXPECT_TRUE(despachar_comando(chamada, app));
        EXPECT_EQ(resposta->vezes, 1);
        EXPECT_EQ(resposta->tipo, "resolvida");
        return resposta->valor;
    };
    const std::string idioma = chamar("idioma");
    EXPECT_TRUE(idioma == "\"pt\"" || idioma == "\"en\"" || idioma == "\"jp\"") << idioma;
    EXPECT_EQ(chamar("idioma"), idioma);
    EXPECT_EQ(
        chamar("avisos_pendentes"),
        R"([{"slug":"abc","texto":"voltou","tipo":"voltou"},{"slug":"def","texto":"texto \"x\"","tipo":"sem_batimento"}])");
    // Reading the warnings takes them: the two put in above are delivered once, and the second
    // call finds an empty list.
    EXPECT_EQ(chamar("avisos_pendentes"), "[]");
    EXPECT_EQ(chamar("login_site_cancelar"), "null");
    EXPECT_FALSE(estado.login_pendente.ler());
    // Cancelling with no login pending is no error and gives the same null.
    EXPECT_EQ(chamar("login_site_cancelar"), "null");
    EXPECT_EQ(chamar("estado_fila"), R"({"fila":[],"hostsAbertos":[]})");
    // One element of the wrong type spoils the whole file: the 7 makes the queue read as empty,
    // although "abc-1" beside it is a good slug.
    ASSERT_TRUE(gravar_atomico(pasta_dados() / "fila.json", R"(["abc-1","Abc",7])"));
    EXPECT_EQ(chamar("estado_fila"), R"({"fila":[],"hostsAbertos":[]})");  // malformed: empty
    // Here all the elements are strings, so the bad one is dropped alone: "Abc" goes for its
    // capital letter while "abc-1" and "zz" stay in order. The blanks around the array do no harm.
    ASSERT_TRUE(gravar_atomico(pasta_dados() / "fila.json", R"( ["abc-1","Abc","zz"] )"));
    EXPECT_EQ(chamar("estado_fila"), R"({"fila":["abc-1","zz"],"hostsAbertos":[]})");
}

// Every other command runs as a task: its answer comes from a worker thread.
TEST(Despacho, CorpoRodaComoTarefa) {
    Estado estado;
    Aplicacao app(estado);
    auto resposta = std::make_shared<RespostaGravada>();
    janela::Chamada chamada{"diagnostico", json::object(), resposta};
    ASSERT_TRUE(despachar_comando(chamada, app));
    ASSERT_TRUE(resposta->esperar(std::chrono::minutes(2)));
    EXPECT_EQ(resposta->vezes, 1);
    EXPECT_EQ(resposta->tipo, "resolvida");
    EXPECT_NE(resposta->fio, std::this_thread::get_id());
}

TEST(Despacho, NomeDesconhecidoEDeclinado) {
    Estado estado;
    Aplicacao app(estado);
    auto resposta = std::make_shared<RespostaGravada>();
    janela::Chamada chamada{"Idioma", json::object(), resposta};
    // False with no answer recorded leaves the reply to the caller; answering here as well would
    // give one call two replies.
    EXPECT_FALSE(despachar_comando(chamada, app));
    EXPECT_EQ(resposta->vezes, 0);  // the shell refuses it
}

}  // namespace
}  // namespace quintaver::programa

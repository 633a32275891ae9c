/*
 * Checks how the program's special command-line modes are recognised, how many arguments they take
 * and what exit code a bad call gives, then the JSON form of command errors. A flag is first
 * mapped to a Modo, the argument total is then judged for that mode, and executar_modo joins both
 * steps. The calls made here are all refused ones, so they end with code 10.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/erro_comando.h"
#include "programa/modos.h"

namespace quintaver::programa {
namespace {

using namespace core;

TEST(Modos, SoAsTresBandeirasExatas) {
    EXPECT_EQ(modo_do_argumento("--efeito-instalar"), Modo::efeito_instalar);
    EXPECT_EQ(modo_do_argumento("--efeito-remover"), Modo::efeito_remover);
    EXPECT_EQ(modo_do_argumento("--extensao-retirar-comum"), Modo::extensao_retirar_comum);
    // The match is on the whole text: another case, a blank at either end, a missing letter or
    // dash, or an added value gives nullopt.
    for (const char* outro : {"--EFEITO-REMOVER", "--efeito-remover ", " --efeito-remover", "--efeito-remove",
                              "-efeito-remover", "--efeito-remover=1", "", "--automation"})
        EXPECT_EQ(modo_do_argumento(outro), std::nullopt) << outro;
}

TEST(Modos, ContagemDeArgumentos) {
    struct Caso {
        Modo modo;
        std::size_t total;
        bool valida;
    };
    // The total includes the program name and the flag. For efeito_instalar the accepted totals
    // are 2 plus groups of five: 7 is one group, 12 is two and 82 is sixteen, while 87, seventeen
    // groups, is refused.
    const Caso casos[] = {
        {Modo::efeito_instalar, 2, false},        {Modo::efeito_instalar, 3, false},
        {Modo::efeito_instalar, 6, false},        {Modo::efeito_instalar, 7, true},
        {Modo::efeito_instalar, 8, false},        {Modo::efeito_instalar, 12, true},
        {Modo::efeito_instalar, 82, true},        {Modo::efeito_instalar, 86, false},
        {Modo::efeito_instalar, 87, false},       {Modo::efeito_remover, 3, false},
        {Modo::efeito_remover, 4, true},          {Modo::efeito_remover, 5, false},
        {Modo::extensao_retirar_comum, 2, false}, {Modo::extensao_retirar_comum, 3, true},
        {Modo::extensao_retirar_comum, 4, false},
    };
    for (const auto& c : casos) EXPECT_EQ(contagem_valida(c.modo, c.total), c.valida) << c.total;
}

TEST(Modos, ContagemErradaTermina10) {
    // Six entries, one short of the smallest valid total of 7.
    const std::vector<std::string> seis = {"q", "--efeito-instalar", "a", "b", "c", "d"};
    EXPECT_EQ(executar_modo(Modo::efeito_instalar, seis), 10);
    EXPECT_EQ(executar_modo(Modo::efeito_remover, {"q", "--efeito-remover", "Blur"}), 10);
    EXPECT_EQ(executar_modo(Modo::extensao_retirar_comum, {"q", "--extensao-retirar-comum"}), 10);
    // With the right count, the bundle id's own rule applies.
    EXPECT_EQ(executar_modo(Modo::extensao_retirar_comum, {"q", "--extensao-retirar-comum", "com.outra.x"}),
              10);
}

TEST(ErroComando, SempreComAsDuasChaves) {
    // A missing code is written as null, not left out, so a reader finds both keys in the same
    // order.
    EXPECT_EQ(serializar_erro_comando(erro_comando("Produto inválido.")).dump(),
              R"({"mensagem":"Produto inválido.","codigo":null})");
    EXPECT_EQ(serializar_erro_comando(erro_comando("x", "host_aberto")).dump(),
              R"({"mensagem":"x","codigo":"host_aberto"})");
}

}  // namespace
}  // namespace quintaver::programa

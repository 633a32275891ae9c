// The real executable, started as Windows would start it for an update link. The test holds the
// single-instance mutex itself, standing in for a running first instance.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "apoio/ambiente.h"
#include "apoio/processo_teste.h"
#include "plataforma/plataforma.h"

namespace quintaver::programa {
namespace {

namespace fs = std::filesystem;

class Executavel : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!fs::exists(QV_EXECUTAVEL)) GTEST_SKIP() << "executable not built";
    }

    int rodar(std::vector<std::string> argumentos) {
        argumentos.insert(argumentos.begin(), QV_EXECUTAVEL);
        const pid_t pid = testes::iniciar(QV_EXECUTAVEL, argumentos);
        if (pid <= 0) return -2;
        return testes::esperar(pid);
    }

    fs::path dados() const { return pasta.caminho() / "Quintaver" / "App"; }
    std::string fila() const { return testes::ler_arquivo(dados() / "fila.json"); }
    bool pedido_de_mostrar() const {
        return fs::exists(dados() / "mostrar.pedido") &&
               testes::ler_arquivo(dados() / "mostrar.pedido") == "1";
    }

    testes::PastaTemporaria pasta;
    testes::VariavelTemporaria local{"LOCALAPPDATA", pasta.caminho().string()};
};

class SegundaInstancia : public Executavel {
  protected:
    void SetUp() override {
        Executavel::SetUp();
        if (IsSkipped()) return;
        auto [estado, mutex] = plataforma::MutexNomeado::criar("Local\\QuintaverApp-instancia");
        ASSERT_EQ(estado, plataforma::EstadoMutex::criado);
        primeira_ = std::move(mutex);
    }
    std::unique_ptr<plataforma::MutexNomeado> primeira_;
};

TEST_F(SegundaInstancia, EnfileiraOLinkPedeParaMostrarESai0) {
    EXPECT_EQ(rodar({"quintaver://atualizar/abc-1"}), 0);
    EXPECT_EQ(fila(), R"(["abc-1"])");
    EXPECT_TRUE(pedido_de_mostrar());

    fs::remove(dados() / "mostrar.pedido");
    EXPECT_EQ(rodar({" QUINTAVER://atualizar/abc-1// ", "quintaver://atualizar/b"}), 0);
    EXPECT_EQ(fila(), R"(["abc-1"])");
    EXPECT_TRUE(pedido_de_mostrar());
    // Only the pid-named temporary files were used, and none is left.
    for (const auto& e : fs::directory_iterator(dados()))
        EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
}

TEST_F(SegundaInstancia, SemLinkNaoTocaNaFila) {
    EXPECT_EQ(rodar({}), 0);
    EXPECT_TRUE(pedido_de_mostrar());
    EXPECT_FALSE(fs::exists(dados() / "fila.json"));
    EXPECT_EQ(rodar({"--automation", "quintaver://atualizar/Abc", "--EFEITO-REMOVER", "a", "b"}), 0);
    EXPECT_FALSE(fs::exists(dados() / "fila.json"));
}

TEST_F(SegundaInstancia, ArgumentosRuinsNaoDerrubam) {
    const std::vector<std::vector<std::string>> casos = {
        {"\xFF\xFE\xFD"},
        {"quintaver://atualizar/\xC3"},
        {"quintaver://atualizar\xC3\xA9x"},
        {std::string(1 << 16, 'a')},
        {"quintaver://atualizar/" + std::string(1 << 16, '/')},
        {"", " ", "\t\n"},
        {"\xED\xA0\x80"},  // an encoded lone surrogate
    };
    for (const auto& argumentos : casos) {
        fs::remove(dados() / "mostrar.pedido");
        EXPECT_EQ(rodar(argumentos), 0);
        EXPECT_TRUE(pedido_de_mostrar());
    }
    EXPECT_FALSE(fs::exists(dados() / "fila.json"));
    // A mode flag after the first position is no mode: the start is normal.
    EXPECT_EQ(rodar({"quintaver://atualizar/ok", "--efeito-remover", "Blur", "Blur.aex"}), 0);
    EXPECT_EQ(fila(), R"(["ok"])");
}

TEST_F(SegundaInstancia, ModoNaoLeLinksNemOMutex) {
    testes::PastaTemporaria programas;
    testes::VariavelTemporaria raiz("ProgramW6432", programas.caminho().string());
    EXPECT_EQ(rodar({"--efeito-remover", "quintaver://atualizar/abc"}), 10);
    EXPECT_EQ(rodar({"--efeito-instalar", "a", "b", "c", "d"}), 10);
    EXPECT_EQ(rodar({"--extensao-retirar-comum"}), 10);
    EXPECT_EQ(rodar({"--extensao-retirar-comum", "quintaver://atualizar/abc", "x"}), 10);
    EXPECT_NE(rodar({"--efeito-remover", "Blur", "Blur.aex"}), 10);
    EXPECT_FALSE(fs::exists(dados() / "fila.json"));
    EXPECT_FALSE(fs::exists(dados() / "mostrar.pedido"));
}

}  // namespace
}  // namespace quintaver::programa

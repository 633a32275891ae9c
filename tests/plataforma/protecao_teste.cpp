/*
 * Sends data through proteger_dados and desproteger_dados and checks that another key, a changed
 * byte or a cut makes a blob unreadable. The fixture points XDG_DATA_HOME at a temporary folder,
 * so the key file is made there by the first call that protects something, and the tests then
 * inspect, swap or spoil it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "apoio/ambiente.h"
#include "plataforma/plataforma.h"

namespace quintaver::plataforma {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> bytes(std::string_view t) {
    return {t.begin(), t.end()};
}

class Protecao : public ::testing::Test {
  protected:
    // Declared before dados, whose initializer reads this path.
    testes::PastaTemporaria pasta;
    testes::VariavelTemporaria dados{"XDG_DATA_HOME", pasta.caminho().string()};
    fs::path chave() const { return pasta.caminho() / "quintaver" / "chave-protecao"; }
};

TEST_F(Protecao, IdaEVoltaComChavePrivada) {
    for (std::string texto :
         {std::string(), std::string("[\n  {\"raw_cookie\": \"a=b\"}\n]\n"), std::string(5000, 'x')}) {
        auto blob = proteger_dados(bytes(texto));
        ASSERT_TRUE(blob) << blob.error().texto;
        // The overhead is fixed: the empty text gives 29 bytes, the 5000 letters 5029.
        EXPECT_EQ(blob->size(), 1 + 12 + texto.size() + 16);
        auto volta = desproteger_dados(*blob);
        ASSERT_TRUE(volta) << volta.error().texto;
        EXPECT_EQ(*volta, bytes(texto));
    }
    struct stat st {};
    ASSERT_EQ(::stat(chave().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 32);
    // The same text twice gives different blobs (a fresh nonce each time).
    EXPECT_NE(*proteger_dados(bytes("abc")), *proteger_dados(bytes("abc")));
}

TEST_F(Protecao, BlobDeOutraChaveERecusado) {
    auto blob = proteger_dados(bytes("segredo"));
    ASSERT_TRUE(blob);
    testes::PastaTemporaria outra;
    {
        testes::VariavelTemporaria outro_usuario("XDG_DATA_HOME", outra.caminho().string());
        EXPECT_FALSE(desproteger_dados(*blob));  // no key there yet
        ASSERT_TRUE(proteger_dados(bytes("outro")));
        EXPECT_FALSE(desproteger_dados(*blob));  // a different key
    }
    // Back under the first folder the blob opens again: the key follows the variable's current
    // value.
    EXPECT_TRUE(desproteger_dados(*blob));
}

TEST_F(Protecao, BlobAlteradoOuCortadoERecusado) {
    auto blob = proteger_dados(bytes("segredo de sessão"));
    ASSERT_TRUE(blob);
    for (std::size_t i = 0; i < blob->size(); ++i) {
        auto alterado = *blob;
        alterado[i] ^= 0x01;
        EXPECT_FALSE(desproteger_dados(alterado)) << "byte " << i;
    }
    for (std::size_t n = 0; n < blob->size(); ++n) {
        EXPECT_FALSE(desproteger_dados(std::span(blob->data(), n))) << "size " << n;
    }
}

// The key file here has 5 bytes instead of 32. Protecting fails rather than writing a new key,
// which would make blobs of the old one unreadable for good.
TEST_F(Protecao, ChaveEstragadaNaoESubstituida) {
    testes::gravar_arquivo(chave(), "curta");
    EXPECT_FALSE(proteger_dados(bytes("x")));
    EXPECT_EQ(testes::ler_arquivo(chave()), "curta");
}

}  // namespace
}  // namespace quintaver::plataforma

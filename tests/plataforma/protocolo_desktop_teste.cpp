#include <glib.h>
#include <gtest/gtest.h>

#include "apoio/ambiente.h"
#include "plataforma/linux/interno.h"
#include "plataforma/plataforma.h"

namespace quintaver::plataforma {
namespace {

namespace fs = std::filesystem;

// The Exec line as a desktop reads it: the key-file value unescaped, then split like a command line.
std::vector<std::string> argumentos_exec(const fs::path& entrada) {
    GKeyFile* arquivo = g_key_file_new();
    std::vector<std::string> argumentos;
    if (g_key_file_load_from_file(arquivo, entrada.c_str(), G_KEY_FILE_NONE, nullptr)) {
        gchar* exec = g_key_file_get_string(arquivo, "Desktop Entry", "Exec", nullptr);
        gchar** argv = nullptr;
        if (exec && g_shell_parse_argv(exec, nullptr, &argv, nullptr)) {
            for (gchar** a = argv; *a; ++a) argumentos.emplace_back(*a);
            g_strfreev(argv);
        }
        g_free(exec);
    }
    g_key_file_free(arquivo);
    return argumentos;
}

TEST(ProtocoloDesktop, EntradaDeclaraOEsquemaEOExecNaoInjetaArgumentos) {
    testes::PastaTemporaria pasta;
    testes::VariavelTemporaria dados("XDG_DATA_HOME", pasta.caminho().string());
    const fs::path entrada = pasta.caminho() / "applications" / "quintaver.desktop";
    const std::string caminhos[] = {
        "/opt/Quintaver App/quintaver", "/tmp/a\" --outro \"b/quintaver", "/tmp/$(rm -rf x)/`id`/q\\uintaver",
        "/tmp/100%/%u %f/quintaver",    "/tmp/linha\nnova/quintaver",
    };
    for (const auto& caminho : caminhos) {
        ASSERT_TRUE(registrar_protocolo_desktop(caminho)) << caminho;
        auto argumentos = argumentos_exec(entrada);
        ASSERT_EQ(argumentos.size(), 2u) << caminho;
        // "%%" is the literal percent sign once field codes are expanded.
        std::string esperado;
        for (char c : caminho) esperado += c == '%' ? std::string("%%") : std::string(1, c);
        EXPECT_EQ(argumentos[0], esperado);
        EXPECT_EQ(argumentos[1], "%u");
    }
    auto texto = testes::ler_arquivo(entrada);
    EXPECT_NE(texto.find("MimeType=x-scheme-handler/quintaver;\n"), std::string::npos);
    EXPECT_NE(texto.find("[Desktop Entry]\n"), std::string::npos);
    EXPECT_FALSE(registrar_protocolo_desktop("/tmp/\xff/quintaver"));
}

// The value as written in the file: quotes only where a character needs them, the quoting escapes, then
// the key-file escapes on top (a backslash inside quotes is four in the file).
TEST(ProtocoloDesktop, ExecCitaSoQuandoPrecisaEEscapaDuasVezes) {
    const struct {
        std::string caminho;
        std::string valor;
    } casos[] = {
        {"/usr/lib/quintaver/quintaver", "/usr/lib/quintaver/quintaver"},
        {"/opt/app-1.2_x+y,z=w/quintaver", "/opt/app-1.2_x+y,z=w/quintaver"},
        {"/tmp/100%/quintaver", "/tmp/100%%/quintaver"},
        {"/opt/Quintaver App/quintaver", "\"/opt/Quintaver App/quintaver\""},
        {"/tmp/a\"b/quintaver", "\"/tmp/a\\\\\"b/quintaver\""},
        {"/tmp/$HOME/quintaver", "\"/tmp/\\\\$HOME/quintaver\""},
        {"/tmp/`id`/quintaver", "\"/tmp/\\\\`id\\\\`/quintaver\""},
        {"/tmp/a\\b/quintaver", "\"/tmp/a\\\\\\\\b/quintaver\""},
        {"/tmp/it's/quintaver", "\"/tmp/it's/quintaver\""},
        {"/tmp/~x;y|z&(w)/quintaver", "\"/tmp/~x;y|z&(w)/quintaver\""},
        {"/tmp/linha\nnova/quintaver", "\"/tmp/linha\\nnova/quintaver\""},
    };
    for (const auto& caso : casos) EXPECT_EQ(interno::exec_desktop(caso.caminho), caso.valor) << caso.caminho;
    // Any one reserved character is enough to quote the path.
    const std::pair<std::string, std::string> sozinhos[] = {
        {"*", "*"}, {"?", "?"}, {"#", "#"}, {"<", "<"}, {">", ">"}, {"\t", "\\t"}, {"\r", "\\r"},
        {"~", "~"}, {";", ";"}, {"|", "|"}, {"&", "&"}, {"(", "("}, {")", ")"}};
    for (const auto& [c, escrito] : sozinhos)
        EXPECT_EQ(interno::exec_desktop("/tmp/a" + c + "b/quintaver"), "\"/tmp/a" + escrito + "b/quintaver\"")
            << c;
}

}  // namespace
}  // namespace quintaver::plataforma

// Every test program gets its own temporary user folders, so no test touches the real user's files, and
// as root its own process list, so no test sees the machine's other processes.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "apoio/ambiente.h"
#include "apoio/processos_proprios.h"

namespace quintaver::testes {

namespace {
std::filesystem::path g_raiz;
}

const std::filesystem::path& raiz_temporaria() {
    return g_raiz;
}

}  // namespace quintaver::testes

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    quintaver::testes::isolar_processos(argv);
    std::string modelo = (fs::temp_directory_path() / "quintaver-testes-XXXXXX").string();
    if (::mkdtemp(modelo.data()) == nullptr) return 2;
    fs::path raiz = modelo;
    quintaver::testes::g_raiz = raiz;

    const std::pair<const char*, const char*> pastas[] = {
        {"HOME", "casa"},
        {"USERPROFILE", "casa"},
        {"APPDATA", "appdata"},
        {"LOCALAPPDATA", "local"},
        {"TMPDIR", "tmp"},
        {"XDG_CONFIG_HOME", "config"},
        {"XDG_DATA_HOME", "dados"},
        {"XDG_CACHE_HOME", "cache"},
        {"XDG_RUNTIME_DIR", "runtime"},
        {"XDG_STATE_HOME", "estado"},
    };
    for (const auto& [variavel, pasta] : pastas) {
        fs::create_directories(raiz / pasta);
        ::setenv(variavel, (raiz / pasta).c_str(), 1);
    }
    fs::permissions(raiz / "runtime", fs::perms::owner_all, fs::perm_options::replace);

    ::testing::InitGoogleMock(&argc, argv);
    int status = RUN_ALL_TESTS();
    std::error_code ec;
    fs::remove_all(raiz, ec);
    return status;
}

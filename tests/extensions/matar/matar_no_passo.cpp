// Preloaded into a real run of the program to kill it at a chosen file step, as a crash or a power cut
// would. QV_MATAR_PASSO="antes|depois:rename|remove:<path suffix>": the first call of that function on a
// path ending with the suffix (either path of a rename) kills the process with SIGKILL, before the call
// or after it succeeded.

#include <dlfcn.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

struct Passo {
    bool antes = false;
    std::string_view funcao;
    std::string_view sufixo;
};

bool ler_passo(Passo& passo) {
    const char* valor = std::getenv("QV_MATAR_PASSO");
    if (valor == nullptr) return false;
    const std::string_view texto(valor);
    const auto p1 = texto.find(':');
    const auto p2 = p1 == std::string_view::npos ? p1 : texto.find(':', p1 + 1);
    if (p2 == std::string_view::npos) return false;
    passo.antes = texto.substr(0, p1) == "antes";
    passo.funcao = texto.substr(p1 + 1, p2 - p1 - 1);
    passo.sufixo = texto.substr(p2 + 1);
    return true;
}

bool casa(std::string_view funcao, const char* a, const char* b) {
    Passo passo;
    if (!ler_passo(passo) || passo.funcao != funcao) return false;
    for (const char* caminho : {a, b})
        if (caminho != nullptr && std::string_view(caminho).ends_with(passo.sufixo)) return true;
    return false;
}

bool antes() {
    Passo passo;
    return ler_passo(passo) && passo.antes;
}

[[noreturn]] void morrer() {
    std::raise(SIGKILL);
    std::abort();
}

template <class F>
F proxima(const char* nome) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, nome));
}

}  // namespace

extern "C" int rename(const char* de, const char* para) {
    static const auto real = proxima<int (*)(const char*, const char*)>("rename");
    const bool alvo = casa("rename", de, para);
    if (alvo && antes()) morrer();
    const int r = real(de, para);
    if (alvo && r == 0) morrer();
    return r;
}

extern "C" int remove(const char* caminho) {
    static const auto real = proxima<int (*)(const char*)>("remove");
    const bool alvo = casa("remove", caminho, nullptr);
    if (alvo && antes()) morrer();
    const int r = real(caminho);
    if (alvo && r == 0) morrer();
    return r;
}

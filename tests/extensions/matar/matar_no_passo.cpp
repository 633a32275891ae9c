// Preloaded into a real run of the program to kill it at a chosen file step, as a crash or a power cut
// would, or to make chosen system calls fail as a sick disk would. Each variable is read at every call:
//
// QV_MATAR_PASSO="antes|depois:rename|remove:<path suffix>": the first call of that function (remove
//   also stands for unlink) on a path ending with the suffix (either path of a rename) kills the process
//   with SIGKILL, before the call or after it succeeded.
// QV_MATAR_CHAMADA="antes|depois:<N>:<path prefix>": counts the calls that change files under the
//   prefix (rename, unlink, remove, rmdir, mkdir, and open or fopen for writing) and kills the process
//   before the Nth or after it returned.
// QV_FALHAR="<function>:<path suffix>:<errno name>[;...]": every call of that function (rename, remove,
//   unlink, lstat, open, fopen, readdir) on a path ending with the suffix fails with that error and is
//   not done; a deletion only of a path that exists, as a file that cannot be deleted would. For
//   readdir the path is the listed folder's.

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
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

// ---- Counted calls ----------------------------------------------------------------------------------

std::atomic<long> g_contadas{0};

struct Chamada {
    bool antes = false;
    long n = 0;
    std::string_view prefixo;
};

bool ler_chamada(Chamada& chamada) {
    const char* valor = std::getenv("QV_MATAR_CHAMADA");
    if (valor == nullptr) return false;
    const std::string_view texto(valor);
    const auto p1 = texto.find(':');
    const auto p2 = p1 == std::string_view::npos ? p1 : texto.find(':', p1 + 1);
    if (p2 == std::string_view::npos) return false;
    chamada.antes = texto.substr(0, p1) == "antes";
    chamada.n = std::strtol(std::string(texto.substr(p1 + 1, p2 - p1 - 1)).c_str(), nullptr, 10);
    chamada.prefixo = texto.substr(p2 + 1);
    return true;
}

// Called around each file-changing call: `depois` false before it, true after it. The count moves
// before the call.
void contar(const char* a, const char* b, bool depois) {
    static thread_local long esta = 0;
    Chamada chamada;
    if (!ler_chamada(chamada)) return;
    bool sob = false;
    for (const char* caminho : {a, b})
        sob = sob || (caminho != nullptr && std::string_view(caminho).starts_with(chamada.prefixo));
    if (!sob) return;
    if (!depois) esta = ++g_contadas;
    if (esta == chamada.n && chamada.antes != depois) morrer();
}

// ---- Failed calls -----------------------------------------------------------------------------------

int numero_do_erro(std::string_view nome) {
    struct Par {
        std::string_view nome;
        int erro;
    };
    static constexpr Par erros[] = {{"EIO", EIO},     {"ENOSPC", ENOSPC},  {"EACCES", EACCES},
                                    {"EBUSY", EBUSY}, {"EPERM", EPERM},    {"ENOENT", ENOENT},
                                    {"EROFS", EROFS}, {"ETXTBSY", ETXTBSY}};
    for (const auto& par : erros)
        if (par.nome == nome) return par.erro;
    return EIO;
}

// The error that QV_FALHAR gives this call, or 0.
int erro_para(std::string_view funcao, const char* a, const char* b = nullptr) {
    const char* valor = std::getenv("QV_FALHAR");
    if (valor == nullptr) return 0;
    std::string_view texto(valor);
    while (!texto.empty()) {
        const auto fim = texto.find(';');
        const std::string_view regra = texto.substr(0, fim);
        texto = fim == std::string_view::npos ? std::string_view() : texto.substr(fim + 1);
        const auto p1 = regra.find(':');
        const auto p2 = regra.rfind(':');
        if (p1 == std::string_view::npos || p2 == p1 || regra.substr(0, p1) != funcao) continue;
        const std::string_view sufixo = regra.substr(p1 + 1, p2 - p1 - 1);
        for (const char* caminho : {a, b})
            if (caminho != nullptr && std::string_view(caminho).ends_with(sufixo))
                return numero_do_erro(regra.substr(p2 + 1));
    }
    return 0;
}

template <class F>
F proxima(const char* nome) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, nome));
}

// A deletion fails only where there is something to delete.
int erro_ao_apagar(std::string_view funcao, const char* caminho) {
    static const auto real_lstat = proxima<int (*)(const char*, struct stat*)>("lstat");
    struct stat st {};
    if (real_lstat(caminho, &st) != 0) return 0;
    return erro_para(funcao, caminho);
}

bool abre_para_gravar(int flags) {
    return (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0;
}

}  // namespace

extern "C" int rename(const char* de, const char* para) {
    static const auto real = proxima<int (*)(const char*, const char*)>("rename");
    if (const int e = erro_para("rename", de, para)) {
        errno = e;
        return -1;
    }
    const bool alvo = casa("rename", de, para);
    if (alvo && antes()) morrer();
    contar(de, para, false);
    const int r = real(de, para);
    contar(de, para, true);
    if (alvo && r == 0) morrer();
    return r;
}

extern "C" int remove(const char* caminho) {
    static const auto real = proxima<int (*)(const char*)>("remove");
    if (const int e = erro_ao_apagar("remove", caminho)) {
        errno = e;
        return -1;
    }
    const bool alvo = casa("remove", caminho, nullptr);
    if (alvo && antes()) morrer();
    contar(caminho, nullptr, false);
    const int r = real(caminho);
    contar(caminho, nullptr, true);
    if (alvo && r == 0) morrer();
    return r;
}

extern "C" int unlink(const char* caminho) {
    static const auto real = proxima<int (*)(const char*)>("unlink");
    if (const int e = erro_ao_apagar("unlink", caminho)) {
        errno = e;
        return -1;
    }
    const bool alvo = casa("remove", caminho, nullptr);
    if (alvo && antes()) morrer();
    contar(caminho, nullptr, false);
    const int r = real(caminho);
    contar(caminho, nullptr, true);
    if (alvo && r == 0) morrer();
    return r;
}

extern "C" int rmdir(const char* caminho) {
    static const auto real = proxima<int (*)(const char*)>("rmdir");
    contar(caminho, nullptr, false);
    const int r = real(caminho);
    contar(caminho, nullptr, true);
    return r;
}

extern "C" int mkdir(const char* caminho, mode_t modo) {
    static const auto real = proxima<int (*)(const char*, mode_t)>("mkdir");
    contar(caminho, nullptr, false);
    const int r = real(caminho, modo);
    contar(caminho, nullptr, true);
    return r;
}

extern "C" int lstat(const char* caminho, struct stat* st) {
    static const auto real = proxima<int (*)(const char*, struct stat*)>("lstat");
    if (const int e = erro_para("lstat", caminho)) {
        errno = e;
        return -1;
    }
    return real(caminho, st);
}

extern "C" int open(const char* caminho, int flags, ...) {
    static const auto real = proxima<int (*)(const char*, int, ...)>("open");
    mode_t modo = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list args;
        va_start(args, flags);
        modo = static_cast<mode_t>(va_arg(args, int));
        va_end(args);
    }
    if (const int e = erro_para("open", caminho)) {
        errno = e;
        return -1;
    }
    const bool gravar = abre_para_gravar(flags);
    if (gravar) contar(caminho, nullptr, false);
    const int r = real(caminho, flags, modo);
    if (gravar) contar(caminho, nullptr, true);
    return r;
}

extern "C" FILE* fopen(const char* caminho, const char* modo) {
    static const auto real = proxima<FILE* (*)(const char*, const char*)>("fopen");
    if (const int e = erro_para("fopen", caminho)) {
        errno = e;
        return nullptr;
    }
    const bool gravar = std::strpbrk(modo, "wa+") != nullptr;
    if (gravar) contar(caminho, nullptr, false);
    FILE* r = real(caminho, modo);
    if (gravar) contar(caminho, nullptr, true);
    return r;
}

extern "C" struct dirent* readdir(DIR* pasta) {
    static const auto real = proxima<struct dirent* (*)(DIR*)>("readdir");
    if (std::getenv("QV_FALHAR") != nullptr) {
        char caminho[4096] = {};
        const std::string ligacao = "/proc/self/fd/" + std::to_string(dirfd(pasta));
        const ssize_t n = readlink(ligacao.c_str(), caminho, sizeof caminho - 1);
        if (n > 0) {
            caminho[n] = '\0';
            if (const int e = erro_para("readdir", caminho)) {
                errno = e;
                return nullptr;
            }
        }
    }
    return real(pasta);
}

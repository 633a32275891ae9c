/*
 * Test support for files and environment variables: two classes undo their change when destroyed,
 * and functions read or write single files or whole trees. A tree maps relative paths to contents,
 * with "/" standing for a folder.
 */
#include "apoio/ambiente.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quintaver::testes {

namespace fs = std::filesystem;

PastaTemporaria::PastaTemporaria() {
    // Gives each object in the process its own name (t0, t1, ...); remove_all clears what an
    // earlier run may have left there.
    static std::atomic<unsigned> contador{0};
    caminho_ = raiz_temporaria() / ("t" + std::to_string(contador++));
    fs::remove_all(caminho_);
    fs::create_directories(caminho_);
}

PastaTemporaria::~PastaTemporaria() {
    // The error_code overload avoids throwing from a destructor, which would end the program.
    std::error_code ec;
    fs::remove_all(caminho_, ec);
}

// A null valor unsets the variable. The old value is copied first, since setenv may invalidate
// getenv's pointer.
VariavelTemporaria::VariavelTemporaria(std::string nome, const std::string* valor) : nome_(std::move(nome)) {
    if (const char* v = std::getenv(nome_.c_str())) {
        tinha_ = true;
        antigo_ = v;
    }
    if (valor)
        ::setenv(nome_.c_str(), valor->c_str(), 1);
    else
        ::unsetenv(nome_.c_str());
}

VariavelTemporaria::~VariavelTemporaria() {
    if (tinha_)
        ::setenv(nome_.c_str(), antigo_.c_str(), 1);
    else
        ::unsetenv(nome_.c_str());
}

std::string ler_arquivo(const fs::path& caminho) {
    std::ifstream in(caminho, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + caminho.string());
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void gravar_arquivo(const fs::path& caminho, std::string_view conteudo) {
    if (caminho.has_parent_path()) fs::create_directories(caminho.parent_path());
    std::ofstream out(caminho, std::ios::binary | std::ios::trunc);
    out.write(conteudo.data(), static_cast<std::streamsize>(conteudo.size()));
    if (!out) throw std::runtime_error("cannot write " + caminho.string());
}

// Does not follow links, so a dangling link counts as existing.
bool existe(const fs::path& caminho) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(caminho, ec));
}

// A missing root gives an empty map, just as an empty folder does.
Arvore ler_arvore(const fs::path& raiz) {
    Arvore arvore;
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(raiz, ec))) return arvore;
    for (const auto& e : fs::recursive_directory_iterator(raiz))
        arvore[fs::relative(e.path(), raiz).string()] = e.is_directory() ? "/" : ler_arquivo(e.path());
    return arvore;
}

void criar_arvore(const fs::path& raiz, const Arvore& arvore) {
    fs::create_directories(raiz);
    for (const auto& [nome, conteudo] : arvore) {
        if (conteudo == "/")
            fs::create_directories(raiz / nome);
        else
            gravar_arquivo(raiz / nome, conteudo);
    }
}

}  // namespace quintaver::testes

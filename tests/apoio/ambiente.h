#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace quintaver::testes {

// The temporary root that main_testes created for this run; every user folder variable points inside it.
const std::filesystem::path& raiz_temporaria();

// A fresh empty folder under the temporary root, removed when the object goes away.
class PastaTemporaria {
  public:
    PastaTemporaria();
    ~PastaTemporaria();
    PastaTemporaria(const PastaTemporaria&) = delete;
    PastaTemporaria& operator=(const PastaTemporaria&) = delete;
    const std::filesystem::path& caminho() const { return caminho_; }

  private:
    std::filesystem::path caminho_;
};

// Sets an environment variable for the life of the object and restores the old value afterwards.
class VariavelTemporaria {
  public:
    VariavelTemporaria(std::string nome, const std::string* valor);  // nullptr: unset
    VariavelTemporaria(std::string nome, const std::string& valor)
        : VariavelTemporaria(std::move(nome), &valor) {}
    ~VariavelTemporaria();
    VariavelTemporaria(const VariavelTemporaria&) = delete;
    VariavelTemporaria& operator=(const VariavelTemporaria&) = delete;

  private:
    std::string nome_;
    bool tinha_ = false;
    std::string antigo_;
};

std::string ler_arquivo(const std::filesystem::path& caminho);
void gravar_arquivo(const std::filesystem::path& caminho, std::string_view conteudo);
// Whether anything is at `caminho`, a dangling link included.
bool existe(const std::filesystem::path& caminho);

// A folder as relative path -> content ("/" for a folder).
using Arvore = std::map<std::string, std::string>;
// What is below `raiz`; empty when it is not a folder.
Arvore ler_arvore(const std::filesystem::path& raiz);
// Creates `raiz` and writes the tree into it.
void criar_arvore(const std::filesystem::path& raiz, const Arvore& arvore);

}  // namespace quintaver::testes

#pragma once

// The page files that the web view may ask for, keyed by their path with a leading "/".

#include <map>
#include <span>
#include <string>
#include <string_view>

#include "base/ativos.h"
#include "base/resultado.h"

namespace quintaver::janela {

struct ArquivoPagina {
    std::string conteudo;   // decompressed bytes
    std::string_view tipo;  // MIME type with charset, from the file's extension
};

class TabelaAtivos {
  public:
    TabelaAtivos() = default;
    explicit TabelaAtivos(std::span<const base::AtivoEmbutido> ativos);

    // Exact lookup of the request's path ("/index.html"); nothing for any other text.
    const base::AtivoEmbutido* procurar(std::string_view caminho) const;
    // The plain file for a path; failure when absent or when the stored bytes do not decompress
    // to the recorded size.
    Resultado<ArquivoPagina> servir(std::string_view caminho) const;

  private:
    std::map<std::string, const base::AtivoEmbutido*, std::less<>> por_caminho_;
};

// The MIME type (with charset for text) that a file name's extension names.
std::string_view tipo_conteudo(std::string_view nome);

}  // namespace quintaver::janela

/*
 * Indexes the embedded page files by request path, then decompresses one on each call to servir
 * and pairs it with a MIME type taken from its name.
 */
#include "janela/ativos.h"

#include "base/brotli.h"

namespace quintaver::janela {

TabelaAtivos::TabelaAtivos(std::span<const base::AtivoEmbutido> ativos) {
    // The map keeps pointers into the caller's span, so that array must outlive the table. On a
    // repeated name emplace keeps the first entry.
    for (const auto& ativo : ativos) por_caminho_.emplace("/" + std::string(ativo.nome), &ativo);
}

const base::AtivoEmbutido* TabelaAtivos::procurar(std::string_view caminho) const {
    auto it = por_caminho_.find(caminho);
    return it == por_caminho_.end() ? nullptr : it->second;
}

Resultado<ArquivoPagina> TabelaAtivos::servir(std::string_view caminho) const {
    const base::AtivoEmbutido* ativo = procurar(caminho);
    if (ativo == nullptr) return falha("not found: " + std::string(caminho));
    auto conteudo = base::descompactar_brotli(ativo->brotli, ativo->tamanho);
    if (!conteudo) return tl::unexpected(conteudo.error());
    // Catches data that decompresses without an error but to another length than the one recorded.
    if (conteudo->size() != ativo->tamanho) return falha("damaged page file: " + std::string(caminho));
    return ArquivoPagina{std::move(*conteudo), tipo_conteudo(ativo->nome)};
}

// Suffixes compare case-sensitively: "a.PNG" becomes application/octet-stream.
std::string_view tipo_conteudo(std::string_view nome) {
    auto termina = [&](std::string_view fim) {
        return nome.size() >= fim.size() && nome.substr(nome.size() - fim.size()) == fim;
    };
    if (termina(".html")) return "text/html; charset=utf-8";
    if (termina(".js")) return "text/javascript; charset=utf-8";
    if (termina(".css")) return "text/css; charset=utf-8";
    if (termina(".svg")) return "image/svg+xml";
    if (termina(".png")) return "image/png";
    if (termina(".json")) return "application/json";
    return "application/octet-stream";
}

}  // namespace quintaver::janela

/*
 * Replaces or removes a set of files in one folder through renames, with a record on disk that
 * lets an interrupted change be reversed. Once the new files are staged, aplicar_troca checks the
 * targets, writes the record, moves old copies aside and new ones in, then deletes the record.
 * desfazer reverses this, either after a failed step or when recuperar_efeito finds a record from
 * an earlier run. recuperar_efeito must run before staging, because it also deletes staged names;
 * descartar_guardados belongs after a successful change.
 */
#include "extensions/troca_efeito.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/json_estrito.h"
#include "extensions/efeitos.h"
#include "plataforma/plataforma.h"

namespace quintaver::extensions {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view SUFIXO_NOVO = ".novo";
constexpr std::string_view SUFIXO_ANTERIOR = ".anterior";

std::error_code erro(std::errc codigo) {
    return std::make_error_code(codigo);
}

fs::path caminho_registro(const fs::path& pasta) {
    return pasta / ARQUIVO_TROCA_EFEITO;
}

// Names read from a record are joined to the folder and then renamed or deleted, so ler_troca
// admits no others.
bool nome_de_membro(std::string_view nome) {
    return nome == ARQUIVO_VERSAO_EFEITO || nome_aex_valido(nome);
}

bool guardado(const TrocaEfeito& troca, const std::string& nome) {
    return std::find(troca.guardados.begin(), troca.guardados.end(), nome) != troca.guardados.end();
}

// Puts back what the change replaced and takes away what it added, then drops the record. Safe to run
// again after a kill at any step: a kept copy only ever leaves its name by going back, and the record
// goes last.
std::error_code desfazer(const fs::path& pasta, const TrocaEfeito& troca) {
    for (auto nome = troca.arquivos.rbegin(); nome != troca.arquivos.rend(); ++nome) {
        // A listed file without a kept copy did not exist before the change, so undoing it means
        // deleting it.
        if (guardado(troca, *nome)) {
            const fs::path anterior = caminho_anterior(pasta, *nome);
            auto tipo = plataforma::examinar_caminho(anterior);
            if (!tipo) return tipo.error();
            // No kept copy means this file was not yet moved aside or has already been put back.
            // What stands under its name is the old file and must stay.
            if (*tipo == plataforma::TipoCaminho::ausente) continue;
            // In an update the new file may already stand under this name, so the rename has to
            // replace it.
            if (auto e = plataforma::renomear(anterior, pasta / *nome)) return e;
        } else if (auto e = plataforma::remover_arquivo(pasta / *nome)) {
            return e;
        }
    }
    for (const auto& nome : troca.arquivos)
        if (auto e = plataforma::remover_arquivo(caminho_novo(pasta, nome))) return e;
    return plataforma::remover_arquivo(caminho_registro(pasta));
}

// Written whole or not at all: a kill leaves at most the temporary name, which nothing reads.
std::error_code gravar_registro(const fs::path& pasta, const TrocaEfeito& troca) {
    const std::string texto = escrever_troca(troca);
    const fs::path temporario = caminho_novo(pasta, ARQUIVO_TROCA_EFEITO);
    auto criado =
        plataforma::criar_arquivo(temporario, [&](const plataforma::EscritorArquivo& e) { return e(texto); });
    // A failure without a system code still needs a nonzero error, because an empty error_code
    // reads as success to the caller.
    if (!criado) return criado.error().sistema.value_or(erro(std::errc::io_error));
    if (auto e = plataforma::renomear(temporario, caminho_registro(pasta))) {
        // The rename's error is the one returned; if this deletion fails too, recuperar_efeito
        // clears the temporary name later.
        plataforma::remover_arquivo(temporario);
        return e;
    }
    return {};
}

}  // namespace

fs::path caminho_novo(const fs::path& pasta, std::string_view nome) {
    return pasta / (std::string(nome) + std::string(SUFIXO_NOVO));
}

fs::path caminho_anterior(const fs::path& pasta, std::string_view nome) {
    return pasta / (std::string(nome) + std::string(SUFIXO_ANTERIOR));
}

void descartar_novos(const fs::path& pasta, std::span<const std::string> nomes) {
    for (const auto& nome : nomes) plataforma::remover_arquivo(caminho_novo(pasta, nome));
}

std::string escrever_troca(const TrocaEfeito& troca) {
    nlohmann::ordered_json j;
    j["versao"] = troca.versao ? nlohmann::ordered_json(*troca.versao) : nlohmann::ordered_json(nullptr);
    j["arquivos"] = troca.arquivos;
    j["guardados"] = troca.guardados;
    return base::json_compacto(j);
}

Resultado<TrocaEfeito> ler_troca(std::string_view texto) {
    auto troca = base::ler_registro(texto, [](base::Campos& c) {
        TrocaEfeito t;
        t.versao = c.texto_opcional("versao");
        t.arquivos = c.textos("arquivos");
        t.guardados = c.textos("guardados");
        return t;
    });
    if (!troca) return troca;
    bool valida = !troca->versao || versao_efeito_valida(*troca->versao);
    for (const auto& nome : troca->arquivos) valida = valida && nome_de_membro(nome);
    // desfazer walks arquivos only, so a kept name missing from that list would never be restored;
    // such a record is refused.
    for (const auto& nome : troca->guardados)
        valida = valida &&
                 std::find(troca->arquivos.begin(), troca->arquivos.end(), nome) != troca->arquivos.end();
    if (!valida) return falha("troca.json: unknown names");
    return troca;
}

std::error_code recuperar_efeito(const fs::path& pasta, std::span<const std::string> nomes) {
    const fs::path registro = caminho_registro(pasta);
    auto tipo = plataforma::examinar_caminho(registro);
    if (!tipo) return tipo.error();
    if (*tipo != plataforma::TipoCaminho::ausente) {
        const auto texto = plataforma::ler_arquivo(registro);
        // Returning here protects the old files: the cleanup below deletes the ".anterior" copies,
        // which may be the only ones left while a record exists.
        if (!texto) return erro(std::errc::io_error);
        auto troca = ler_troca(*texto);
        if (!troca) return erro(std::errc::io_error);
        if (auto e = desfazer(pasta, *troca)) return e;
    }
    std::vector<std::string> todos(nomes.begin(), nomes.end());
    todos.emplace_back(ARQUIVO_VERSAO_EFEITO);
    for (const auto& nome : todos) {
        if (auto e = plataforma::remover_arquivo(caminho_anterior(pasta, nome))) return e;
        if (auto e = plataforma::remover_arquivo(caminho_novo(pasta, nome))) return e;
    }
    return plataforma::remover_arquivo(caminho_novo(pasta, ARQUIVO_TROCA_EFEITO));
}

Resultado<TrocaEfeito, std::error_code> aplicar_troca(const fs::path& pasta,
                                                      std::optional<std::string> versao,
                                                      std::span<const std::string> arquivos) {
    // versao is moved from here on, so later code asks troca.versao whether this is an update or a
    // removal.
    TrocaEfeito troca{std::move(versao), {}, {}};
    auto desistir = [&](std::error_code e) {
        // Goes by the caller's full list, since the loop below may stop before troca.arquivos is
        // complete. A removal has no staged files to discard.
        if (troca.versao) descartar_novos(pasta, arquivos);
        return tl::unexpected(e);
    };
    for (const auto& nome : arquivos) {
        auto tipo = plataforma::examinar_caminho(pasta / nome);
        if (!tipo) return desistir(tipo.error());
        // A folder or an entry of type outro stops the change before the record is written or a
        // file is renamed.
        if (*tipo == plataforma::TipoCaminho::pasta) return desistir(erro(std::errc::is_a_directory));
        if (*tipo == plataforma::TipoCaminho::outro)
            return desistir(erro(std::errc::operation_not_permitted));
        // With "a.aex" present and "b.aex" absent, an update lists both in arquivos and only
        // "a.aex" in guardados; a removal lists just "a.aex" in both.
        const bool existe = *tipo != plataforma::TipoCaminho::ausente;
        if (!existe && !troca.versao) continue;  // nothing to take away
        troca.arquivos.push_back(nome);
        if (existe) troca.guardados.push_back(nome);
    }
    // A removal that finds none of its files ends here as a success, with no record written.
    if (troca.arquivos.empty()) return troca;
    // No effect file has been touched yet, so a failure here only discards the staged files.
    if (auto e = gravar_registro(pasta, troca)) return desistir(e);

    // From this point the record is on disk and files may have moved, so a failure has to roll
    // back. The caller gets the error that caused it, not one from the roll back.
    auto falhou = [&](std::error_code e) {
        desfazer(pasta, troca);  // when this fails too, the record stays and the next run finishes it
        return tl::unexpected(e);
    };
    for (const auto& nome : troca.arquivos) {
        // The old file must leave its name before the new one takes it. For "a.aex" an update
        // renames it to "a.aex.anterior", then "a.aex.novo" to "a.aex"; a removal does only the
        // first rename.
        if (guardado(troca, nome))
            if (auto e = plataforma::renomear(pasta / nome, caminho_anterior(pasta, nome))) return falhou(e);
        if (troca.versao)
            if (auto e = plataforma::renomear(caminho_novo(pasta, nome), pasta / nome)) return falhou(e);
    }
    // desfazer works from troca in memory, so the roll back is still possible when the record is
    // already deleted and the sync after it fails.
    if (auto e = plataforma::remover_arquivo(caminho_registro(pasta))) return falhou(e);
    // The record's removal commits the change: a success is answered only once it would survive a cut.
    if (auto e = plataforma::sincronizar_pasta(pasta)) return falhou(e);
    return troca;
}

void descartar_guardados(const fs::path& pasta, const TrocaEfeito& troca) {
    // Call this only after aplicar_troca has succeeded; before the commit these copies are what a
    // roll back restores from.
    for (const auto& nome : troca.guardados) plataforma::remover_arquivo(caminho_anterior(pasta, nome));
}

}  // namespace quintaver::extensions

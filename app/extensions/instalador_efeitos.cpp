#include "extensions/instalador_efeitos.h"

#include <cerrno>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>

#include "base/codificacao.h"
#include "base/fluxo.h"
#include "base/zip.h"
#include "core/i18n.h"
#include "extensions/efeitos.h"
#include "extensions/local.h"
#include "extensions/pacote.h"
#include "plataforma/plataforma.h"

namespace quintaver::extensions {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t MAX_ARQUIVOS_EFEITO = 16;
constexpr std::string_view SUFIXO_NOVO = ".novo";
constexpr std::string_view EXTENSAO_ANTERIOR = "aex.anterior";
// The folders from the effects root up to the one inside the program files folder: Quintaver,
// MediaCore, 7.0, Plug-ins, Common, Adobe.
constexpr int PASTAS_DA_RAIZ_ATE_ADOBE = 6;

bool letra_ascii(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

char minuscula_ascii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool iguais_sem_caixa(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (minuscula_ascii(a[i]) != minuscula_ascii(b[i])) return false;
    return true;
}

std::string minusculas_ascii(std::string_view texto) {
    std::string r(texto);
    for (char& c : r) c = minuscula_ascii(c);
    return r;
}

bool eh_pasta_zip(std::string_view nome) {
    return !nome.empty() && (nome.back() == '/' || nome.back() == '\\');
}

std::string_view nome_base(std::string_view nome) {
    const auto barra = nome.find_last_of("/\\");
    return barra == std::string_view::npos ? nome : nome.substr(barra + 1);
}

// The index of the first expected name equal to `base` ignoring ASCII case.
std::optional<std::size_t> procurar_nome(std::span<const std::string> esperados, std::string_view base) {
    for (std::size_t i = 0; i < esperados.size(); ++i)
        if (iguais_sem_caixa(esperados[i], base)) return i;
    return std::nullopt;
}

bool versao_argumento_valida(std::string_view versao) {
    return versao_efeito_valida(versao);
}

std::error_code erro_errno() {
    return {errno != 0 ? errno : EIO, std::generic_category()};
}

// Creates a fresh file and fills it from `preencher`, which hands its blocks to the given writer.
// Whatever was under the name (a stale file or a link) is removed first and the file is created
// exclusively, so the bytes never land outside the folder. A failure of `preencher` itself (the source,
// not a write) comes back without a system error.
struct FalhaGravacao {
    std::optional<std::error_code> sistema;  // nothing: the source failed
};
using Escritor = std::function<Resultado<void>(std::string_view)>;
Resultado<void, FalhaGravacao> gravar_arquivo_novo(
    const fs::path& caminho, const std::function<Resultado<void>(const Escritor&)>& preencher) {
    std::error_code ec;
    fs::remove(caminho, ec);
    if (ec) return tl::unexpected(FalhaGravacao{ec});
    errno = 0;
    base::ArquivoC arquivo(std::fopen(caminho.c_str(), "wbx"));
    if (!arquivo) return tl::unexpected(FalhaGravacao{erro_errno()});
    std::setvbuf(arquivo.get(), nullptr, _IONBF, 0);
    std::optional<std::error_code> erro_escrita;
    auto preenchido = preencher([&](std::string_view bloco) -> Resultado<void> {
        errno = 0;
        if (std::fwrite(bloco.data(), 1, bloco.size(), arquivo.get()) == bloco.size()) return {};
        erro_escrita = erro_errno();
        return falha(erro_escrita->message());
    });
    if (erro_escrita) return tl::unexpected(FalhaGravacao{erro_escrita});
    if (!preenchido) return tl::unexpected(FalhaGravacao{});
    errno = 0;
    if (std::fclose(arquivo.release()) != 0) return tl::unexpected(FalhaGravacao{erro_errno()});
    return {};
}

Resultado<void, std::error_code> gravar_texto_novo(const fs::path& caminho, std::string_view texto) {
    auto gravado =
        gravar_arquivo_novo(caminho, [texto](const Escritor& escrever) { return escrever(texto); });
    if (!gravado)
        return tl::unexpected(gravado.error().sistema.value_or(std::make_error_code(std::errc::io_error)));
    return {};
}

bool existe_sem_seguir(const fs::path& caminho) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(caminho, ec));
}

// One staged plug-in file on its way to its final name.
struct Par {
    fs::path novo;
    fs::path final;
    fs::path anterior;
    bool guardou_anterior = false;
};

void desfazer(std::vector<Par>& pares, std::size_t confirmados) {
    for (std::size_t i = confirmados; i-- > 0;) {
        std::error_code ec;
        fs::remove(pares[i].final, ec);
        if (pares[i].guardou_anterior) fs::rename(pares[i].anterior, pares[i].final, ec);
    }
    for (const auto& par : pares) {
        std::error_code ec;
        fs::remove(par.novo, ec);
    }
}

// Renames every staged file over its final name, keeping the previous copy until all are in place.
CodigoInstalador confirmar(std::vector<Par>& pares) {
    for (std::size_t i = 0; i < pares.size(); ++i) {
        Par& par = pares[i];
        std::error_code ec;
        if (existe_sem_seguir(par.final)) {
            std::error_code ignorado;
            fs::remove(par.anterior, ignorado);
            fs::rename(par.final, par.anterior, ec);
            if (ec) {
                desfazer(pares, i);
                return codigo_de_erro_io(ec);
            }
            par.guardou_anterior = true;
            fs::rename(par.novo, par.final, ec);
            if (ec) {
                fs::rename(par.anterior, par.final, ignorado);
                par.guardou_anterior = false;
                desfazer(pares, i);
                return codigo_de_erro_io(ec);
            }
        } else {
            fs::rename(par.novo, par.final, ec);
            if (ec) {
                desfazer(pares, i);
                return codigo_de_erro_io(ec);
            }
        }
    }
    for (const auto& par : pares) {
        if (!par.guardou_anterior) continue;
        std::error_code ignorado;
        fs::remove(par.anterior, ignorado);
    }
    return CodigoInstalador::sucesso;
}

fs::path caminho_anterior(const fs::path& pasta, const std::string& nome) {
    return fs::path(pasta / nome).replace_extension(EXTENSAO_ANTERIOR);
}

fs::path caminho_novo(const fs::path& pasta, std::string_view nome) {
    return pasta / (std::string(nome) + std::string(SUFIXO_NOVO));
}

// Every folder from the effect's up to Adobe inside the program files folder; the program files folder
// itself belongs to the system.
bool caminho_tem_link(const fs::path& pasta_efeito) {
    if (plataforma::eh_link(pasta_efeito)) return true;
    fs::path pasta = pasta_efeitos();
    for (int i = 0; i < PASTAS_DA_RAIZ_ATE_ADOBE; ++i, pasta = pasta.parent_path())
        if (plataforma::eh_link(pasta)) return true;
    return false;
}

// What a killed run may have left behind. A kept previous copy means that run never wrote versao.txt,
// so the copy goes back under its name and the folder again matches its version; staged files go.
void limpar_restos(const fs::path& pasta, std::span<const std::string> nomes) {
    for (const auto& nome : nomes) {
        std::error_code ec;
        const fs::path anterior = caminho_anterior(pasta, nome);
        if (fs::is_regular_file(fs::symlink_status(anterior, ec))) fs::rename(anterior, pasta / nome, ec);
        fs::remove(caminho_novo(pasta, nome), ec);
    }
    std::error_code ec;
    fs::remove(caminho_novo(pasta, ARQUIVO_VERSAO_EFEITO), ec);
}

// Through a temporary name and a rename, so a failure or a kill leaves the previous text or the new
// one, never none.
CodigoInstalador gravar_versao(const fs::path& pasta, std::string_view versao) {
    const fs::path novo = caminho_novo(pasta, ARQUIVO_VERSAO_EFEITO);
    std::error_code ec;
    if (auto gravado = gravar_texto_novo(novo, versao); !gravado) {
        fs::remove(novo, ec);
        return codigo_de_erro_io(gravado.error());
    }
    fs::rename(novo, pasta / ARQUIVO_VERSAO_EFEITO, ec);
    if (ec) {
        std::error_code ignorado;
        fs::remove(novo, ignorado);
        return codigo_de_erro_io(ec);
    }
    return CodigoInstalador::sucesso;
}

}  // namespace

CodigoInstalador codigo_de_erro_io(const std::error_code& erro) {
    return plataforma::erro_em_uso(erro) ? CodigoInstalador::em_uso : CodigoInstalador::falha_gravar;
}

Resultado<void> validar_pacote_efeito(const std::string& bytes, std::span<const std::string> esperados) {
    auto zip = base::ArquivoZip::abrir_bytes(bytes);
    if (!zip) return falha(core::traduzir("o pacote não é um zip válido"));
    return validar_pacote_efeito(*zip, esperados);
}

Resultado<void> validar_pacote_efeito(const base::ArquivoZip& zip, std::span<const std::string> esperados) {
    std::vector<bool> marcas(esperados.size(), false);
    for (const auto& entrada : zip.entradas()) {
        if (!base::nome_zip_seguro(entrada.nome))
            return falha(
                core::traduzir_com("nome de arquivo inseguro no pacote: {nome}", {{"nome", entrada.nome}}));
        if (eh_pasta_zip(entrada.nome)) continue;
        const std::string_view base = nome_base(entrada.nome);
        const std::string minusculo = minusculas_ascii(base);
        if (minusculo.size() < 4)
            return falha(core::traduzir_com("{base} não pertence a um pacote de efeito", {{"base", base}}));
        if (minusculo.ends_with(".aex")) {
            const auto indice = procurar_nome(esperados, base);
            if (!indice)
                return falha(core::traduzir_com("{base} não faz parte deste efeito", {{"base", base}}));
            marcas[*indice] = true;
        } else if (!minusculo.ends_with(".bat") && !minusculo.ends_with(".txt")) {
            return falha(core::traduzir_com("{base} não pertence a um pacote de efeito", {{"base", base}}));
        }
    }
    for (std::size_t i = 0; i < esperados.size(); ++i)
        if (!marcas[i]) return falha("falta " + esperados[i] + " no pacote");
    return {};
}

Resultado<std::vector<std::string>, CodigoInstalador> ler_lista_aex(std::string_view texto) {
    std::vector<std::string> nomes;
    std::size_t inicio = 0;
    for (;;) {
        const auto virgula = texto.find(',', inicio);
        const auto fim = virgula == std::string_view::npos ? texto.size() : virgula;
        const std::string_view nome = texto.substr(inicio, fim - inicio);
        if (!nome_aex_valido(nome) || nomes.size() == MAX_ARQUIVOS_EFEITO)
            return tl::unexpected(CodigoInstalador::pedido_invalido);
        nomes.emplace_back(nome);
        if (virgula == std::string_view::npos) break;
        inicio = virgula + 1;
    }
    return nomes;
}

Resultado<fs::path, CodigoInstalador> pasta_do_efeito(std::string_view pasta) {
    if (pasta.empty() || pasta.size() > 40) return tl::unexpected(CodigoInstalador::pedido_invalido);
    for (char c : pasta)
        if (!letra_ascii(c)) return tl::unexpected(CodigoInstalador::pedido_invalido);
    fs::path caminho = pasta_efeitos() / std::string(pasta);
    if (caminho_tem_link(caminho)) return tl::unexpected(CodigoInstalador::link);
    return caminho;
}

bool digest_valido(std::string_view texto) {
    if (texto.size() != 64) return false;
    for (char c : texto) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
    }
    return true;
}

CodigoInstalador instalar_grupo(const GrupoEfeito& grupo) {
    if (!versao_argumento_valida(grupo.versao) || !digest_valido(grupo.sha256))
        return CodigoInstalador::pedido_invalido;
    auto arquivos = ler_lista_aex(grupo.arquivos);
    if (!arquivos) return arquivos.error();
    auto pasta = pasta_do_efeito(grupo.pasta);
    if (!pasta) return pasta.error();

    // The package is read once, into a copy of our own: the bytes hashed are the bytes checked and
    // extracted, whatever happens to the downloaded file meanwhile.
    auto copia = base::copiar_com_sha256(grupo.pacote);
    if (!copia)
        return copia.error().na_leitura ? CodigoInstalador::pacote_ruim
                                        : codigo_de_erro_io(copia.error().erro);
    if (!iguais_sem_caixa(base::hex_sha256(copia->sha256), grupo.sha256))
        return CodigoInstalador::pacote_mudou;
    auto zip = base::ArquivoZip::abrir_fluxo(std::move(copia->arquivo));
    if (!zip) return CodigoInstalador::pacote_ruim;
    if (!validar_pacote_efeito(*zip, *arquivos)) return CodigoInstalador::pacote_ruim;

    std::error_code ec;
    fs::create_directories(*pasta, ec);
    if (ec) return codigo_de_erro_io(ec);
    // Folders that were missing before are plain folders only once created; look again before writing.
    if (caminho_tem_link(*pasta)) return CodigoInstalador::link;
    limpar_restos(*pasta, *arquivos);

    // Which entry goes to which listed name. Two entries for one name would leave the commit without
    // the first one's file, so such a package is refused before anything is written.
    std::vector<std::pair<std::size_t, std::size_t>> destinos;  // entry index, listed-name index
    std::vector<bool> usados(arquivos->size(), false);
    const auto& entradas = zip->entradas();
    for (std::size_t i = 0; i < entradas.size(); ++i) {
        if (eh_pasta_zip(entradas[i].nome)) continue;
        const auto indice = procurar_nome(*arquivos, nome_base(entradas[i].nome));
        if (!indice) continue;
        if (usados[*indice]) return CodigoInstalador::pacote_ruim;
        usados[*indice] = true;
        destinos.emplace_back(i, *indice);
    }

    std::vector<Par> pares;
    for (const auto& [entrada, indice] : destinos) {
        const std::string& nome = (*arquivos)[indice];
        Par par;
        par.final = *pasta / nome;
        par.novo = caminho_novo(*pasta, nome);
        par.anterior = caminho_anterior(*pasta, nome);
        auto gravado = gravar_arquivo_novo(par.novo, [&zip, entrada](const Escritor& escrever) {
            return zip->ler_indice_em_blocos(entrada, escrever);
        });
        if (!gravado)
            return gravado.error().sistema ? codigo_de_erro_io(*gravado.error().sistema)
                                           : CodigoInstalador::pacote_ruim;
        pares.push_back(std::move(par));
    }

    if (auto codigo = confirmar(pares); codigo != CodigoInstalador::sucesso) return codigo;
    return gravar_versao(*pasta, grupo.versao);
}

int instalar_efeitos_elevado(std::span<const std::string> argumentos) {
    const std::size_t total = argumentos.size();
    if (total < 3 || total > 86 || (total - 2) % 5 != 0) return valor(CodigoInstalador::pedido_invalido);
    const std::size_t grupos = (total - 2) / 5;
    for (std::size_t g = 0; g < grupos; ++g) {
        const auto* a = &argumentos[2 + 5 * g];
        const GrupoEfeito grupo{a[0], a[1], a[2], a[3], a[4]};
        if (const auto codigo = instalar_grupo(grupo); codigo != CodigoInstalador::sucesso)
            return status_do_grupo(g, codigo);
    }
    return valor(CodigoInstalador::sucesso);
}

int remover_efeito_elevado(std::span<const std::string> argumentos) {
    if (argumentos.size() != 4) return valor(CodigoInstalador::pedido_invalido);
    auto arquivos = ler_lista_aex(argumentos[3]);
    if (!arquivos) return valor(arquivos.error());
    auto pasta = pasta_do_efeito(argumentos[2]);
    if (!pasta) return valor(pasta.error());

    // Each plug-in with what a killed install may have left of it, then the version and its leftover.
    std::vector<fs::path> alvos;
    for (const auto& nome : *arquivos) {
        alvos.push_back(*pasta / nome);
        alvos.push_back(caminho_novo(*pasta, nome));
        alvos.push_back(caminho_anterior(*pasta, nome));
    }
    alvos.push_back(*pasta / ARQUIVO_VERSAO_EFEITO);
    alvos.push_back(caminho_novo(*pasta, ARQUIVO_VERSAO_EFEITO));
    for (const auto& arquivo : alvos) {
        if (!existe_sem_seguir(arquivo)) continue;
        std::error_code ec;
        fs::remove(arquivo, ec);
        if (ec) return valor(codigo_de_erro_io(ec));
    }
    // The folders go only when nothing else is left in them.
    for (const fs::path& vazia : {*pasta, pasta_efeitos()}) {
        std::error_code ec;
        if (fs::is_directory(fs::symlink_status(vazia, ec)) && fs::is_empty(vazia, ec) && !ec)
            fs::remove(vazia, ec);
    }
    return valor(CodigoInstalador::sucesso);
}

}  // namespace quintaver::extensions

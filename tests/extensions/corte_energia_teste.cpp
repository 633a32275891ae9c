// A power cut during an update, a roll back and a data-file write, at every point of each. A kill keeps
// every write the process made; a cut keeps only what had reached the disk. The disk a cut leaves is
// built from what the run did, as seen through plataforma's file seam:
// - The watched folders are pictured at every step of the run (before the step is done) and once after
//   the run returned; a file is followed by its inode, across renames.
// - File data: a file holds on disk what it held when last flushed: before the run, by the call that
//   wrote it when that call flushes (criar_arquivo_gravado), or by a flush of a tree above it. A file
//   that holds anything else reads back empty, as delayed allocation leaves it. (Files made by
//   criar_arquivo count as not flushed: a download's file passes the same step and is never flushed.)
// - Names: each volume journals its changes of names in order, and a flush of a folder or of a tree is
//   a barrier on its volume. A cut keeps every change before the volume's last barrier; of those after
//   it, each volume keeps all or none (the states in between are those of earlier cuts).
// Each such disk gets what a start runs. Then the installed and the kept copy are whole, byte for byte,
// and are the two before the operation or the two after it; the records describe the disk; and a cut
// after the operation returned keeps what it reported done.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <mutex>
#include <ranges>
#include <set>

#include "apoio/ambiente.h"
#include "apoio/emissor.h"
#include "apoio/estado_no_site.h"
#include "apoio/site_simulado.h"
#include "core/dados.h"
#include "core/fila.h"
#include "extensions/conferir.h"
#include "extensions/falhas_arquivo.h"
#include "extensions/instalar.h"
#include "extensions/pacotes_site.h"
#include "extensions/pastas.h"
#include "extensions/retirar.h"
#include "extensions/sondas.h"
#include "extensions/volume_teste.h"
#include "plataforma/plataforma.h"

namespace quintaver::extensions {
namespace {

namespace fs = std::filesystem;
using plataforma::OperacaoArquivo;

// One entry of the watched folders in a picture.
struct Entrada {
    bool pasta = false;
    std::string conteudo;
    dev_t volume = 0;
    std::size_t arquivo = 0;  // the file through the run: one inode for as long as it lives
};
using Foto = std::map<fs::path, Entrada>;

std::string ler_tudo(const fs::path& caminho) {
    std::ifstream entrada(caminho, std::ios::binary);
    return {std::istreambuf_iterator<char>(entrada), std::istreambuf_iterator<char>()};
}

// The volume of a path, or of its nearest existing parent.
dev_t volume_de(fs::path caminho) {
    struct stat st {};
    while (::lstat(caminho.c_str(), &st) != 0 && caminho.has_relative_path()) caminho = caminho.parent_path();
    return st.st_dev;
}

// Follows a run through the file seam (every step let through): the pictures, the flushes of file data,
// and the barriers. fotos[c] is what a cut at c finds by name: fotos[0] before the run, fotos[c] right
// before step c (1-based), the last one after the run.
class Gravador {
  public:
    struct Passo {
        OperacaoArquivo operacao;
        fs::path caminho;
    };

    explicit Gravador(std::vector<fs::path> raizes) : raizes_(std::move(raizes)) {
        fotografar();
        for (const auto& [caminho, e] : fotos.back())
            if (!e.pasta) descargas_[e.arquivo].push_back({0, e.conteudo});
        plataforma::definir_gancho_arquivo([this](OperacaoArquivo operacao, const fs::path& caminho) {
            passo(operacao, caminho);
            return std::error_code();
        });
    }
    ~Gravador() { plataforma::definir_gancho_arquivo({}); }
    Gravador(const Gravador&) = delete;
    Gravador& operator=(const Gravador&) = delete;

    // The run returned: its last picture.
    void terminar() {
        plataforma::definir_gancho_arquivo({});
        std::lock_guard trava(mutex_);
        fotografar();
    }

    // The content the file has on disk at a cut at c; nothing when it was never flushed.
    std::optional<std::string> no_disco(std::size_t arquivo, std::size_t c) const {
        std::optional<std::string> conteudo;
        if (const auto i = descargas_.find(arquivo); i != descargas_.end())
            for (const auto& [desde, flushed] : i->second)
                if (desde <= c) conteudo = flushed;
        return conteudo;
    }
    // The picture of the last barrier on `volume` before a cut at c: its names are durable at c.
    std::size_t ultima_barreira(dev_t volume, std::size_t c) const {
        std::size_t ultima = 0;
        for (const auto& [foto, v] : barreiras_)
            if (v == volume && foto < c) ultima = foto;
        return ultima;
    }

    std::vector<Passo> passos;
    std::vector<Foto> fotos;

  private:
    void passo(OperacaoArquivo operacao, const fs::path& caminho) {
        std::lock_guard trava(mutex_);
        fotografar();
        const std::size_t foto = fotos.size() - 1;
        passos.push_back({operacao, caminho});
        if (operacao == OperacaoArquivo::gravar) gravados_.push_back(caminho);
        if (operacao == OperacaoArquivo::sincronizar)
            for (const auto& [onde, e] : fotos.back())
                if (!e.pasta && dentro(onde, caminho))
                    descargas_[e.arquivo].push_back({foto + 1, e.conteudo});
        if (operacao == OperacaoArquivo::sincronizar || operacao == OperacaoArquivo::sincronizar_pasta)
            barreiras_.emplace_back(foto, volume_de(caminho));
    }

    static bool dentro(const fs::path& caminho, const fs::path& pasta) {
        const auto [fim, _] = std::mismatch(pasta.begin(), pasta.end(), caminho.begin(), caminho.end());
        return fim == pasta.end();
    }

    void fotografar() {
        Foto foto;
        std::map<std::pair<dev_t, ino_t>, std::size_t> inodes;
        for (const auto& raiz : raizes_) {
            std::error_code ec;
            for (fs::recursive_directory_iterator it(raiz, ec), fim; !ec && it != fim; it.increment(ec)) {
                struct stat st {};
                if (::lstat(it->path().c_str(), &st) != 0) continue;
                Entrada e;
                e.pasta = S_ISDIR(st.st_mode);
                e.volume = st.st_dev;
                if (!e.pasta) {
                    e.conteudo = ler_tudo(it->path());
                    const std::pair chave{st.st_dev, st.st_ino};
                    const auto antes = inodes_.find(chave);
                    e.arquivo = antes != inodes_.end() ? antes->second : ++ultimo_arquivo_;
                    inodes[chave] = e.arquivo;
                }
                foto[it->path()] = std::move(e);
            }
        }
        // An inode that went is another file if its number comes back.
        inodes_ = std::move(inodes);
        // The call that wrote these flushed them before returning.
        for (const auto& caminho : gravados_)
            if (const auto i = foto.find(caminho); i != foto.end() && !i->second.pasta)
                descargas_[i->second.arquivo].push_back({fotos.size(), i->second.conteudo});
        gravados_.clear();
        fotos.push_back(std::move(foto));
    }

    std::vector<fs::path> raizes_;
    std::mutex mutex_;
    std::map<std::pair<dev_t, ino_t>, std::size_t> inodes_;
    std::size_t ultimo_arquivo_ = 0;
    std::map<std::size_t, std::vector<std::pair<std::size_t, std::string>>> descargas_;  // from which cut
    std::vector<std::pair<std::size_t, dev_t>> barreiras_;                               // picture, volume
    std::vector<fs::path> gravados_;
};

// A disk after a cut: what each watched path holds ("/" for a folder).
using Disco = std::map<fs::path, std::string>;

// One disk a cut at c may leave: each volume with the names of a picture, its own or its last barrier's.
struct Corte {
    std::size_t c;
    std::map<dev_t, std::size_t> nomes;
    Disco disco;
};

std::vector<Corte> cortes_em(const Gravador& g, std::size_t c, const std::set<dev_t>& volumes) {
    std::vector<std::map<dev_t, std::size_t>> escolhas{{}};
    for (const dev_t v : volumes) {
        std::vector<std::map<dev_t, std::size_t>> mais;
        for (auto escolha : escolhas)
            for (const std::size_t foto : std::set{c, g.ultima_barreira(v, c)}) {
                escolha[v] = foto;
                mais.push_back(escolha);
            }
        escolhas = std::move(mais);
    }
    std::vector<Corte> cortes;
    for (auto& nomes : escolhas) {
        Disco disco;
        for (const auto& [volume, foto] : nomes)
            for (const auto& [caminho, e] : g.fotos[foto]) {
                if (e.volume != volume) continue;
                disco[caminho] = e.pasta ? "/" : g.no_disco(e.arquivo, c) == e.conteudo ? e.conteudo : "";
            }
        cortes.push_back({c, std::move(nomes), std::move(disco)});
    }
    return cortes;
}

// Puts the disk in place under the watched folders.
void restaurar(const std::vector<fs::path>& raizes, const Disco& disco) {
    for (const auto& raiz : raizes) {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(raiz, ec)) fs::remove_all(e.path());
    }
    for (const auto& [caminho, conteudo] : disco) {
        if (conteudo == "/")
            fs::create_directories(caminho);
        else
            testes::gravar_arquivo(caminho, conteudo);
    }
}

std::string curto(const fs::path& caminho) {
    return caminho.lexically_relative(testes::raiz_temporaria()).string();
}

const std::string SLUG = "cortes", PRODUTO = "com.quintaver.cortes";
const Conferencia OUTRO_REGISTRO{"paleta", "com.quintaver.paleta", "2.0.0", "1.0.0", 5, 1, false};
const std::vector<std::string> FILA{"legendas", SLUG, "paleta"};

enum class Operacao { atualizar, voltar, gravar_fila };

struct Cenario {
    std::string nome;
    Operacao operacao;
    bool outro_volume;  // the extensions folder on a volume of its own
};

void PrintTo(const Cenario& c, std::ostream* os) {
    *os << c.nome;
}

class CorteDeEnergia : public ::testing::TestWithParam<Cenario> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(sim.ativo()) << sim.erro_inicio();
        testes::ligar_ao_site(estado_site, sim.base());
        estado_site.cookies->guardar(
            "localhost", "/", true,
            std::string(testes::SiteSimulado::NOME_COOKIE) + "=" + sim.criar_sessao());
        extensoes = *pasta_extensoes_usuario();
        destino = extensoes / PRODUTO;
        caminhos = caminhos_item(core::pasta_dados(), PRODUTO, "");
        versoes = testes::arvores_dos_pacotes(sim, pacotes.caminho(), SLUG, {"1.7.0", "1.8.0", "1.9.0"});
        ASSERT_FALSE(HasFailure());
        ASSERT_TRUE(sim.definir_versao(SLUG, "1.9.0"));
        if (GetParam().outro_volume) {
            volume.emplace(extensoes, "16m");
            if (!volume->montado()) GTEST_SKIP() << "cannot mount a second volume here: " << volume->erro();
        }
        raizes = {extensoes, core::pasta_dados().parent_path()};
    }
    void TearDown() override {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(extensoes, ec)) fs::remove_all(e.path());
        fs::remove_all(core::pasta_dados().parent_path());
        volume.reset();
    }

    // 1.8.0 installed and watched, 1.7.0 kept, the product queued between two others, another product
    // watched.
    void preparar() {
        testes::criar_arvore(destino, versoes.at("1.8.0"));
        testes::criar_arvore(caminhos.anterior, versoes.at("1.7.0"));
        ASSERT_TRUE(gravar_conferencias(
            {OUTRO_REGISTRO, {SLUG, PRODUTO, "1.8.0", "1.7.0", core::agora_ms() - 1000, 0, false}}));
        ASSERT_TRUE(core::gravar_fila(core::caminho_fila(), FILA));
    }

    // The operation; true when it reported success.
    bool executar() {
        switch (GetParam().operacao) {
            case Operacao::atualizar: {
                auto r = instalar(estado_site, emissor, SLUG);
                if (!r) ADD_FAILURE() << r.error().mensagem;
                return static_cast<bool>(r);
            }
            case Operacao::voltar: {
                auto r = voltar_versao(estado, emissor, SLUG);
                if (!r) ADD_FAILURE() << r.error().mensagem;
                return static_cast<bool>(r);
            }
            case Operacao::gravar_fila:
                core::tirar_da_fila(SLUG);
                return true;
        }
        return false;
    }

    // What the operation reports done: the installed and the kept version, the product's record (as
    // `registro` tells it) and the queue.
    struct Estado {
        std::string instalada, guardada, registro;
        std::vector<std::string> fila;
    };
    Estado feito() const {
        switch (GetParam().operacao) {
            case Operacao::atualizar:
                return {"1.9.0", "1.8.0", "1.9.0 over 1.8.0", {"legendas", "paleta"}};
            case Operacao::voltar:
                return {"1.7.0", "1.8.0", "none", FILA};
            case Operacao::gravar_fila:
                return {"1.8.0", "1.7.0", "1.8.0 over 1.7.0", {"legendas", "paleta"}};
        }
        return {};
    }

    // The known version a folder holds byte for byte; "" when absent; else what is wrong with it.
    std::string versao_de(const fs::path& pasta) const {
        const testes::Arvore arvore = testes::ler_arvore(pasta);
        if (arvore.empty()) return fs::exists(fs::symlink_status(pasta)) ? "an empty folder" : "";
        for (const auto& [versao, conhecida] : versoes)
            if (arvore == conhecida) return versao;
        // Files that hold nothing or other bytes than any version gives them.
        std::vector<std::string> vazios, outros;
        for (const auto& [nome, conteudo] : arvore) {
            if (conteudo == "/") continue;
            const bool conhecido = std::ranges::any_of(versoes, [&](const auto& v) {
                const auto i = v.second.find(nome);
                return i != v.second.end() && i->second == conteudo;
            });
            if (conteudo.empty())
                vazios.push_back(nome);
            else if (!conhecido)
                outros.push_back(nome);
        }
        auto lista = [](const std::vector<std::string>& nomes) {
            std::string texto;
            for (const auto& nome : nomes) texto += (texto.empty() ? "" : ", ") + nome;
            return texto;
        };
        if (!vazios.empty()) return "a copy with empty files (" + lista(vazios) + ")";
        if (!outros.empty()) return "a copy with altered files (" + lista(outros) + ")";
        return "part of a copy (" + std::to_string(arvore.size()) + " entries)";
    }
    // The product's watch record: "<versao> over <anterior>" ("none" for no kept version); "none" when
    // there is no record.
    std::string registro() const {
        for (const auto& c : ler_conferencias())
            if (c.bundle == PRODUTO) return c.versao + " over " + c.anterior.value_or("none");
        return "none";
    }

    // What is wrong after the start on a cut's disk; "" when nothing. `relatado`: the cut came after the
    // operation reported success.
    std::string conferir(bool relatado) const {
        std::vector<std::string> erros;
        const std::string instalada = versao_de(destino), guardada = versao_de(caminhos.anterior);
        const std::string registro_produto = registro();
        const auto fila = core::ler_fila();
        if (!versoes.contains(instalada))
            erros.push_back(curto(destino) + ": " + (instalada.empty() ? "missing" : instalada));
        if (!guardada.empty() && !versoes.contains(guardada))
            erros.push_back(curto(caminhos.anterior) + ": " + guardada);
        const bool inteiras = erros.empty();
        // Two whole copies: the ones before the operation, or the ones after it.
        const Estado esperado = feito();
        if (inteiras && !(instalada == "1.8.0" && guardada == "1.7.0") &&
            !(instalada == esperado.instalada && guardada == esperado.guardada))
            erros.push_back(instalada + " installed and " + (guardada.empty() ? "none" : guardada) +
                            " kept: neither the copies before nor those after");
        if (inteiras && registro_produto != "none" &&
            registro_produto != instalada + " over " + (guardada.empty() ? "none" : guardada))
            erros.push_back("the record says " + registro_produto + " with " + instalada + " installed and " +
                            (guardada.empty() ? "none" : guardada) + " kept");
        bool outro_registro = false;
        for (const auto& c : ler_conferencias())
            outro_registro =
                outro_registro || serializar_conferencias({c}) == serializar_conferencias({OUTRO_REGISTRO});
        if (!outro_registro) erros.push_back("another product's record lost");
        for (const char* outro : {"legendas", "paleta"})
            if (std::find(fila.begin(), fila.end(), outro) == fila.end())
                erros.push_back(std::string("queued ") + outro + " lost");
        for (const fs::path& resto : {extensoes / ".quintaver-temp",
                                      caminhos.anterior.parent_path() / ".quintaver-temp", caminhos.staging})
            if (testes::existe(resto)) erros.push_back(curto(resto) + " left");
        if (relatado && inteiras) {
            if (instalada != esperado.instalada)
                erros.push_back("reported done, yet " + (instalada.empty() ? "none" : instalada) +
                                " installed");
            if (guardada != esperado.guardada)
                erros.push_back("reported done, yet " + (guardada.empty() ? "none" : guardada) + " kept");
            if (registro_produto != esperado.registro)
                erros.push_back("reported done, yet the record says " + registro_produto);
            if (fila != esperado.fila)
                erros.push_back("reported done, yet the queue is " +
                                testes::ler_arquivo(core::caminho_fila()));
        }
        std::string texto;
        for (const auto& e : erros) texto += (texto.empty() ? "" : "; ") + e;
        return texto;
    }

    testes::SiteSimulado sim;
    site::Estado estado_site, estado;
    testes::EmissorGravador emissor;
    testes::PastaTemporaria pacotes;
    std::map<std::string, testes::Arvore> versoes;
    fs::path extensoes, destino;
    CaminhosItem caminhos;
    std::optional<testes::Volume> volume;
    std::vector<fs::path> raizes;
};

TEST_P(CorteDeEnergia, CadaCorteDeixaUmaCopiaInteiraENadaRelatadoSePerde) {
    preparar();
    if (HasFatalFailure()) return;
    Gravador g(raizes);
    const bool sucesso = executar();
    g.terminar();
    ASSERT_TRUE(sucesso);
    const std::size_t fim = g.fotos.size() - 1, total = g.passos.size();
    std::set<dev_t> volumes;
    for (const auto& foto : g.fotos)
        for (const auto& [caminho, e] : foto) volumes.insert(e.volume);
    const dev_t volume_extensoes = volume_de(extensoes);

    auto descrever = [&](const Corte& corte) {
        std::string texto =
            corte.c == fim ? "cut after the operation returned"
            : corte.c == 0 ? "cut before the first step"
                           : "cut at step " + std::to_string(corte.c) + " of " + std::to_string(total) +
                                 " (" + std::string(testes::nome_operacao(g.passos[corte.c - 1].operacao)) +
                                 " " + curto(g.passos[corte.c - 1].caminho) + ")";
        for (const auto& [v, foto] : corte.nomes) {
            if (foto == corte.c) continue;
            texto += ", names";
            if (volumes.size() > 1) texto += " on " + curto(v == volume_extensoes ? extensoes : raizes[1]);
            texto += foto == 0 ? " as before the run" : " as at the flush of step " + std::to_string(foto);
        }
        return texto;
    };

    std::set<Disco> vistos;
    std::vector<std::string> falhas;
    std::size_t quantos = 0;
    for (std::size_t c = 0; c <= fim; ++c)
        for (const auto& corte : cortes_em(g, c, volumes)) {
            const bool relatado = c == fim;
            if (!relatado && !vistos.insert(corte.disco).second) continue;
            ++quantos;
            restaurar(raizes, corte.disco);
            recuperar_extensoes();
            if (const std::string erro = conferir(relatado); !erro.empty())
                falhas.push_back(descrever(corte) + ": " + erro);
        }
    // What a cut after the operation reported done shows comes first.
    std::ranges::stable_partition(falhas, [](const std::string& f) { return f.starts_with("cut after"); });
    std::string relatorio;
    for (std::size_t i = 0; i < falhas.size() && i < 12; ++i) relatorio += "\n  " + falhas[i];
    EXPECT_TRUE(falhas.empty()) << falhas.size() << " of " << quantos
                                << " disks a cut may leave are wrong after a start:" << relatorio;
}

INSTANTIATE_TEST_SUITE_P(Cenarios, CorteDeEnergia,
                         ::testing::Values(Cenario{"AtualizarMesmoVolume", Operacao::atualizar, false},
                                           Cenario{"AtualizarOutroVolume", Operacao::atualizar, true},
                                           Cenario{"VoltarMesmoVolume", Operacao::voltar, false},
                                           Cenario{"VoltarOutroVolume", Operacao::voltar, true},
                                           Cenario{"GravarFila", Operacao::gravar_fila, false}),
                         [](const ::testing::TestParamInfo<Cenario>& info) { return info.param.nome; });

}  // namespace
}  // namespace quintaver::extensions

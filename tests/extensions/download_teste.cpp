// Package downloads: the host check and the streamed, capped, digest-checked download.

#include <gtest/gtest.h>

#include "apoio/ambiente.h"
#include "apoio/codificacao.h"
#include "apoio/servidor_teste.h"
#include "apoio/site_simulado.h"
#include "core/i18n.h"
#include "core/versao.h"
#include "extensions/download.h"
#include "site/rede.h"

namespace quintaver::extensions {
namespace {

namespace fs = std::filesystem;

// The list is passed in, so the matching rules are tested apart from the hosts of any deployment.
TEST(DownloadPermitido, RegrasPorPosicao) {
    // The shape of the production values: domain, two dotted suffixes, one exact host.
    const std::array<std::string_view, 4> hosts = {"quintaver-plugins.io", ".supabase.co",
                                                   ".githubusercontent.com", "github.com"};
    struct Caso {
        std::string_view endereco;
        bool permitido;
    };
    // The first entry admits itself and its subdomains, a dotted entry admits subdomains but not
    // the bare domain, and the last admits one host alone. Letter case and an explicit port make
    // no difference, while a scheme other than https, a relative path or an empty host is refused.
    // The evil.com row shows that a listed name at the start of a longer host does not count.
    const Caso casos[] = {
        {"https://quintaver-plugins.io/a.zxp", true},
        {"https://cdn.quintaver-plugins.io/a.zxp", true},
        {"https://CDN.Quintaver-Plugins.IO:443/a.zxp", true},
        {"https://xquintaver-plugins.io/a.zxp", false},  // ends with the domain without the dot
        {"http://quintaver-plugins.io/a.zxp", false},
        {"ftp://quintaver-plugins.io/a.zxp", false},
        {"https://abc.supabase.co/x", true},
        {"https://supabase.co/x", false},
        {"https://raw.githubusercontent.com/x", true},
        {"https://githubusercontent.com/x", false},
        {"https://github.com/o/r/releases/a.zxp", true},
        {"https://api.github.com/x", false},
        {"https://quintaver-plugins.io.evil.com/a", false},
        {"/pacotes/a.zxp", false},
        {"", false},
        {"https://", false},
    };
    // The span has a fixed extent of four because an entry's position decides which rule applies
    // to it.
    for (const auto& caso : casos)
        EXPECT_EQ(download_permitido(caso.endereco, std::span<const std::string_view, 4>(hosts)),
                  caso.permitido)
            << caso.endereco;
}

// Without a list the check uses the deployment's own hosts, so these expectations hold only where
// that deployment is the local one. A local host gets no exception from the https rule.
TEST(DownloadPermitido, ValoresDaImplantacao) {
    EXPECT_TRUE(download_permitido("https://downloads.localhost:8443/pacotes/a.zxp"));
    EXPECT_TRUE(download_permitido("https://localhost:8443/pacotes/a.zxp"));
    EXPECT_TRUE(download_permitido("https://127.0.0.1:8443/pacotes/a.zxp"));
    EXPECT_FALSE(download_permitido("https://example.com/a.zxp"));
    EXPECT_FALSE(download_permitido("http://localhost:8443/a.zxp"));
}

// The redirect test further down depends on this configuration following redirects.
TEST(DownloadPermitido, ClienteSemCookies) {
    auto config = config_cliente_download();
    EXPECT_EQ(config.agente_usuario, core::AGENTE_USUARIO);
    EXPECT_EQ(config.tempo_conexao, std::chrono::seconds(15));
    EXPECT_EQ(config.tempo_leitura, std::chrono::seconds(60));
    EXPECT_FALSE(config.cookies);
    EXPECT_TRUE(config.seguir_redirecionamentos);
}

TEST(DownloadPermitido, PrazoCresceComOTamanhoAssinado) {
    using std::chrono::minutes, std::chrono::seconds;
    const LimitesDownload limites;  // 32 KiB/s, at least 5 min, 1 h without a signed size
    struct Caso {
        std::optional<std::uint64_t> tamanho;
        std::chrono::milliseconds prazo;
    };
    // The limit is the size divided by the rate in whole seconds, plus one, and never under the
    // minimum. One byte short of 300 * 32 KiB gives 299 + 1 = 300 s, exactly the 5 minutes; 301 *
    // 32 KiB gives 302 s; 100 MiB gives 3200 + 1 = 3201 s. A signed size of 0 gets the minimum,
    // unlike a missing size, which gets the hour.
    const Caso casos[] = {
        {std::nullopt, std::chrono::hours(1)},
        {0, minutes(5)},
        {1000, minutes(5)},
        {300ull * 32 * 1024 - 1, minutes(5)},
        {301ull * 32 * 1024, seconds(302)},
        {100ull * 1024 * 1024, seconds(3201)},
    };
    for (const auto& caso : casos)
        EXPECT_EQ(prazo_download(caso.tamanho, limites), caso.prazo) << caso.tamanho.value_or(0);
    // No size makes the clock overflow into a short or negative limit.
    EXPECT_GT(prazo_download(UINT64_MAX, limites), std::chrono::hours(24 * 365));
}

// Fixture for downloads from the simulated site. Size and digest are taken from the bytes the site
// really serves, so a test breaks one condition at a time by changing a single field of an
// otherwise valid request.
class DownloadPacote : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(sim.ativo()) << sim.erro_inicio();
        auto r = sim.pedir("GET", CAMINHO);
        ASSERT_EQ(r.status, 200);
        pacote = r.corpo;
        digest = testes::sha256_hex(pacote);
        // Nothing here creates the downloads folder. A test relies on its absence to show that a
        // refused address leaves the disk untouched.
        destino = pasta.caminho() / "downloads" / "com.quintaver.cortes-1.8.0.zxp";
        parcial = pasta.caminho() / "downloads" / "com.quintaver.cortes-1.8.0.part";
    }
    // An empty size stands for a package without a signed size, which lifts the exact cap and
    // selects the one-hour limit.
    PedidoDownload pedido(std::optional<std::uint64_t> tamanho) {
        PedidoDownload p;
        p.endereco = sim.endereco(CAMINHO, "downloads.localhost");
        p.destino = destino;
        p.tamanho = tamanho;
        p.sha256 = digest;
        // The callback captures the fixture and appends to its list, so the request must not
        // outlive the fixture, and a second download in one test adds to the first one's entries.
        p.ao_progredir = [this](std::uint64_t recebidos, std::optional<std::uint64_t> total) {
            progresso.emplace_back(recebidos, total);
        };
        return p;
    }
    static constexpr std::string_view CAMINHO = "/pacotes/cortes-1.8.0.zxp";
    testes::SiteSimulado sim;
    testes::PastaTemporaria pasta;
    std::string pacote, digest;
    fs::path destino, parcial;
    std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> progresso;
};

TEST_F(DownloadPacote, TamanhoExatoPassaUmByteAMaisNao) {
    // An old package of the same name is replaced.
    testes::gravar_arquivo(destino, "velho");
    auto ok = baixar_pacote(pedido(pacote.size()));
    ASSERT_TRUE(ok) << ok.error().texto;
    EXPECT_EQ(testes::ler_arquivo(destino), pacote);
    EXPECT_FALSE(fs::exists(parcial));
    ASSERT_FALSE(progresso.empty());
    EXPECT_EQ(progresso.back().first, pacote.size());
    EXPECT_EQ(progresso.back().second, pacote.size());

    // With the first package gone, the last check proves that the refused download put nothing in
    // place.
    fs::remove(destino);
    // The signed size is one byte below what the server sends, so the cap must stop the transfer
    // at the very last byte.
    auto maior = baixar_pacote(pedido(pacote.size() - 1));
    ASSERT_FALSE(maior);
    EXPECT_EQ(maior.error().texto, core::traduzir("arquivo maior que o prometido pela versão assinada"));
    EXPECT_FALSE(fs::exists(parcial));
    EXPECT_FALSE(fs::exists(destino));
}

TEST_F(DownloadPacote, DigestDiferenteApagaOPacote) {
    // Without a signed size the cap cannot be what fails, which leaves the digest comparison to
    // reject a package that arrived whole.
    auto p = pedido(std::nullopt);
    p.sha256 = std::string(64, '0');
    auto r = baixar_pacote(p);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().texto,
              core::traduzir(
                  "O arquivo baixado não confere com a versão assinada. Nada foi instalado; tente de novo."));
    // Unlike a cut transfer, which leaves its partial file, a digest mismatch removes that too.
    EXPECT_FALSE(fs::exists(destino));
    EXPECT_FALSE(fs::exists(parcial));
}

TEST_F(DownloadPacote, FalhasDoServidorEDoEndereco) {
    auto fora = pedido(std::nullopt);
    fora.endereco = "https://example.com/a.zxp";
    EXPECT_EQ(baixar_pacote(fora).error().texto,
              core::traduzir("endereço de download fora dos servidores da Quintaver"));
    EXPECT_FALSE(fs::exists(destino.parent_path()));  // checked before anything is made

    ASSERT_TRUE(sim.responder(std::string(CAMINHO), 404, "nada"));
    EXPECT_EQ(baixar_pacote(pedido(std::nullopt)).error().texto,
              core::traduzir_com("o servidor de arquivos respondeu {status}", {{"status", "404"}}));
    EXPECT_FALSE(fs::exists(parcial));

    // The canned 404 has to go first, so that the path serves the real package again and the cut
    // applies to it.
    ASSERT_TRUE(sim.limpar(std::string(CAMINHO)));
    ASSERT_TRUE(sim.cortar(std::string(CAMINHO), pacote.size() / 2));
    auto cortado = baixar_pacote(pedido(std::nullopt));
    ASSERT_FALSE(cortado);
    // Filling the placeholder with nothing leaves the fixed start of the message, so the test does
    // not depend on the reason given after it.
    EXPECT_TRUE(
        cortado.error().texto.starts_with(core::traduzir_com("download interrompido: {e}", {{"e", ""}})))
        << cortado.error().texto;
    EXPECT_TRUE(fs::exists(parcial));  // left for the next download to truncate
    EXPECT_FALSE(fs::exists(destino));
}

TEST_F(DownloadPacote, RedirecionamentoSeguidoSemConferirODestino) {
    ASSERT_TRUE(sim.responder("/pacotes/desvio.zxp", 302, "",
                              {{"Location", sim.endereco(CAMINHO, "cdn.localhost")}}));
    // The request keeps the real package's digest, so the bytes are still verified whichever host
    // ends up sending them.
    auto p = pedido(std::nullopt);
    p.endereco = sim.endereco("/pacotes/desvio.zxp", "downloads.localhost");
    auto ok = baixar_pacote(p);
    ASSERT_TRUE(ok) << ok.error().texto;
    EXPECT_EQ(testes::ler_arquivo(destino), pacote);
    // Without a signed size the total is the announced length.
    EXPECT_EQ(progresso.back().second, pacote.size());
}

// Hostile file servers, on a loopback server of the test's own (its address passes the development
// deployment's host check).
class DownloadHostil : public ::testing::Test {
  protected:
    // Size and digest describe the body the request expects, which need not be what the route
    // sends. Each test starts the server before calling this, since the address is read here.
    PedidoDownload pedido(const std::string& caminho, std::string_view corpo) {
        PedidoDownload p;
        p.endereco = s.endereco() + caminho;
        p.destino = pasta.caminho() / "downloads" / "com.quintaver.cortes-1.8.0.zxp";
        p.tamanho = corpo.size();
        p.sha256 = testes::sha256_hex(corpo);
        return p;
    }
    // Before the server: a late handler thread may still reach it after the test body.
    testes::CorpoGotejado gotejado;  // one byte, then nothing until released (15 s at most)
    testes::ServidorTeste s;
    testes::PastaTemporaria pasta;
};

TEST_F(DownloadHostil, CorpoSemFimNumRedirecionamentoNaoELido) {
    testes::CorpoSemFim sem_fim;
    const std::string pacote(100'000, 'p');
    // The redirect carries an endless body, so a client that drained it before following Location
    // would never reach the package.
    s.rotas().Get("/desvio", [&](auto&, httplib::Response& r) {
        r.set_header("Location", "/pacote");
        sem_fim.responder(r, 302);
    });
    s.rotas().Get("/pacote", [&](auto&, auto& r) { r.set_content(pacote, "application/octet-stream"); });
    s.iniciar();

    auto p = pedido("/desvio", pacote);
    auto ok = baixar_pacote(p);
    ASSERT_TRUE(ok) << ok.error().texto;
    EXPECT_EQ(testes::ler_arquivo(p.destino), pacote);
    // What the system buffered for the dropped connection, not a body read to its end.
    EXPECT_LT(sem_fim.enviados(), 64u * 1024 * 1024);
}

TEST_F(DownloadHostil, CorpoLentoParaNoPrazoDoTamanhoAssinado) {
    s.rotas().Get("/lento.zxp", [&](auto&, httplib::Response& r) { gotejado.responder(r, 200); });
    s.iniciar();

    // The body the server would send in the end: a download that waited for it would succeed.
    auto p = pedido("/lento.zxp", "{" + std::string(998, ' ') + "}");
    // The expected body is 1000 bytes, which the rate alone would allow 0 + 1 = 1 s. The default
    // minimum would raise that to 5 minutes, so it is lowered to make the limit one second.
    p.limites.prazo_minimo = std::chrono::seconds(1);
    auto r = baixar_pacote(p);
    // This must be read before the release below, which lets the handler finish; afterwards it
    // would no longer show that the download gave up first.
    EXPECT_FALSE(gotejado.fim_enviado());
    gotejado.liberar();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().texto,
              core::traduzir_com(
                  "O download passou do prazo de {prazo} para o tamanho deste arquivo; tente de novo.",
                  {{"prazo", site::texto_duracao(std::chrono::seconds(1))}}));
    EXPECT_FALSE(fs::exists(p.destino));
}

TEST_F(DownloadHostil, FalhasDeTransporteNasPalavrasDoPrograma) {
    s.rotas().Get("/cortado.zxp", [](auto&, httplib::Response& r) {
        // Announces more than it sends, then the connection closes.
        r.set_content_provider(2000, "application/octet-stream",
                               [](std::size_t, std::size_t, httplib::DataSink& sink) {
                                   // Three of the 2000 announced bytes go out, and returning false
                                   // makes the server abandon the response.
                                   sink.write("abc", 3);
                                   return false;
                               });
    });
    s.iniciar();
    const std::string pacote(2000, 'a');

    // The signed size equals the announced length, so the lost connection is the only thing left
    // to report.
    auto cortado = baixar_pacote(pedido("/cortado.zxp", pacote));
    ASSERT_FALSE(cortado);
    EXPECT_EQ(cortado.error().texto,
              core::traduzir_com("download interrompido: {e}", {{"e", core::traduzir("conexão perdida")}}));

    auto p = pedido("/x.zxp", pacote);
    // The loopback address passes the host check, so the failure comes from connecting. It is
    // worded as a failed request, not as an interrupted download, because no body had begun.
    p.endereco = "https://127.0.0.1:1/x.zxp";  // nobody listens there
    auto fechado = baixar_pacote(p);
    ASSERT_FALSE(fechado);
    EXPECT_EQ(fechado.error().texto,
              core::traduzir_com("baixar: {e}", {{"e", core::traduzir("não foi possível conectar")}}));
}

}  // namespace
}  // namespace quintaver::extensions

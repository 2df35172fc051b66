// HTTP(S) downloads against real servers on loopback: status messages,
// credentials only on request, certificate checks, the TLS fall-back, the proxy.
#include "transfer/uvqUpdHTTP.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#include <wincrypt.h>
#endif

#include <cstring>

#include <filesystem>
#include <iostream>
#include <memory>

#include "fixtures/servidores_teste.h"
#include "support/uvqUpdTexto.h"
#include "transfer/uvqUpdArquivoDownload.h"
#include "transfer/uvqUpdCopieArquivo.h"
#include "vqtest.h"

namespace {

TEST(HTTP, UsuarioConvidado) {
  for (const char* u : {"", "   ", "convidado", "Guest ", "ANONYMOUS", "\tguest"}) EXPECT_TRUE(vq::EhUsuarioConvidado(u)) << u;
  for (const char* u : {"usuario", "guests", "anonimo"}) EXPECT_FALSE(vq::EhUsuarioConvidado(u)) << u;
}

TEST(HTTP, URLSemSenha) {
  EXPECT_EQ(vq::URLSemSenha("http://u:segredo@h:8/a/b?x=1"), "http://u:***@h:8/a/b?x=1");
  EXPECT_EQ(vq::URLSemSenha("HTTPS://u@h/a"), "HTTPS://u@h/a");
  EXPECT_EQ(vq::URLSemSenha("http://h/a@b"), "http://h/a@b");
  EXPECT_EQ(vq::URLSemSenha("http://h/"), "http://h/");
}

class HTTPServidor : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    servidores_ = std::make_unique<vqtest::ServidoresHTTPTeste>();
    vqtest::GraveArquivo(servidores_->Www("a.bin"), kConteudo);
    vqtest::GraveArquivo(servidores_->Www("vazio.bin"), "");
  }
  static void TearDownTestSuite() { servidores_.reset(); }
  void TearDown() override {
    vq::DefinaArquivoCAExtra("");
    vq::DefinaTimeoutTransferenciaMS(60000);
  }

  static inline const std::string kConteudo = std::string(100000, 'a') + "fim";
  static inline std::unique_ptr<vqtest::ServidoresHTTPTeste> servidores_;
  vqtest::PastaTemporaria pasta_;
};

struct CenarioHTTP {
  std::string nome;
  std::string servidor;  // listener
  std::string caminho;
  std::string usuario;
  std::string senha;
  bool confiarCA = true;
  bool proxy = false;
  std::string conteudo;  // success: the file's bytes
  std::string classe;    // failure: the exception's class ...
  std::string mensagem;  // ... and message ("" : not checked)
  std::vector<std::string> registro;  // the server's log lines, exactly
  bool maiusculas = false;            // the scheme written "HTTP:" / "HTTPS:"
};

TEST_F(HTTPServidor, Cenarios) {
  auto url = [&](const std::string& s, const std::string& c) { return servidores_->Url(s, c); };
  std::vector<CenarioHTTP> casos = {
      {"plain GET, no credentials without a request", "http", "/arquivos/a.bin", "usuario", "senha", true, false,
       kConteudo, "", "", {"http GET /arquivos/a.bin auth=no"}},
      {"credentials sent when the server asks", "http", "/privado/a.bin", "usuario", "senha", true, false,
       kConteudo, "", "", {"http GET /privado/a.bin auth=no", "http GET /privado/a.bin auth=yes"}},
      {"a guest never sends credentials: 401", "http", "/privado/a.bin", "Guest ", "senha", true, false, "",
       "EvqErroHTTP", "Erro de HTTP: 401, Acesso negado a " + url("http", "/privado/a.bin"),
       {"http GET /privado/a.bin auth=no"}},
      {"refused credentials: 401", "http", "/negado/a.bin", "usuario", "senha", true, false, "", "EvqErroHTTP",
       "Erro de HTTP: 401, Acesso negado a " + url("http", "/negado/a.bin"),
       {"http GET /negado/a.bin auth=no", "http GET /negado/a.bin auth=yes"}},
      {"404 is final: no second request", "http", "/status/404", "", "", true, false, "", "EvqErroHTTP",
       "Erro de HTTP: 404 no download de " + url("http", "/status/404"), {"http GET /status/404 auth=no"}},
      {"500", "http", "/status/500", "", "", true, false, "", "EvqErroHTTP",
       "Erro de HTTP: 500 no download de " + url("http", "/status/500"), {"http GET /status/500 auth=no"}},
      {"redirect followed", "http", "/redireciona/a.bin", "", "", true, false, kConteudo, "", "",
       {"http GET /redireciona/a.bin auth=no", "http GET /arquivos/a.bin auth=no"}},
      {"HTTPS redirected to plain HTTP: refused at once, the HTTP server never asked", "https",
       "/leva?" + url("http", "/arquivos/a.bin"), "", "", true, false, "", "EvqRedirecionamentoRecusado", "",
       {"https GET /leva?" + url("http", "/arquivos/a.bin") + " auth=no"}},
      {"HTTPS redirected to HTTPS: followed", "https", "/leva?" + url("https12", "/arquivos/a.bin"), "", "", true,
       false, kConteudo, "", "",
       {"https GET /leva?" + url("https12", "/arquivos/a.bin") + " auth=no", "https12 GET /arquivos/a.bin auth=no"}},
      {"HTTP redirected to HTTPS: followed", "http", "/leva?" + url("https", "/arquivos/a.bin"), "", "", true, false,
       kConteudo, "", "",
       {"http GET /leva?" + url("https", "/arquivos/a.bin") + " auth=no", "https GET /arquivos/a.bin auth=no"}},
      {"0-byte file", "http", "/arquivos/vazio.bin", "", "", true, false, "", "", "",
       {"http GET /arquivos/vazio.bin auth=no"}},
      {"more bytes than announced: only the announced body", "http", "/excesso", "", "", true, false, "0123456789",
       "", "", {"http GET /excesso auth=no"}},
      {"body cut short: no protocol fall-back, the failure at once", "http", "/cortado", "", "", true, false, "",
       "EvqFalhaHTTP", "", {"http GET /cortado auth=no"}},
      {"HTTPS with the test authority", "https", "/arquivos/a.bin", "", "", true, false, kConteudo, "", "",
       {"https GET /arquivos/a.bin auth=no"}},
      {"scheme in capitals", "https", "/arquivos/a.bin", "", "", true, false, kConteudo, "", "",
       {"https GET /arquivos/a.bin auth=no"}, true},
      {"HTTPS without trusting the authority: four handshakes, then the failure", "https", "/arquivos/a.bin", "",
       "", false, false, "", "EvqFalhaHTTP", "",
       {"https handshake-falhou", "https handshake-falhou", "https handshake-falhou", "https handshake-falhou"}},
      {"server limited to TLS 1.2: first try", "https12", "/arquivos/a.bin", "", "", true, false, kConteudo, "",
       "", {"https12 GET /arquivos/a.bin auth=no"}},
      {"server limited to TLS 1.3: the system's choice after three refusals", "https13", "/arquivos/a.bin", "", "",
       true, false, kConteudo, "", "",
       {"https13 handshake-falhou", "https13 handshake-falhou", "https13 handshake-falhou",
        "https13 GET /arquivos/a.bin auth=no"}},
      {"HTTP through the proxy", "http", "/arquivos/a.bin", "", "", true, true, kConteudo, "", "",
       {"proxy GET " + url("http", "/arquivos/a.bin"), "http GET /arquivos/a.bin auth=no"}},
      {"HTTPS through the proxy", "https", "/arquivos/a.bin", "", "", true, true, kConteudo, "", "",
       {"proxy CONNECT 127.0.0.1:" + std::to_string(servidores_->Porta("https")),
        "https GET /arquivos/a.bin auth=no"}},
  };
#ifdef _WIN32
  // WinINet checks the certificate after a complete handshake and chooses
  // the TLS versions itself; the test authority's chain is read from a
  // throwaway HEAD request before the GET may pass it.
  const std::string connect = "proxy CONNECT 127.0.0.1:" + std::to_string(servidores_->Porta("https"));
  for (auto& c : casos) {
    if (c.nome.rfind("HTTPS without trusting", 0) == 0) c.registro = {};
    if (c.nome == "HTTPS through the proxy") c.registro = {connect, connect, connect, "https GET /arquivos/a.bin auth=no"};
  }
  std::erase_if(casos, [](const CenarioHTTP& c) {
    const bool tls13 = c.servidor == "https13";
    if (tls13) std::cout << "[  SKIPPED ] " << c.nome << ": Wine's TLS offers no TLS 1.3\n";
    return tls13;
  });
#endif
  int i = 0;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    std::string pasta = pasta_ / ("c" + std::to_string(i++));
    std::string endereco = url(c.servidor, c.caminho);
    if (c.maiusculas) endereco.replace(0, endereco.find(':'), vq::MaiusculasAscii(endereco.substr(0, endereco.find(':'))));
    std::string destino = pasta + "/destino.bin";
    vqtest::GraveArquivo(destino, "antigo");
    vq::DefinaArquivoCAExtra(c.confiarCA ? servidores_->CA("ca.pem") : "");
    servidores_->Registro().Marque();
    std::string classe, mensagem;
    bool ok = false;
    try {
      ok = vq::BaixeArquivoHTTP(endereco, destino, c.usuario, c.senha,
                                c.proxy ? "127.0.0.1" : "", c.proxy ? servidores_->Porta("proxy") : 0);
    } catch (const std::exception& e) {
      classe = vq::NomeClasseExcecao(e);
      mensagem = e.what();
    }
    if (c.classe.empty()) {
      EXPECT_TRUE(ok) << classe << ": " << mensagem;
      EXPECT_TRUE(vqtest::LeiaArquivo(destino) == c.conteudo)
          << vqtest::LeiaArquivo(destino).size() << " bytes, expected " << c.conteudo.size();
    } else {
      EXPECT_FALSE(ok);
      EXPECT_EQ(classe, c.classe) << mensagem;
      if (!c.mensagem.empty()) {
        EXPECT_EQ(mensagem, c.mensagem);
      }
      EXPECT_EQ(vqtest::LeiaArquivo(destino), "antigo");
    }
    EXPECT_EQ(vqtest::Sobras(pasta, "destino.bin"), std::vector<std::string>{});
    // The server writes its line after answering: wait for it (bounded).
    auto linhas = servidores_->Registro().Novas();
    for (int espera = 0; espera < 100 && linhas.size() < c.registro.size(); ++espera) {
      vq::plat::Durma(20);
      linhas = servidores_->Registro().Novas();
    }
    std::sort(linhas.begin(), linhas.end());
    auto esperado = c.registro;
    std::sort(esperado.begin(), esperado.end());
    EXPECT_EQ(linhas, esperado);
  }
}

TEST_F(HTTPServidor, ProxyComPortaZeroNaoEUsado) {
  std::string destino = pasta_ / "a.bin";
  servidores_->Registro().Marque();
  EXPECT_TRUE(vq::BaixeArquivoHTTP(servidores_->Url("http", "/arquivos/a.bin"), destino, "", "", "127.0.0.1", 0));
  EXPECT_EQ(servidores_->Registro().Novas(), std::vector<std::string>{"http GET /arquivos/a.bin auth=no"});
}

TEST_F(HTTPServidor, CertificadoDERENomeDoServidor) {
  vq::DefinaArquivoCAExtra(servidores_->CA("ca.der"));
  EXPECT_EQ(vq::ArquivoCAExtra(), servidores_->CA("ca.der"));
  std::string destino = pasta_ / "a.bin";
  EXPECT_TRUE(vq::BaixeArquivoHTTP(servidores_->Url("https", "/arquivos/a.bin"), destino, "", "", "", 0));
  EXPECT_TRUE(vqtest::LeiaArquivo(destino) == kConteudo);
  // The certificate names 127.0.0.1 only: another name for the same server is refused.
  std::string outroNome = "https://localhost:" + std::to_string(servidores_->Porta("https")) + "/arquivos/a.bin";
  EXPECT_THROW(vq::BaixeArquivoHTTP(outroNome, pasta_ / "b.bin", "", "", "", 0), vq::EvqFalhaHTTP);
  EXPECT_FALSE(vqtest::Existe(pasta_ / "b.bin"));
}

#ifdef _WIN32
// The authority is trusted by this process only: no certificate store of the
// user or the machine ever holds it, and forgetting it ends the trust.
TEST_F(HTTPServidor, AutoridadeExtraNaoEntraEmNenhumRepositorio) {
  const std::string der = vqtest::LeiaArquivo(servidores_->CA("ca.der"));
  auto guardado = [&der](DWORD local) {
    HCERTSTORE loja = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, local | CERT_STORE_READONLY_FLAG, L"ROOT");
    if (!loja) return false;
    bool achou = false;
    PCCERT_CONTEXT c = nullptr;
    while ((c = CertEnumCertificatesInStore(loja, c)) != nullptr) {
      if (c->cbCertEncoded == der.size() && std::memcmp(c->pbCertEncoded, der.data(), der.size()) == 0) achou = true;
    }
    CertCloseStore(loja, 0);
    return achou;
  };
  vq::DefinaArquivoCAExtra(servidores_->CA("ca.der"));
  EXPECT_TRUE(vq::BaixeArquivoHTTP(servidores_->Url("https", "/arquivos/a.bin"), pasta_ / "a.bin", "", "", "", 0));
  EXPECT_FALSE(guardado(CERT_SYSTEM_STORE_CURRENT_USER));
  EXPECT_FALSE(guardado(CERT_SYSTEM_STORE_LOCAL_MACHINE));
  vq::DefinaArquivoCAExtra("");
  EXPECT_THROW(vq::BaixeArquivoHTTP(servidores_->Url("https", "/arquivos/a.bin"), pasta_ / "b.bin", "", "", "", 0),
               vq::EvqFalhaHTTP);
  EXPECT_FALSE(vqtest::Existe(pasta_ / "b.bin"));
}
#endif

TEST_F(HTTPServidor, ArquivoDeCertificadoInvalidoNaoMudaAConfiguracao) {
  vq::DefinaArquivoCAExtra(servidores_->CA("ca.pem"));
  vqtest::GraveArquivo(pasta_ / "lixo.cer", "isto nao e um certificado");
  EXPECT_THROW(vq::DefinaArquivoCAExtra(pasta_ / "lixo.cer"), vq::EvqCertificadoInvalido);
  EXPECT_THROW(vq::DefinaArquivoCAExtra(pasta_ / "nao_existe.cer"), vq::EvqCertificadoInvalido);
  EXPECT_EQ(vq::ArquivoCAExtra(), servidores_->CA("ca.pem"));
  vq::DefinaArquivoCAExtra("");
  EXPECT_EQ(vq::ArquivoCAExtra(), "");
}

TEST_F(HTTPServidor, SenhaNaURLNaoApareceNaMensagem) {
  std::string url = "http://usuario:segredo@127.0.0.1:" + std::to_string(servidores_->Porta("http")) + "/status/404";
  try {
    vq::BaixeArquivoHTTP(url, pasta_ / "x.bin", "", "", "", 0);
    ADD_FAILURE();
  } catch (const vq::EvqErroHTTP& e) {
    EXPECT_EQ(std::string(e.what()), "Erro de HTTP: 404 no download de http://usuario:***@127.0.0.1:" +
                                         std::to_string(servidores_->Porta("http")) + "/status/404");
  }
}

TEST_F(HTTPServidor, ServidorCaladoEsgotaOTempo) {
  constexpr int kTimeoutMS = 1000;
  vq::DefinaTimeoutTransferenciaMS(kTimeoutMS);
  std::string destino = pasta_ / "lento.bin";
  const std::int64_t inicio = vq::plat::RelogioMs();
  EXPECT_THROW(vq::BaixeArquivoHTTP(servidores_->Url("http", "/lento"), destino, "", "", "", 0), vq::EvqFalhaHTTP);
  // One silence ends the download: a time-out is no reason to try other TLS versions.
  EXPECT_LT(vq::plat::RelogioMs() - inicio, 3 * kTimeoutMS);
  EXPECT_FALSE(vqtest::Existe(destino));
}

TEST_F(HTTPServidor, DestinoQueNaoPodeSerCriado) {
  vqtest::GraveArquivo(pasta_ / "arquivo", "x");
  EXPECT_THROW(vq::BaixeArquivoHTTP(servidores_->Url("http", "/arquivos/a.bin"), pasta_ / "arquivo/sub/a.bin", "", "",
                                    "", 0),
               vq::EvqGravacaoArquivo);
}

TEST_F(HTTPServidor, ConexaoRecusada) {
  // Nobody listens on port 1 of the loopback.
  std::string url = "http://127.0.0.1:1/arquivos/a.bin";
  EXPECT_THROW(vq::BaixeArquivoHTTP(url, pasta_ / "r.bin", "", "", "", 0), vq::EvqFalhaHTTP);
  EXPECT_FALSE(vqtest::Existe(pasta_ / "r.bin"));
}

}  // namespace

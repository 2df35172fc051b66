// The HTTP(S) connection: URL rules, reply assembly, and real exchanges with
// a loopback HTTP server that answers with the serving half of the interpreter.
#include "transport/uvqWebConnection.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <httplib.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#endif

#include <algorithm>
#include <climits>
#include <chrono>
#include <cstring>
#include <thread>

#include "transport/uvqAutomacao.h"
#include "vqtest.h"

namespace vq {
namespace {

// The same identifier registers Eco in the server's interpreter and is set as ServerGUID on each
// connection, which ties the two ends together.
constexpr const char* kClasse = "{0B7D3A52-6E1F-4C8A-9D2B-5F4E3C2B1A09}";
// The exact message expected when SetURL gets a scheme other than http or https.
constexpr const char* kURLPadraoCitada = "URL must be in the form \"http://server.example.com/scripts/appsrv.dll\"";

#ifndef _WIN32

class Eco : public TObjetoAutomacao {
 public:
  Eco() {
    // Dobre doubles its by-reference first argument and returns the original length, so "ab"
    // becomes "abab" and the call returns 2.
    RegistreMetodo("Dobre", [](Argumentos& a) {
      const std::string texto = a[0].ComoTexto();
      a.Defina(0, Variante(texto + texto));
      return Variante(static_cast<std::int32_t>(texto.size()));
    });
  }
};

// A loopback HTTP(S) server in front of an interpreter; it keeps the last
// request's headers and can be told to answer with something else.
class ServidorBlocos : public ISendDataBlock {
 public:
  // The default is a plain HTTP server; the HTTPS test passes an SSLServer instead.
  explicit ServidorBlocos(std::unique_ptr<httplib::Server> servidor = std::make_unique<httplib::Server>())
      : FServidor(std::move(servidor)) {
    RegistreClasse({kClasse, "Teste.Eco", false, true, false, false, false,
                    []() -> PDespacho { return std::make_shared<Eco>(); }});
    // Every POST, whatever its path, is handled under FMutex. The handler records headers and
    // path. It then answers either with the forced status and body, or by running the body through
    // the interpreter and sending back whatever reply Send stored.
    FServidor->Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> trava(FMutex);
      FCabecalhos = req.headers;
      FCaminho = req.path;
      ++FPedidos;
      if (FStatusForcado) {
        res.status = FStatusForcado;
        res.set_content(FCorpoForcado, "text/html");
        return;
      }
      auto bloco = TDataBlock::Crie();
      bloco->LoadFromBuffer(req.body.data(), static_cast<std::int32_t>(req.body.size()), true);
      // The reply is read from FResposta right after this returns, so Send has to be reached
      // during InterpretData. It runs while FMutex is held, which is why Send takes no lock.
      FInterpretador.InterpretData(bloco);
      if (FResposta) {
        auto bytes = FResposta->AsStream();
        res.set_content(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                        "application/octet-stream");
        // Clearing the reply keeps a later request from sending it again.
        FResposta.reset();
      }
    });
    FServidor->set_tcp_nodelay(true);
    // Binds a free loopback port; the tests build their URLs from the returned number.
    FPorta = FServidor->bind_to_any_port("127.0.0.1");
    FLinha = std::thread([this] { FServidor->listen_after_bind(); });
    // Waits up to about five seconds for the listen thread so the first request does not race its
    // start.
    for (int i = 0; i < 500 && !FServidor->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Stopping and joining before member destruction ends the handler thread while FInterpretador
  // and the other members still exist. Removing the class keeps the registration from leaking into
  // later tests.
  ~ServidorBlocos() override {
    FServidor->stop();
    FLinha.join();
    RemovaClasse(kClasse);
  }
  // This is the interpreter's way of replying: it keeps the block for the HTTP handler to
  // serialize. The nullptr return means no reply to the reply.
  PDataBlock Send(const PDataBlock& pBloco, bool) override {
    FResposta = pBloco;
    return nullptr;
  }
  // The forced answer stays for every later request until Force is called again; a status of 0
  // turns it off.
  void Force(int status, std::string corpo) {
    std::lock_guard<std::mutex> trava(FMutex);
    FStatusForcado = status;
    FCorpoForcado = std::move(corpo);
  }
  // A header that was not sent comes back as "(ausente)", which the tests compare against.
  std::string Cabecalho(const std::string& nome) {
    std::lock_guard<std::mutex> trava(FMutex);
    auto it = FCabecalhos.find(nome);
    return it == FCabecalhos.end() ? "(ausente)" : it->second;
  }
  std::string Caminho() {
    std::lock_guard<std::mutex> trava(FMutex);
    return FCaminho;
  }
  int Porta() const { return FPorta; }

 private:
  std::unique_ptr<httplib::Server> FServidor;
  std::thread FLinha;
  int FPorta = 0;
  std::mutex FMutex;
  httplib::Headers FCabecalhos;
  std::string FCaminho;
  int FPedidos = 0;
  int FStatusForcado = 0;
  std::string FCorpoForcado;
  PDataBlock FResposta;
  // Declared last, so it is built after the members it may use. It takes this object as its
  // ISendDataBlock.
  TDataBlockInterpreter FInterpretador{this, "Web"};
};

#endif

TEST(TWebConnection, UrlRules) {
  TWebConnection c;
  EXPECT_EQ(c.URL(), TWebConnection::kURLPadrao);
  struct Caso {
    const char* url;
    int esquema;
    int porta;
    const char* host;
    const char* site;
  };
  // URLScheme returns 4 for https and 3 for http. The port defaults to 80 or 443. The scheme is
  // matched case-insensitively, and the site part keeps the query string.
  for (const Caso& k : {Caso{"https://app.example:8443/app/srv.dll", 4, 8443, "app.example", "/app/srv.dll"},
                        Caso{"http://app.example/site/x.dll", 3, 80, "app.example", "/site/x.dll"},
                        Caso{"HTTPS://app.example/x?a=1", 4, 443, "app.example", "/x?a=1"}}) {
    c.SetURL(k.url);
    EXPECT_EQ(c.URLScheme(), k.esquema) << k.url;
    EXPECT_EQ(c.URLPort(), k.porta) << k.url;
    EXPECT_EQ(c.URLHost(), k.host) << k.url;
    EXPECT_EQ(c.URLSite(), k.site) << k.url;
  }
  // An unsupported scheme throws and leaves the previous URL in place, as the check after it
  // shows.
  try {
    c.SetURL("ftp://app.example/x");
    FAIL() << "ftp accepted";
  } catch (const Excecao& e) {
    EXPECT_STREQ(e.what(), kURLPadraoCitada);
  }
  EXPECT_EQ(c.URL(), "HTTPS://app.example/x?a=1");  // unchanged
  // An empty URL is accepted and clears host, port and scheme to empty and zero.
  c.SetURL("");
  EXPECT_EQ(c.URLHost(), "");
  EXPECT_EQ(c.URLPort(), 0);
  EXPECT_EQ(c.URLScheme(), 0);
  c.SetServerGUID(kClasse);
  // Connecting without a host throws "URL required" and leaves the connection down.
  try {
    c.SetConnected(true);
    FAIL() << "connected without a host";
  } catch (const Excecao& e) {
    EXPECT_STREQ(e.what(), "URL required");
  }
  EXPECT_FALSE(c.Connected());
}

TEST(TMontadorBlocoResposta, AssemblesReadsAndRejectsShortOrMismatchedBodies) {
  auto bloco = TDataBlock::Crie();
  bloco->SetSignature(0xDB02);
  const char carga[23] = "abcdefghijklmnopqrstuv";
  bloco->Write(carga, 23);
  // The header is 8 bytes (int32 signature, then int32 payload size), so 8 + 23 = 31.
  const auto bytes = bloco->AsStream();  // 31 bytes
  ASSERT_EQ(bytes.size(), 31u);

  TMontadorBlocoResposta m;
  // The chunks of 3, 5, 20 and 3 bytes split the header itself. The block can only take shape once
  // the 8th byte arrives.
  m.Acrescente(bytes.data(), 3);
  m.Acrescente(bytes.data() + 3, 5);  // 8 bytes: the block forms here
  m.Acrescente(bytes.data() + 8, 20);
  m.Acrescente(bytes.data() + 28, 3);
  PDataBlock r = m.Finalize();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Signature(), 0xDB02);
  // The payload starts right after the 8-byte header.
  EXPECT_EQ(std::memcmp(r->Buffer() + 8, carga, 23), 0);

  TMontadorBlocoResposta curto;
  curto.Acrescente(bytes.data(), 6);
  // Six bytes do not even complete the header, so Finalize throws.
  EXPECT_THROW(curto.Finalize(), Excecao);

  TMontadorBlocoResposta faltando;  // header declares 23, 20 arrive
  faltando.Acrescente(bytes.data(), 28);
  EXPECT_THROW(faltando.Finalize(), Excecao);

  TMontadorBlocoResposta vazio;
  // No bytes at all is not an error: Finalize gives a null block.
  EXPECT_EQ(vazio.Finalize(), nullptr);

  TMontadorBlocoResposta html;
  // Bytes that do not start with a block signature are refused in Acrescente, before Finalize is
  // ever called.
  EXPECT_THROW(html.Acrescente("<html><body>", 12), Excecao);  // not a block signature
}

TEST(TMontadorBlocoResposta, RefusesABodyOverTheCapAsSoonAsItShows) {
  struct Caso {
    const char* nome;
    std::int32_t declarado;
    std::size_t enviados;  // payload bytes that arrive, in reads of 5
    bool aceito;
  };
  // The cap of 16 bytes applies to the payload. A declared size over it is refused once the header
  // is complete. A body longer than its own header is refused as the extra bytes arrive.
  const Caso casos[] = {
      {"exactly the cap", 16, 16, true},
      {"a header over the cap", 17, 0, false},
      {"a header claiming 2 GiB", INT32_MAX, 0, false},
      {"a body running past its header and the cap", 16, 20, false},
  };
  for (const Caso& k : casos) {
    SCOPED_TRACE(k.nome);
    // Eight header bytes plus the bytes actually sent, all 'a', with the header written over the
    // first eight below.
    std::vector<std::uint8_t> corpo(8 + k.enviados, 0x61);
    const std::int32_t assinatura = 0xDB02;
    std::memcpy(corpo.data(), &assinatura, 4);
    // The declared size is written independently of what is sent. The last case declares 16 and
    // sends 20.
    std::memcpy(corpo.data() + 4, &k.declarado, 4);
    TMontadorBlocoResposta m;
    m.SetTamanhoMaximo(16);
    try {
      // For the accepted case the 24 bytes arrive as 5, 5, 5, 5 and 4. A refusal may come from
      // Acrescente or from Finalize, and both are caught below.
      for (std::size_t i = 0; i < corpo.size(); i += 5) m.Acrescente(corpo.data() + i, std::min<std::size_t>(5, corpo.size() - i));
      PDataBlock b = m.Finalize();
      EXPECT_TRUE(k.aceito);
      ASSERT_TRUE(b);
      EXPECT_EQ(b->PayloadSize(), 16);
    } catch (const Excecao& e) {
      EXPECT_FALSE(k.aceito);
      EXPECT_STREQ(e.what(), "Invalid data packet");
    }
  }
}

#ifdef _WIN32

// Debian ships cpp-httplib's implementation only as a Linux library (its header
// declares, the library defines), and OpenSSL not at all for this target.
TEST(TWebConnection, ExchangesWithALoopbackHttpServer) {
  GTEST_SKIP() << "the loopback HTTP(S) server of these tests (cpp-httplib, OpenSSL) is not built for Windows";
}

#else

TEST(TWebConnection, CallsThroughHttpWithTheAgreedRequest) {
  ServidorBlocos servidor;
  TWebConnection c;
  c.SetURL("http://127.0.0.1:" + std::to_string(servidor.Porta()) + "/scripts/appsrv.dll");
  c.SetServerGUID(kClasse);
  c.SetConnected(true);
  std::string texto = "ab";
  // PorRef sends texto by reference, so the value the server set comes back into it.
  EXPECT_EQ(Chame(c.AppServer(), "Dobre", {PorRef(texto)}).ComoInteiro(), 2);
  EXPECT_EQ(texto, "abab");
  EXPECT_EQ(servidor.Caminho(), "/scripts/appsrv.dll");
  // These are the headers each request is expected to carry. Content-Type is expected to be
  // absent.
  EXPECT_EQ(servidor.Cabecalho("Accept"), "application/octet-stream");
  EXPECT_EQ(servidor.Cabecalho("User-Agent"), "vqRemoteData");
  EXPECT_EQ(servidor.Cabecalho("Connection"), "Keep-Alive");
  EXPECT_EQ(servidor.Cabecalho("Cache-Control"), "no-cache");
  EXPECT_EQ(servidor.Cabecalho("Content-Type"), "(ausente)");
  try {
    // An error raised by the server's interpreter reaches the caller with its own text.
    Chame(c.AppServer(), "NaoExiste");
    FAIL();
  } catch (const Excecao& e) {
    EXPECT_STREQ(e.what(), "Method 'NaoExiste' not supported by automation object");
  }
  c.SetConnected(false);
  // Disconnecting must also bring the underlying transport down.
  EXPECT_FALSE(c.Transporte().GetConnected());
}

TEST(TWebConnection, HttpErrorsBecomeTheirMessages) {
  ServidorBlocos servidor;
  struct Caso {
    int status;
    std::string corpo;
    std::string mensagem;
  };
  // A status other than 200 becomes its reason phrase with the code in parentheses. A 200 whose
  // body is HTML, a three-byte fragment or a header claiming 0x7FFFFFFF payload bytes becomes
  // "Invalid data packet".
  for (const Caso& k : {Caso{404, "nada", "Not Found (404)"}, Caso{500, "<html>erro</html>", "Internal Server Error (500)"},
                        Caso{200, "<html><body>login</body></html>", "Invalid data packet"},
                        Caso{200, "\x02\xDB\x00", "Invalid data packet"},
                        // A header claiming 2 GiB: refused by the default cap, not collected.
                        Caso{200, std::string("\x02\xDB\x00\x00\xFF\xFF\xFF\x7F", 8) + "abc", "Invalid data packet"}}) {
    // Force stays in effect, so each case sets its own answer before a fresh connection tries.
    servidor.Force(k.status, k.corpo);
    TWebConnection c;
    c.SetURL("http://127.0.0.1:" + std::to_string(servidor.Porta()) + "/x");
    c.SetServerGUID(kClasse);
    try {
      c.SetConnected(true);
      FAIL() << k.status;
    } catch (const Excecao& e) {
      EXPECT_EQ(e.what(), k.mensagem);
    }
    // A failed connect leaves the connection down.
    EXPECT_FALSE(c.Connected());
  }
}

TEST(TWebConnection, RefusedConnectionGivesTheLibraryText) {
  int porta = 0;
  {
    // The server is destroyed at the end of this block, so nothing listens on the port when the
    // connection is tried. Only the host in the message is checked.
    ServidorBlocos s;
    porta = s.Porta();
  }
  TWebConnection c;
  c.SetURL("http://127.0.0.1:" + std::to_string(porta) + "/x");
  c.SetServerGUID(kClasse);
  try {
    c.SetConnected(true);
    FAIL();
  } catch (const Excecao& e) {
    EXPECT_NE(std::string(e.what()).find("127.0.0.1"), std::string::npos) << e.what();
  }
}

TEST(TWebConnection, TimeoutsAreProcessWideAndZeroLeavesThem) {
  ServidorBlocos servidor;
  // Large enough that connecting on a loaded machine never hits them.
  DefinaTimeoutsInternetProcesso({5001, 5002, 5003});
  TWebConnection c;
  c.SetURL("http://127.0.0.1:" + std::to_string(servidor.Porta()) + "/x");
  c.SetServerGUID(kClasse);
  // With 0, connecting leaves the process-wide values as they were (5003 for receiving). Any other
  // value replaces all three at connect, as the 4500 case shows.
  c.SetTimeOutInternetMS(0);
  c.SetConnected(true);
  EXPECT_EQ(TimeoutsInternetProcesso().recepcaoMs, 5003);
  c.SetConnected(false);
  c.SetTimeOutInternetMS(4500);
  c.SetConnected(true);
  const TimeoutsInternet t = TimeoutsInternetProcesso();
  EXPECT_EQ(t.conexaoMs, 4500);
  EXPECT_EQ(t.envioMs, 4500);
  EXPECT_EQ(t.recepcaoMs, 4500);
  // Puts a value-initialized TimeoutsInternet back so later tests are not left with these values.
  DefinaTimeoutsInternetProcesso({});
}

// A self-signed certificate for localhost and 127.0.0.1, written as PEM files.
void CrieCertificado(const std::string& cert, const std::string& chave) {
  // OpenSSL's EVP_EC_gen makes a P-256 key; the deleter frees it when the function returns.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> k(EVP_EC_gen("P-256"), &EVP_PKEY_free);
  std::unique_ptr<X509, decltype(&X509_free)> x(X509_new(), &X509_free);
  // Version value 2 means X.509 v3, which the extensions below need.
  X509_set_version(x.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x.get()), 1);
  // Valid from one hour in the past to 24 hours ahead.
  X509_gmtime_adj(X509_getm_notBefore(x.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x.get()), 3600 * 24);
  X509_set_pubkey(x.get(), k.get());
  X509_NAME* nome = X509_get_subject_name(x.get());
  X509_NAME_add_entry_by_txt(nome, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  // Issuer equals subject, and X509_sign below uses the certificate's own key, so the certificate
  // is self-signed.
  X509_set_issuer_name(x.get(), nome);
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, x.get(), x.get(), nullptr, nullptr, 0);
  for (auto [id, valor] : {std::pair{NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1"},
                           std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, id, valor);
    X509_add_ext(x.get(), ext, -1);
    X509_EXTENSION_free(ext);
  }
  X509_sign(x.get(), k.get(), EVP_sha256());
  // The BIOs are freed on return, which flushes and closes the PEM files before the server reads
  // them.
  std::unique_ptr<BIO, decltype(&BIO_free)> bc(BIO_new_file(cert.c_str(), "w"), &BIO_free);
  PEM_write_bio_X509(bc.get(), x.get());
  std::unique_ptr<BIO, decltype(&BIO_free)> bk(BIO_new_file(chave.c_str(), "w"), &BIO_free);
  PEM_write_bio_PrivateKey(bk.get(), k.get(), nullptr, nullptr, 0, nullptr, nullptr);
}

TEST(TWebConnection, HttpsTrustsTheInstalledCertificateOnly) {
  vqtest::PastaTemporaria pasta;
  CrieCertificado(pasta / "srv.pem", pasta / "srv.key");
  ServidorBlocos servidor(std::make_unique<httplib::SSLServer>((pasta / "srv.pem").c_str(), (pasta / "srv.key").c_str()));
  // Clears any earlier installations so the first attempt really has no trust for this
  // certificate.
  EsquecaCertificadosInstalados();
  auto conecte = [&] {
    TWebConnection c;
    // The host is "localhost" to match the DNS entry in the certificate's alternative names.
    c.SetURL("https://localhost:" + std::to_string(servidor.Porta()) + "/x");
    c.SetServerGUID(kClasse);
    c.SetConnected(true);
    std::string texto = "x";
    return Chame(c.AppServer(), "Dobre", {PorRef(texto)}).ComoInteiro();
  };
  EXPECT_THROW(conecte(), Excecao);  // not trusted: verification fails
  // Installing a file that does not exist is expected to neither throw nor change the outcome.
  InstaleCertificadoRaiz(pasta / "nao-existe.cer");  // a missing file is no error
  InstaleCertificadoRaiz(pasta / "srv.pem");
  // Once installed, the call goes through and returns 1, the length of "x".
  EXPECT_EQ(conecte(), 1);
  // Clears the installed certificate again so it does not carry over to other tests.
  EsquecaCertificadosInstalados();
}

#endif

}  // namespace
}  // namespace vq

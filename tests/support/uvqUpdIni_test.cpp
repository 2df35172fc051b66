// Settings of the configuration file: defaults, conversions, caching, trace
// lines, the balancer section, the RPC keys and the start-up safety copy.
#include "support/uvqUpdIni.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "platform/platform.h"
#include "support/uvqUpdTexto.h"
#include "vqtest.h"

namespace {

using vq::TvqUpdIni;
using vq::TvqUpdLog;
using vqtest::GraveArquivo;
using vqtest::LeiaArquivo;

// The text of a log line after its timestamp ("DD/MM/YYYY HH:MM:SS").
std::string SemCarimbo(const std::string& linha) { return linha.size() > 19 ? linha.substr(19) : linha; }

// Cfg replaces vqCFG.ini in the test folder with the given text; tests build a new TvqUpdIni after
// writing, because an object keeps what it has already read.
class Ini : public vqtest::TesteComPasta {
 protected:
  void Cfg(std::string_view conteudo) { GraveArquivo(Arq("vqCFG.ini"), conteudo); }
};

// With no file, text keys read as empty, S/N flags as true, and numbers take their defaults: 1
// attempt, a 1 s wait, port 345, and timeouts of 2000 and 60000 ms.
TEST_F(Ini, PadroesSemArquivo) {
  TvqUpdIni ini;
  EXPECT_EQ(ini.getLocalUpdate(), "");
  EXPECT_EQ(ini.getCdSistema(), "");
  EXPECT_TRUE(ini.getPodeAtualizar());
  EXPECT_TRUE(ini.getUsaNomeComputador());
  EXPECT_EQ(ini.GetMaximoTentativasDownload(), 1);
  EXPECT_EQ(ini.GetTempoEsperaSegundosNovaTentativaDownload(), 1);
  EXPECT_EQ(ini.GetProxyHost(), "");
  EXPECT_EQ(ini.GetProxyPort(), 0);
  EXPECT_EQ(ini.getPodeBalancearZE4(), "S");
  EXPECT_EQ(ini.GetTimeoutConexaoMs(), 2000);
  EXPECT_EQ(ini.GetTimeoutInternetMs(), 60000);
  EXPECT_EQ(ini.GetTimeoutServidorTravadoMS(), 60000);
  EXPECT_EQ(ini.GetPortaServidorLocalUpdate(), 345);
  EXPECT_EQ(ini.getEnderecoVQBalanceadorZE4(), "");
  EXPECT_EQ(ini.GetChaveSenha(), "");
  EXPECT_FALSE(ini.EstaNoServidor());
  // Reading creates nothing.
  EXPECT_FALSE(vqtest::Existe(Arq("vqCFG.ini")));
}

TEST_F(Ini, ValoresDoArquivoComSecoesEmQualquerCaixa) {
  // The sections are written as "[vqupdate]" and "[SERVIDOR]" and still match VQUPDATE and
  // Servidor; " 3 " shows that values are trimmed.
  Cfg("[vqupdate]\r\nLocalUpdate= 3 \r\nCdSistema=12\r\nMaximoTentativasDownload=4\r\n"
      "TempoEsperaSegundosNovaTentativaDownload=$A\r\nEnderecoProxy=proxy.local\r\nPortaProxy=0x1F90\r\n"
      "FakeLocalIP=10.0.0.9\r\nFakeNomeMaquina=PC9\r\nFakeUsuarioMaquina=ana\r\n"
      "[SERVIDOR]\r\nnomeServidor=srv\r\nGUIDServidor={G}\r\nenderecoIP=IP:1.2.3.4:211\r\n"
      "enderecoIPS=IPS:1.2.3.4:212\r\nenderecoURL=URL:http://h/x\r\nPodeBalancear=N\r\n"
      "TimeoutConexaoMS=1500\r\nTimeoutInternetMs=30000\r\nTimeoutServidorTravadoMS=9000\r\n"
      "PORTA=346\r\nIP=9.9.9.9\r\nPASTADOWNLOAD=/dl\r\n"
      "[Seguranca]\r\nChaveSenha=01234567890123456789\r\nFraseCriptografia=frase secreta\r\n");
  TvqUpdIni ini;
  EXPECT_EQ(ini.getLocalUpdate(), "3");
  EXPECT_EQ(ini.getCdSistema(), "12");
  EXPECT_EQ(ini.GetMaximoTentativasDownload(), 4);
  // A leading "$" marks hexadecimal: "$A" is 10.
  EXPECT_EQ(ini.GetTempoEsperaSegundosNovaTentativaDownload(), 10);
  EXPECT_EQ(ini.GetProxyHost(), "proxy.local");
  // "0x1F90" is hexadecimal: 1*4096 + 15*256 + 9*16 + 0 = 8080.
  EXPECT_EQ(ini.GetProxyPort(), 8080);
  EXPECT_EQ(ini.GetFakeLocalIP(), "10.0.0.9");
  EXPECT_EQ(ini.GetFakeNomeMaquina(), "PC9");
  EXPECT_EQ(ini.GetFakeUsuarioMaquina(), "ana");
  EXPECT_EQ(ini.getNomeServidorZe4(), "srv");
  EXPECT_EQ(ini.getGuidServidorZe4(), "{G}");
  EXPECT_EQ(ini.getEnderecoIPZe4(), "IP:1.2.3.4:211");
  EXPECT_EQ(ini.getEnderecoIPSZe4(), "IPS:1.2.3.4:212");
  EXPECT_EQ(ini.getEnderecoURLZe4(), "URL:http://h/x");
  EXPECT_EQ(ini.getPodeBalancearZE4(), "N");
  EXPECT_EQ(ini.GetTimeoutConexaoMs(), 1500);
  EXPECT_EQ(ini.GetTimeoutInternetMs(), 30000);
  EXPECT_EQ(ini.GetTimeoutServidorTravadoMS(), 9000);
  EXPECT_EQ(ini.GetPortaServidorLocalUpdate(), 346);
  EXPECT_EQ(ini.GetIPServidorLocalUpdate(), "9.9.9.9");
  EXPECT_EQ(ini.GetPastaDownload(), "/dl");
  EXPECT_EQ(ini.GetChaveSenha(), "01234567890123456789");
  EXPECT_EQ(ini.GetFraseCriptografia(), "frase secreta");
}

// Integer settings: the whole text converts, anything else gives the default.
TEST_F(Ini, ConversaoDeNumeros) {
  // One text is written under all three keys, so each row checks the same conversion against three
  // different defaults.
  struct {
    const char* linha;  // nullptr: key missing
    int porta;          // PortaProxy (default 0)
    int tentativas;     // MaximoTentativasDownload (default 1)
    int timeout;        // TimeoutConexaoMS (default 2000)
  } casos[] = {
      {nullptr, 0, 1, 2000},       {"", 0, 1, 2000},        {"abc", 0, 1, 2000},
      {"12a", 0, 1, 2000},         {" 25 ", 25, 25, 25},    {"$1F", 31, 31, 31},
      {"0x10", 16, 16, 16},        {"-3", -3, -3, -3},      {"99999999999", 0, 1, 2000},
      {"1 2", 0, 1, 2000},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.linha ? c.linha : "(missing)");
    std::string v = c.linha ? c.linha : "";
    // A missing key is tested by writing the section header alone.
    if (c.linha)
      Cfg("[VQUPDATE]\r\nPortaProxy=" + v + "\r\nMaximoTentativasDownload=" + v + "\r\n[Servidor]\r\nTimeoutConexaoMS=" + v + "\r\n");
    else
      Cfg("[VQUPDATE]\r\n");
    TvqUpdIni ini;
    EXPECT_EQ(ini.GetProxyPort(), c.porta);
    EXPECT_EQ(ini.GetMaximoTentativasDownload(), c.tentativas);
    EXPECT_EQ(ini.GetTimeoutConexaoMs(), c.timeout);
  }
}

TEST_F(Ini, ValoresLidosFicamEmCacheEVaziosSaoRelidos) {
  Cfg("[VQUPDATE]\r\nCdSistema=1\r\nPortaProxy=80\r\n[Servidor]\r\nTimeoutConexaoMS=100\r\n");
  TvqUpdIni ini;
  EXPECT_EQ(ini.getCdSistema(), "1");
  EXPECT_EQ(ini.getLocalUpdate(), "");
  EXPECT_EQ(ini.GetProxyPort(), 80);
  EXPECT_EQ(ini.GetTimeoutConexaoMs(), 100);
  // Every key gets a new value on disk; the cached values must not follow, while the key that
  // first read as empty now reads its new value.
  Cfg("[VQUPDATE]\r\nCdSistema=2\r\nLocalUpdate=5\r\nPortaProxy=81\r\n[Servidor]\r\nTimeoutConexaoMS=101\r\n");
  EXPECT_EQ(ini.getCdSistema(), "1");
  EXPECT_EQ(ini.GetProxyPort(), 80);
  EXPECT_EQ(ini.GetTimeoutConexaoMs(), 100);
  EXPECT_EQ(ini.getLocalUpdate(), "5");  // empty was not cached
}

// Flags: true unless N; the answer stays the same on later calls (a cached
// value other than S or N still answers like the first read).
TEST_F(Ini, RegraSN) {
  struct {
    const char* linha;
    bool esperado;
  } casos[] = {{nullptr, true}, {"S", true}, {"s", true}, {"N", false}, {"n", false}, {"X", true}, {"", true}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.linha ? c.linha : "(missing)");
    Cfg(c.linha ? "[VQUPDATE]\r\nPodeAtualizar=" + std::string(c.linha) + "\r\nUsaNomeComputador=" + c.linha + "\r\n"
                : "[VQUPDATE]\r\n");
    TvqUpdIni ini;
    // Each flag is read twice, so the second, cached answer is checked against the first.
    for (int vez = 0; vez < 2; ++vez) {
      EXPECT_EQ(ini.getPodeAtualizar(), c.esperado);
      EXPECT_EQ(ini.getUsaNomeComputador(), c.esperado);
    }
  }
}

TEST_F(Ini, LinhasDeRastroExatas) {
  Cfg("[VQUPDATE]\r\nLocalUpdate=3\r\nCdSistema=12\r\nPodeAtualizar=n\r\n"
      "[Servidor]\r\nnomeServidor=srv\r\nGUIDServidor={G}\r\nenderecoIP=IP:a\r\nenderecoIPS=IPS:b\r\n"
      "enderecoURL=URL:c\r\nTimeoutInternetMs=0x10\r\n"
      "[vqBalanceador]\r\nEndereco1=IP:x\r\nEndereco2=URL:y\r\n");
  TvqUpdLog log;
  TvqUpdIni ini(&log);
  ini.getLocalUpdate();
  ini.getCdSistema();
  ini.getPodeAtualizar();
  ini.getUsaNomeComputador();
  ini.getNomeServidorZe4();
  ini.getGuidServidorZe4();
  ini.getEnderecoIPZe4();
  ini.getEnderecoIPSZe4();
  ini.getEnderecoURLZe4();
  ini.getPodeBalancearZE4();
  ini.GetTimeoutConexaoMs();
  ini.GetTimeoutInternetMs();
  ini.getEnderecoVQBalanceadorZE4();  // also traces the balancer GUID
  ini.getEnderecoVQBalanceadorZE4();  // cached: traced again
  // The missing UsaNomeComputador and PodeBalancear are logged as "S", TimeoutConexaoMS as its
  // default "2000", and "0x10" as "16", while PodeAtualizar keeps the "n" as read.
  const std::vector<std::string> esperado = {
      " :  - vqCFG.ini -> LocalUpdate (VQUPDATE,LocalUpdate): \"3\"",
      " :  - vqCFG.ini -> CdSistema (VQUPDATE,CdSistema): \"12\"",
      " :  - vqCFG.ini -> PodeAtualizar (VQUPDATE,PodeAtualizar): \"n\"",
      " :  - vqCFG.ini -> UsaNomeComputador (VQUPDATE,UsaNomeComputador): \"S\"",
      " :  - vqCFG.ini -> NomeServidorZe4 (Servidor,nomeServidor): \"srv\"",
      " :  - vqCFG.ini -> GuidServidorZe4 (Servidor,GUIDServidor): \"{G}\"",
      " :  - vqCFG.ini -> EnderecoIPZe4 (Servidor,enderecoIP): \"IP:a\"",
      " :  - vqCFG.ini -> EnderecoIPSZe4 (Servidor,enderecoIPS): \"IPS:b\"",
      " :  - vqCFG.ini -> EnderecoURLZe4 (Servidor,enderecoURL): \"URL:c\"",
      " :  - vqCFG.ini -> PodeBalancearZE4 (Servidor,PodeBalancear): \"S\"",
      " :  - vqCFG.ini -> TimeOutConexaoMs (Servidor,TimeoutConexaoMS): \"2000\"",
      " :  - vqCFG.ini -> TimeOutInternetMS (Servidor,TimeoutInternetMs): \"16\"",
      " :  - vqCFG.ini -> GUIDVQBalanceadorZE4 (vqBalanceador,GUID): \"\"",
      " :  - vqCFG.ini -> EnderecoVQBalanceadorZE4 (vqBalanceador,Endereco): \"IP:x\r\nURL:y\r\n\"",
      " :  - vqCFG.ini -> EnderecoVQBalanceadorZE4 (vqBalanceador,Endereco): \"IP:x\r\nURL:y\r\n\"",
  };
  // Twelve plain getters, plus two lines from the first balancer call and one from the second,
  // make 15 lines.
  ASSERT_EQ(log.Count(), static_cast<int>(esperado.size()));
  for (int i = 0; i < log.Count(); ++i) EXPECT_EQ(SemCarimbo(log.Value(i)), esperado[static_cast<std::size_t>(i)]);
}

TEST_F(Ini, APauseBetweenDownloadAttemptsIsCutDownToItsBoundWithALogLine) {
  Cfg("[VQUPDATE]\r\nTempoEsperaSegundosNovaTentativaDownload=3600\r\n");
  TvqUpdLog log;
  TvqUpdIni ini(&log);
  // A wait of 3600 s is cut to kTempoEsperaSegundosMaximo, and the log line shows that this bound
  // is 300 s.
  EXPECT_EQ(ini.GetTempoEsperaSegundosNovaTentativaDownload(), TvqUpdIni::kTempoEsperaSegundosMaximo);
  EXPECT_NE(log.Text().find("3600 segundos; limitado a 300 segundos"), std::string::npos) << log.Text();
}

TEST_F(Ini, GettersSemRastroESegredosNuncaNoLog) {
  Cfg("[VQUPDATE]\r\nEnderecoProxy=p\r\n[Seguranca]\r\nChaveSenha=segredo1\r\nFraseCriptografia=segredo2\r\n");
  TvqUpdLog log;
  TvqUpdIni ini(&log);
  ini.GetMaximoTentativasDownload();
  ini.GetTempoEsperaSegundosNovaTentativaDownload();
  ini.GetProxyHost();
  ini.GetProxyPort();
  ini.GetFakeLocalIP();
  ini.GetFakeNomeMaquina();
  ini.GetFakeUsuarioMaquina();
  ini.GetTimeoutServidorTravadoMS();
  ini.GetPortaServidorLocalUpdate();
  ini.GetIPServidorLocalUpdate();
  ini.GetPastaDownload();
  EXPECT_EQ(ini.GetChaveSenha(), "segredo1");
  EXPECT_EQ(ini.GetFraseCriptografia(), "segredo2");
  // None of these getters writes a trace line, and the two Seguranca values are returned but never
  // logged.
  EXPECT_EQ(log.Count(), 0) << log.Text();
}

TEST_F(Ini, RastroComONomeDoArquivoDoServidorLocal) {
  vq::plat::DefinaCaminhoExecutavel(Arq("ServidorLocalUpdate"));
  GraveArquivo(Arq("ServidorLocalUpdate.ini"), "[VQUPDATE]\r\nCdSistema=4\r\n");
  Cfg("[VQUPDATE]\r\nCdSistema=1\r\n");
  TvqUpdLog log;
  TvqUpdIni ini(&log);
  // A program named ServidorLocalUpdate reads ServidorLocalUpdate.ini, so CdSistema is "4" rather
  // than the "1" in vqCFG.ini, and its trace line names that file.
  EXPECT_TRUE(ini.EstaNoServidor());
  EXPECT_EQ(ini.getCdSistema(), "4");
  ASSERT_EQ(log.Count(), 1);
  EXPECT_EQ(SemCarimbo(log.Value(0)), " :  - ServidorLocalUpdate.ini -> CdSistema (VQUPDATE,CdSistema): \"4\"");
}

// The balancer list: (file section, expected list).
TEST_F(Ini, ListaDeBalanceadores) {
  struct {
    const char* nome;
    std::string secao;
    std::string esperado;
  } casos[] = {
      {"lacunaNaNumeracao", "Endereco1=IP:a:1\r\nEndereco3=URL:http://b\r\n", "IP:a:1\r\nURL:http://b\r\n"},
      {"duplicadoEmOutraCaixa", "Endereco1=IP:host:1\r\nEndereco2=ip:HOST:1\r\nEndereco3=IP:c\r\n",
       "IP:host:1\r\nIP:c\r\n"},
      {"ordemPeloNumero", "Endereco10=c\r\nEndereco2=b\r\nendereco1=a\r\n", "a\r\nb\r\nc\r\n"},
      {"limiteDe500", "Endereco500=ultimo\r\nEndereco501=alem\r\n", "ultimo\r\n"},
      {"comGuidPrefixos",
       "GUID={X}\r\nEnderecoIP2=h2:211\r\nEnderecoURL1=http://u1\r\nEnderecoIP1=h1:211\r\nEndereco1=ignorado\r\n",
       "IP:h1:211\r\nURL:http://u1\r\nIP:h2:211\r\n"},
      {"comGuidDuplicados", "GUID={X}\r\nEnderecoIP1=h\r\nEnderecoIP2=H\r\nEnderecoURL2=h\r\n", "IP:h\r\nURL:h\r\n"},
      {"secaoVazia", "", ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    // The [Outra] section after the balancer section checks that Endereco keys of other sections
    // are never read.
    Cfg("[VQUPDATE]\r\nCdSistema=1\r\n[vqBalanceador]\r\n" + c.secao + "[Outra]\r\nEndereco4=x\r\n");
    EXPECT_EQ(TvqUpdIni().getEnderecoVQBalanceadorZE4(), c.esperado);
  }
}

TEST_F(Ini, AtualizarSecaoBalanceadorComEnderecos) {
  // Erasing removes the section together with its trailing blank line; updating then appends it at
  // the end of the file after one blank line, with the header in the form "[vqBalanceador]".
  Cfg("[VQUPDATE]\r\nCdSistema=1\r\n\r\n[vqBalanceador]\r\nEndereco1=velho\r\nEndereco9=velho9\r\n\r\n[Fim]\r\nx=1\r\n");
  TvqUpdIni ini;
  ini.ApagarSecaoBalanceador();
  // A header line uses up its number.
  ini.AtualizarSecaoBalanceador("[vqbalanceador]\r\nIP:10.0.0.1:211\r\nURL:http://b/x\r\n");
  EXPECT_EQ(LeiaArquivo(Arq("vqCFG.ini")),
            "[VQUPDATE]\r\nCdSistema=1\r\n\r\n[Fim]\r\nx=1\r\n\r\n"
            "[vqBalanceador]\r\nEndereco2=IP:10.0.0.1:211\r\nEndereco3=URL:http://b/x\r\n");
  // Reading back skips the unused number 1, so the list returns intact.
  EXPECT_EQ(TvqUpdIni().getEnderecoVQBalanceadorZE4(), "IP:10.0.0.1:211\r\nURL:http://b/x\r\n");
}

TEST_F(Ini, AtualizarSecaoBalanceadorComPares) {
  Cfg("[VQUPDATE]\r\nCdSistema=1\r\n");
  TvqUpdIni ini;
  ini.ApagarSecaoBalanceador();
  // Given a GUID, each "key=value" line is written as it stands, the header, blank lines and lines
  // without "=" are dropped, and "\n" line ends become "\r\n".
  ini.AtualizarSecaoBalanceador(
      "[VQBALANCEADOR]\nGUID={28B2C08A-2AAC-4ECC-8E8E-0DEF8BF8A5D5}\nEnderecoIP1=h:211\nsem igual\n\n"
      "EnderecoURL1=http://h/x?a=b\n");
  EXPECT_EQ(LeiaArquivo(Arq("vqCFG.ini")),
            "[VQUPDATE]\r\nCdSistema=1\r\n\r\n[vqBalanceador]\r\nGUID={28B2C08A-2AAC-4ECC-8E8E-0DEF8BF8A5D5}\r\n"
            "EnderecoIP1=h:211\r\nEnderecoURL1=http://h/x?a=b\r\n");
  // A new object reads the file from disk rather than from the writer's cache.
  TvqUpdIni releitura;
  EXPECT_EQ(releitura.getGuidVQBalanceadorZE4(), "{28B2C08A-2AAC-4ECC-8E8E-0DEF8BF8A5D5}");
  EXPECT_EQ(releitura.getEnderecoVQBalanceadorZE4(), "IP:h:211\r\nURL:http://h/x?a=b\r\n");
}

// A server's list may hold lines the file cannot keep as keys: they are left
// out, the other pairs are written and the other sections stay as they were.
TEST_F(Ini, AtualizarSecaoBalanceadorSemChavesQueOArquivoNaoGuarda) {
  Cfg("[vqBalanceador]\r\nEndereco1=velho\r\n[Seguranca]\r\nChaveSenha=abc\r\n");
  TvqUpdIni ini;
  ini.ApagarSecaoBalanceador();
  // Lines that would read back as a section header or as a comment ("[Seguranca]…", " ;x=1", "
  // [y=2"), even with leading blanks, are dropped, so ChaveSenha keeps "abc".
  ini.AtualizarSecaoBalanceador(
      "GUID={28B2C08A-2AAC-4ECC-8E8E-0DEF8BF8A5D5}\r\n[Seguranca]ChaveSenha=outra\r\n ;x=1\r\n"
      "  [y=2\r\nEnderecoIP1=h:211\r\n");
  EXPECT_EQ(LeiaArquivo(Arq("vqCFG.ini")),
            "[Seguranca]\r\nChaveSenha=abc\r\n\r\n[vqBalanceador]\r\n"
            "GUID={28B2C08A-2AAC-4ECC-8E8E-0DEF8BF8A5D5}\r\nEnderecoIP1=h:211\r\n");
  EXPECT_EQ(TvqUpdIni().GetChaveSenha(), "abc");
}

TEST_F(Ini, AtualizarINIRPC) {
  Cfg("[RPC]\nControlarReconexao=1\n[B]\nk=v\n");
  TvqUpdLog log;
  TvqUpdIni ini(&log);
  // The two arguments are written as 0/1 to ControlarReconexao and ConsultarDispIDLocal, in that
  // order.
  ini.AtualizarINIRPC(false, true);
  // The existing key changes in place, the new one is added at the end of [RPC] before [B], and
  // the file's "\n" line ends are kept.
  EXPECT_EQ(LeiaArquivo(Arq("vqCFG.ini")), "[RPC]\nControlarReconexao=0\nConsultarDispIDLocal=1\n[B]\nk=v\n");
  ASSERT_EQ(log.Count(), 2);
  EXPECT_EQ(SemCarimbo(log.Value(0)), " :  - Escrevendo configurações de RPC no vqCFG.ini");
  EXPECT_EQ(SemCarimbo(log.Value(1)), " :  - Concluída configurações de RPC no vqCFG.ini");
}

TEST_F(Ini, EscritaEmArquivoSomenteLeituraFalhaSemAlterar) {
  Cfg("[RPC]\r\nControlarReconexao=1\r\n");
  ASSERT_EQ(vq::plat::DefinaSomenteLeitura(Arq("vqCFG.ini")), 0);
  TvqUpdIni ini;
  // The write to a read-only file throws ErroArquivo, and the content on disk must be as it was.
  EXPECT_THROW(ini.AtualizarINIRPC(true, true), vq::plat::ErroArquivo);
  EXPECT_EQ(LeiaArquivo(Arq("vqCFG.ini")), "[RPC]\r\nControlarReconexao=1\r\n");
}

// The start-up check: (configuration file, safety copy) before -> after.
TEST_F(Ini, IntegridadeDoArquivoDeConfiguracao) {
  const std::string bom = "\xEF\xBB\xBF";
  struct {
    const char* nome;
    const char* cfg;    // nullptr: missing
    const char* copia;  // nullptr: missing
    const char* cfgDepois;
    const char* copiaDepois;
  } casos[] = {
      {"saudavelAtualizaCopia", "[Servidor]\nGUIDServidor={G}\nnome=S\xE3o\n", "velha",
       "[Servidor]\nGUIDServidor={G}\nnome=S\xE3o\n", "[Servidor]\r\nGUIDServidor={G}\r\nnome=S\xE3o\r\n"},
      {"saudavelSemCopiaCriaCopia", "[servidor]\r\nguidservidor=x", nullptr, "[servidor]\r\nguidservidor=x",
       "[servidor]\r\nguidservidor=x\r\n"},
      {"semGuidRestauraDaCopia", "[Servidor]\r\nGUIDServidor=\r\n", "[Servidor]\r\nGUIDServidor={G}\r\n",
       "[Servidor]\r\nGUIDServidor={G}\r\n", "[Servidor]\r\nGUIDServidor={G}\r\n"},
      {"ausenteRestauraDaCopia", nullptr, "[Servidor]\nGUIDServidor={G}", "[Servidor]\r\nGUIDServidor={G}\r\n",
       "[Servidor]\nGUIDServidor={G}"},
      {"semGuidSemCopiaNadaMuda", "[Servidor]\r\n", nullptr, "[Servidor]\r\n", nullptr},
      {"nadaExiste", nullptr, nullptr, nullptr, nullptr},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    // Both files are removed first, so no case sees what an earlier case left behind.
    vq::plat::Apague(Arq("vqCFG.ini"));
    vq::plat::Apague(Arq("CopiaSeguranca.txt"));
    if (c.cfg) Cfg(c.cfg);
    if (c.copia) GraveArquivo(Arq("CopiaSeguranca.txt"), c.copia);
    TvqUpdIni::AvaliarIntegridadeArquivoConfiguracao();
    if (c.cfgDepois)
      EXPECT_EQ(LeiaArquivo(Arq("vqCFG.ini")), c.cfgDepois);
    else
      EXPECT_FALSE(vqtest::Existe(Arq("vqCFG.ini")));
    if (c.copiaDepois)
      EXPECT_EQ(LeiaArquivo(Arq("CopiaSeguranca.txt")), c.copiaDepois);
    else
      EXPECT_FALSE(vqtest::Existe(Arq("CopiaSeguranca.txt")));
  }
}

TEST_F(Ini, IntegridadeUsaSempreVqCfgIniEGravaEmAnsi) {
  // A UTF-8 file with a BOM: the copy is written in the ANSI code page.
  vq::plat::DefinaCaminhoExecutavel(Arq("ServidorLocalUpdate"));
  GraveArquivo(Arq("ServidorLocalUpdate.ini"), "[Servidor]\r\n");
  Cfg("\xEF\xBB\xBF[Servidor]\nGUIDServidor={G}\nn=a\xC3\xA7\xC3\xA3o\n");
  // The check always works on vqCFG.ini, even when the program is the local server, so
  // ServidorLocalUpdate.ini stays unchanged.
  TvqUpdIni::AvaliarIntegridadeArquivoConfiguracao();
  // In the copy the BOM is gone, the text is in single-byte form and the lines end in "\r\n".
  EXPECT_EQ(LeiaArquivo(Arq("CopiaSeguranca.txt")), "[Servidor]\r\nGUIDServidor={G}\r\nn=a\xE7\xE3o\r\n");
  EXPECT_EQ(LeiaArquivo(Arq("ServidorLocalUpdate.ini")), "[Servidor]\r\n");
}

TEST_F(Ini, IntegridadeRestauraOArquivoQueOCarregadorLe) {
  // A file named in capitals (copied from Windows) is the one restored.
  GraveArquivo(Arq("VQCFG.INI"), "[Servidor]\r\n");
  GraveArquivo(Arq("CopiaSeguranca.txt"), "[Servidor]\r\nGUIDServidor={G}\r\n");
  TvqUpdIni::AvaliarIntegridadeArquivoConfiguracao();
  EXPECT_EQ(LeiaArquivo(Arq("VQCFG.INI")), "[Servidor]\r\nGUIDServidor={G}\r\n");
#ifndef _WIN32  // Windows names have no letter case: it is the same file there
  EXPECT_FALSE(vqtest::Existe(Arq("vqCFG.ini")));
#endif
  // A new reader finds the restored GUID through the capitalized file.
  EXPECT_EQ(TvqUpdIni().getGuidServidorZe4(), "{G}");
}

TEST_F(Ini, CopiasTemAsPermissoesDaOrigem) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows files have no permission bits to pass on";
#endif
  // The safety copy holds the password key: never more readable than its source.
  Cfg("[Servidor]\r\nGUIDServidor={G}\r\n[Seguranca]\r\nChaveSenha=k\r\n");
  ::chmod(Arq("vqCFG.ini").c_str(), 0600);
  GraveArquivo(Arq("CopiaSeguranca.txt"), "velha");
  ::chmod(Arq("CopiaSeguranca.txt").c_str(), 0644);
  TvqUpdIni::AvaliarIntegridadeArquivoConfiguracao();
  EXPECT_EQ(vq::plat::Examine(Arq("CopiaSeguranca.txt"))->modo, 0600u);

  // A configuration re-created from the copy gets the copy's bits.
  vq::plat::Apague(Arq("vqCFG.ini"));
  ::chmod(Arq("CopiaSeguranca.txt").c_str(), 0640);
  TvqUpdIni::AvaliarIntegridadeArquivoConfiguracao();
  EXPECT_EQ(vq::plat::Examine(Arq("vqCFG.ini"))->modo, 0640u);
}

// Writes at start and after the connection that would change nothing are
// skipped: the second run leaves the file with its old time and inode; a real
// change is still written.
TEST_F(Ini, EscritasQueNadaMudamNaoRegravamOArquivo) {
  namespace fs = std::filesystem;
  const std::string cfgBase = "[VQUPDATE]\r\nCdSistema=7\r\n[Servidor]\r\nGUIDServidor={G}\r\n";
  struct Caso {
    const char* nome;
    std::string cfg;                     // vqCFG.ini before the first run
    const char* arquivo;                 // the file that must not be rewritten
    std::function<void()> passo;         // the step, run twice
    std::function<void()> mudanca;       // a run that does change the file
  } casos[] = {
      {"copia de seguranca", cfgBase, "CopiaSeguranca.txt", [] { TvqUpdIni::AvaliarIntegridadeArquivoConfiguracao(); },
       [&] {
         Cfg(cfgBase + "[Geral]\r\nLingua=10\r\n");
         TvqUpdIni::AvaliarIntegridadeArquivoConfiguracao();
       }},
      {"chaves RPC", cfgBase, "vqCFG.ini", [] { TvqUpdIni().AtualizarINIRPC(true, false); },
       [] { TvqUpdIni().AtualizarINIRPC(true, true); }},
      {"chaves RPC escritas com brancos", cfgBase + "[RPC]\r\nControlarReconexao = 1 \r\nConsultarDispIDLocal=0\r\n",
       "vqCFG.ini", [] { TvqUpdIni().AtualizarINIRPC(true, false); },
       [] { TvqUpdIni().AtualizarINIRPC(false, false); }},
      {"secao do balanceador", cfgBase, "vqCFG.ini",
       [] { TvqUpdIni().SubstituaSecaoBalanceador("IP:10.0.0.1:211\r\nURL:http://b/x\r\n"); },
       [] { TvqUpdIni().SubstituaSecaoBalanceador("IP:10.0.0.2:211\r\n"); }},
      {"secao do balanceador com pares, antes de outra secao",
       "[vqBalanceador]\r\nGUID={28B2C08A-2AAC-4ECC-8E8E-0DEF8BF8A5D5}\r\nEnderecoIP1=h:211\r\n" + cfgBase,
       "vqCFG.ini",
       [] {
         TvqUpdIni().SubstituaSecaoBalanceador(
             "[VQBALANCEADOR]\r\nGUID={28B2C08A-2AAC-4ECC-8E8E-0DEF8BF8A5D5}\r\nEnderecoIP1=h:211\r\n");
       },
       [] {
         TvqUpdIni().SubstituaSecaoBalanceador(
             "[VQBALANCEADOR]\r\nGUID={28B2C08A-2AAC-4ECC-8E8E-0DEF8BF8A5D5}\r\nEnderecoIP1=h:212\r\n");
       }},
  };
  // Whole seconds: every file system keeps them exactly.
  const auto antigo =
      std::chrono::floor<std::chrono::seconds>(fs::file_time_type::clock::now() - std::chrono::hours(24 * 365));
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    // The copy is removed so that the first run always creates it.
    vq::plat::Apague(Arq("CopiaSeguranca.txt"));
    Cfg(c.cfg);
    const std::string arquivo = Arq(c.arquivo);
    c.passo();
    const std::string depoisDaPrimeira = LeiaArquivo(arquivo);
    // The time is set back a year, so that any rewrite would show a new time.
    fs::last_write_time(arquivo, antigo);
    // A replacement through a new file would change the inode even where the time was kept, so
    // both are checked.
    const auto inode = vq::plat::Examine(arquivo)->inode;

    c.passo();
    EXPECT_EQ(fs::last_write_time(arquivo), antigo);
    EXPECT_EQ(vq::plat::Examine(arquivo)->inode, inode);
    EXPECT_EQ(LeiaArquivo(arquivo), depoisDaPrimeira);

    c.mudanca();
    // A real change must still reach the disk, with a new time and new content.
    EXPECT_NE(fs::last_write_time(arquivo), antigo);
    EXPECT_NE(LeiaArquivo(arquivo), depoisDaPrimeira);
  }
}

// The balancer list replaces the section in one write with the same result as
// erasing it and writing the list.
TEST_F(Ini, SubstituaSecaoBalanceadorComoApagarEAtualizar) {
  const std::string cfg = "[VQUPDATE]\r\nCdSistema=1\r\n\r\n[vqBalanceador]\r\nEndereco1=velho\r\n\r\n[Fim]\r\nx=1\r\n";
  // The lists cover a header with addresses, an empty list, a header alone, and GUID pairs.
  for (const std::string lista : {"[vqbalanceador]\r\nIP:10.0.0.1:211\r\nURL:http://b/x\r\n", "", "[vqBalanceador]\r\n",
                                  "GUID={28B2C08A-2AAC-4ECC-8E8E-0DEF8BF8A5D5}\r\nEnderecoIP1=h:211\r\n"}) {
    SCOPED_TRACE(lista);
    Cfg(cfg);
    {
      // The object lives only inside the braces, so it is gone before the reference file is read.
      TvqUpdIni ini;
      ini.ApagarSecaoBalanceador();
      ini.AtualizarSecaoBalanceador(lista);
    }
    const std::string esperado = LeiaArquivo(Arq("vqCFG.ini"));
    Cfg(cfg);
    // The one-step replacement starts from the same file and must give the same bytes as erasing
    // and then updating.
    TvqUpdIni().SubstituaSecaoBalanceador(lista);
    EXPECT_EQ(LeiaArquivo(Arq("vqCFG.ini")), esperado);
  }
}

}  // namespace

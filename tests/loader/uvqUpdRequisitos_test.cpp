// Requirements retrieval against the reference server on loopback: each kind,
// the fall-backs, login codes, the versioned flag, the settings written back
// and the request text the server received.
#include "loader/uvqUpdRequisitos.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>

#include "../connection/servidor_app_teste.h"
#include "support/uvqIniFile.h"
#include "support/uvqUpdUtil.h"
#include "transport/uvqCryptoSocket.h"
#include "vqtest.h"

namespace vq {
namespace {

using appserver::Configuracao;
using vqtest::ServidorApp;

// Two CRLF-terminated lines; SetUp writes them to req/12.txt, and the server's log line later
// reports this file as "(2 linhas)".
const std::string kRequisitos = "linha;1;a\r\nlinha;2;b\r\n";

std::vector<std::string> Textos(const TvqUpdLog& log) {
  std::vector<std::string> r;
  // Only a leading stamp is removed, because of the ^ anchor: two digits, two digits and four
  // digits, a space, two and two more digits, then " : ". Each bare dot accepts any separator
  // character.
  static const std::regex carimbo(R"(^\d\d.\d\d.\d\d\d\d \d\d.\d\d.\d\d : )");
  // Reads every line of the log given, so callers reset the log member between cases; otherwise
  // lines from earlier runs would be counted again.
  for (const auto& l : log.Linhas()) r.push_back(std::regex_replace(l, carimbo, ""));
  return r;
}

class Requisitos : public vqtest::TesteComPasta {
 protected:
  // The order matters: the base sets up the folder that Arq uses, the phrase is set before any
  // connection, and the file for system 12 matches the system code that Busque passes.
  void SetUp() override {
    TesteComPasta::SetUp();
    DefinaFraseCriptografia(vqtest::kFraseTeste);
    vqtest::GraveArquivo(Arq("req/12.txt"), kRequisitos);
  }
  // Points the reference server at the folder holding 12.txt; tests then change single fields
  // before starting a ServidorApp.
  Configuracao Config() {
    Configuracao c;
    c.pastaRequisitos = Arq("req");
    return c;
  }
  // vqCFG.ini naming the server's addresses, plus extra lines.
  void Ini(const std::string& ip, const std::string& ips, const std::string& url, const std::string& extra = "") {
    // Rewrites vqCFG.ini whole on each call, so each case starts from a fresh file. Extra text
    // follows the [Servidor] keys, so it can add more keys to that section (PodeBalancear, the
    // time-outs) or open new sections.
    vqtest::GraveArquivo(Arq("vqCFG.ini"), "[Servidor]\r\nGUIDServidor=" + std::string(appserver::kGuidServidorPadrao) +
                                               "\r\nenderecoIP=" + ip + "\r\nenderecoIPS=" + ips +
                                               "\r\nenderecoURL=" + url + "\r\nTimeoutConexaoMS=1000\r\n" + extra);
  }
  // Runs the retrieval; the log lines without timestamps.
  std::vector<std::string> Busque(std::string& requisitos, bool& versionada) {
    TvqUpdIni ini(&log);
    // System 12, generic system -1 and local update 1 appear in the server's request as CdSistema,
    // CdSistemaGenerico and CdLocalUpdate.
    TvqUpdRequisitos r(log, ini, 12, -1, 1);
    // Every task reported goes into tarefas; the balancer test checks that at least one arrived.
    r.AtualizeTarefa([this](const std::string& t) { tarefas.push_back(t); });
    r.BusqueDadosRequisitos(requisitos, versionada);
    // The log member is shared with the test bodies, so the lines returned include anything logged
    // before this call.
    return Textos(log);
  }
  static bool Tem(const std::vector<std::string>& linhas, const std::string& texto) {
    return std::find(linhas.begin(), linhas.end(), texto) != linhas.end();
  }
  std::string Ler(const std::string& secao, const std::string& chave) {
    // Reopens the file on each read, so it sees what the retrieval wrote. "(nada)" tells a missing
    // key apart from an empty one.
    return TIniFile(Arq("vqCFG.ini")).ReadString(secao, chave, "(nada)");
  }

  TvqUpdLog log;
  std::vector<std::string> tarefas;
};

TEST_F(Requisitos, EachKindWithTheRequestTextTheServerReceived) {
  VQ_PULE_SEM_HTTP_EMBUTIDO();
  Configuracao config = Config();
  // These server settings are expected back in [RPC] of vqCFG.ini: ControlarReconexao as "1" and
  // ConsultarDispIDLocal as "0".
  config.versionada = true;
  config.controlarReconexao = true;
  config.consultarDispIDLocal = false;
  ServidorApp servidor(config);
  struct Caso {
    int tipo;
    std::string endereco;
  };
  // Dropping the first 3 or 4 characters of each address leaves the host:port form that the ini
  // keys take.
  const std::string ip = servidor->EnderecoIP().substr(3), ips = servidor->EnderecoIPS().substr(4),
                    url = servidor->EnderecoURL().substr(4);
  // Kind 0 uses enderecoIP, kind 1 enderecoIPS and kind 2 only the URL. For the first two the
  // expected Endereco is the local adapter list; for the URL kind it is the URL itself.
  for (const Caso& k : {Caso{0, ListaIPMascaraFormatada()}, Caso{1, ListaIPMascaraFormatada()}, Caso{2, url}}) {
    log = TvqUpdLog();
    // Clearing the server's record per case lets the size check below see only this case's
    // request.
    servidor->Registro().Limpe();
    // The URL is written in every case; the kind only decides whether enderecoIP or enderecoIPS
    // also holds an address. The [VQUPDATE] keys replace the machine name, user and local IP that
    // the request carries.
    Ini(k.tipo == 0 ? ip : "", k.tipo == 1 ? ips : "", url,
        "[VQUPDATE]\r\nFakeNomeMaquina=PC-O'Brien\r\nFakeUsuarioMaquina=jos\xE9\r\nFakeLocalIP=10.9.8.7\r\n");
    std::string requisitos;
    bool versionada = false;
    const auto linhas = Busque(requisitos, versionada);
    EXPECT_EQ(requisitos, kRequisitos) << k.tipo;
    EXPECT_TRUE(versionada);
    EXPECT_TRUE(Tem(linhas, " - Método remoto executado \"GetDadosRequisitosBanco5\"."));
    EXPECT_TRUE(Tem(linhas, " - Método remoto executado \"TestarSeAtualizacaoVersionada\"."));
    // The server's log text, without timestamps.
    EXPECT_EQ(log.Linhas().back(), "vqAppServer: requisitos do sistema 12 lidos de 12.txt (2 linhas)");
    EXPECT_EQ(Ler("RPC", "ControlarReconexao"), "1");
    EXPECT_EQ(Ler("RPC", "ConsultarDispIDLocal"), "0");

    std::string endereco;
    // Each CR or LF closes the quoted string, adds its code and reopens the quote. For example
    // "a\r\nb" becomes a'#13''#10'b.
    for (char c : k.endereco) {
      if (c == '\r') {
        endereco += "'#13'";
      } else if (c == '\n') {
        endereco += "'#10'";
      } else {
        endereco += c;
      }
    }
    const auto pedidos = servidor->Registro().PedidosRequisitos();
    // Exactly one requirements request per case, although two methods run.
    ASSERT_EQ(pedidos.size(), 1u);
    // In the request text an apostrophe becomes '#39'; the non-ASCII byte is written as its code
    // after the closing quote, as in 'jos'#233.
    const std::string esperado = "object TvqObjDadosRequisito\r\n  CdSistema = 12\r\n  CdSistemaGenerico = -1\r\n"
                                 "  CdLocalUpdate = 1\r\n  Endereco = '" + endereco + "'\r\n"
                                 "  NomeMaquina = 'PC-O'#39'Brien'\r\n  UsuarioMaquina = 'jos'#233\r\n"
                                 "  LocalIP = '10.9.8.7'\r\nend\r\n";
    if (k.tipo == 2) {
      // Only the URL kind is compared in full, since its Endereco has no wrapping.
      EXPECT_EQ(pedidos[0], esperado);
    } else {
      // Long adapter lists wrap; the other lines are fixed.
      EXPECT_NE(pedidos[0].find("  NomeMaquina = 'PC-O'#39'Brien'\r\n  UsuarioMaquina = 'jos'#233\r\n"),
                std::string::npos);
      EXPECT_NE(pedidos[0].find("  Endereco = "), std::string::npos);
    }
  }
  // The login gets the actual address, never the fake one.
  bool login = false;
  for (const auto& l : servidor->Registro().Chamadas()) {
    if (l.starts_with("ServidorAplicacao.Login system 12 from ")) {
      login = true;
      // Checked for every login across the three cases; none may carry the FakeLocalIP value.
      EXPECT_EQ(l, "ServidorAplicacao.Login system 12 from " + IPLocal());
    }
  }
  EXPECT_TRUE(login);
}

TEST_F(Requisitos, FallBacksThroughTheOlderMethods) {
  VQ_PULE_SEM_HTTP_EMBUTIDO();
  struct Caso {
    std::set<std::string> desligados;
    std::vector<std::string> linhas;
  };
  const std::string erro = " - Erro ao obter requisitos: Method '";
  // Each case disables a longer prefix of the chain Banco5, Banco4, Banco3. Each failure logs an
  // error line. "Executando pelo modo antigo" follows each failure from Banco4 on, but not
  // Banco5's alone. The first method still present then runs.
  const std::vector<Caso> casos = {
      {{"GetDadosRequisitosBanco5"},
       {erro + "GetDadosRequisitosBanco5' not supported by automation object",
        " - Método remoto executado \"GetDadosRequisitosBanco4\"."}},
      {{"GetDadosRequisitosBanco5", "GetDadosRequisitosBanco4"},
       {erro + "GetDadosRequisitosBanco5' not supported by automation object",
        erro + "GetDadosRequisitosBanco4' not supported by automation object", " - Executando pelo modo antigo",
        " - Método remoto executado \"GetDadosRequisitosBanco3\"."}},
      {{"GetDadosRequisitosBanco5", "GetDadosRequisitosBanco4", "GetDadosRequisitosBanco3"},
       {erro + "GetDadosRequisitosBanco5' not supported by automation object",
        erro + "GetDadosRequisitosBanco4' not supported by automation object", " - Executando pelo modo antigo",
        erro + "GetDadosRequisitosBanco3' not supported by automation object", " - Executando pelo modo antigo",
        " - Método remoto executado \"GetDadosRequisitosBanco2\"."}},
  };
  for (const Caso& k : casos) {
    Configuracao config = Config();
    config.metodosDesligados = k.desligados;
    ServidorApp servidor(config);
    Ini(servidor->EnderecoIP().substr(3), "", "");
    log = TvqUpdLog();
    std::string requisitos;
    // Starts true so that the false result shows the retrieval wrote the flag.
    bool versionada = true;
    const auto linhas = Busque(requisitos, versionada);
    EXPECT_EQ(requisitos, kRequisitos);
    EXPECT_FALSE(versionada);
    std::vector<std::string> vistas;
    for (const auto& l : linhas) {
      // Keeps only the error, fall-back and GetDados lines, in log order, so the whole sequence is
      // compared exactly.
      if (l.starts_with(" - Erro ao obter") || l.starts_with(" - Executando") || l.starts_with(" - Método remoto executado \"GetDados"))
        vistas.push_back(l);
    }
    EXPECT_EQ(vistas, k.linhas) << k.desligados.size();
  }
  // Without any of them, the last one's failure ends the step.
  Configuracao config = Config();
  // With every method disabled, the last one's error is not logged and retried; it leaves the call
  // as an exception carrying the server's message alone.
  config.metodosDesligados = {"GetDadosRequisitosBanco5", "GetDadosRequisitosBanco4", "GetDadosRequisitosBanco3",
                              "GetDadosRequisitosBanco2", "TestarSeAtualizacaoVersionada"};
  ServidorApp servidor(config);
  Ini("", "", servidor->EnderecoURL().substr(4));
  std::string requisitos;
  bool versionada = false;
  try {
    Busque(requisitos, versionada);
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Method 'GetDadosRequisitosBanco2' not supported by automation object");
  }
}

TEST_F(Requisitos, MissingVersionedQueryAndServerWithoutData) {
  VQ_PULE_SEM_HTTP_EMBUTIDO();
  Configuracao config = Config();
  // Disabling the versioned query only logs its error and yields false; the requirements still
  // arrive.
  config.metodosDesligados = {"TestarSeAtualizacaoVersionada", "GetParamControlarReconexao"};
  {
    ServidorApp servidor(config);
    Ini(servidor->EnderecoIP().substr(3), "", "");
    std::string requisitos;
    bool versionada = true;
    const auto linhas = Busque(requisitos, versionada);
    EXPECT_EQ(requisitos, kRequisitos);
    EXPECT_FALSE(versionada);
    EXPECT_TRUE(Tem(linhas, " - Erro ao executar o método remoto \"TestarSeAtualizacaoVersionada\": Method "
                            "'TestarSeAtualizacaoVersionada' not supported by automation object"));
    // One failing parameter query makes both false.
    EXPECT_EQ(Ler("RPC", "ControlarReconexao"), "0");
    // Only GetParamControlarReconexao is disabled, yet ConsultarDispIDLocal is also written as
    // "0".
    EXPECT_EQ(Ler("RPC", "ConsultarDispIDLocal"), "0");
  }
  config = Config();
  // The server answers without a database, which the client reports as a null vqDB.
  config.comBanco = false;
  ServidorApp servidor(config);
  Ini(servidor->EnderecoIP().substr(3), "", "");
  log = TvqUpdLog();
  // Starts non-empty to show that the failed retrieval clears it.
  std::string requisitos = "x";
  bool versionada = true;
  const auto linhas = Busque(requisitos, versionada);
  EXPECT_EQ(requisitos, "");
  EXPECT_FALSE(versionada);
  EXPECT_TRUE(Tem(linhas, " - Erro: O vqDB retornado do servidor de aplicação está nulo."));
  // No [RPC] settings are written when the database is null.
  EXPECT_EQ(Ler("RPC", "ControlarReconexao"), "(nada)");
}

TEST_F(Requisitos, LoginCodes) {
  VQ_PULE_SEM_HTTP_EMBUTIDO();
  struct Caso {
    int codigo;
    std::string mensagem;
    std::string explicacao;  // empty: accepted
  };
  // Codes 3, 4 and 0 with an empty message pass. The others must log " - Erro: " plus the text
  // ExplicacaoLogin gives for that code and message.
  const std::vector<Caso> casos = {
      {3, "", ""},
      {4, "bem-vindo", ""},
      {0, "", ""},
      {2, "volta às 14h", "Banco de dados em manutenção. Mensagem: volta às 14h"},
      {12, "x", "O arquivo de configuração vqCfg.ini do servidor de aplicação não foi encontrado ou está "
                "incorretamente configurado."},
      {13, "VQDB", "O sistema tentou conectar ao banco de dados de alias \"VQDB\" mas ele não está registrado na BDE. "
                   "Entre em contato com o suporte para registrar o alias na BDE e verificar no vqCfg.ini se a "
                   "configuração para o Alias na sessão [Database] também está correta."},
      {16, "falhou", "Erro ao acessar o servivor de aplicação. Mensagem: falhou"},
  };
  for (const Caso& k : casos) {
    Configuracao config = Config();
    config.codigoLogin = k.codigo;
    config.mensagemLogin = k.mensagem;
    ServidorApp servidor(config);
    // Connects through enderecoIPS only.
    Ini("", servidor->EnderecoIPS().substr(4), "");
    log = TvqUpdLog();
    std::string requisitos;
    bool versionada = false;
    const auto linhas = Busque(requisitos, versionada);
    if (k.explicacao.empty()) {
      EXPECT_EQ(requisitos, kRequisitos) << k.codigo;
      EXPECT_TRUE(Tem(linhas, " - Login OK. Verificando os requisitos...")) << k.codigo;
    } else {
      EXPECT_EQ(requisitos, "") << k.codigo;
      EXPECT_TRUE(Tem(linhas, " - Erro: " + k.explicacao)) << k.codigo;
      EXPECT_FALSE(Tem(linhas, " - Login OK. Verificando os requisitos...")) << k.codigo;
      // A rejected login ends the step before any requirements request reaches the server.
      EXPECT_TRUE(servidor->Registro().PedidosRequisitos().empty());
    }
  }
}

TEST(ExplicacaoLogin, CodeTable) {
  using R = TvqUpdRequisitos;
  // Code 1 ends with line breaks in LF-CR order before "Mensagem original : " and the message.
  EXPECT_EQ(R::ExplicacaoLogin(1, "T"),
            "Não foi possível efetuar a conexão com o banco de dados. Possíveis causas: banco de dados fora do ar, "
            "configuração incorreta do cliente de banco de dados, da BDE ou do arquivo de configuração vqCfg.ini."
            "\n\r\n\rMensagem original : T");
  EXPECT_EQ(R::ExplicacaoLogin(11, "A"),
            "Não foi possível efetuar a conexão com o banco de dados. Possíveis causas: banco de dados fora do ar, "
            "configuração incorreta do cliente de banco de dados, da BDE ou do arquivo de configuração vqCfg.ini. "
            "Alias: A");
  EXPECT_EQ(R::ExplicacaoLogin(14, "DB"),
            "O sistema tentou conectar ao banco de dados com o alias \"DB\" mas ele não está catalogado no client do "
            "DB2. Entre em contato com o suporte para catalogar o alias no client do DB2.");
  EXPECT_EQ(R::ExplicacaoLogin(15, "DB/PC"),
            "O computador que possui o servidor de banco de dados está desligado ou não pode ser alcançado por "
            "problemas de rede (alias do banco e nome do computador: \"DB/PC\"). Entre em contato com o suporte para "
            "verificar o problema.");
  // Codes 3 to 6 are accepted whatever the message.
  for (int aceito : {3, 4, 5, 6}) EXPECT_EQ(R::ExplicacaoLogin(aceito, "qualquer"), "") << aceito;
  // For any other code, an empty message gives "" (treated as accepted), as with code 0 in
  // LoginCodes; a non-empty one gives the generic text.
  for (int outro : {0, 7, 10, 99}) {
    EXPECT_EQ(R::ExplicacaoLogin(outro, ""), "") << outro;
    EXPECT_EQ(R::ExplicacaoLogin(outro, "m"), "Erro ao acessar o servivor de aplicação. Mensagem: m") << outro;
  }
}

TEST_F(Requisitos, BalancerListWrittenBackUnlessBalancingIsOff) {
  VQ_PULE_SEM_HTTP_EMBUTIDO();
  Configuracao config = Config();
  // The reported list starts with the section header line, which is why the numbering written back
  // starts at 2.
  config.listaBalanceadores = "[vqBalanceador]\r\n127.0.0.1:7001\r\n127.0.0.1:7002\r\n";
  ServidorApp servidor(config);
  // A lower-case "n" allows balancing; the section holds no address yet.
  Ini(servidor->EnderecoIP().substr(3), "", "", "PodeBalancear=n\r\n[vqBalanceador]\r\nNota=velha\r\n");
  std::string requisitos;
  bool versionada = false;
  auto linhas = Busque(requisitos, versionada);
  EXPECT_EQ(requisitos, kRequisitos);
  EXPECT_EQ(Ler("vqBalanceador", "Nota"), "(nada)");       // the section was erased first
  EXPECT_EQ(Ler("vqBalanceador", "Endereco1"), "(nada)");  // the header line used up number 1
  EXPECT_EQ(Ler("vqBalanceador", "Endereco2"), "127.0.0.1:7001");
  EXPECT_EQ(Ler("vqBalanceador", "Endereco3"), "127.0.0.1:7002");

  // "N": no balancer addresses used (a dead one would fail) and nothing written.
  Ini(servidor->EnderecoIP().substr(3), "", "",
      "PodeBalancear=N\r\n[vqBalanceador]\r\nEndereco1=IP:127.0.0.1:" + std::to_string(vqtest::PortaLivre()) + "\r\n");
  log = TvqUpdLog();
  // Same server and list as above; only the ini changed, and the log is reset first.
  linhas = Busque(requisitos, versionada);
  EXPECT_EQ(requisitos, kRequisitos);
  EXPECT_EQ(Ler("vqBalanceador", "Endereco2"), "(nada)");

  // An empty list reported: the section is erased and stays empty.
  servidor->EstadoServidor().config.listaBalanceadores = "";
  Ini(servidor->EnderecoIP().substr(3), "", "", "[vqBalanceador]\r\nNota=velha\r\n");
  linhas = Busque(requisitos, versionada);
  // No keys at all remain in the section, not even Nota.
  EXPECT_TRUE(TIniFile(Arq("vqCFG.ini")).ReadSection("vqBalanceador").empty());
}

TEST_F(Requisitos, ConfigurationThatCannotBeWrittenIsTheReasonShown) {
  VQ_PULE_SEM_HTTP_EMBUTIDO();
  Configuracao config = Config();
  config.listaBalanceadores = "[vqBalanceador]\r\n127.0.0.1:7001\r\n";
  ServidorApp servidor(config);
  Ini(servidor->EnderecoIP().substr(3), "", "", "[vqBalanceador]\r\nNota=velha\r\n");
  namespace fs = std::filesystem;
  // Makes the file read-only for everyone, so writing the balancer list back fails.
  fs::permissions(Arq("vqCFG.ini"), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  std::string requisitos, mensagem;
  bool versionada = false;
  try {
    Busque(requisitos, versionada);
  } catch (const std::exception& e) {
    mensagem = e.what();
  }
  // Write access comes back before any check, so the file is writable again whether or not the
  // retrieval threw.
  fs::permissions(Arq("vqCFG.ini"), fs::perms::owner_write, fs::perm_options::add);
  // The reason names the file, quoted, and is not wrapped in the connection-failure message.
  EXPECT_NE(mensagem.find("\"" + Arq("vqCFG.ini") + "\""), std::string::npos) << mensagem;
  EXPECT_EQ(mensagem.find("Não foi possível conectar"), std::string::npos) << mensagem;
  EXPECT_TRUE(requisitos.empty());
}

TEST_F(Requisitos, ThroughTheConfiguredBalancer) {
  VQ_PULE_SEM_HTTP_EMBUTIDO();
  Configuracao config = Config();
  config.balanceador = true;
  // One balanced server under the default GUID; its address is filled in at 348, once the started
  // server's port is known.
  config.servidoresBalanceados = {{"srv1", appserver::kGuidServidorPadrao, "", "", "", "A1"}};
  config.listaBalanceadores = "GUID={28B2C08A-2AAC-4ECC-8E8E-0DEF8BF8A5D5}\r\nEnderecoIP1=127.0.0.1:7001\r\n";
  ServidorApp servidor(config);
  servidor->EstadoServidor().config.servidoresBalanceados[0].ip = servidor->EnderecoIP().substr(3);
  // The client ini has no direct address, so the connection can only go through the
  // [vqBalanceador] section.
  Ini("", "", "", "[vqBalanceador]\r\nGUID={28B2C08A-2AAC-4ECC-8E8E-0DEF8BF8A5D5}\r\nEnderecoIP1=" +
                      servidor->EnderecoIP().substr(3) + "\r\n");
  std::string requisitos;
  bool versionada = false;
  const auto linhas = Busque(requisitos, versionada);
  EXPECT_EQ(requisitos, kRequisitos);
  // The balancer received exactly one parameter request, asking for a socket connection.
  EXPECT_EQ(servidor->Registro().ParametrosBalanceador(), std::vector<std::string>{"psTipoConexao=SOCKET\r\n"});
  // The list the server reported replaces the ini's address.
  EXPECT_EQ(Ler("vqBalanceador", "EnderecoIP1"), "127.0.0.1:7001");
  EXPECT_FALSE(tarefas.empty());
  EXPECT_TRUE(Tem(linhas, "INICIO - ConfigurarConexaoServidorZe4..."));
  EXPECT_TRUE(Tem(linhas, "FIM - ConfigurarConexaoServidorZe4"));
}

TEST_F(Requisitos, NoServerEndsInTheConnectionMessage) {
  // No skip macro: this test needs no server, only a port with nothing listening.
  Ini("127.0.0.1:" + std::to_string(vqtest::PortaLivre()), "", "");
  std::string requisitos;
  bool versionada = false;
  try {
    Busque(requisitos, versionada);
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()),
              "Não foi possível conectar no servidor de aplicação.\r\nMotivo: Nenhum dos endereços disponíveis "
              "respondeu à tentativa de conexão.");
  }
}

TEST_F(Requisitos, AStalledServerEndsTheStepAfterOneTimeOut) {
  VQ_PULE_SEM_HTTP_EMBUTIDO();
  // The server answers the method only after 2.5 time-outs. One time-out ends
  // the step: no fall-back, no other call on the dead connection, no
  // settings written from a failed answer.
  struct Caso {
    const char* metodo;
    bool http;
    int timeoutMS;  // HTTP time-outs count in whole seconds
    const char* linhaErro;  // the retrieval's own error sub-line, if the method has one
  };
  const Caso casos[] = {
      {"GetDadosRequisitosBanco5", false, 400, " - Erro ao obter requisitos: "},
      {"GetDadosRequisitosBanco5", true, 1000, " - Erro ao obter requisitos: "},
      {"GetParamControlarReconexao", false, 400, nullptr},
      {"AliasConectado", false, 400, nullptr},  // asked by the balanced connection after connecting
  };
  for (const Caso& k : casos) {
    SCOPED_TRACE(std::string(k.metodo) + (k.http ? " over HTTP" : " over a socket"));
    log = TvqUpdLog();
    std::string motivo;
    std::int64_t duracao = 0;
    std::vector<std::string> linhas;
    {
      Configuracao config = Config();
      // The delay is two and a half time-outs, for example 400 ms gives 1000 ms and 1000 ms gives
      // 2500 ms.
      config.demoraMetodosMs = {{k.metodo, k.timeoutMS * 5 / 2}};
      // The server is scoped to this block, so it is gone before the checks below run.
      ServidorApp servidor(config);
      const std::string tempo = std::to_string(k.timeoutMS);
      Ini(k.http ? "" : servidor->EnderecoIP().substr(3), "", k.http ? servidor->EnderecoURL().substr(4) : "",
          "TimeoutServidorTravadoMS=" + tempo + "\r\nTimeoutInternetMs=" + tempo + "\r\n");
      std::string requisitos;
      bool versionada = false;
      const std::int64_t inicio = plat::RelogioMs();
      try {
        Busque(requisitos, versionada);
        ADD_FAILURE() << "the retrieval went on";
      } catch (const std::exception& e) {
        motivo = e.what();
      }
      duracao = plat::RelogioMs() - inicio;
      linhas = Textos(log);
    }
    // The exact time-out text is checked only over a socket.
    if (!k.http) {
      EXPECT_NE(motivo.find("No reply from the server within " + std::to_string(k.timeoutMS) + " ms"),
                std::string::npos)
          << motivo;
    }
    // For example, at 400 ms the whole step must end within 1200 ms, before the 2.5 time-out delay
    // has fully elapsed plus margin.
    EXPECT_LT(duracao, 3 * k.timeoutMS);
    const auto comeca = [&](const std::string& inicio) {
      return std::count_if(linhas.begin(), linhas.end(), [&](const std::string& l) { return l.starts_with(inicio); });
    };
    // Only a method that has its own error sub-line logs it, once; the others log none.
    EXPECT_EQ(comeca(" - Erro ao obter requisitos: "), k.linhaErro ? 1 : 0);
    EXPECT_EQ(comeca(" - Executando pelo modo antigo"), 0);
    // Only when Banco5 stalls is [RPC] written as "1"; with the parameter query or AliasConectado
    // stalled, nothing is written.
    EXPECT_EQ(Ler("RPC", "ControlarReconexao"), std::string(k.metodo) == "GetDadosRequisitosBanco5" ? "1" : "(nada)");
  }
}

}  // namespace
}  // namespace vq

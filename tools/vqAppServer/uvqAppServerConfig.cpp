// The reference server's settings: configuration file and command line.
#include "uvqAppServerConfig.h"

#include "platform/platform.h"
#include "support/uvqIniFile.h"
#include "support/uvqUpdTexto.h"

namespace vq::appserver {

namespace {

// Parses with TextoParaInt32 and keeps an inclusive range; for example ("--ip", "70000", 0, 65535)
// throws with a message naming "--ip" and the range.
int Inteiro(const std::string& psOrigem, const std::string& psValor, int pnMinimo, int pnMaximo) {
  int valor = 0;
  if (!TextoParaInt32(psValor, valor) || valor < pnMinimo || valor > pnMaximo) {
    throw ErroConfiguracao(psOrigem + ": \"" + psValor + "\" is not a number from " + std::to_string(pnMinimo) +
                           " to " + std::to_string(pnMaximo));
  }
  return valor;
}

// A block cap in bytes: at least a header's worth of payload, at most what a size field holds.
std::int32_t TamanhoBloco(const std::string& psOrigem, const std::string& psValor) {
  // The upper bound leaves room for the block header, so payload plus header still fits in a
  // signed 32-bit size.
  return Inteiro(psOrigem, psValor, 16, 2147483647 - kTamanhoCabecalhoBloco);
}

int LimiteConexoes(const std::string& psOrigem, const std::string& psValor) {
  return Inteiro(psOrigem, psValor, 1, 100000);
}

// Seconds in the settings, milliseconds inside.
int TempoInativoMs(const std::string& psOrigem, const std::string& psValor) {
  // The upper bound of 86400 seconds gives 86,400,000 ms, which still fits in an int.
  return Inteiro(psOrigem, psValor, 1, 86400) * 1000;
}

// 0 is accepted and means any free port.
int Porta(const std::string& psOrigem, const std::string& psValor) { return Inteiro(psOrigem, psValor, 0, 65535); }

// An empty value keeps the given default, so an absent key leaves the current setting unchanged.
bool SimNao(const std::string& psOrigem, const std::string& psValor, bool pbPadrao) {
  if (psValor.empty()) return pbPadrao;
  // Only the single letters S and N are accepted, in either case; "s" is true, while "Sim" throws.
  const std::string v = MaiusculasAscii(psValor);
  if (v == "S") return true;
  if (v == "N") return false;
  throw ErroConfiguracao(psOrigem + ": use S or N, not \"" + psValor + "\"");
}

// Splits on commas, trims each name with Apare and drops empty ones; the set removes duplicates,
// so " A, ,B,A" gives {A, B} and an empty text gives an empty set.
std::set<std::string> ListaMetodos(const std::string& psTexto) {
  std::set<std::string> metodos;
  std::size_t inicio = 0;
  // Uses <= so that text ending in a comma still reaches the empty final piece, which is then
  // dropped.
  while (inicio <= psTexto.size()) {
    const auto fim = psTexto.find(',', inicio);
    const std::string nome = Apare(psTexto.substr(inicio, fim == std::string::npos ? std::string::npos : fim - inicio));
    if (!nome.empty()) metodos.insert(nome);
    if (fim == std::string::npos) break;
    inicio = fim + 1;
  }
  return metodos;
}

// Splits on semicolons and keeps empty fields, so "srv1;{G};;;;" is six fields and valid, while a
// trailing semicolon makes seven and is refused.
ServidorBalanceado LeiaServidorBalanceado(const std::string& psChave, const std::string& psValor) {
  std::vector<std::string> campos;
  std::size_t inicio = 0;
  for (;;) {
    const auto fim = psValor.find(';', inicio);
    campos.push_back(psValor.substr(inicio, fim == std::string::npos ? std::string::npos : fim - inicio));
    if (fim == std::string::npos) break;
    inicio = fim + 1;
  }
  // Only id and guid must be non-empty; the addresses and the mark may be blank.
  if (campos.size() != 6 || campos[0].empty() || campos[1].empty()) {
    throw ErroConfiguracao("[Balanceador] " + psChave +
                           ": expected id;guid;IP address;URL;IPS address;mark (6 fields, id and guid filled in), not \"" +
                           psValor + "\"");
  }
  return {campos[0], campos[1], campos[2], campos[3], campos[4], campos[5]};
}

// With no separator the file is in the current directory, so "." is returned; "conf/a.ini" gives
// "conf".
std::string DiretorioDe(const std::string& psArquivo) {
  const auto barra = plat::UltimoSeparador(psArquivo);
  return barra == std::string::npos ? std::string(".") : psArquivo.substr(0, barra);
}

}  // namespace

// Each key is read with the current value as its default, so an absent key leaves whatever was
// already in pOpcoes.
void LeiaArquivoConfiguracao(const std::string& psArquivo, Opcoes& pOpcoes) {
  // The existence check comes first, so an explicit file that is missing throws here.
  if (!plat::ArquivoExiste(psArquivo)) throw ErroConfiguracao("configuration file not found: " + psArquivo);
  const TIniFile ini(psArquivo);
  Configuracao& c = pOpcoes.config;
  auto texto = [&](const char* secao, const char* chave, const std::string& padrao) {
    return ini.ReadString(secao, chave, padrao);
  };
  auto origem = [](const char* secao, const char* chave) { return std::string("[") + secao + "] " + chave; };

  c.guid = texto("Servidor", "GUID", c.guid);
  c.nome = texto("Servidor", "Nome", c.nome);
  // At least one of GUID and Nome must be set after the file is read; Nome alone is allowed.
  if (c.guid.empty() && c.nome.empty()) throw ErroConfiguracao("[Servidor] GUID and Nome are both empty: the server needs an identity");
  // Only the first and last characters are checked, so "{x}" passes.
  if (!c.guid.empty() && (c.guid.front() != '{' || c.guid.back() != '}')) {
    throw ErroConfiguracao("[Servidor] GUID: a class identifier in braces, not \"" + c.guid + "\"");
  }
  c.alias = texto("Servidor", "Alias", c.alias);
  c.comBanco = SimNao(origem("Servidor", "vqDB"), texto("Servidor", "vqDB", ""), c.comBanco);
  c.versionada = SimNao(origem("Servidor", "AtualizacaoVersionada"), texto("Servidor", "AtualizacaoVersionada", ""), c.versionada);
  c.controlarReconexao = SimNao(origem("Servidor", "ControlarReconexao"), texto("Servidor", "ControlarReconexao", ""), c.controlarReconexao);
  c.consultarDispIDLocal =
      SimNao(origem("Servidor", "ConsultarDispIDLocal"), texto("Servidor", "ConsultarDispIDLocal", ""), c.consultarDispIDLocal);
  // Adds to the existing set of switched-off methods instead of replacing it.
  for (const std::string& m : ListaMetodos(texto("Servidor", "MetodosDesligados", ""))) c.metodosDesligados.insert(m);
  // Each pair holds a key and a pointer into Escuta; an empty value leaves that port at -1,
  // meaning not served.
  for (auto [chave, destino] : {std::pair{"PortaIP", &pOpcoes.escuta.portaIP}, std::pair{"PortaIPS", &pOpcoes.escuta.portaIPS},
                                std::pair{"PortaHTTP", &pOpcoes.escuta.portaHTTP}}) {
    const std::string v = texto("Servidor", chave, "");
    if (!v.empty()) *destino = Porta(origem("Servidor", chave), v);
  }
  pOpcoes.escuta.ip = texto("Servidor", "Endereco", pOpcoes.escuta.ip);
  pOpcoes.log = texto("Servidor", "Log", pOpcoes.log);
  const std::string historico = texto("Servidor", "LinhasHistorico", "");
  if (!historico.empty())
    c.linhasHistorico = static_cast<std::size_t>(Inteiro(origem("Servidor", "LinhasHistorico"), historico, 0, 1000000));
  const std::string maximo = texto("Servidor", "TamanhoMaximoBloco", "");
  if (!maximo.empty()) pOpcoes.escuta.tamanhoMaximoBloco = TamanhoBloco(origem("Servidor", "TamanhoMaximoBloco"), maximo);
  const std::string limite = texto("Servidor", "LimiteConexoes", "");
  if (!limite.empty()) pOpcoes.escuta.limiteConexoes = LimiteConexoes(origem("Servidor", "LimiteConexoes"), limite);
  const std::string inativo = texto("Servidor", "TempoInativo", "");
  if (!inativo.empty()) pOpcoes.escuta.timeoutInativoMs = TempoInativoMs(origem("Servidor", "TempoInativo"), inativo);

  const std::string pasta = texto("Requisitos", "Pasta", "");
  // A relative folder is resolved against the configuration file's directory, not the working
  // directory: file "conf/a.ini" with Pasta=req gives "conf" + separator + "req".
  if (!pasta.empty()) c.pastaRequisitos = plat::EhCaminhoAbsoluto(pasta) ? pasta : DiretorioDe(psArquivo) + plat::kSeparador + pasta;

  const std::string codigo = texto("Login", "Codigo", "");
  // The lower bound is -2147483647, not the smallest 32-bit value.
  if (!codigo.empty()) c.codigoLogin = Inteiro(origem("Login", "Codigo"), codigo, -2147483647, 2147483647);
  c.mensagemLogin = texto("Login", "Mensagem", c.mensagemLogin);

  std::vector<std::string> linhas;
  // Only the values are kept, in the order ReadSectionValues returns them; the keys are ignored,
  // and an absent section leaves the list as it was.
  for (const auto& par : ini.ReadSectionValues("Balanceadores")) linhas.push_back(par.second);
  if (!linhas.empty()) c.listaBalanceadores = JunteLinhasCRLF(linhas);

  c.balanceador = SimNao(origem("Balanceador", "Ativo"), texto("Balanceador", "Ativo", ""), c.balanceador);
  // Every key but Ativo, compared without case, is read as a server, whatever its name.
  for (const auto& [chave, valor] : ini.ReadSectionValues("Balanceador")) {
    if (IguaisSemCaixa(chave, "Ativo")) continue;
    c.servidoresBalanceados.push_back(LeiaServidorBalanceado(chave, valor));
  }
  // Checked here for the file alone; LeiaLinhaComando repeats the check because --balanceador can
  // switch the mode on afterwards.
  if (c.balanceador && c.servidoresBalanceados.empty()) {
    throw ErroConfiguracao("[Balanceador] Ativo=S but no Servidor1=... configured");
  }
  pOpcoes.escuta.fraseCriptografia = texto("Seguranca", "FraseCriptografia", pOpcoes.escuta.fraseCriptografia);
}

// Two passes: the first finds the configuration file, and the second applies every option over the
// file's values, so the command line wins.
Opcoes LeiaLinhaComando(const std::vector<std::string>& pArgs, const std::string& psConfigPadrao) {
  Opcoes opcoes;
  std::string config;
  for (std::size_t i = 0; i < pArgs.size(); ++i) {
    // The loop does not stop at the first match, so the last --config given wins.
    if (pArgs[i] == "--config") {
      if (i + 1 >= pArgs.size()) throw ErroConfiguracao("--config needs a file");
      config = pArgs[i + 1];
    }
  }
  if (!config.empty()) {
    LeiaArquivoConfiguracao(config, opcoes);
  } else if (!psConfigPadrao.empty() && plat::ArquivoExiste(psConfigPadrao)) {
    LeiaArquivoConfiguracao(psConfigPadrao, opcoes);
  }
  Configuracao& c = opcoes.config;
  for (std::size_t i = 0; i < pArgs.size(); ++i) {
    const std::string& a = pArgs[i];
    // Advances i onto the value, so the main loop never sees the value as an option; an option
    // given last with no value throws.
    auto valor = [&]() -> std::string {
      if (i + 1 >= pArgs.size()) throw ErroConfiguracao(a + " needs a value");
      return pArgs[++i];
    };
    // --help does not end parsing; an unknown option after it still throws.
    if (a == "--help" || a == "-h") {
      opcoes.ajuda = true;
    } else if (a == "--config") {
      // Skips the file name, which the first pass already read.
      ++i;
    } else if (a == "--ip") {
      opcoes.escuta.portaIP = Porta(a, valor());
    } else if (a == "--ips") {
      opcoes.escuta.portaIPS = Porta(a, valor());
    } else if (a == "--http") {
      opcoes.escuta.portaHTTP = Porta(a, valor());
    } else if (a == "--bind") {
      opcoes.escuta.ip = valor();
    } else if (a == "--requisitos") {
      c.pastaRequisitos = valor();
    } else if (a == "--login-codigo") {
      c.codigoLogin = Inteiro(a, valor(), -2147483647, 2147483647);
    } else if (a == "--login-mensagem") {
      c.mensagemLogin = valor();
    } else if (a == "--desligar") {
      for (const std::string& m : ListaMetodos(valor())) c.metodosDesligados.insert(m);
    } else if (a == "--versionada") {
      c.versionada = true;
    } else if (a == "--sem-banco") {
      c.comBanco = false;
    } else if (a == "--balanceador") {
      c.balanceador = true;
    } else if (a == "--log") {
      opcoes.log = valor();
    } else if (a == "--history") {
      c.linhasHistorico = static_cast<std::size_t>(Inteiro(a, valor(), 0, 1000000));
    } else if (a == "--max-block") {
      opcoes.escuta.tamanhoMaximoBloco = TamanhoBloco(a, valor());
    } else if (a == "--max-connections") {
      opcoes.escuta.limiteConexoes = LimiteConexoes(a, valor());
    } else if (a == "--idle-timeout") {
      opcoes.escuta.timeoutInativoMs = TempoInativoMs(a, valor());
    } else {
      throw ErroConfiguracao("unknown option: " + a + " (see --help)");
    }
  }
  // Checked only after both the file and the command line, so either may supply the folder.
  if (!c.pastaRequisitos.empty() && !plat::DiretorioExiste(c.pastaRequisitos)) {
    throw ErroConfiguracao("requirements folder not found: " + c.pastaRequisitos);
  }
  // The servers can only come from the file, so --balanceador without them is refused.
  if (c.balanceador && c.servidoresBalanceados.empty()) {
    throw ErroConfiguracao("--balanceador needs servers in [Balanceador] Servidor1=... of the configuration file");
  }
  // These checks are skipped for --help so the text can be shown without any port; Inicie repeats
  // them for callers that bypass this parser.
  if (!opcoes.ajuda) {
    const Escuta& e = opcoes.escuta;
    if (e.portaIP < 0 && e.portaIPS < 0 && e.portaHTTP < 0) {
      throw ErroConfiguracao("no port configured: give --ip, --ips or --http (or PortaIP, PortaIPS, PortaHTTP)");
    }
    if (e.portaIPS >= 0 && e.fraseCriptografia.empty()) {
      throw ErroConfiguracao("the encrypted socket needs [Seguranca] FraseCriptografia in the configuration");
    }
  }
  return opcoes;
}

// The defaults and ranges in this text must be kept in step with the constants and the bounds in
// the helpers above.
std::string TextoAjuda() {
  return R"(vqAppServer - reference application server and load balancer for vqLoaderQX

Serves, on loopback by default, the application-server object, its data object
(vqDB) and optionally the load balancer, over plain socket, encrypted socket and
HTTP. The loader reaches it with the addresses it prints at start-up.

Usage: vqAppServer [options]

Options (they override the configuration file):
  --config FILE         configuration file (default: vqAppServer.ini beside the
                        program, when present)
  --ip PORT             serve the plain socket on PORT (0: any free port)
  --ips PORT            serve the encrypted socket on PORT (needs
                        [Seguranca] FraseCriptografia, the loader's pass phrase)
  --http PORT           serve HTTP on PORT, path /vqAppServer/appsrv
  --bind ADDRESS        listening address (default 127.0.0.1)
  --requisitos DIR      requirement tables: DIR/<CdSistema>.txt, one per system
                        code, in the loader's flat-file format
  --login-codigo N      code every Login answers (default 3: accepted; 1, 2,
                        11 to 15 and others with a message are refusals)
  --login-mensagem TEXT message every Login answers
  --desligar M1,M2,...  methods not published, to exercise the loader's
                        fall-backs (e.g. GetDadosRequisitosBanco5)
  --versionada          TestarSeAtualizacaoVersionada answers true
  --sem-banco           vqDB answers null (a server without data access)
  --balanceador         also serve the load balancer ([Balanceador] servers)
  --log FILE            append the call log to FILE (default: standard output)
  --history N           call-log lines kept in memory (default 1000; the log
                        file or standard output gets every line)
  --max-block BYTES     largest block a client may send, on every kind
                        (default 67108864, 64 MiB); a larger one is refused
                        with "Invalid data packet" (a socket client is then
                        closed, an HTTP client told to close)
  --max-connections N   connections served at once on each kind (default 512,
                        1 to 100000); more wait in the listen queue (as deep
                        as the limit) until a place is free, with a line in
                        the log
  --idle-timeout SECONDS  a connection with nothing to do is closed after
                        SECONDS (default 120, 1 to 86400); a request must also
                        arrive whole within it from its first byte, and HTTP
                        sessions untouched that long are dropped with their
                        objects
  --help                this text

Configuration file (INI; every key optional):
  [Servidor]
  GUID={6F1C2B7E-3D4A-4F5B-9C8D-1E2F3A4B5C6D}  class identifier of the server
  Nome=vqAppServer.ServidorAplicacao          name it can also be created by
  Alias=VQDB                      what AliasConectado and GetAliasConectado answer
  vqDB=S                          N: vqDB answers null
  AtualizacaoVersionada=N         S: the executor runs in versioned mode
  ControlarReconexao=S            answers of GetParamControlarReconexao and
  ConsultarDispIDLocal=N            GetParamConsultarDispIDLocal
  MetodosDesligados=              comma-separated methods not published
  PortaIP= PortaIPS= PortaHTTP=   ports (0: any free port; empty: not served)
  Endereco=127.0.0.1              listening address
  Log=                            call log file
  TamanhoMaximoBloco=67108864     largest block a client may send, in bytes
  LinhasHistorico=1000            call-log lines kept in memory
  LimiteConexoes=512              connections served at once on each kind
  TempoInativo=120                idle time-out and whole-request deadline, s
  [Requisitos]
  Pasta=requisitos                folder of <CdSistema>.txt (relative to this file)
  [Login]
  Codigo=3
  Mensagem=
  [Balanceadores]                 the balancer list servers report, one value per
  Linha1=GUID={28B2C08A-2AAC-4ECC-8E8E-0DEF8BF8A5D5}   line (keys are free)
  Linha2=EnderecoIP1=127.0.0.1:7211
  [Balanceador]                   balancer mode: names these servers in turn,
  Ativo=S                         skipping those the client already tried and
  Servidor1=srv1;{GUID};127.0.0.1:7211;http://127.0.0.1:7280/vqAppServer/appsrv;127.0.0.1:7212;A1
                                  (id;guid;IP address;URL;IPS address;mark)
  [Seguranca]
  FraseCriptografia=              pass phrase of the encrypted socket

Every call is logged on one line. The server runs until interrupted (Ctrl+C,
SIGTERM). Exit status: 0 after a stop request, 1 when a port cannot be opened,
2 for bad options or configuration.
)";
}

}  // namespace vq::appserver

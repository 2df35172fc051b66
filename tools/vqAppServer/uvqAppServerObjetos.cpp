// The application server, its data object and the load balancer of the reference server.
#include "uvqAppServerObjetos.h"

#include <algorithm>

#include "platform/platform.h"
#include "support/uvqUpdTexto.h"
#include "transport/uvqObjDadosRequisito.h"
#include "transport/uvqTransferenciaObjeto.h"

namespace vq::appserver {

namespace {

// Names are compared without regard to case, so the ordered set cannot be searched directly and
// each entry is scanned.
bool Desligado(const Configuracao& c, const std::string& metodo) {
  return std::any_of(c.metodosDesligados.begin(), c.metodosDesligados.end(),
                     [&](const std::string& m) { return IguaisSemCaixa(m, metodo); });
}

// Takes the first entry, in map order, whose name matches without regard to case; 0 means the
// method answers at once.
int DemoraMs(const Configuracao& c, const std::string& metodo) {
  for (const auto& [m, ms] : c.demoraMetodosMs)
    if (IguaisSemCaixa(m, metodo)) return ms;
  return 0;
}

// A value of name=value lines (the balancer's parameter text).
std::string ValorParametro(const std::string& psTexto, const std::string& psNome) {
  // Takes the first line whose name before its first '=' matches without regard to case; the value
  // is everything after that '=', so "a=b=c" gives "b=c" for "a". A missing name and an empty
  // value both give an empty text.
  for (const std::string& linha : DividaLinhas(psTexto)) {
    const auto igual = linha.find('=');
    if (igual != std::string::npos && IguaisSemCaixa(linha.substr(0, igual), psNome)) return linha.substr(igual + 1);
  }
  return {};
}

// A base that publishes only the methods the configuration leaves on and logs each call.
class ObjetoServidor : public TObjetoAutomacao {
 protected:
  // FsClasse is the prefix of every log line this object writes, as in "vqDB.GetAliasConectado ->
  // VQDB".
  ObjetoServidor(std::shared_ptr<Estado> poEstado, std::string psClasse)
      : FEstado(std::move(poEstado)), FsClasse(std::move(psClasse)) {}

  // A switched-off method is never registered, so clients find it missing rather than failing. The
  // delay is read once, when the object is built.
  void Publique(const std::string& psNome, Metodo pMetodo) {
    if (Desligado(FEstado->config, psNome)) return;
    const int demora = DemoraMs(FEstado->config, psNome);
    RegistreMetodo(psNome, [this, psNome, pMetodo, demora](Argumentos& a) -> Variante {
      // The delay comes before the method runs, so calls that fail are delayed too.
      if (demora > 0) plat::Durma(demora);
      try {
        Variante r = pMetodo(a);
        FEstado->historico.Registre(FsClasse + "." + psNome + " -> " + UmaLinha(Resumo(r)));
        return r;
      } catch (const std::exception& e) {
        FEstado->historico.Registre(FsClasse + "." + psNome + " failed: " + e.what());
        // The error is logged and then rethrown, so the client still receives it.
        throw;
      }
    });
  }

  // Objects show only whether they are set, and long texts are cut to 120 characters plus their
  // size: a 500-byte text gives its first 120 characters and "... (500 bytes)".
  static std::string Resumo(const Variante& v) {
    if (v.TipoBase() == VT_DISPATCH) return v.ComoDespacho() ? "(objeto)" : "(nulo)";
    if (v.EhNulo()) return "(nulo)";
    // A large text is summed up without copying it whole first.
    const std::string* proprio = v.TextoBSTR();
    // Only a variant that does not hold its own text is converted into a copy; otherwise the held
    // text is read in place.
    const std::string convertido = proprio ? std::string() : v.ComoTexto();
    const std::string& texto = proprio ? *proprio : convertido;
    if (texto.size() > 120) return texto.substr(0, 120) + "... (" + std::to_string(texto.size()) + " bytes)";
    return texto;
  }

  std::shared_ptr<Estado> FEstado;
  std::string FsClasse;
};

class DadosServidor : public ObjetoServidor {
 public:
  explicit DadosServidor(std::shared_ptr<Estado> poEstado) : ObjetoServidor(std::move(poEstado), "vqDB") {
    // c refers into the Estado that FEstado keeps alive, so the lambdas below read the current
    // values on each call.
    const Configuracao& c = FEstado->config;
    Publique("GetBalanceadoresPorBaseETipoConexaoV2", [this](Argumentos&) { return Variante(FEstado->config.listaBalanceadores); });
    Publique("GetBalanceadoresPorBaseETipoConexao", [this](Argumentos&) { return Variante(FEstado->config.listaBalanceadores); });
    Publique("GetParamControlarReconexao", [&c](Argumentos&) { return Variante(c.controlarReconexao); });
    Publique("GetParamConsultarDispIDLocal", [&c](Argumentos&) { return Variante(c.consultarDispIDLocal); });
    Publique("GetAliasConectado", [&c](Argumentos&) { return Variante(c.alias); });
    Publique("TestarSeAtualizacaoVersionada", [&c](Argumentos&) { return Variante(c.versionada); });
    // Version 5 takes a serialized request object and reads the system code from it; the log goes
    // out through argument 1 and the error through argument 2.
    Publique("GetDadosRequisitosBanco5", [this](Argumentos& a) {
      const std::string pedido = a[0].ComoTexto();
      FEstado->historico.AnotePedidoRequisitos(pedido);
      FEstado->historico.Registre("vqDB.GetDadosRequisitosBanco5 request: " + UmaLinha(pedido));
      auto objeto = TvqTransferenciaObjeto::AsComponentEx(pedido);
      auto* dados = dynamic_cast<TvqObjDadosRequisito*>(objeto.get());
      if (!dados) throw Excecao("The request is not a TvqObjDadosRequisito.");
      return Requisitos(a, dados->CdSistema(), 1, 2);
    });
    // Versions 4 and 3 take the system code as argument 0 and answer through arguments 4 and 5;
    // version 2 uses 3 and 4.
    Publique("GetDadosRequisitosBanco4", [this](Argumentos& a) { return Requisitos(a, a[0].ComoInteiro(), 4, 5); });
    Publique("GetDadosRequisitosBanco3", [this](Argumentos& a) { return Requisitos(a, a[0].ComoInteiro(), 4, 5); });
    Publique("GetDadosRequisitosBanco2", [this](Argumentos& a) { return Requisitos(a, a[0].ComoInteiro(), 3, 4); });
  }

 private:
  // The table of the system from its file; the log argument tells the
  // loader where it came from, the error argument why there is none.
  Variante Requisitos(Argumentos& a, int pnSistema, std::size_t pnArgLog, std::size_t pnArgErro) {
    const Configuracao& c = FEstado->config;
    // Folder "req" and system 12 give "req/12.txt".
    const std::string arquivo = c.pastaRequisitos + "/" + std::to_string(pnSistema) + ".txt";
    // With no folder configured the disk is not touched and the system has no table.
    const auto tabela = c.pastaRequisitos.empty() ? nullptr : FEstado->requisitos.Leia(arquivo);
    if (!tabela) {
      // With no table, both out arguments are filled and the answer is an empty text rather than
      // an error.
      a.Defina(pnArgErro, Variante("O servidor não tem requisitos para o sistema " + std::to_string(pnSistema) + "."));
      a.Defina(pnArgLog, Variante(std::string("vqAppServer: nenhum arquivo de requisitos para o sistema ") +
                                  std::to_string(pnSistema)));
      return Variante(std::string());
    }
    a.Defina(pnArgLog, Variante("vqAppServer: requisitos do sistema " + std::to_string(pnSistema) + " lidos de " +
                                std::to_string(pnSistema) + ".txt (" + std::to_string(tabela->linhas) + " linhas)"));
    return Variante(tabela->texto);
  }
};

class ServidorAplicacao : public ObjetoServidor {
 public:
  explicit ServidorAplicacao(std::shared_ptr<Estado> poEstado)
      : ObjetoServidor(std::move(poEstado), "ServidorAplicacao") {
    // Argument 0 is the system and argument 4 the origin; the code and message go back through
    // arguments 5 and 6.
    Publique("Login", [this](Argumentos& a) {
      const Configuracao& c = FEstado->config;
      FEstado->historico.Registre("ServidorAplicacao.Login system " + a[0].ComoTexto() + " from " + a[4].ComoTexto());
      a.Defina(5, Variante(c.codigoLogin));
      a.Defina(6, Variante(c.mensagemLogin));
      return Variante();
    });
    Publique("vqDB", [this](Argumentos&) {
      // Each call builds a new data object that shares this server's Estado.
      if (!FEstado->config.comBanco) return Variante::Nulo();
      return Variante(PDespacho(std::make_shared<DadosServidor>(FEstado)));
    });
    Publique("AliasConectado", [this](Argumentos&) { return Variante(FEstado->config.alias); });
  }
};

class Balanceador : public ObjetoServidor {
 public:
  explicit Balanceador(std::shared_ptr<Estado> poEstado) : ObjetoServidor(std::move(poEstado), "Balanceador") {
    Publique("GetServidorParametros", [this](Argumentos& a) {
      const std::string parametros = a[0].ComoTexto();
      FEstado->historico.AnoteParametrosBalanceador(parametros);
      FEstado->historico.Registre("Balanceador.GetServidorParametros parameters: " + UmaLinha(parametros));
      return Variante(EscolhaServidor(*FEstado, parametros));
    });
  }
};

}  // namespace

// The file is examined before the lock is taken; a missing or non-regular file gives nullptr and
// leaves no entry behind.
std::shared_ptr<const CacheRequisitos::Tabela> CacheRequisitos::Leia(const std::string& psArquivo) {
  const auto info = plat::Examine(psArquivo);
  if (!info || !info->regular) return nullptr;
  std::lock_guard<std::mutex> trava(FMutex);
  // The first lookup of a path creates an empty entry, whose null table forces a read.
  Entrada& e = FEntradas[psArquivo];
  // A cached table is reused only when all four stat fields match.
  if (e.tabela && e.tamanho == info->tamanho && e.modificacaoNs == info->modificacaoNs &&
      e.dispositivo == info->dispositivo && e.inode == info->inode)
    return e.tabela;
  // Read after the look: a file changed in between is read again next time.
  auto tabela = std::make_shared<Tabela>();
  // The line count is the number of '\n' characters, so a last line with no newline is not
  // counted.
  tabela->texto = DecodifiqueTexto(plat::LeiaArquivo(psArquivo)).texto;
  tabela->linhas = static_cast<std::size_t>(std::count(tabela->texto.begin(), tabela->texto.end(), '\n'));
  // The file is read while the lock is held, so reads of any files are serialized.
  ++FnLeituras;
  // The stored fields come from the examination before the read, so a file changed in between
  // differs from them on the next call and is read again.
  e.tamanho = info->tamanho;
  e.modificacaoNs = info->modificacaoNs;
  e.dispositivo = info->dispositivo;
  e.inode = info->inode;
  e.tabela = std::move(tabela);
  return e.tabela;
}

std::size_t CacheRequisitos::Leituras() const {
  std::lock_guard<std::mutex> trava(FMutex);
  return FnLeituras;
}

// The length is checked before each character is added, and an escaped CR or LF counts as two.
// With pnMaximo 3, "ab\ncd" becomes "ab\n..." (with the backslash written out), while a text of
// exactly pnMaximo characters gets no "...".
std::string UmaLinha(const std::string& psTexto, std::size_t pnMaximo) {
  std::string r;
  for (char c : psTexto) {
    if (r.size() >= pnMaximo) {
      r += "...";
      break;
    }
    if (c == '\r') {
      r += "\\r";
    } else if (c == '\n') {
      r += "\\n";
    } else {
      r += c;
    }
  }
  return r;
}

void Historico::Limite(std::size_t pnLinhas) {
  std::lock_guard<std::mutex> trava(FMutex);
  FnLimite = pnLinhas;
  // The new limit applies at once; a limit of 0 keeps nothing.
  Corte();
}

void Historico::GuardeTextos(bool pb) {
  std::lock_guard<std::mutex> trava(FMutex);
  FbGuardeTextos = pb;
}

void Historico::Corte() {
  // All three queues share one limit; the caller must hold FMutex.
  for (auto* fila : {&FChamadas, &FParametros, &FPedidos})
    while (fila->size() > FnLimite) fila->pop_front();
}

void Historico::Registre(const std::string& psLinha) {
  std::function<void(const std::string&)> saida;
  {
    std::lock_guard<std::mutex> trava(FMutex);
    FChamadas.push_back(psLinha);
    Corte();
    // The output is copied under the lock and called outside it, so a slow log does not block
    // other registrations.
    saida = FSaida;
  }
  if (saida) saida(psLinha);
}

std::vector<std::string> Historico::Chamadas() const {
  std::lock_guard<std::mutex> trava(FMutex);
  // The caller gets a copy, which later registrations do not change.
  return {FChamadas.begin(), FChamadas.end()};
}
std::vector<std::string> Historico::ParametrosBalanceador() const {
  std::lock_guard<std::mutex> trava(FMutex);
  return {FParametros.begin(), FParametros.end()};
}
std::vector<std::string> Historico::PedidosRequisitos() const {
  std::lock_guard<std::mutex> trava(FMutex);
  return {FPedidos.begin(), FPedidos.end()};
}
void Historico::AnoteParametrosBalanceador(const std::string& ps) {
  std::lock_guard<std::mutex> trava(FMutex);
  // With texts off the text is dropped, though Registre still logs the start of it.
  if (!FbGuardeTextos) return;
  FParametros.push_back(ps);
  Corte();
}
void Historico::AnotePedidoRequisitos(const std::string& ps) {
  std::lock_guard<std::mutex> trava(FMutex);
  if (!FbGuardeTextos) return;
  FPedidos.push_back(ps);
  Corte();
}
void Historico::Limpe() {
  std::lock_guard<std::mutex> trava(FMutex);
  // The limit and the text flag are kept.
  FChamadas.clear();
  FParametros.clear();
  FPedidos.clear();
}

std::string EscolhaServidor(Estado& pEstado, const std::string& psParametros) {
  const std::string tentados = ValorParametro(psParametros, "psLstServidoresJaTentados");
  const std::string tipo = ValorParametro(psParametros, "psTipoConexao");
  std::set<std::string> jaTentados;
  // "1|A;;2|B;" gives {"1|A", "2|B"}: empty items, including the one after a trailing ';', are
  // skipped.
  for (std::size_t inicio = 0; inicio <= tentados.size();) {
    const auto fim = tentados.find(';', inicio);
    const std::string item = tentados.substr(inicio, fim == std::string::npos ? std::string::npos : fim - inicio);
    if (!item.empty()) jaTentados.insert(MaiusculasAscii(item));
    if (fim == std::string::npos) break;
    inicio = fim + 1;
  }
  // The lock covers proximoServidor, so concurrent choices continue the rotation one after
  // another.
  std::lock_guard<std::mutex> trava(pEstado.mutexBalanceador);
  const auto& servidores = pEstado.config.servidoresBalanceados;
  // In turn, from where the last answer left off, skipping what was tried and
  // servers without an address of the kind the client speaks.
  for (std::size_t i = 0; i < servidores.size(); ++i) {
    // With 3 servers and proximoServidor at 2, the order tried is 2, 0, 1.
    const std::size_t n = (pEstado.proximoServidor + i) % servidores.size();
    const ServidorBalanceado& s = servidores[n];
    // Tried servers are named as id|tag, compared in upper case.
    if (jaTentados.count(MaiusculasAscii(s.id + "|" + s.tag))) continue;
    // The connection type is compared with case; any type other than SOCKET_CRIPTO or HTTP uses
    // the plain ip.
    const std::string& endereco = tipo == "SOCKET_CRIPTO" ? s.ips : tipo == "HTTP" ? s.url : s.ip;
    if (endereco.empty()) continue;
    // This may equal the size of the list; the modulo above wraps it back to 0.
    pEstado.proximoServidor = n + 1;
    // The position is 1-based, and the field between url and ips stays empty: the first server
    // gives "1;id;guid;ip;url;;ips;tag".
    return std::to_string(n + 1) + ";" + s.id + ";" + s.guid + ";" + s.ip + ";" + s.url + ";;" + s.ips + ";" + s.tag;
  }
  // An empty answer means no server qualified, or the list is empty.
  return {};
}

void RegistreClasses(const std::shared_ptr<Estado>& poEstado) {
  ClasseRegistrada servidor;
  servidor.clsid = poEstado->config.guid;
  servidor.nome = poEstado->config.nome;
  servidor.sockets = servidor.web = servidor.servidorAplicacao = true;
  // Every object created shares the one Estado, and with it the log, the cache and the rotation.
  servidor.crie = [poEstado]() -> PDespacho { return std::make_shared<ServidorAplicacao>(poEstado); };
  RegistreClasse(servidor);
  if (poEstado->config.balanceador) {
    ClasseRegistrada balanceador;
    balanceador.clsid = kGuidBalanceador;
    balanceador.nome = "vqAppServer.Balanceador";
    balanceador.sockets = balanceador.web = true;
    balanceador.crie = [poEstado]() -> PDespacho { return std::make_shared<Balanceador>(poEstado); };
    RegistreClasse(balanceador);
  }
}

void RemovaClasses(const Configuracao& pConfig) {
  RemovaClasse(pConfig.guid);
  // Mirrors RegistreClasses: the balancer is removed only when it was registered.
  if (pConfig.balanceador) RemovaClasse(kGuidBalanceador);
}

}  // namespace vq::appserver

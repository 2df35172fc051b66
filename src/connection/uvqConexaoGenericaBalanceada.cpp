// The connection to the application server through load balancers.
#include "connection/uvqConexaoGenericaBalanceada.h"

#include "support/uvqUpdTranslator.h"
#include "transport/uvqAutomacao.h"

namespace vq {

namespace {

// A balancer that keeps naming servers that fail would otherwise be asked
// forever; after this many rounds the connection gives up.
constexpr int kMaximoRodadasBalanceador = 20;

}  // namespace

// Maps a kind to its balancer text; HTTP and any value outside the three cases both give "HTTP".
std::string TextoTipoConexaoBalanceador(TvqTipoConexao peTipoConexao) {
  switch (peTipoConexao) {
    case TvqTipoConexao::Socket:
      return "SOCKET";
    case TvqTipoConexao::SocketCriptografado:
      return "SOCKET_CRIPTO";
    case TvqTipoConexao::HTTP:
      break;
  }
  return "HTTP";
}

TvqConexaoGenericaBalanceada::TvqConexaoGenericaBalanceada(bool pbLiberarObjConexaoAoDestruir)
    : FbLiberarObjConexaoAoDestruir(pbLiberarObjConexaoAoDestruir) {}

TvqConexaoGenericaBalanceada::~TvqConexaoGenericaBalanceada() = default;

// Counts fields from 1 by skipping pnCampo-1 separators, then cuts up to the next one or the end.
// For "a;b;c": field 2 gives "b", field 3 gives "c", field 4 gives "", and "a;;c" field 2 gives
// "".
std::string TvqConexaoGenericaBalanceada::PegueToken(const std::string& psTexto, const std::string& psSeparador,
                                                     int pnCampo) {
  if (pnCampo < 1 || psSeparador.empty()) return {};
  std::size_t inicio = 0;
  for (int campo = 1; campo < pnCampo; ++campo) {
    const auto pos = psTexto.find(psSeparador, inicio);
    if (pos == std::string::npos) return {};
    inicio = pos + psSeparador.size();
  }
  const auto fim = psTexto.find(psSeparador, inicio);
  return psTexto.substr(inicio, fim == std::string::npos ? std::string::npos : fim - inicio);
}

// Only non-empty values become lines. With nothing tried, Socket and system version V, the text is
// "psTipoConexao=SOCKET\r\npsVersaoSistema=V\r\n".
std::string TvqConexaoGenericaBalanceada::MonteParametrosBalanceador(const std::string& psServidoresJaTentados,
                                                                     TvqTipoConexao peTipoConexao,
                                                                     const std::string& psVersaoSistema) {
  std::string texto;
  auto linha = [&texto](const char* nome, const std::string& valor) {
    if (!valor.empty()) texto += std::string(nome) + "=" + valor + "\r\n";
  };
  linha("psLstServidoresJaTentados", psServidoresJaTentados);
  linha("psTipoConexao", TextoTipoConexaoBalanceador(peTipoConexao));
  linha("psVersaoSistema", psVersaoSistema);
  linha("psCdSistema", "");
  return texto;
}

// With an error event set, the event gets the message and the caller goes on to return false;
// without one, the message is thrown.
void TvqConexaoGenericaBalanceada::Erro(const std::string& psMensagem) {
  if (!FoEventoErroConexao) throw Excecao(psMensagem);
  FoEventoErroConexao(this, psMensagem);
}

// Copies the shared settings onto an inner connection; addresses, GUID and the after-connect event
// are set by each caller. The balancer caller overrides DesignTime after this, so that order
// matters.
void TvqConexaoGenericaBalanceada::ConfigureInterna(TvqConexaoGenerica& poConexao) {
  poConexao.DesignTime(FbDesignTime);
  poConexao.EventoErroConexao(FoEventoErroConexao);
  poConexao.EventoProgresso(FoEventoProgresso);
  poConexao.EventoLog(FoEventoLog);
  poConexao.TimeoutConexaoMS(FnTimeoutConexaoMS);
  poConexao.TimeoutServidorTravadoMS(FnTimeoutServidorTravadoMS);
  poConexao.TimeoutInternetMS(FnTimeoutInternetMS);
}

// A non-empty balancer list always takes the balanced path; otherwise the configured servers are
// used directly.
bool TvqConexaoGenericaBalanceada::Conectar() {
  if (!FoEnderecosBalanceador.Text().empty()) return ConecteBalanceado();
  return ConecteDireto();
}

bool TvqConexaoGenericaBalanceada::ConecteDireto() {
  // The inner connection is local; TomeConexao moves its connection out before it is destroyed, so
  // only the moved one survives.
  TvqConexaoGenerica direta(FbLiberarObjConexaoAoDestruir);
  direta.EnderecosServidor().SetText(FoEnderecosServidor.Text());
  direta.GuidServidor(FsGuidServidor);
  ConfigureInterna(direta);
  // After connecting, the server is asked for its balancers, which reach the caller through
  // EventoDepoisPegarBalanceadoresDisponiveis.
  direta.EventoDepoisConectado(
      [this](void*, TvqDispatchConnection& c, TvqTipoConexao t) { PegueBalanceadoresDisponiveis(c, t); });
  if (!direta.Conectar()) return false;
  FoConexao = direta.TomeConexao();
  FeTipoConexao = direta.TipoConexao();
  return true;
}

bool TvqConexaoGenericaBalanceada::ConecteBalanceado() {
  // The balancer kind: the first of IP, IPS, URL whose lines answer the probe.
  TvqTipoConexao tipoBalanceador = TvqTipoConexao::Socket;
  std::string linhasBalanceador;
  const std::pair<TvqTipoConexao, std::string> kinds[] = {
      {TvqTipoConexao::Socket, FoEnderecosBalanceador.FiltrarListaEnderecosPorIP()},
      {TvqTipoConexao::SocketCriptografado, FoEnderecosBalanceador.FiltrarListaEnderecosPorIPS()},
      {TvqTipoConexao::HTTP, FoEnderecosBalanceador.FiltrarListaEnderecosPorURL()}};
  // Kinds are probed in IP, IPS, URL order and the first whose filtered lines pass wins; the
  // others are never probed.
  for (const auto& [tipo, linhas] : kinds) {
    if (TvqConexaoGenerica::TestarTelnetEnderecos(linhas, FnTimeoutConexaoMS, FoEventoLog, this)) {
      tipoBalanceador = tipo;
      linhasBalanceador = linhas;
      break;
    }
  }
  // Still empty when no kind passed the probe.
  if (linhasBalanceador.empty()) {
    Erro("Não foi possível conectar em nenhum servidor de balanceamento.");
    return false;
  }

  // Both are reset so one Conectar neither sends nor reads what an earlier call left.
  FsServidoresJaTentados.clear();
  FsServidorObtidoDoBalanceador.clear();
  for (int rodada = 1; rodada <= kMaximoRodadasBalanceador; ++rodada) {
    {
      // This connection lives only inside the block, so the balancer link is closed before the
      // application server is contacted.
      TvqConexaoGenerica balanceador(true);
      balanceador.EnderecosServidor().SetText(linhasBalanceador);
      balanceador.GuidServidor(kGuidBalanceador);
      ConfigureInterna(balanceador);
      balanceador.DesignTime(false);
      balanceador.DescricaoServico("servidor de balanceamento");
      // Set so a balancer failure returns false here instead of throwing, and this method reports
      // it through Erro.
      balanceador.IgnorarErro(true);
      // The server name comes from this event, run during Conectar, which stores the answer in
      // FsServidorObtidoDoBalanceador.
      balanceador.EventoDepoisConectado(
          [this](void*, TvqDispatchConnection& c, TvqTipoConexao t) { ChameGetServidorParametros(c, t); });
      if (!balanceador.Conectar()) {
        Erro("Não foi possível conectar em nenhum dos servidores de balanceamento disponíveis.");
        return false;
      }
    }  // closes the balancer connection
    if (FsServidorObtidoDoBalanceador.empty()) {
      Erro("O servidor de balanceamento não achou nenhum servidor de aplicação disponível.");
      return false;
    }
    const std::string& resposta = FsServidorObtidoDoBalanceador;
    // The answer is a ";"-separated record: field 3 is the server GUID, and fields 2 and 8
    // identify the server in the tried list.
    const std::string campo2 = PegueToken(resposta, ";", 2);
    const std::string guid = PegueToken(resposta, ";", 3);
    const std::string campo8 = PegueToken(resposta, ";", 8);
    // The address field depends on the balancer kind: 4 for IP, 7 for IPS, 5 for URL.
    const int campoEndereco =
        tipoBalanceador == TvqTipoConexao::Socket ? 4 : tipoBalanceador == TvqTipoConexao::SocketCriptografado ? 7 : 5;
    const std::string endereco = PegueToken(resposta, ";", campoEndereco);

    TvqConexaoGenerica servidor(FbLiberarObjConexaoAoDestruir);
    servidor.IgnorarErro(true);
    // An empty address field leaves the server list empty.
    if (!endereco.empty()) servidor.EnderecosServidor().AddEndereco(endereco, tipoBalanceador);
    servidor.GuidServidor(guid);
    ConfigureInterna(servidor);
    servidor.EventoDepoisConectado(
        [this](void*, TvqDispatchConnection& c, TvqTipoConexao t) { PegueBalanceadoresDisponiveis(c, t); });
    if (servidor.Conectar()) {
      FoConexao = servidor.TomeConexao();
      FeTipoConexao = servidor.TipoConexao();
      return true;
    }
    // Entries are joined with ";", each "field2|field8"; after two failures the text reads like
    // "A|X;B|Y" and goes to the balancer in the next round.
    if (!FsServidoresJaTentados.empty()) FsServidoresJaTentados += ";";
    FsServidoresJaTentados += campo2 + "|" + campo8;
  }
  // Every answer named a server that failed: the balancer is not asked again.
  Erro(Mensagem(kMensagemLimiteBalanceador, {kMaximoRodadasBalanceador}));
  return false;
}

// Runs as the balancer's after-connect event; the parameter text is passed by reference to
// GetServidorParametros and the reply kept as text.
void TvqConexaoGenericaBalanceada::ChameGetServidorParametros(TvqDispatchConnection& poConexao,
                                                              TvqTipoConexao peTipoConexao) {
  const std::string tipo = TextoTipoConexaoBalanceador(peTipoConexao);
  if (FoEventoLog) {
    FoEventoLog(this, "Chamando método GetServidorParametros com: ((" + FsServidoresJaTentados + "), " + tipo +
                          ", " + FsVersaoSistema + ")");
  }
  Variante parametros(MonteParametrosBalanceador(FsServidoresJaTentados, peTipoConexao, FsVersaoSistema));
  FsServidorObtidoDoBalanceador = Chame(poConexao.AppServer(), "GetServidorParametros", {PorRef(parametros)}).ComoTexto();
  if (FoEventoLog) FoEventoLog(this, "Servidor de aplicação obtido: " + FsServidorObtidoDoBalanceador);
}

// Asks the server for its connected alias, then for its balancers by that alias, V2 first and then
// the older method. Each failure is absorbed while the connection is still open.
void TvqConexaoGenericaBalanceada::PegueBalanceadoresDisponiveis(TvqDispatchConnection& poConexao, TvqTipoConexao) {
  const Variante servidor = poConexao.AppServer();
  // A failure that closed the connection (a stalled server) is not absorbed:
  // nothing more can be asked on it, and an empty list would erase the
  // configured balancers. It makes this address fail instead.
  auto absorva = [&poConexao] {
    // The bare rethrow is valid only because this lambda is called from inside the catch blocks
    // below, where an exception is being handled.
    if (!poConexao.Connected()) throw;
  };
  std::string alias;
  try {
    alias = Chame(servidor, "AliasConectado").ComoTexto();
  } catch (const std::exception&) {
    absorva();
    alias.clear();
  }
  std::string lista;
  try {
    std::string aliasRef = alias;
    lista = Chame(Chame(servidor, "vqDB"), "GetBalanceadoresPorBaseETipoConexaoV2", {PorRef(aliasRef), ""}).ComoTexto();
  } catch (const std::exception&) {
    absorva();
    // Older servers only know the first version of the method.
    try {
      std::string aliasRef = alias;
      lista = Chame(Chame(servidor, "vqDB"), "GetBalanceadoresPorBaseETipoConexao", {PorRef(aliasRef), ""}).ComoTexto();
    } catch (const std::exception&) {
      absorva();
      lista.clear();
    }
  }
  // The event is called even when the list is empty.
  if (FoEventoDepoisPegarBalanceadoresDisponiveis) FoEventoDepoisPegarBalanceadoresDisponiveis(this, lista);
}

}  // namespace vq

// Requirements retrieval from the application server.
#include "loader/uvqUpdRequisitos.h"

#include <memory>

#include "support/uvqUpdException.h"
#include "support/uvqUpdUtil.h"
#include "transport/uvqAutomacao.h"
#include "transport/uvqObjDadosRequisito.h"
#include "transport/uvqTransferenciaObjeto.h"
#include "transport/uvqWebConnection.h"

namespace vq {

namespace {

std::string EntreAspas(const std::string& ps) { return "\"" + ps + "\""; }

// Unwraps a by-reference value first, then counts as null an empty value, a null value, or a
// dispatch value with no object behind it. The remote calls below use this to tell "no answer"
// from a real one.
bool Nulo(const Variante& v) {
  const Variante& d = v.Desreferencie();
  return d.EhVazio() || d.EhNulo() || (d.TipoBase() == VT_DISPATCH && !d.ComoDespacho());
}

}  // namespace

TvqUpdRequisitos::TvqUpdRequisitos(TvqUpdLog& poLog, TvqUpdIni& poIni, int pncdSistema, int pncdSistemaGenerico,
                                   int pncdLocalUpdate)
    : FoLog(poLog),
      FoIni(poIni),
      FcdSistema(pncdSistema),
      FcdSistemaGenerico(pncdSistemaGenerico),
      FcdLocalUpdate(pncdLocalUpdate) {}

// An empty explanation means the login was accepted, and every non-empty one is a refusal. Codes 1
// and 11 give the same causes, but 1 appends the server's message and 11 appends the alias. Codes
// 13, 14 and 15 quote the text.
std::string TvqUpdRequisitos::ExplicacaoLogin(int pnCodigo, const std::string& psTexto) {
  switch (pnCodigo) {
    case 1:
      return "Não foi possível efetuar a conexão com o banco de dados. Possíveis causas: banco de dados fora do ar, "
             "configuração incorreta do cliente de banco de dados, da BDE ou do arquivo de configuração vqCfg.ini."
             "\n\r\n\rMensagem original : " +
             psTexto;
    case 2:
      return "Banco de dados em manutenção. Mensagem: " + psTexto;
    case 3:
    case 4:
    case 5:
    case 6:
      // Codes 3 to 6 are accepted whatever text came with them.
      return {};
    case 11:
      return "Não foi possível efetuar a conexão com o banco de dados. Possíveis causas: banco de dados fora do ar, "
             "configuração incorreta do cliente de banco de dados, da BDE ou do arquivo de configuração vqCfg.ini. "
             "Alias: " +
             psTexto;
    case 12:
      return "O arquivo de configuração vqCfg.ini do servidor de aplicação não foi encontrado ou está incorretamente "
             "configurado.";
    case 13:
      return "O sistema tentou conectar ao banco de dados de alias " + EntreAspas(psTexto) +
             " mas ele não está registrado na BDE. Entre em contato com o suporte para registrar o alias na BDE e "
             "verificar no vqCfg.ini se a configuração para o Alias na sessão [Database] também está correta.";
    case 14:
      return "O sistema tentou conectar ao banco de dados com o alias " + EntreAspas(psTexto) +
             " mas ele não está catalogado no client do DB2. Entre em contato com o suporte para catalogar o alias "
             "no client do DB2.";
    case 15:
      return "O computador que possui o servidor de banco de dados está desligado ou não pode ser alcançado por "
             "problemas de rede (alias do banco e nome do computador: " +
             EntreAspas(psTexto) + "). Entre em contato com o suporte para verificar o problema.";
    default:
      // An unknown code is accepted only when its text is empty. FacaLoginServidor starts the code
      // at 0, so code 0 with message "" is accepted, while code 0 with "timeout" is refused and
      // shows that message.
      if (psTexto.empty()) return {};
      return "Erro ao acessar o servivor de aplicação. Mensagem: " + psTexto;
  }
}

// Only the exact setting "N" turns balancing off, so an empty or missing value still balances.
bool TvqUpdRequisitos::PodeBalancear() { return FoIni.getPodeBalancearZE4() != "N"; }

void TvqUpdRequisitos::EventoLogConexao(void*, const std::string& psMensagem) { FoLog.AddSubLog(psMensagem); }

void TvqUpdRequisitos::EventoProgressoConexao(void*, TvqTipoEventoProgresso, const std::string& psMensagem) {
  // Progress is dropped when no task callback was set.
  if (FoAtualizeTarefa) FoAtualizeTarefa(psMensagem);
}

// Fires during Conectar. With balancing off the list is neither written nor kept.
void TvqUpdRequisitos::EventoDepoisPegarBalanceadores(void*, const std::string& psListaBalanceadores) {
  if (!PodeBalancear()) return;
  // Raised here, the write error would count as a failed connection and be
  // shown as one; it is kept and reported as itself.
  try {
    // One write, and none when the section already holds this list.
    FoIni.SubstituaSecaoBalanceador(psListaBalanceadores);
  } catch (const std::exception& e) {
    // Only the first write error is kept, so a later one cannot hide the cause.
    if (FsErroGravacaoConfiguracao.empty()) FsErroGravacaoConfiguracao = e.what();
  }
}

void TvqUpdRequisitos::BusqueDadosRequisitos(std::string& psRequisitos, bool& pbVersionada) {
  // The outputs are reset first, so every early return leaves empty requirements and false.
  psRequisitos.clear();
  pbVersionada = false;
  std::unique_ptr<TvqDispatchConnection> conexao;
  FsErroGravacaoConfiguracao.clear();
  {
    // The balanced connection lives only in this block. TomeConexao moves the working connection
    // into conexao, which outlives it. When Conectar returns false, conexao stays null and the
    // call ends with nothing fetched and nothing thrown.
    TvqConexaoGenericaBalanceada balanceada(false);
    ConfigurarConexaoServidorZe4(&balanceada);
    // No error event: the connection's failures arrive here as exceptions.
    if (balanceada.Conectar()) conexao = balanceada.TomeConexao();
  }
  // Checked after the connection object is gone. It throws even when the connection succeeded, so
  // a configuration that could not be saved is never passed over silently.
  if (!FsErroGravacaoConfiguracao.empty()) throw TvqUpdException(FsErroGravacaoConfiguracao, FoLog);
  if (conexao) PegueDadosRequisitos(*conexao, psRequisitos, pbVersionada);
}

void TvqUpdRequisitos::ConfigurarConexaoServidorZe4(TvqConexaoGenericaBalanceada* poConexao) {
  FoLog.AddLog("INICIO - ConfigurarConexaoServidorZe4...");
  if (!poConexao) {
    FoLog.AddSubLog("Objeto de conexão com servidor não foi criado...");
  } else {
    FoLog.AddSubLog("Pegando informações do vqCFG.ini...");
    FoIni.getNomeServidorZe4();
    const std::string guid = FoIni.getGuidServidorZe4();
    const std::string ip = FoIni.getEnderecoIPZe4();
    const std::string ips = FoIni.getEnderecoIPSZe4();
    const std::string url = FoIni.getEnderecoURLZe4();
    const std::string balanceadores = FoIni.getEnderecoVQBalanceadorZE4();
    FoLog.AddSubLog("Informações pegas do vqCFG.ini com sucesso");

    poConexao->GuidServidor(guid);
    poConexao->EnderecosServidor().AddIP(ip);
    poConexao->EnderecosServidor().AddIPS(ips);
    poConexao->EnderecosServidor().AddURL(url);
    // Without balancing no balancer address is set, and the connection uses only the direct
    // addresses.
    if (PodeBalancear()) poConexao->EnderecosBalanceador().SetText(balanceadores);

    poConexao->DesignTime(false);
    poConexao->EventoLog([this](void* s, const std::string& m) { EventoLogConexao(s, m); });
    poConexao->EventoProgresso(
        [this](void* s, TvqTipoEventoProgresso t, const std::string& m) { EventoProgressoConexao(s, t, m); });
    poConexao->EventoDepoisPegarBalanceadoresDisponiveis(
        [this](void* s, const std::string& l) { EventoDepoisPegarBalanceadores(s, l); });
    // A non-positive time-out means the default: no setting lets a server hold the loader forever.
    auto positivo = [](int valor, int padrao) { return valor > 0 ? valor : padrao; };
    // A setting of 0 or -5 becomes 2000 ms, while 1500 stays 1500. The internet time-out works the
    // same way with 60000.
    poConexao->TimeoutConexaoMS(positivo(FoIni.GetTimeoutConexaoMs(), 2000));
    poConexao->TimeoutInternetMS(positivo(FoIni.GetTimeoutInternetMs(), 60000));
    // How long a socket waits for an answer: a hung server must not hang the loader.
    poConexao->TimeoutServidorTravadoMS(TimeoutServidorTravadoEfetivoMS(FoIni.GetTimeoutServidorTravadoMS()));
  }
  FoLog.AddLog("FIM - ConfigurarConexaoServidorZe4");
}

// Calls the remote Login with the system code, three empty texts and the local IP, and receives
// four by-reference outputs. Only the code and the message are read.
bool TvqUpdRequisitos::FacaLoginServidor(int pncdSistema, TvqDispatchConnection& poConexao,
                                         std::string& psExplicacao) {
  std::int32_t codigo = 0;
  std::string mensagem;
  std::int32_t inteiro = 0;
  std::string vazio;
  ChameProcedimento(poConexao.AppServer(), "Login",
                    {std::int32_t{pncdSistema}, "", "", "", IPLocal(), PorRef(codigo), PorRef(mensagem),
                     PorRef(inteiro), PorRef(vazio)});
  psExplicacao = ExplicacaoLogin(codigo, mensagem);
  // FsErro is overwritten on every login, so an accepted login clears any earlier error text.
  FsErro = psExplicacao;
  return psExplicacao.empty();
}

void TvqUpdRequisitos::PegueDadosRequisitos(TvqDispatchConnection& poConexao, std::string& psRequisitos,
                                            bool& pbVersionada) {
  FoLog.AddSubLog("Fazendo login no servidor de aplicação...");
  std::string explicacao;
  if (!FacaLoginServidor(FcdSistema, poConexao, explicacao)) {
    FoLog.AddLogErro(explicacao);
    return;
  }
  FoLog.AddSubLog("Login OK. Verificando os requisitos...");
  // The database object is fetched once and reused for every later remote call. When it is null,
  // FsErro records why and the requirements stay empty.
  const Variante banco = Chame(poConexao.AppServer(), "vqDB");
  if (Nulo(banco)) {
    FsErro = "O vqDB retornado do servidor de aplicação está nulo.";
    FoLog.AddLogErro(FsErro);
    return;
  }

  // A failure that closed the connection (a stalled server, a broken reply)
  // ends the step: nothing more can be asked on it.
  auto relanceSePerdida = [&poConexao] {
    // The bare throw rethrows the exception being handled, so this lambda must only be called
    // inside a catch block. While the connection is still up it returns, and the next fallback
    // runs.
    if (!poConexao.Connected()) throw;
  };
  bool controlarReconexao = false;
  bool consultarDispIDLocal = false;
  try {
    // Each parameter fetches vqDB again. If either call fails, both flags fall back to false, even
    // one already read as true.
    controlarReconexao = Chame(Chame(poConexao.AppServer(), "vqDB"), "GetParamControlarReconexao").ComoBooleano();
    consultarDispIDLocal = Chame(Chame(poConexao.AppServer(), "vqDB"), "GetParamConsultarDispIDLocal").ComoBooleano();
  } catch (const std::exception&) {
    relanceSePerdida();
    controlarReconexao = false;
    consultarDispIDLocal = false;
  }
  // Runs even after the failure path above, so the configuration receives false for both flags.
  FoIni.AtualizarINIRPC(controlarReconexao, consultarDispIDLocal);
  ChameProcedimento(banco, "GetAliasConectado");

  // The address text: the adapters for a socket connection, the URL for HTTP.
  std::string endereco;
  // An HTTP connection reports its URL, and any other connection reports the formatted adapter
  // list.
  if (auto* web = dynamic_cast<TWebConnection*>(poConexao.Connection())) {
    endereco = web->URL();
  } else {
    endereco = ListaIPMascaraFormatada();
  }
  std::string pedido;
  {
    TvqObjDadosRequisito objeto;
    objeto.CdSistema(FcdSistema);
    objeto.CdSistemaGenerico(FcdSistemaGenerico);
    objeto.CdLocalUpdate(FcdLocalUpdate);
    objeto.Endereco(endereco);
    // Each non-empty fake setting replaces the real machine name, user or IP.
    const std::string fakeNome = FoIni.GetFakeNomeMaquina();
    objeto.NomeMaquina(fakeNome.empty() ? NomeHost() : fakeNome);
    const std::string fakeUsuario = FoIni.GetFakeUsuarioMaquina();
    objeto.UsuarioMaquina(fakeUsuario.empty() ? UsuarioLogado() : fakeUsuario);
    const std::string fakeIP = FoIni.GetFakeLocalIP();
    objeto.LocalIP(fakeIP.empty() ? IPLocal() : fakeIP);
    // The request object is serialized to text and sent by reference to the newest method.
    pedido = TvqTransferenciaObjeto::AsString(objeto);
  }

  std::string log;
  bool obtido = false;
  auto texto = [](const Variante& v) { return Nulo(v) ? std::string() : v.ComoTexto(); };
  try {
    // The methods are tried newest first: Banco5, then 4, then 3, then 2. A null result becomes an
    // empty text but still counts as obtained, so it stops the fallback. The server may fill log
    // and FsErro through their references.
    psRequisitos = texto(Chame(banco, "GetDadosRequisitosBanco5", {PorRef(pedido), PorRef(log), PorRef(FsErro)}));
    FoLog.AddSubLog("Método remoto executado \"GetDadosRequisitosBanco5\".");
    obtido = true;
  } catch (const std::exception& e) {
    FoLog.AddSubLog(std::string("Erro ao obter requisitos: ") + e.what());
    relanceSePerdida();
  }
  // The older methods take the three codes as 32-bit integers.
  const std::int32_t sistema = FcdSistema, generico = FcdSistemaGenerico, local = FcdLocalUpdate;
  if (!obtido) {
    try {
      psRequisitos = texto(Chame(banco, "GetDadosRequisitosBanco4",
                                 {sistema, generico, local, PorRef(endereco), PorRef(log), PorRef(FsErro)}));
      FoLog.AddSubLog("Método remoto executado \"GetDadosRequisitosBanco4\".");
      obtido = true;
    } catch (const std::exception& e) {
      FoLog.AddSubLog(std::string("Erro ao obter requisitos: ") + e.what());
      relanceSePerdida();
    }
  }
  if (!obtido) {
    FoLog.AddSubLog("Executando pelo modo antigo");
    try {
      psRequisitos = texto(Chame(banco, "GetDadosRequisitosBanco3",
                                 {sistema, generico, local, PorRef(endereco), PorRef(log), PorRef(FsErro)}));
      FoLog.AddSubLog("Método remoto executado \"GetDadosRequisitosBanco3\".");
      obtido = true;
    } catch (const std::exception& e) {
      FoLog.AddSubLog(std::string("Erro ao obter requisitos: ") + e.what());
      relanceSePerdida();
    }
  }
  if (!obtido) {
    // The last resort: its failure ends the run.
    FoLog.AddSubLog("Executando pelo modo antigo");
    // There is no try here: an exception from this last method reaches the caller of
    // BusqueDadosRequisitos.
    psRequisitos = texto(Chame(banco, "GetDadosRequisitosBanco2", {sistema, generico, local, PorRef(log), PorRef(FsErro)}));
    FoLog.AddSubLog("Método remoto executado \"GetDadosRequisitosBanco2\".");
  }

  try {
    // A failure here is only logged, and the run goes on with the flag left false.
    pbVersionada = Chame(banco, "TestarSeAtualizacaoVersionada").ComoBooleano();
    FoLog.AddSubLog("Método remoto executado \"TestarSeAtualizacaoVersionada\".");
  } catch (const std::exception& e) {
    FoLog.AddSubLog(std::string("Erro ao executar o método remoto \"TestarSeAtualizacaoVersionada\": ") + e.what());
  }
  // The log text the server returned is appended to the loader's log after all the remote calls.
  FoLog.Include(log);
  // Without requirements the server's reason is the only clue the user gets.
  if (psRequisitos.empty() && !FsErro.empty()) FoLog.AddLogErro(FsErro);
}

}  // namespace vq

// One remote connection to a server with fail-over over the three connection kinds.
#include "connection/uvqConexaoGenerica.h"

#include <cstdio>

#include "connection/uvqConexaoGenericaUtils.h"
#include "connection/uvqTelnet.h"
#include "platform/platform.h"
#include "support/uvqUpdTexto.h"
#include "transport/uvqWebConnection.h"

namespace vq {

namespace {

using U = TvqConexaoGenericaUtils;

struct DadosTipo {
  const char* primeiraLinha;
  const char* prefixoFalha;
  const char* prefixoSucesso;
};

// HTTP, and any value not named in the switch, falls through to the web connection texts after it.
DadosTipo Dados(TvqTipoConexao peTipo) {
  switch (peTipo) {
    case TvqTipoConexao::Socket:
      return {"InternalConectarSocketNormal psEnderecos = ",
              "Erro ao estabelecer conexão socket normal no endereco ",
              "Conexão Socket normal estabelecida com sucesso no endereco "};
    case TvqTipoConexao::SocketCriptografado:
      return {"InternalConectarSocketCriptografado psEnderecos = ",
              "Erro ao estabelecer conexão socket criptografado no endereco ",
              "Conexão Socket Criptografado estabelecida com sucesso no endereco "};
    case TvqTipoConexao::HTTP:
      break;
  }
  return {"InternalConectarWebConnection psEnderecos = ", "Erro ao estabelecer conexão webconnection no endereco ",
          "Conexão webconnection estabelecida com sucesso no endereco "};
}

// The server identity: a class identifier when the text has "{", else a name.
void DefinaServidor(TConexaoDespacho& poConexao, const std::string& psGuid) {
  if (psGuid.find('{') != std::string::npos) {
    poConexao.SetServerGUID(psGuid);
  } else {
    poConexao.SetServerName(psGuid);
  }
}

}  // namespace

// Certificate file next to the program. With no platform program suffix, ".cer" is appended to the
// executable path. Otherwise the first occurrence of the suffix, matched regardless of ASCII case,
// is replaced by ".cer", so suffix ".exe" and path "C:\VQ\APP.EXE" give "C:\VQ\APP.cer". If the
// suffix is not found, the path comes back unchanged.
std::string ArquivoCertificadoPrograma() {
  std::string caminho = plat::CaminhoExecutavel();
  if (plat::kSufixoPrograma.empty()) return caminho + ".cer";
  const std::string maiusculo = MaiusculasAscii(caminho);
  const auto pos = maiusculo.find(MaiusculasAscii(plat::kSufixoPrograma));
  if (pos == std::string::npos) return caminho;
  return caminho.replace(pos, plat::kSufixoPrograma.size(), ".cer");
}

TvqConexaoGenerica::TvqConexaoGenerica(bool pbLiberarObjConexaoAoDestruir)
    : FbLiberarObjConexaoAoDestruir(pbLiberarObjConexaoAoDestruir) {}

// A connection not taken with TomeConexao is freed here whatever the flag says:
// an untaken connection has no other owner.
TvqConexaoGenerica::~TvqConexaoGenerica() = default;

void TvqConexaoGenerica::Log(const std::string& psMensagem) {
  if (FoEventoLog) FoEventoLog(this, psMensagem);
}

void TvqConexaoGenerica::Progresso(TvqTipoEventoProgresso peTipo, const std::string& psMensagem) {
  if (FoEventoProgresso) FoEventoProgresso(this, peTipo, psMensagem);
}

// With no error handler set, the message is thrown, so callers such as Conectar reach their
// "return false" only when a handler is installed.
void TvqConexaoGenerica::Erro(const std::string& psMensagem) {
  if (!FoEventoErroConexao) throw Excecao(psMensagem);
  FoEventoErroConexao(this, psMensagem);
}

// Tries three kinds in order, stopping at the first that connects: plain sockets (only when the IP
// list answers a telnet probe), then encrypted sockets, then web connections. If all fail, one
// message with the last recorded reason is logged, and it is reported unless FbIgnorarErro is set.
bool TvqConexaoGenerica::Conectar() {
  if (FsGuidServidor.empty()) {
    const std::string texto = "A GUID do " + FsDescricaoServico + " não foi informada.";
    Log(texto);
    Erro(texto);
    return false;
  }
  Progresso(TvqTipoEventoProgresso::tepInicio, "Conectando no " + FsDescricaoServico + "...");

  bool resultado = false;
  const std::string linhasIP = FoEnderecosServidor.FiltrarListaEnderecosPorIP();
  if (TestarTelnetEnderecos(linhasIP)) {
    Log("Está na rede interna com enderecos " + U::ReplaceBreakLine(linhasIP));
    resultado = InternalConectarSocketNormal(linhasIP);
  } else {
    // Outside the internal network the plain socket addresses are not tried.
    Log("Não está na rede interna com enderecos " + U::ReplaceBreakLine(linhasIP));
  }
  if (!resultado) {
    const std::string linhasIPS = FoEnderecosServidor.FiltrarListaEnderecosPorIPS();
    if (!linhasIPS.empty()) resultado = InternalConectarSocketCriptografado(linhasIPS);
  }
  if (!resultado) {
    const std::string linhasURL = FoEnderecosServidor.FiltrarListaEnderecosPorURL();
    if (!linhasURL.empty()) resultado = InternalConectarWebConnection(linhasURL);
  }
  Progresso(TvqTipoEventoProgresso::tepFinal, "");
  if (resultado) return true;

  // FsErro carries the reason left by the last failed attempt in InternalConectar. It is cleared
  // once used so that a later call does not report a stale reason.
  if (FsErro.empty()) FsErro = kSemResposta;
  const std::string texto =
      "Não foi possível conectar no " + FsDescricaoServico + "." + "\r\n" + "Motivo: " + FsErro;
  FsErro.clear();
  Log(texto);
  if (!FbIgnorarErro) Erro(texto);
  return false;
}

// At most the first two lines of the list are probed, the second only when the first fails. An
// empty list gives false without probing. Each probe is logged with 1 or 0 when a log callback is
// given.
bool TvqConexaoGenerica::TestarTelnetEnderecos(const std::string& psEnderecos, int pnTimeoutMS,
                                               const TvqEventoLogConexao& poLog, void* poSender) {
  if (psEnderecos.empty()) return false;
  auto sonde = [&](const std::string& linha) {
    const bool ok = TvqTelnet::Telnet(linha, pnTimeoutMS);
    if (poLog) poLog(poSender, "TestarTelnetEnderecos: '" + linha + "' Telnet:" + (ok ? "1" : "0"));
    return ok;
  };
  if (sonde(U::GetStringFromList(psEnderecos, 0))) return true;
  const std::string segunda = U::GetStringFromList(psEnderecos, 1);
  return !segunda.empty() && sonde(segunda);
}

// Probes with the connection's own timeout, and logs through its log event with itself as sender.
bool TvqConexaoGenerica::TestarTelnetEnderecos(const std::string& psEnderecos) {
  return TestarTelnetEnderecos(psEnderecos, FnTimeoutConexaoMS, FoEventoLog, this);
}

// A failed installation is only logged, so connecting goes on without the certificate.
void TvqConexaoGenerica::InstaleCertificado() {
  try {
    InstaleCertificadoRaiz(ArquivoCertificadoPrograma());
  } catch (const std::exception& e) {
    Log(std::string("Erro ao instalar certificado.\r\nMotivo: ") + e.what());
  }
}

bool TvqConexaoGenerica::InternalConectarSocketNormal(const std::string& psEnderecos) {
  return InternalConectar(psEnderecos, TvqTipoConexao::Socket);
}

bool TvqConexaoGenerica::InternalConectarSocketCriptografado(const std::string& psEnderecos) {
  return InternalConectar(psEnderecos, TvqTipoConexao::SocketCriptografado);
}

bool TvqConexaoGenerica::InternalConectarWebConnection(const std::string& psEnderecos) {
  return InternalConectar(psEnderecos, TvqTipoConexao::HTTP);
}

// Builds a single connection object of the requested kind and reuses it across the address lines
// in order, until one line passes its telnet probe and connects. On success FoConexao owns it
// wrapped for dispatch, FeTipoConexao records the kind, and the after-connect event has run. If
// every line fails, the result is false with FsErro set by the last attempt.
bool TvqConexaoGenerica::InternalConectar(const std::string& psEnderecos, TvqTipoConexao peTipo) {
  const DadosTipo dados = Dados(peTipo);
  Log(dados.primeiraLinha + U::ReplaceBreakLine(psEnderecos));
  // The opening line is logged even for an empty list.
  if (psEnderecos.empty()) return false;

  std::unique_ptr<TConexaoDespacho> conexao;
  TSocketConnection* socket = nullptr;
  TWebConnection* web = nullptr;
  if (peTipo == TvqTipoConexao::HTTP) {
    auto c = std::make_unique<TWebConnection>();
    web = c.get();
    web->SetTimeOutInternetMS(FnTimeoutInternetMS);
    conexao = std::move(c);
  } else {
    auto c = std::make_unique<TSocketConnection>();
    socket = c.get();
    socket->SetCriptografia(peTipo == TvqTipoConexao::SocketCriptografado);
    socket->SetSupportCallbacks(false);
    socket->SetTimeoutServidorTravadoMS(FnTimeoutServidorTravadoMS);
    // The probe answered, so a connect that hangs means a dead server: bound it too.
    socket->SetTimeoutConexaoMS(TimeoutServidorTravadoEfetivoMS(FnTimeoutServidorTravadoMS));
    conexao = std::move(c);
  }
  // Identity and certificate are set once, before any address is tried, since the same object
  // serves every line.
  DefinaServidor(*conexao, FsGuidServidor);
  InstaleCertificado();

  std::string enderecoSucesso;
  bool sucesso = false;
  for (int indice = 0;; ++indice) {
    const std::string linha = U::GetStringFromList(psEnderecos, indice);
    // The first empty line returned ends the walk, so lines after a blank one are never tried.
    if (linha.empty()) break;
    const std::string endereco = U::RetirarPrefixoEndereco(linha);
    const std::string tentando =
        "Tentando conectar no " + FsDescricaoServico + " do endereço " + endereco + "...";
    Log(tentando);
    Progresso(TvqTipoEventoProgresso::tepAtualizacao, tentando);
    try {
      // Each line is probed again on its own. A failed probe throws so that it shares the failure
      // path below.
      if (!TestarTelnetEnderecos(linha)) throw ETelnetTestFailed("Telnet no endereço " + linha + "falhou.");
      if (web) {
        web->SetURL(endereco);
      } else {
        socket->SetAddress(endereco);
      }
      conexao->SetConnected(true);
      // Ownership moves into the wrapper here. If the after-connect event then throws, only
      // FoConexao still holds the connection, which is why the catch takes it back before reusing
      // it.
      FoConexao = std::make_unique<TvqDispatchConnection>(std::move(conexao));
      FeTipoConexao = peTipo;
      if (FoEventoDepoisConectado) FoEventoDepoisConectado(this, *FoConexao, peTipo);
      enderecoSucesso = endereco;
      sucesso = true;
      break;
    } catch (const std::exception& e) {
      Log(dados.prefixoFalha + endereco + ". Motivo: " + e.what());
      // A probe failure is recorded as no answer; any other error keeps its own message as the
      // reason.
      FsErro = dynamic_cast<const ETelnetTestFailed*>(&e) ? kSemResposta : e.what();
      // The wrapper is discarded; the connection object serves the next address,
      // closed first so that it really connects there.
      if (FoConexao) {
        conexao = FoConexao->LibereConnection();
        FoConexao.reset();
      }
      try {
        conexao->SetConnected(false);
      } catch (const std::exception&) {
        // Closing a half-open connection may fail; the next attempt starts clean anyway.
      }
    }
  }
  if (!sucesso) return false;
  // A success clears any reason left by earlier failed lines or kinds.
  FsErro.clear();
  Log(dados.prefixoSucesso + enderecoSucesso);
  return true;
}

}  // namespace vq

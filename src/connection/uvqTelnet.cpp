// Reachability probe: TCP connect with time-out, HTTP GET on a polled worker
// thread (the GET itself is the system's part).
#include "connection/uvqTelnet.h"

#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "connection/uvqConexaoGenericaUtils.h"
#include "platform/platform.h"
#include "support/uvqCurl.h"
#include "support/uvqUpdTexto.h"
#include "support/uvqUpdUtil.h"

namespace vq {

namespace {

// The length of one polling step while the HTTP probe runs.
constexpr int kIntervaloEsperaMS = 500;


// Text that does not parse as a number gives the default, so "h:abc" probes the default port.
int PortaOuPadrao(std::string_view texto, int padrao) {
  int porta = 0;
  return TextoParaInt32(texto, porta) ? porta : padrao;
}

}  // namespace

// Read afresh on every test, so an administrator's edit applies at once.
bool TvqTelnet::EstaNaBlacklist(const std::string& psHostPorta) {
  // Each line of the file is compared with "host:port" in any letter case; a missing or unreadable
  // file means nothing is listed.
  const std::string arquivo = DiretorioAplicacao() + kArquivoBlacklist;
  if (!plat::ArquivoExiste(arquivo)) return false;
  std::vector<std::string> linhas;
  try {
    linhas = LeiaLinhasArquivo(arquivo);
  } catch (const plat::ErroArquivo&) {
    return false;
  }
  for (const std::string& linha : linhas) {
    if (IguaisSemCaixa(linha, psHostPorta)) return true;
  }
  return false;
}

bool TvqTelnet::Telnet(const std::string& psEndereco, int pnTimeoutMS) {
  if (Apare(psEndereco).empty()) return false;
  const std::string resto = TvqConexaoGenericaUtils::RetirarPrefixoEndereco(psEndereco);
  const std::string maiusculo = MaiusculasAscii(resto);
  if (maiusculo.find("HTTP:") != std::string::npos || maiusculo.find("HTTPS:") != std::string::npos) {
    return TesteURL(resto, pnTimeoutMS);
  }
  return TesteTCP(resto, pnTimeoutMS);
}

bool TvqTelnet::TesteTCP(const std::string& psEndereco, int pnTimeoutMS) {
  if (Apare(psEndereco).empty()) return false;
  std::string host;
  int porta = kPortaPadrao;
  const auto doisPontos = psEndereco.find(':');
  if (doisPontos == std::string::npos) {
    host = psEndereco;
  } else {
    host = psEndereco.substr(0, doisPontos);
    porta = PortaOuPadrao(std::string_view(psEndereco).substr(doisPontos + 1), kPortaPadrao);
  }
  if (EstaNaBlacklist(host + ":" + std::to_string(porta))) return false;
  // Checked after the blacklist, so a listed "h:0" still returns false there first.
  if (porta <= 0 || porta > 65535) return false;
  return plat::TesteConexaoTCP(host, static_cast<std::uint16_t>(porta), pnTimeoutMS);
}

bool TvqTelnet::TesteURL(const std::string& psURL, int pnTimeoutMS) {
  if (Apare(psURL).empty()) return false;
  const auto doisPontos = psURL.find(':');
  const std::string esquema = doisPontos == std::string::npos ? psURL : psURL.substr(0, doisPontos);
  std::string autoridade;
  const auto barras = psURL.find("://");
  if (barras != std::string::npos) {
    const auto inicio = barras + 3;
    const auto fim = psURL.find('/', inicio);
    autoridade = fim == std::string::npos ? psURL.substr(inicio) : psURL.substr(inicio, fim - inicio);
  }
  const int portaPadrao = IguaisSemCaixa(esquema, "HTTP") ? 80 : 443;
  std::string host = autoridade;
  int porta = portaPadrao;
  const auto portaPos = autoridade.find(':');
  if (portaPos != std::string::npos) {
    host = autoridade.substr(0, portaPos);
    porta = PortaOuPadrao(std::string_view(autoridade).substr(portaPos + 1), portaPadrao);
  }
  // The GET goes to scheme and authority only, with the path dropped; a failed GET falls back to a
  // TCP probe of the same host and port.
  if (TesteHTTPEmThread(esquema + "://" + autoridade, pnTimeoutMS)) return true;
  return TesteTCP(host + ":" + std::to_string(porta), pnTimeoutMS);
}

bool TvqTelnet::TesteHTTPEmThread(const std::string& psURL, int pnTimeoutMS) {
  // The state is shared because the detached worker may outlive this call.
  auto estado = std::make_shared<TvqEstadoSondaHTTP>();
  TvqHTTPSProbeClient::Inicie(std::make_unique<TvqHTTPSProbeClient>(psURL, estado, pnTimeoutMS));
  // With 2000 ms there are 4 steps, so i runs from 0 to 4 with five checks. At i=4 the probe fails
  // unless the worker has ended. A time-out of 0 or less checks once and fails unless the worker
  // has already finished.
  const int passos = pnTimeoutMS > 0 ? pnTimeoutMS / kIntervaloEsperaMS : 0;
  for (int i = 0; i <= passos; ++i) {
    if (i == passos && !estado->FbTerminado.load()) return false;
    if (estado->FbSucesso.load()) return true;
    if (estado->FbTerminado.load()) return false;
    // One step of the wait; the worker's end cuts it short.
    std::unique_lock<std::mutex> trava(estado->FMutex);
    estado->FFim.wait_for(trava, std::chrono::milliseconds(kIntervaloEsperaMS),
                          [&] { return estado->FbTerminado.load(); });
  }
  return false;
}

TvqHTTPSProbeClient::TvqHTTPSProbeClient(std::string psEndereco, std::shared_ptr<TvqEstadoSondaHTTP> poEstado,
                                         int pnTimeoutMS)
    : FsEndereco(std::move(psEndereco)), FoEstado(std::move(poEstado)), FnTimeoutMS(pnTimeoutMS) {}

void TvqHTTPSProbeClient::Connect() {
  bool sucesso = false;
  try {
    const std::function<long()> status = PrepareGET();
    // Status 200, 403 or 500 counts as an answering server; any other status or an exception is a
    // failure.
    sucesso = status() == 200 || status() == 403 || status() == 500;
  } catch (...) {
    sucesso = false;  // a failed request ends the probe at once
  }
  // Success is stored before the end flag, so a poller that sees the end also sees the result.
  if (sucesso) FoEstado->FbSucesso.store(true);
  {
    std::lock_guard<std::mutex> trava(FoEstado->FMutex);
    FoEstado->FbTerminado.store(true);
  }
  FoEstado->FFim.notify_all();
}

void TvqHTTPSProbeClient::Inicie(std::unique_ptr<TvqHTTPSProbeClient> poCliente) {
  InicieCurl();
  // The detached thread owns the client and frees it when Connect returns.
  std::thread([cliente = std::move(poCliente)] { cliente->Connect(); }).detach();
}

}  // namespace vq

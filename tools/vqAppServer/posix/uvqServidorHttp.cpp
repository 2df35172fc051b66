// HTTP for the reference server on the shared serving loop.
#include "uvqServidorHttp.h"

#include <algorithm>
#include <cctype>

namespace vq::appserver {

namespace {

// Headers larger than this are handed over as they are: the library refuses them.
constexpr std::size_t kMaximoCabecalhos = 64 * 1024;
constexpr std::size_t kPassoLeitura = 16 * 1024;

// One client connection: gathers a request without waiting, then is the
// library's stream while a worker serves it (bytes gathered first, then the
// socket within the request's deadline).
class TConexaoHttp : public IConexaoServida, public httplib::Stream {
 public:
  TConexaoHttp(plat::Socket pSocket, TServidorHttp::Biblioteca& pServidor, int pnTimeoutMs, std::size_t pnMaximoCorpo)
      : FSocket(std::move(pSocket)), FServidor(pServidor), FnTimeoutMs(pnTimeoutMs), FnMaximoCorpo(pnMaximoCorpo) {}

  // ---- IConexaoServida
  const plat::Socket& Socket() const override { return FSocket; }

  Leitura Leia() override {
    char buf[kPassoLeitura];
    for (;;) {
      if (PedidoCompleto()) return Leitura::Pronta;
      std::optional<std::size_t> n;
      try {
        n = FSocket.RecebaAte(buf, sizeof buf, 0);
      } catch (const plat::ErroSocket&) {
        if (!PedidoIniciado()) throw TFimConexao();
        throw;
      }
      if (!n) return Leitura::Incompleta;
      if (*n == 0) {
        if (!PedidoIniciado()) throw TFimConexao();
        throw std::runtime_error("closed in the middle of a request");
      }
      FEntrada.append(buf, *n);
    }
  }

  bool PedidoIniciado() const override { return FnLidos < FEntrada.size(); }

  bool Sirva() override {
    FnPrazo = plat::RelogioMs() + FnTimeoutMs;
    bool fechada = false;
    const bool ok = FServidor.Processe(*this, fechada);
    // What the client sent after this request stays for the next one.
    FEntrada.erase(0, FnLidos);
    FnLidos = 0;
    return ok && !fechada && !FbFalhou;
  }

  void Encerre() override { FSocket.Encerre(); }

  // ---- httplib::Stream
  bool is_readable() const override { return PedidoIniciado() || FSocket.EspereLeitura(Resta()); }
  bool is_writable() const override { return !FbFalhou; }

  ssize_t read(char* ptr, size_t size) override {
    if (PedidoIniciado()) {
      const std::size_t n = std::min(size, FEntrada.size() - FnLidos);
      std::copy_n(FEntrada.data() + FnLidos, n, ptr);
      FnLidos += n;
      return static_cast<ssize_t>(n);
    }
    try {
      const std::optional<std::size_t> n = FSocket.RecebaAte(ptr, size, Resta());
      if (!n) {
        FbFalhou = true;  // the deadline of the request passed
        return -1;
      }
      return static_cast<ssize_t>(*n);
    } catch (const plat::ErroSocket&) {
      FbFalhou = true;
      return -1;
    }
  }

  ssize_t write(const char* ptr, size_t size) override {
    try {
      FSocket.EnvieTudo(ptr, size);
      return static_cast<ssize_t>(size);
    } catch (const plat::ErroSocket&) {
      FbFalhou = true;
      return -1;
    }
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip.clear();
    port = 0;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip.clear();
    port = 0;
  }
  socket_t socket() const override { return INVALID_SOCKET; }

 private:
  int Resta() const { return static_cast<int>(std::max<std::int64_t>(0, FnPrazo - plat::RelogioMs())); }

  // Headers, then as much body as Content-Length says. What the loop cannot
  // frame (chunked bodies, a body over the cap, huge headers) goes to the
  // library as soon as the headers are here, to be read or refused there.
  bool PedidoCompleto() const {
    const std::string_view resto = std::string_view(FEntrada).substr(FnLidos);
    const std::size_t fim = resto.find("\r\n\r\n");
    if (fim == std::string_view::npos) return resto.size() > kMaximoCabecalhos;
    std::string cabecalhos(resto.substr(0, fim + 2));
    std::transform(cabecalhos.begin(), cabecalhos.end(), cabecalhos.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (cabecalhos.find("\r\ntransfer-encoding:") != std::string::npos) return true;
    const std::size_t p = cabecalhos.find("\r\ncontent-length:");
    if (p == std::string::npos) return true;
    std::size_t i = p + 17;
    while (i < cabecalhos.size() && cabecalhos[i] == ' ') ++i;
    std::size_t tamanho = 0;
    bool algum = false;
    for (; i < cabecalhos.size() && std::isdigit(static_cast<unsigned char>(cabecalhos[i])); ++i) {
      algum = true;
      tamanho = tamanho * 10 + static_cast<std::size_t>(cabecalhos[i] - '0');
      if (tamanho > FnMaximoCorpo) return true;
    }
    if (!algum) return true;
    return resto.size() >= fim + 4 + tamanho;
  }

  plat::Socket FSocket;
  TServidorHttp::Biblioteca& FServidor;
  int FnTimeoutMs;
  std::size_t FnMaximoCorpo;
  std::string FEntrada;
  std::size_t FnLidos = 0;
  std::int64_t FnPrazo = 0;
  bool FbFalhou = false;
};

}  // namespace

bool TServidorHttp::Biblioteca::Processe(httplib::Stream& pStream, bool& pbFechada) {
  return process_request(pStream, false, pbFechada, {});
}

TServidorHttp::TServidorHttp(Opcoes pOpcoes) : FOpcoes(std::move(pOpcoes)) {
  // The keep-alive header names the idle time-out the loop applies.
  FServidor.set_keep_alive_timeout(std::max(1, FOpcoes.timeoutInativoMs / 1000));
}

TServidorHttp::~TServidorHttp() { Pare(); }

void TServidorHttp::Inicie() {
  TLacoServidor::Opcoes o;
  o.limiteConexoes = FOpcoes.limiteConexoes;
  o.timeoutInativoMs = FOpcoes.timeoutInativoMs;
  o.trabalhadores = FOpcoes.trabalhadores;
  o.registro = FOpcoes.registro;
  o.periodico = FOpcoes.periodico;
  o.crie = [this](plat::Socket s) -> std::unique_ptr<IConexaoServida> {
    return std::make_unique<TConexaoHttp>(std::move(s), FServidor, FOpcoes.timeoutInativoMs, FOpcoes.tamanhoMaximoCorpo);
  };
  FLaco = TLacoServidor::Escute(FOpcoes.ip, FOpcoes.porta, std::move(o));
  FnPorta = FLaco->Porta();
  FLaco->Inicie();
}

void TServidorHttp::Pare() {
  if (FLaco) FLaco->Pare();
  FLaco.reset();
}

}  // namespace vq::appserver

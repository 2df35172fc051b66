// The reference server's HTTP side on cpp-httplib: one object table per
// session, named by a cookie.
#include <httplib.h>

#include <atomic>
#include <unordered_map>
#include <vector>

#include "transport/uvqDataBlock.h"
#include "transport/uvqDataBlockInterpreter.h"
#include "uvqAppServer.h"
#include "uvqServidorHttp.h"

namespace vq::appserver {

namespace {

// The connection the serving interpreter answers through on HTTP: the reply
// block becomes the body of the answer. The peer cannot be called back, so
// requests of our own (the release of an object the client passed, sent as
// its proxy goes after the reply) have nowhere to go and must not take the
// reply's place.
class RespostaHTTP : public ISendDataBlock {
 public:
  PDataBlock Send(const PDataBlock& pBloco, bool) override {
    if ((pBloco->Signature() & 0xFF00) == ResultSig && !FResposta) FResposta = pBloco;
    return nullptr;
  }
  PDataBlock Tome() { return std::move(FResposta); }

 private:
  PDataBlock FResposta;
};

// The objects a client creates over HTTP belong to its session: one
// interpreter (one object table) per session, named by a cookie that the
// server sets when the session first holds an object. Another session
// knows nothing of those indexes.
struct SessaoHTTP {
  std::mutex mutex;  // one request of the session at a time
  RespostaHTTP resposta;
  TDataBlockInterpreter interpretador{&resposta, "Web"};
  std::atomic<std::int64_t> ultimoUso{0};
};

constexpr const char* kCookieSessao = "vqSessao";

std::string NomeSessao(const httplib::Request& req) {
  const std::string cookies = req.get_header_value("Cookie");
  const std::string procura = std::string(kCookieSessao) + "=";
  std::size_t p = 0;
  while ((p = cookies.find(procura, p)) != std::string::npos) {
    if (p == 0 || cookies[p - 1] == ' ' || cookies[p - 1] == ';') {
      const std::size_t inicio = p + procura.size();
      const std::size_t fim = cookies.find(';', inicio);
      return cookies.substr(inicio, fim == std::string::npos ? std::string::npos : fim - inicio);
    }
    p += procura.size();
  }
  return {};
}

std::string NovoNomeSessao() {
  static const char* const kHex = "0123456789abcdef";
  std::string nome;
  for (const char c : plat::BytesAleatorios(16)) {
    nome += kHex[(static_cast<unsigned char>(c) >> 4) & 0xF];
    nome += kHex[static_cast<unsigned char>(c) & 0xF];
  }
  return nome;
}

}  // namespace

struct TvqAppServer::Http {
  std::mutex mutexSessoes;
  std::unordered_map<std::string, std::shared_ptr<SessaoHTTP>> sessoes;
  std::unique_ptr<TServidorHttp> servidor;

  // Sessions untouched for the time-out go, with their objects.
  void Expire(std::int64_t pnTimeoutMs) {
    std::vector<std::shared_ptr<SessaoHTTP>> vencidas;
    const std::int64_t agora = plat::RelogioMs();
    {
      std::lock_guard<std::mutex> trava(mutexSessoes);
      for (auto it = sessoes.begin(); it != sessoes.end();) {
        if (agora - it->second->ultimoUso >= pnTimeoutMs) {
          vencidas.push_back(std::move(it->second));
          it = sessoes.erase(it);
        } else {
          ++it;
        }
      }
    }
    // Objects are released here, outside the table's lock.
    vencidas.clear();
  }
};

void TvqAppServer::ApagueHttp::operator()(Http* p) const { std::default_delete<Http>()(p); }

void TvqAppServer::InicieHttp(std::uint32_t pnIp, std::function<void(const std::string&)> pRegistro) {
  FHttp.reset(std::make_unique<Http>().release());
  Http& h = *FHttp;
  TServidorHttp::Opcoes o;
  o.ip = pnIp;
  o.porta = static_cast<std::uint16_t>(FEscuta.portaHTTP);
  o.limiteConexoes = FEscuta.limiteConexoes;
  o.timeoutInativoMs = FEscuta.timeoutInativoMs;
  o.tamanhoMaximoCorpo = static_cast<std::size_t>(FEscuta.tamanhoMaximoBloco) + kTamanhoCabecalhoBloco;
  o.registro = std::move(pRegistro);
  o.periodico = [&h, t = FEscuta.timeoutInativoMs] { h.Expire(t); };
  h.servidor = std::make_unique<TServidorHttp>(std::move(o));
  auto& servidor = h.servidor->Servidor();
  // The same cap as the sockets (the body is the whole block, header included).
  servidor.set_payload_max_length(static_cast<std::size_t>(FEscuta.tamanhoMaximoBloco) + kTamanhoCabecalhoBloco);
  // A body over the cap is a bad block like any other. The library has
  // already skipped the body without keeping it; the client is told to close.
  servidor.set_error_handler([this](const httplib::Request&, httplib::Response& res) {
    if (res.status != 413) return;
    FEstado->historico.Registre("[HTTP] request refused: Invalid data packet");
    res.status = 400;
    res.set_header("Connection", "close");
    res.set_content("Invalid data packet", "text/plain");
  });
  servidor.Post(".*", [this, &h](const httplib::Request& req, httplib::Response& res) {
    auto bloco = TDataBlock::Crie();
    PDataBlock resposta;
    std::shared_ptr<SessaoHTTP> sessao;
    const std::string nome = NomeSessao(req);
    {
      std::lock_guard<std::mutex> trava(h.mutexSessoes);
      const auto it = nome.empty() ? h.sessoes.end() : h.sessoes.find(nome);
      if (it != h.sessoes.end()) sessao = it->second;
    }
    // An unknown or expired name gets a fresh session, without the old objects.
    const bool nova = !sessao;
    if (nova) sessao = std::make_shared<SessaoHTTP>();
    sessao->ultimoUso = plat::RelogioMs();
    try {
      bloco->LoadFromBuffer(req.body.data(), static_cast<std::int32_t>(req.body.size()), true);
      std::lock_guard<std::mutex> trava(sessao->mutex);
      sessao->resposta.Tome();  // nothing of an earlier request stays
      sessao->interpretador.InterpretData(bloco);
      resposta = sessao->resposta.Tome();
    } catch (const std::exception& e) {
      FEstado->historico.Registre(std::string("[HTTP] request refused: ") + e.what());
      res.status = 400;
      res.set_content(e.what(), "text/plain");
      return;
    }
    sessao->ultimoUso = plat::RelogioMs();
    // A session is kept (and named to the client) once it holds an object.
    if (nova && sessao->interpretador.AltoTabelaObjetos() >= 0) {
      const std::string novoNome = NovoNomeSessao();
      {
        std::lock_guard<std::mutex> trava(h.mutexSessoes);
        h.sessoes.emplace(novoNome, sessao);
      }
      res.set_header("Set-Cookie", std::string(kCookieSessao) + "=" + novoNome + "; Path=/; HttpOnly");
    }
    // Release-object requests get an empty answer.
    if (resposta) {
      const auto bytes = resposta->AsStream();
      // Straight from the block: one copy into the body, not two.
      res.set_content(reinterpret_cast<const char*>(bytes.data()), bytes.size(), "application/octet-stream");
    }
  });
  h.servidor->Inicie();
  FnPortaHTTP = h.servidor->Porta();
}

void TvqAppServer::PareHttp() {
  if (FHttp && FHttp->servidor) FHttp->servidor->Pare();
  FHttp.reset();
}

std::size_t TvqAppServer::ConexoesHTTP() const { return FHttp && FHttp->servidor ? FHttp->servidor->Conexoes() : 0; }
std::size_t TvqAppServer::SessoesHTTP() const {
  if (!FHttp) return 0;
  std::lock_guard<std::mutex> trava(FHttp->mutexSessoes);
  return FHttp->sessoes.size();
}

}  // namespace vq::appserver

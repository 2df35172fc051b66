// The serving loop: readiness of every idle connection on one thread, whole
// requests to a bounded pool of workers.
#include "transport/uvqLacoServidor.h"

#include <algorithm>

namespace vq {

namespace {

constexpr std::uint64_t kChaveEscuta = 0;
constexpr std::uint64_t kChaveSinal = 1;
// How often deadlines are looked at: a time-out is exact to about this.
constexpr int kPassoPrazosMs = 100;

}  // namespace

TLacoServidor::TLacoServidor(plat::Socket pEscuta, Opcoes pOpcoes)
    : FEscuta(std::move(pEscuta)), FOpcoes(std::move(pOpcoes)) {
  FOpcoes.limiteConexoes = std::max(1, FOpcoes.limiteConexoes);
  FOpcoes.timeoutInativoMs = std::max(1, FOpcoes.timeoutInativoMs);
  FOpcoes.trabalhadores = std::max(1, FOpcoes.trabalhadores);
}

TLacoServidor::~TLacoServidor() { Pare(); }

std::unique_ptr<TLacoServidor> TLacoServidor::Escute(std::uint32_t pnIP, std::uint16_t pnPorta, Opcoes pOpcoes) {
  // A burst of loaders at the same minute waits in the queue instead of
  // retrying SYNs a second later.
  plat::Socket escuta = plat::EscuteTCP(pnIP, pnPorta, std::max(16, pOpcoes.limiteConexoes));
  return std::make_unique<TLacoServidor>(std::move(escuta), std::move(pOpcoes));
}

void TLacoServidor::Registre(const std::string& psLinha) {
  if (FOpcoes.registro) FOpcoes.registro(psLinha);
}

void TLacoServidor::Inicie() {
  if (FbIniciado) return;
  FbIniciado = true;
  FbParar = false;
  FSondagem.Adicione(FEscuta, kChaveEscuta);
  FSondagem.Adicione(FSinal, kChaveSinal);
  FThreadLaco = std::thread([this] { Laco(); });
}

void TLacoServidor::Laco() {
  std::vector<std::uint64_t> prontas;
  std::int64_t proximoPrazo = plat::RelogioMs() + kPassoPrazosMs;
  std::int64_t proximoPeriodico = plat::RelogioMs() + 1000;
  while (!FbParar) {
    prontas.clear();
    const std::int64_t agoraAntes = plat::RelogioMs();
    try {
      FSondagem.Espere(static_cast<int>(std::max<std::int64_t>(0, proximoPrazo - agoraAntes)), prontas);
    } catch (const plat::ErroSocket& e) {
      Registre(std::string("wait: ") + e.what());
      plat::Durma(kPassoPrazosMs);
    }
    for (const std::uint64_t chave : prontas) {
      if (FbParar) break;
      if (chave == kChaveEscuta) {
        if (!Aceite()) continue;
        try {
          FSondagem.Rearme(FEscuta, kChaveEscuta);
        } catch (const plat::ErroSocket& e) {
          Registre(std::string("wait: ") + e.what());
        }
        continue;
      }
      if (chave == kChaveSinal) {
        FSinal.Limpe();
        continue;
      }
      PEntrada entrada;
      {
        std::lock_guard<std::mutex> trava(FMutex);
        const auto it = FEntradas.find(chave);
        if (it == FEntradas.end() || it->second->ocupada) continue;
        entrada = it->second;
      }
      Leia(entrada);
    }
    const std::int64_t agora = plat::RelogioMs();
    if (agora >= proximoPrazo) {
      VejaPrazos(agora);
      proximoPrazo = agora + kPassoPrazosMs;
    }
    if (agora >= proximoPeriodico) {
      if (FOpcoes.periodico) {
        try {
          FOpcoes.periodico();
        } catch (const std::exception& e) {
          Registre(std::string("periodic task: ") + e.what());
        }
      }
      proximoPeriodico = agora + 1000;
    }
  }
}

bool TLacoServidor::Aceite() {
  // Everything waiting now, then back to the wait.
  for (bool primeira = true;; primeira = false) {
    std::unique_lock<std::mutex> trava(FMutex);
    if (FEntradas.size() >= static_cast<std::size_t>(FOpcoes.limiteConexoes)) {
      // Whether anyone waits is known only when the listener wakes us again.
      if (!primeira) return true;
      // At the limit nobody is turned away: a burst of loaders at the same
      // minute waits in the backlog until Remova frees a place.
      FbEscutaPausada = true;
      trava.unlock();
      Registre("limite de " + std::to_string(FOpcoes.limiteConexoes) +
               " conexoes atingido: novos clientes esperam na fila");
      return false;
    }
    trava.unlock();
    plat::Socket s;
    try {
      s = FEscuta.Aceite(0);
    } catch (const plat::ErroSocket& e) {
      // Out of descriptors, say: the others are still served.
      Registre(std::string("accept: ") + e.what());
      return true;
    }
    if (!s.Aberto()) return true;
    try {
      // A peer that stops reading cannot hold a worker in a write forever.
      plat::DefinaTimeoutEnvio(s, FOpcoes.timeoutInativoMs);
      auto entrada = std::make_shared<Entrada>();
      entrada->conexao = FOpcoes.crie(std::move(s));
      entrada->desde = plat::RelogioMs();
      trava.lock();
      entrada->chave = FnProximaChave++;
      FEntradas.emplace(entrada->chave, entrada);
      FSondagem.Adicione(entrada->conexao->Socket(), entrada->chave);
      trava.unlock();
      Registre("cliente conectado");
    } catch (const std::exception& e) {
      if (trava.owns_lock()) trava.unlock();
      Registre(std::string("accept: ") + e.what());
    }
  }
}

void TLacoServidor::Leia(const PEntrada& pEntrada) {
  IConexaoServida::Leitura leitura;
  try {
    leitura = pEntrada->conexao->Leia();
  } catch (const TFimConexao&) {
    Remova(pEntrada, "cliente desconectado");
    return;
  } catch (const std::exception& e) {
    Remova(pEntrada, std::string("cliente encerrado por erro: ") + e.what());
    return;
  }
  std::lock_guard<std::mutex> trava(FMutex);
  if (leitura == IConexaoServida::Leitura::Pronta) {
    Entregue(pEntrada);
    return;
  }
  // The deadline of a request runs from its first bytes.
  const bool iniciado = pEntrada->conexao->PedidoIniciado();
  if (iniciado && !pEntrada->iniciado) pEntrada->desde = plat::RelogioMs();
  pEntrada->iniciado = iniciado;
  try {
    FSondagem.Rearme(pEntrada->conexao->Socket(), pEntrada->chave);
  } catch (const plat::ErroSocket& e) {
    pEntrada->conexao->Encerre();  // seen as closed at the next look
    Registre(std::string("wait: ") + e.what());
  }
}

void TLacoServidor::Entregue(PEntrada pEntrada) {
  pEntrada->ocupada = true;
  FFila.push_back(std::move(pEntrada));
  if (FnLivres == 0 && FTrabalhadores.size() < static_cast<std::size_t>(FOpcoes.trabalhadores)) {
    FTrabalhadores.emplace_back([this] { Trabalhe(); });
  } else {
    FCondicao.notify_one();
  }
}

void TLacoServidor::Trabalhe() {
  std::unique_lock<std::mutex> trava(FMutex);
  for (;;) {
    ++FnLivres;
    FCondicao.wait(trava, [this] { return FbParar || !FFila.empty(); });
    --FnLivres;
    if (FbParar) return;
    PEntrada entrada = std::move(FFila.front());
    FFila.pop_front();
    trava.unlock();
    std::string motivo;
    bool seguir = false;
    try {
      // Requests that are already whole (sent back to back) are served in turn.
      for (;;) {
        seguir = entrada->conexao->Sirva();
        if (!seguir || FbParar || entrada->conexao->Leia() != IConexaoServida::Leitura::Pronta) break;
      }
      if (!seguir) motivo = "cliente desconectado";
    } catch (const TFimConexao&) {
      seguir = false;
      motivo = "cliente desconectado";
    } catch (const std::exception& e) {
      seguir = false;
      motivo = std::string("cliente encerrado por erro: ") + e.what();
    }
    if (!seguir || FbParar) {
      if (!FbParar) Remova(entrada, motivo);
      entrada.reset();  // a connection that ends is freed here, not under the lock
      trava.lock();
      continue;
    }
    trava.lock();
    entrada->ocupada = false;
    entrada->iniciado = entrada->conexao->PedidoIniciado();
    entrada->desde = plat::RelogioMs();
    try {
      FSondagem.Rearme(entrada->conexao->Socket(), entrada->chave);
    } catch (const plat::ErroSocket& e) {
      entrada->conexao->Encerre();
      Registre(std::string("wait: ") + e.what());
    }
  }
}

void TLacoServidor::VejaPrazos(std::int64_t pnAgora) {
  std::vector<std::pair<PEntrada, const char*>> vencidas;
  {
    std::lock_guard<std::mutex> trava(FMutex);
    for (const auto& [chave, entrada] : FEntradas) {
      if (entrada->ocupada || pnAgora - entrada->desde < FOpcoes.timeoutInativoMs) continue;
      vencidas.emplace_back(entrada, entrada->iniciado ? "cliente encerrado: pedido incompleto no prazo"
                                                       : "cliente encerrado por inatividade");
    }
  }
  for (const auto& [entrada, motivo] : vencidas) Remova(entrada, motivo);
}

void TLacoServidor::Remova(const PEntrada& pEntrada, const std::string& psMotivo) {
  {
    std::lock_guard<std::mutex> trava(FMutex);
    const auto it = FEntradas.find(pEntrada->chave);
    if (it == FEntradas.end()) return;
    // Logged before anyone can see the client gone.
    Registre(psMotivo);
    FEntradas.erase(it);
    FSondagem.Remova(pEntrada->conexao->Socket());
    if (FbEscutaPausada && !FbParar) {
      FbEscutaPausada = false;
      try {
        FSondagem.Rearme(FEscuta, kChaveEscuta);
      } catch (const plat::ErroSocket& e) {
        Registre(std::string("wait: ") + e.what());
      }
    }
  }
  // The client sees the end now; its objects go with the connection, outside the lock.
  pEntrada->conexao->Encerre();
}

std::size_t TLacoServidor::Conexoes() {
  std::lock_guard<std::mutex> trava(FMutex);
  return FEntradas.size();
}

void TLacoServidor::ParaCada(const std::function<void(IConexaoServida&)>& pFuncao) {
  std::lock_guard<std::mutex> trava(FMutex);
  for (const auto& [chave, entrada] : FEntradas)
    if (!entrada->ocupada) pFuncao(*entrada->conexao);
}

void TLacoServidor::Pare() {
  if (!FbIniciado) return;
  FbParar = true;
  FSinal.Sinalize();
  if (FThreadLaco.joinable()) FThreadLaco.join();
  std::vector<std::thread> trabalhadores;
  {
    std::lock_guard<std::mutex> trava(FMutex);
    // Workers that wait on a client (a call-back's reply) wake up now.
    for (const auto& [chave, entrada] : FEntradas)
      if (entrada->ocupada) entrada->conexao->Encerre();
    trabalhadores.swap(FTrabalhadores);
  }
  FCondicao.notify_all();
  for (auto& t : trabalhadores) t.join();
  std::unordered_map<std::uint64_t, PEntrada> entradas;
  {
    std::lock_guard<std::mutex> trava(FMutex);
    entradas.swap(FEntradas);
    FFila.clear();
  }
  for (auto& [chave, entrada] : entradas) {
    FSondagem.Remova(entrada->conexao->Socket());
    entrada->conexao->Encerre();
  }
  entradas.clear();
  FEscuta.Feche();
  FbIniciado = false;
}

}  // namespace vq

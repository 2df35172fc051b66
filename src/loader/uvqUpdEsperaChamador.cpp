// The wait for the calling application to end.
#include "loader/uvqUpdEsperaChamador.h"

#include <optional>
#include <stdexcept>

#include "platform/platform.h"
#include "support/uvqUpdLoaderStatus.h"
#include "support/uvqUpdTexto.h"

namespace vq {

namespace {

// The files that running programs have, for one pass over the process list.
std::vector<bool> EmExecucao(const std::vector<std::string>& pCaminhos) {
  std::vector<std::optional<plat::IdentidadeArquivo>> ids;
  std::vector<std::string> chaves;
  for (const auto& c : pCaminhos) {
    ids.push_back(plat::Identidade(c));
    chaves.push_back(plat::ChaveCaminho(plat::CaminhoLocal(c)));
  }
  std::vector<bool> usado(pCaminhos.size(), false);
  // Every process is visited, also after a match.
  for (const std::string& programa : plat::ProgramasEmExecucao()) {
    const auto id = plat::Identidade(programa);
    std::string chave;
    for (std::size_t i = 0; i < pCaminhos.size(); ++i) {
      if (ids[i] && id) {
        if (*ids[i] == *id) usado[i] = true;
        continue;
      }
      // A file gone or unreadable: its path text is all there is to compare.
      if (chave.empty()) chave = plat::ChaveCaminho(programa);
      if (chave == chaves[i]) usado[i] = true;
    }
  }
  return usado;
}

}  // namespace

std::vector<std::string> ArquivosEmUso(const std::vector<std::string>& pCaminhos) {
  std::vector<std::string> r;
  const std::vector<bool> usado = EmExecucao(pCaminhos);
  for (std::size_t i = 0; i < pCaminhos.size(); ++i) {
    // A loaded library or a file another program holds open (Windows).
    if (usado[i] || plat::PresoPorOutroPrograma(pCaminhos[i])) r.push_back(pCaminhos[i]);
  }
  return r;
}

TvqUpdEsperaChamador::TvqUpdEsperaChamador(std::string psLocalExecutavel)
    : FLocalExecutavel(std::move(psLocalExecutavel)) {}

bool TvqUpdEsperaChamador::ProcessoEmExecucao(std::string_view caminho) {
  return EmExecucao({std::string(caminho)}).front();
}

void TvqUpdEsperaChamador::AguardarAteEncerramentoAplicacao() {
  const std::string sufixo = FbColocarReticenciasEmMensagensLog ? "..." : "";
  for (int ciclo = 0; ciclo < FCiclosEspera; ++ciclo) {
    if (!ProcessoEmExecucao(FLocalExecutavel)) return;
    if (FoLogEvent) FoLogEvent("Aguardando o encerramento da aplicação" + sufixo);
    plat::Durma(FTempoEspera);
    ProcesseMensagensPendentes();
  }
  const std::string nome = plat::NomeArquivo(plat::CaminhoLocal(FLocalExecutavel));
  throw std::runtime_error("A aplicação '" + nome + "'" + " está em uso ou bloqueada por outra aplicação e não é possível " +
                           "realizar a atualização.");
}

bool TvqUpdEsperaChamador::ChamadorEncerrado() {
  if (!plat::ArquivoExiste(FLocalExecutavel) || FCicloAtual >= FCiclosEspera) return true;
  ++FCicloAtual;
  plat::Durma(FTempoEspera);
  return plat::PodeSerAlterado(FLocalExecutavel);
}

}  // namespace vq

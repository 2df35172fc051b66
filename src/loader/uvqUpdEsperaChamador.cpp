// The wait for the calling application to end.
#include "loader/uvqUpdEsperaChamador.h"

#include <stdexcept>

#include "platform/platform.h"
#include "support/uvqUpdLoaderStatus.h"
#include "support/uvqUpdTexto.h"

namespace vq {

TvqUpdEsperaChamador::TvqUpdEsperaChamador(std::string psLocalExecutavel)
    : FLocalExecutavel(std::move(psLocalExecutavel)) {}

bool TvqUpdEsperaChamador::ProcessoEmExecucao(std::string_view caminho) {
  const std::string procurado = MaiusculasAscii(plat::CaminhoLocal(caminho));
  bool achou = false;
  // Every process is visited, also after a match.
  for (const std::string& programa : plat::ProgramasEmExecucao())
    if (MaiusculasAscii(programa) == procurado) achou = true;
  return achou;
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

// Waits until no process runs the client executable any more, so that its
// files can be checked and replaced; gives up after a fixed number of cycles.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vq {

// The files of the list that a running program uses: its program file, or the
// script an interpreter runs (by identity, as ProcessoEmExecucao compares);
// on Windows also a file that cannot be opened for writing (a loaded library).
std::vector<std::string> ArquivosEmUso(const std::vector<std::string>& pCaminhos);

class TvqUpdEsperaChamador {
 public:
  using TLogEvent = std::function<void(const std::string& psLog)>;

  explicit TvqUpdEsperaChamador(std::string psLocalExecutavel);

  // Returns once no process runs FLocalExecutavel; throws std::runtime_error
  // (not a TvqUpdException) when it still runs after every cycle.
  void AguardarAteEncerramentoAplicacao();
  // One step of a wait by file access: true when the file is missing, the
  // cycles are used up, or it opens for writing after one sleep.
  bool ChamadorEncerrado();

  // Whether any running process has this program file: compared by the
  // file's identity, so another path to it (a link, a subst drive, other
  // capitals) counts and another file of a similar name does not.
  static bool ProcessoEmExecucao(std::string_view caminho);

  void OnLog(TLogEvent pEvento) { FoLogEvent = std::move(pEvento); }
  bool ColocarReticenciasEmMensagensLog() const { return FbColocarReticenciasEmMensagensLog; }
  void ColocarReticenciasEmMensagensLog(bool pb) { FbColocarReticenciasEmMensagensLog = pb; }

  // 300 ms and 400 cycles (two minutes); tests shorten them.
  int TempoEspera() const { return FTempoEspera; }
  void TempoEspera(int pnMs) { FTempoEspera = pnMs; }
  int CiclosEspera() const { return FCiclosEspera; }
  void CiclosEspera(int pnCiclos) { FCiclosEspera = pnCiclos; }

 private:
  std::string FLocalExecutavel;
  int FTempoEspera = 300;
  int FCiclosEspera = 400;
  int FCicloAtual = 0;
  TLogEvent FoLogEvent;
  bool FbColocarReticenciasEmMensagensLog = false;
};

}  // namespace vq

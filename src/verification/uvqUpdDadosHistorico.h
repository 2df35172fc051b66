// The history of what was installed on this computer (vqExec.hst).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "support/uvqUpdLog.h"
#include "verification/uvqUpdConstante.h"
#include "verification/uvqUpdDBFlatFile.h"

namespace vq {

class TvqUpdDadosHistorico : public TvqUpdDBFlatFile {
 public:
  // The eight history fields; loading a file never changes them.
  TvqUpdDadosHistorico();

  // Records that an action was performed on this computer: the first record of
  // the same system, object and action is removed and a new one appended (with
  // size and time of the file for the two update actions). Does not save.
  void AtualizeArqHistorico(const std::string& pcdSistema, const std::string& pnmObjeto,
                            const std::string& pnuControle, TAcaoUpdate pAcao, const std::string& pLocalArquivo,
                            TvqUpdLog& pLog);
  // Refreshes path, size and time of every update record of the files a patch
  // replaced. Does not save.
  void AtualizeListaArquivosPatch(const std::vector<std::string>& pLista, TvqUpdLog& pLog);

  // The decision's lookup: index of the first record whose cdSistema equals
  // pcdSistema, whose nmObjeto equals pnmObjeto (both upper-cased) and whose
  // cdTipoOperacao has the low byte pnAcao; -1 when none. Every record up to
  // the match counts as examined: the first of them whose nuControle or
  // cdTipoOperacao is not an integer raises EConvertError. Uses an index that
  // is rebuilt after the records change, so a run of lookups costs linear time.
  int LocalizeObjeto(std::string_view pcdSistema, std::string_view pnmObjeto, int pnAcao);

  // Removes the records that cannot be read (fewer than the eight fields, a
  // control character, a nuControle or cdTipoOperacao that is not a 32-bit
  // integer), so that they count as absent and the next save drops them.
  // Answers one text per record removed, naming its line and the fault.
  std::vector<std::string> DescarteRegistrosIlegiveis();

  // Sets tmArquivo and dtHrArquivo of the current record and posts it.
  void GraveTamanhoDataHora(std::string_view psTamanho, std::string_view psDataHora);

 private:
  void ReconstruaIndice();

  std::unordered_map<std::string, int> FIndice;
  std::string FsChaveBusca;
  int FnPrimeiroInvalido = -1;
  std::string FsErroInvalido;
  unsigned long long FnModificacoesIndice = ~0ull;
};

// The decision's history rules, free of the workstation's disk so that the
// administrators' check can apply them too.

// How the decision asks the history about one action: whether it asks at all
// (a removal does not in the initial version), under which action the history
// records it (both update actions as the plain update) and whether a
// downgrade is allowed (then only the same control number counts as current,
// otherwise any number not below the required one).
struct TRegraHistorico {
  bool consulta = false;
  int acaoNoHistorico = 0;
  bool podeDowngrade = false;
};
// Empty for an action the decision never acts on.
std::optional<TRegraHistorico> RegraHistorico(int pnAcao, bool pbVersaoInicial);

// The control number recorded counts as current for the one required.
bool NroControleAtual(bool pbPodeDowngrade, int pnRequerido, int pnLocal);

// The computer recorded is this one, or computer names do not count. Both
// names upper-cased (MaiusculasNome); compared ignoring A-Z case.
bool ComputadorConfere(bool pbUsaNomeComputador, std::string_view psEsteComputador,
                       std::string_view psComputadorRegistrado);

// The file-name part of a path ("/" or "\" separated).
std::string NomeArquivoDoCaminho(std::string_view psCaminho);

}  // namespace vq

// Where every local file lives: the configuration file, the tables, the logs
// and the update executor.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vq {

// Paths are computed anew from the running program's path on every call, so a
// change of that path (tests) is seen at once. Directories end in "/".
class TvqUpdConfig {
 public:
  TvqUpdConfig() = default;

  // The working directory: the program's directory + "log/" unless set.
  // Reading creates it with all missing parents (plat::ErroArquivo when that
  // fails); setting stores the value after NormalizeDiretorio.
  std::string vqDiretorioTrabalho() const;
  void vqDiretorioTrabalho(std::string_view psDiretorio);

  // The configuration file: "ServidorLocalUpdate.ini" beside the program when
  // the program's name holds SERVIDORLOCALUPDATE, otherwise "vqCFG.ini" beside
  // it (a missing one first takes the place of "_vqCFG.ini", if there is one).
  std::string GetLocalArquivoVqCfgIni() const;
  std::string GetLocalArquivoAlteracoes() const;       // working dir + "vqVerify.lcm"
  std::string GetLocalArquivoHistorico() const;        // working dir + "vqExec.hst"
  std::string GetLocalArquivoRequisitosExec() const;   // working dir + "vqExec.req"
  std::string GetLocalArquivoLogVqExec() const;        // working dir + "vqExec.log"
  std::string GetLocalArquivoLogVqVerify() const;      // working dir + "vqVerify.log"
  std::string GetLocalArquivoLogResultUpdate() const;  // working dir + "RESULTUPDATE.TXT"
  std::string GetNomeVqExec() const;                   // "vqExec" + the program suffix
  std::string GetLocalVqExec() const;                  // program dir + GetNomeVqExec

 private:
  std::optional<std::string> FDirTrabalho;
};

// "vqCFG.ini" beside the program, whatever the program's name selects: the
// file of the message language and of the start-up integrity check. Linux
// names are case-sensitive; a file that differs only in case (VQCFG.INI from
// a Windows installation) is found too.
std::string LocalArquivoVqCfgIniPadrao();

// The process-wide instance.
TvqUpdConfig& vqConfig();

}  // namespace vq

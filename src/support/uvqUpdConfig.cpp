// Local file paths of the loader.
#include "support/uvqUpdConfig.h"

#include <algorithm>
#include <vector>

#include "platform/platform.h"
#include "support/uvqUpdTexto.h"
#include "support/uvqUpdUtil.h"

namespace vq {

namespace {

// dir + nome, or the name of an existing file in dir that differs from nome
// only in letter case (the first in name order), so files copied from a
// Windows installation keep working.
std::string LocalizeSemCaixa(const std::string& dir, std::string_view nome) {
  std::string exato = dir + std::string(nome);
  if (plat::ArquivoExiste(exato)) return exato;
  std::vector<std::string> nomes = plat::ListeDiretorio(dir.empty() ? std::string(".") : dir);
  std::sort(nomes.begin(), nomes.end());
  const std::string procurado = MaiusculasAscii(nome);
  for (const auto& n : nomes)
    if (MaiusculasAscii(n) == procurado && plat::ArquivoExiste(dir + n)) return dir + n;
  return exato;
}

// "log" and the separator of the program's own path (a backslash on Windows).
std::string DiretorioTrabalhoPadrao() {
  const std::string aplicacao = DiretorioAplicacao();
  return aplicacao + "log" + (aplicacao.empty() ? plat::kSeparador : aplicacao.back());
}

}  // namespace

std::string TvqUpdConfig::vqDiretorioTrabalho() const {
  std::string dir = FDirTrabalho ? *FDirTrabalho : DiretorioTrabalhoPadrao();
  // Every file of the run is written there: a link would lead them elsewhere.
  std::string semBarra = dir;
  while (semBarra.size() > 1 && plat::EhSeparador(semBarra.back())) semBarra.pop_back();
  if (!semBarra.empty() && plat::EhLinkSimbolico(semBarra))
    throw plat::ErroArquivo("The working directory \"" + dir + "\" is a symbolic link and is not used.",
                            plat::CodigoErro(plat::TipoErro::LacoLinks));
  if (!dir.empty() && !plat::DiretorioExiste(dir)) {
    int erro = plat::CrieDiretorios(dir);
    if (erro != 0)
      throw plat::ErroArquivo("Cannot create directory \"" + dir + "\". " + plat::TextoErro(erro), erro);
  }
  return dir;
}

void TvqUpdConfig::vqDiretorioTrabalho(std::string_view psDiretorio) {
  FDirTrabalho = NormalizeDiretorio(psDiretorio);
}

std::string TvqUpdConfig::GetLocalArquivoVqCfgIni() const {
  const std::string dir = DiretorioAplicacao();
  if (NomeAplicacao().find("SERVIDORLOCALUPDATE") != std::string::npos)
    return LocalizeSemCaixa(dir, "ServidorLocalUpdate.ini");
  std::string cfg = LocalizeSemCaixa(dir, "vqCFG.ini");
  if (!plat::ArquivoExiste(cfg)) {
    // The spare copy takes the place of a missing file; a failed rename (no
    // spare copy) is of no concern here: the missing file is reported later.
    std::string reserva = LocalizeSemCaixa(dir, "_vqCFG.ini");
    if (plat::ArquivoExiste(reserva)) plat::Renomeie(reserva, cfg);
  }
  return cfg;
}

std::string TvqUpdConfig::GetLocalArquivoAlteracoes() const { return vqDiretorioTrabalho() + "vqVerify.lcm"; }
std::string TvqUpdConfig::GetLocalArquivoHistorico() const { return vqDiretorioTrabalho() + "vqExec.hst"; }
std::string TvqUpdConfig::GetLocalArquivoRequisitosExec() const { return vqDiretorioTrabalho() + "vqExec.req"; }
std::string TvqUpdConfig::GetLocalArquivoLogVqExec() const { return vqDiretorioTrabalho() + "vqExec.log"; }
std::string TvqUpdConfig::GetLocalArquivoLogVqVerify() const { return vqDiretorioTrabalho() + "vqVerify.log"; }
std::string TvqUpdConfig::GetLocalArquivoLogResultUpdate() const {
  return vqDiretorioTrabalho() + "RESULTUPDATE.TXT";
}
std::string TvqUpdConfig::GetNomeVqExec() const { return "vqExec" + std::string(plat::kSufixoPrograma); }
std::string TvqUpdConfig::GetLocalVqExec() const { return DiretorioAplicacao() + GetNomeVqExec(); }

std::string LocalArquivoVqCfgIniPadrao() { return LocalizeSemCaixa(DiretorioAplicacao(), "vqCFG.ini"); }

TvqUpdConfig& vqConfig() {
  static TvqUpdConfig config;
  return config;
}

}  // namespace vq

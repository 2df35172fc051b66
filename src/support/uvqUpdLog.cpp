// The in-memory run log and its newest-first file.
#include "support/uvqUpdLog.h"

#include <cerrno>

#include "platform/platform.h"
#include "support/uvqUpdTexto.h"
#include "support/uvqUpdUtil.h"

namespace vq {

std::string TvqUpdLog::CarimboDataHora() { return TextoDataHora(plat::AgoraLocal()); }

std::string TvqUpdLog::Text() const { return JunteLinhasCRLF(FoLog); }

void TvqUpdLog::AddLog(std::string_view pTexto) {
  std::string linha = CarimboDataHora();
  linha += " : ";
  linha += pTexto;
  FoLog.push_back(std::move(linha));
}

void TvqUpdLog::AddSubLog(std::string_view pTexto) { AddLog(" - " + std::string(pTexto)); }

void TvqUpdLog::AddSubLog2(std::string_view pTexto) { AddLog(" # " + std::string(pTexto)); }

void TvqUpdLog::AddLogErro(std::string_view pTexto) { AddSubLog("Erro: " + std::string(pTexto)); }

void TvqUpdLog::AddLogWithNoDateTime(std::string psTexto) { FoLog.push_back(std::move(psTexto)); }

void TvqUpdLog::Include(std::string_view pLog) {
  for (auto& l : DividaLinhas(pLog)) FoLog.push_back(std::move(l));
}

void TvqUpdLog::SalveLog(std::string_view psnmArq, bool pbIncluirDivisoria) {
  // The read, the merge and the replacement are one step for every process
  // that saves here; the lock lives in a file of its own because the log file
  // itself is replaced by rename.
  const std::string arquivoTrava = std::string(psnmArq) + ".lock";
  plat::TravaArquivo trava(arquivoTrava, kEsperaTravaMs);
  if (!trava.Adquirida())
    throw plat::ErroArquivo("The log file \"" + std::string(psnmArq) + "\" stayed locked by another process (" +
                                arquivoTrava + ").",
                            EWOULDBLOCK);
  {
    std::lock_guard<std::recursive_mutex> lock(TravaOperacoesArquivo());
    LimpeUltimoErro();
    if (plat::ArquivoExiste(psnmArq) && plat::EhSomenteLeitura(psnmArq)) {
      int erro = plat::RetireSomenteLeitura(psnmArq);
      if (erro != 0) DefinaUltimoErro(TextoErroSistema(erro));
    }
  }
  // Build the new content aside, so a failure leaves the in-memory log as it was.
  std::vector<std::string> linhas = FoLog;
  if (plat::ArquivoExiste(psnmArq)) {
    std::vector<std::string> antigas = LeiaLinhasArquivo(psnmArq);
    if (pbIncluirDivisoria) {
      linhas.emplace_back();
      linhas.emplace_back(54, '=');
      linhas.emplace_back();
    }
    linhas.insert(linhas.end(), antigas.begin(), antigas.end());
  }
  GraveLinhasAnsi(psnmArq, linhas);
  FoLog.clear();
}

}  // namespace vq

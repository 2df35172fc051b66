// Small operations on local files, under the file-operations lock.
#include "transfer/uvqUpdFileUtil.h"

#include "platform/platform.h"
#include "support/uvqUpdTexto.h"
#include "support/uvqUpdTranslator.h"
#include "support/uvqUpdUtil.h"

namespace vq {

namespace {
using Trava = std::lock_guard<std::recursive_mutex>;
}

// A reason already waiting in UltimoErro is kept: the call answers true without touching the disk,
// so a chain of steps reports the first failure rather than a later one.
bool CrieDiretorioDestino(std::string_view psArquivo) {
  Trava lock(TravaOperacoesArquivo());
  if (!UltimoErro().empty()) return true;
  std::string caminho = plat::CaminhoLocal(psArquivo);
  auto pos = plat::UltimoSeparador(caminho);
  // No separator, or one only at position 0 (a file in the root such as "/a.txt"), leaves no
  // folder to create.
  if (pos == std::string::npos || pos == 0) return true;
  std::string dir = caminho.substr(0, pos);
  if (plat::DiretorioExiste(dir)) return true;
  int erro = plat::CrieDiretorios(dir);
  if (erro == 0) return true;
  DefinaUltimoErro(Mensagem(14, {dir, TextoErroSistema(erro)}));
  return false;
}

bool RetireReadOnly(std::string_view psArquivo) {
  Trava lock(TravaOperacoesArquivo());
  LimpeUltimoErro();
  // A missing file, or one that is already writable, needs nothing; both answer true with
  // UltimoErro left empty.
  if (!plat::ArquivoExiste(psArquivo) || !plat::EhSomenteLeitura(psArquivo)) return true;
  int erro = plat::RetireSomenteLeitura(psArquivo);
  if (erro == 0) return true;
  DefinaUltimoErro(TextoErroSistema(erro));
  return false;
}

std::string FormateDataHoraUtc(long long segundos) {
  return TextoDataHora(plat::ParaUtc(segundos));
}

void PegueTamanhoDataArquivo(std::string_view psArquivo, std::string& psTamanho, std::string& psData) {
  Trava lock(TravaOperacoesArquivo());
  // Examines the file while holding the same lock, then lets the other overload decide what to
  // report.
  PegueTamanhoDataArquivo(psArquivo, plat::Examine(psArquivo), psTamanho, psData);
}

void PegueTamanhoDataArquivo(std::string_view psArquivo, const std::optional<plat::InfoArquivo>& pInfo,
                             std::string& psTamanho, std::string& psData) {
  psTamanho.clear();
  psData.clear();
  if (Apare(psArquivo).empty() || plat::EhOculto(psArquivo)) return;
  // No information (the file is gone) or an entry that is not a regular file, such as a folder,
  // leaves both texts empty.
  if (!pInfo || !pInfo->regular) return;
  psTamanho = std::to_string(pInfo->tamanho);
  psData = FormateDataHoraUtc(pInfo->modificacao);
}

bool EhValorInformado(std::string_view psValor) { return !psValor.empty() && psValor != "0"; }

bool EhOutroExecutavel(std::string_view psArquivo) {
  // The paths are only upper-cased before comparing, so two spellings of one file, such as a
  // relative and a full path, count as different.
  return MaiusculasAnsi(psArquivo) != MaiusculasAnsi(plat::CaminhoExecutavel());
}

}  // namespace vq

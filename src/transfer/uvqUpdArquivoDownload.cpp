// The local file of a download, written under a temporary name beside the destination.
#include "transfer/uvqUpdArquivoDownload.h"

#include <cerrno>

#include "platform/platform.h"
#include "support/uvqUpdTranslator.h"
#include "support/uvqUpdUtil.h"

namespace vq {

namespace {

constexpr std::size_t kBufferArquivo = 1 << 20;

}  // namespace

TvqArquivoDownload::TvqArquivoDownload(std::string psDestino)
    : FsDestino(std::move(psDestino)), FsTemporario(plat::NomeTemporarioAoLado(FsDestino)) {
  FoArquivo = std::fopen(plat::CaminhoLocal(FsTemporario).c_str(), "wb");
  if (!FoArquivo) {
    int erro = errno;
    throw EvqGravacaoArquivo("Não foi possível criar o arquivo \"" + FsTemporario + "\": " + TextoErroSistema(erro));
  }
  std::setvbuf(FoArquivo, nullptr, _IOFBF, kBufferArquivo);
}

TvqArquivoDownload::~TvqArquivoDownload() {
  if (FoArquivo) std::fclose(FoArquivo);
  if (!FbConcluido) plat::Apague(FsTemporario);
}

void TvqArquivoDownload::Falhou(const char* psOperacao, int pnErro) {
  if (FsErro.empty())
    FsErro = std::string(psOperacao) + " \"" + FsTemporario + "\": " + TextoErroSistema(pnErro);
}

bool TvqArquivoDownload::Escreva(const void* pDados, std::size_t pnTamanho) {
  if (!FsErro.empty() || !FoArquivo) return false;
  if (pnTamanho == 0) return true;
  errno = 0;
  if (std::fwrite(pDados, 1, pnTamanho, FoArquivo) != pnTamanho) {
    Falhou("Erro ao gravar o arquivo", errno ? errno : EIO);
    return false;
  }
  FnBytes += pnTamanho;
  return true;
}

void TvqArquivoDownload::VerifiqueErro() const {
  if (!FsErro.empty()) throw EvqGravacaoArquivo(FsErro);
}

void TvqArquivoDownload::Reinicie() {
  VerifiqueErro();
  if (FnBytes == 0) return;
  std::fclose(FoArquivo);
  FoArquivo = std::fopen(plat::CaminhoLocal(FsTemporario).c_str(), "wb");
  if (!FoArquivo) {
    Falhou("Erro ao esvaziar o arquivo", errno ? errno : EIO);
    VerifiqueErro();
  }
  std::setvbuf(FoArquivo, nullptr, _IOFBF, kBufferArquivo);
  FnBytes = 0;
}

void TvqArquivoDownload::Conclua() {
  VerifiqueErro();
  errno = 0;
  bool ok = std::fflush(FoArquivo) == 0;
  int erro = errno;
  if (std::fclose(FoArquivo) != 0 && ok) {
    ok = false;
    erro = errno;
  }
  FoArquivo = nullptr;
  if (!ok) {
    Falhou("Erro ao gravar o arquivo", erro ? erro : EIO);
    VerifiqueErro();
  }
  int r = plat::Renomeie(FsTemporario, FsDestino);
  if (r != 0) throw EvqRenomeacaoArquivo(Mensagem(13, {FsTemporario, FsDestino, TextoErroSistema(r)}));
  FbConcluido = true;
}

}  // namespace vq

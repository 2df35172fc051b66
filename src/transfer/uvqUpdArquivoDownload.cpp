// The local file of a download, written under a temporary name beside the destination.
#include "transfer/uvqUpdArquivoDownload.h"


#include "platform/platform.h"
#include "support/uvqUpdTranslator.h"
#include "support/uvqUpdUtil.h"

namespace vq {

namespace {

constexpr std::size_t kBufferArquivo = 1 << 20;

}  // namespace

TvqArquivoDownload::TvqArquivoDownload(std::string psDestino) : FsDestino(std::move(psDestino)) {
  try {
    FoTemporario = std::make_unique<plat::ArquivoTemporario>(FsDestino);
  } catch (const plat::ErroArquivo& e) {
    throw EvqGravacaoArquivo("Não foi possível criar o arquivo \"" + FsDestino + "\": " + TextoErroSistema(e.Codigo()));
  }
  FsTemporario = FoTemporario->Caminho();
  std::setvbuf(FoTemporario->Fluxo(), nullptr, _IOFBF, kBufferArquivo);
}

// The temporary file removes itself unless it was renamed onto the destination.
TvqArquivoDownload::~TvqArquivoDownload() = default;

namespace {
// A buffered write may fail without the system naming a reason.
int CodigoFalhaEscrita() {
  const int codigo = plat::UltimoCodigoErro();
  return codigo ? codigo : plat::CodigoErro(plat::TipoErro::EntradaSaida);
}
}  // namespace

void TvqArquivoDownload::Falhou(const char* psOperacao, int pnErro) {
  if (FsErro.empty())
    FsErro = std::string(psOperacao) + " \"" + FsTemporario + "\": " + TextoErroSistema(pnErro);
}

bool TvqArquivoDownload::Escreva(const void* pDados, std::size_t pnTamanho) {
  if (!FsErro.empty() || !FoTemporario->Fluxo()) return false;
  if (pnTamanho == 0) return true;
  plat::LimpeCodigoErro();
  if (std::fwrite(pDados, 1, pnTamanho, FoTemporario->Fluxo()) != pnTamanho) {
    Falhou("Erro ao gravar o arquivo", CodigoFalhaEscrita());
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
  // Emptied in place: the name is never opened again.
  if (int erro = FoTemporario->Esvazie(); erro != 0) {
    Falhou("Erro ao esvaziar o arquivo", erro);
    VerifiqueErro();
  }
  FnBytes = 0;
}

void TvqArquivoDownload::Conclua() {
  VerifiqueErro();
  plat::LimpeCodigoErro();
  if (std::fflush(FoTemporario->Fluxo()) != 0) {
    Falhou("Erro ao gravar o arquivo", CodigoFalhaEscrita());
    VerifiqueErro();
  }
  // On the disk before it takes its name: a step recorded after this rename
  // must never name a file whose bytes a power cut lost.
  int r = FoTemporario->Conclua(FsDestino, true);
  if (r != 0) throw EvqRenomeacaoArquivo(Mensagem(13, {FsTemporario, FsDestino, TextoErroSistema(r)}));
  FbConcluido = true;
}

}  // namespace vq

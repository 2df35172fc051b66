// The local file of a download: written beside the destination under a
// temporary name and renamed onto it only when the download is complete.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/platform.h"
#include "support/uvqUpdException.h"

namespace vq {

// Writing the local file failed (disk full, no permission, ...).
class EvqGravacaoArquivo : public Excecao {
 public:
  using Excecao::Excecao;
  std::string NomeClasse() const override { return "EvqGravacaoArquivo"; }
};

// The complete file could not be renamed onto the destination. The message is
// message 13 (temporary name, destination, system error text).
class EvqRenomeacaoArquivo : public Excecao {
 public:
  using Excecao::Excecao;
  std::string NomeClasse() const override { return "EvqRenomeacaoArquivo"; }
};

// Guarantees: the destination is touched only by Conclua, which renames the
// complete temporary file onto it; when the object goes away without Conclua
// the temporary file is removed. Not thread-safe; one download per object.
class TvqArquivoDownload {
 public:
  // Creates the temporary file beside psDestino. Throws EvqGravacaoArquivo.
  explicit TvqArquivoDownload(std::string psDestino);
  ~TvqArquivoDownload();
  TvqArquivoDownload(const TvqArquivoDownload&) = delete;
  TvqArquivoDownload& operator=(const TvqArquivoDownload&) = delete;

  // For the write callbacks of the network libraries: never throws. False
  // after a failure, whose text Erro() then holds.
  bool Escreva(const void* pDados, std::size_t pnTamanho);
  const std::string& Erro() const { return FsErro; }
  // Throws EvqGravacaoArquivo when a write failed.
  void VerifiqueErro() const;

  // Empties the file for a new attempt. Throws EvqGravacaoArquivo.
  void Reinicie();
  std::uint64_t Bytes() const { return FnBytes; }

  // Flushes, closes and renames the file onto the destination. Throws
  // EvqGravacaoArquivo or EvqRenomeacaoArquivo; on failure the temporary file goes.
  void Conclua();

  const std::string& Destino() const { return FsDestino; }
  const std::string& Temporario() const { return FsTemporario; }

 private:
  void Falhou(const char* psOperacao, int pnErro);

  std::string FsDestino;
  std::unique_ptr<plat::ArquivoTemporario> FoTemporario;
  std::string FsTemporario;
  std::uint64_t FnBytes = 0;
  std::string FsErro;
  bool FbConcluido = false;
};

}  // namespace vq

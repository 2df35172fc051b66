// CRC-32 of streams and files, on the vectorised routine of libisal.
#include "verification/aCRC32.h"

#include <isa-l/crc.h>

#include <fstream>
#include <memory>
#include <new>
#include <string>

#include "platform/platform.h"

namespace vq {

std::uint32_t AtualizeRegistroCRC32(std::uint32_t pnRegistro, const void* pDados, std::size_t pnContagem) {
  // The library takes and returns the finished (inverted) checksum.
  return ~crc32_gzip_refl(~pnRegistro, static_cast<const unsigned char*>(pDados), pnContagem);
}

namespace {

std::int32_t CRC32DoStreamAberto(std::istream& pStream, std::string_view psNome) {
  const auto posicao = pStream.tellg();
  // Page-aligned: the kernel copies into it and the vector loads read from it
  // at full speed.
  std::unique_ptr<char[], void (*)(char*)> buffer(
      static_cast<char*>(::operator new[](kBlocoCRC32, std::align_val_t{4096})),
      [](char* p) { ::operator delete[](p, std::align_val_t{4096}); });
  std::uint32_t registro = 0xFFFFFFFFu;
  bool erro = false;
  while (true) {
    pStream.read(buffer.get(), static_cast<std::streamsize>(kBlocoCRC32));
    const std::streamsize lidos = pStream.gcount();
    if (pStream.bad()) {
      erro = true;
      break;
    }
    if (lidos <= 0) break;
    registro = AtualizeRegistroCRC32(registro, buffer.get(), static_cast<std::size_t>(lidos));
    if (!pStream) break;  // end of the stream
  }
  const int codigo = erro ? plat::UltimoCodigoErro() : 0;
  pStream.clear();
  if (posicao != std::streampos(-1)) pStream.seekg(posicao);
  if (erro)
    throw plat::ErroArquivo("Read error on file \"" + std::string(psNome) + "\". " + plat::TextoErro(codigo), codigo);
  return static_cast<std::int32_t>(registro ^ 0xFFFFFFFFu);
}

}  // namespace

std::int32_t CRC32DoStream(std::istream& pStream) { return CRC32DoStreamAberto(pStream, "stream"); }

std::int32_t CalculeCRCArquivo(std::string_view psArquivo) {
  const std::string caminho = plat::CaminhoLocal(psArquivo);
  std::ifstream arquivo;
  // A bigger stream buffer is of no use: blocks of this size bypass it.
  arquivo.rdbuf()->pubsetbuf(nullptr, 0);
  arquivo.open(caminho, std::ios::binary | std::ios::in);
  if (!arquivo.is_open()) {
    const int codigo = plat::UltimoCodigoErro();
    throw plat::ErroArquivo("Cannot open file \"" + std::string(psArquivo) + "\". " + plat::TextoErro(codigo), codigo);
  }
  return CRC32DoStreamAberto(arquivo, psArquivo);
}

}  // namespace vq

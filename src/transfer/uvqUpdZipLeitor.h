// The reading of a ZIP archive's entries, one after the other, for the
// unpacking: the system's reader (posix/ on libarchive, win/ on zlib) under
// the unpacking's shared rules.
#pragma once

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>

namespace vq {

enum class TTipoEntradaZip { Arquivo, Pasta, Link, LinkFisico, Outro };

struct TEntradaZip {
  std::string nome;  // as stored, "/" between parts
  TTipoEntradaZip tipo = TTipoEntradaZip::Arquivo;
  bool cifrada = false;
  unsigned permissoes = 0;  // the permission bits, 0 where the archive has none
};

// The archive cannot be read; what() is the reason, which the caller puts
// after the archive's and the entry's names.
class ELeituraZip : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TLeitorZip {
 public:
  // What the reader needs before anything else happens (the library, on
  // Linux). Throws ELeituraZip.
  static void Prepare();

  // Opens the archive through the platform layer. Throws ELeituraZip, or
  // plat::ErroArquivo for the file itself.
  explicit TLeitorZip(const std::string& psArquivo);
  ~TLeitorZip();
  TLeitorZip(const TLeitorZip&) = delete;
  TLeitorZip& operator=(const TLeitorZip&) = delete;

  // The next entry; false after the last one. Throws ELeituraZip.
  bool Proxima(TEntradaZip& pEntrada);
  // Up to n bytes of the current entry's contents, unpacked; 0 at its end.
  // Throws ELeituraZip, also when the bytes do not match their checksum.
  std::size_t LeiaDados(char* pDestino, std::size_t pnTamanho);

 private:
  struct Estado;
  std::unique_ptr<Estado> FpEstado;
};

}  // namespace vq

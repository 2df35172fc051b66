// Unpacking of ZIP archives into a folder, refusing whatever could write
// outside it or grow without bound.
#pragma once

#include <cstdint>
#include <string>

#include "support/uvqUpdException.h"

namespace vq {

// A ZIP archive that was refused or could not be unpacked; the message names
// the archive and, where there is one, the entry at fault.
class EvqArquivoZip : public Excecao {
 public:
  using Excecao::Excecao;
  std::string NomeClasse() const override { return "EvqArquivoZip"; }
};

// Unpacks every regular file and folder of the archive into psDestino (made
// when missing). The whole archive is refused with EvqArquivoZip when an
// entry's name is absolute (also "C:" and "\\" forms) or has a ".." part
// ("\" counts as a separator), when it would pass through a symbolic link
// already in psDestino, when an entry is a link, a device or anything else
// but a file or folder, when a name is not ASCII and lacks the UTF-8 flag,
// when the bytes it unpacks pass pnLimiteBytes (counted as they come out,
// whatever the archive declares), and when the archive is damaged or no ZIP.
// The archive is read through once before anything is written, so a refused
// archive leaves psDestino as it was; files are written under temporary names
// and renamed into place. A write that fails on the way removes the files and
// folders this call had made. Unpacked files get 0644, or 0755 when the entry
// carries an execute bit.
void ExtraiaZip(const std::string& psArquivo, const std::string& psDestino, std::uint64_t pnLimiteBytes);

}  // namespace vq

// The process-wide objects of a loader process, made once before the run in a
// fixed order, and living until the process ends.
#pragma once

#include "support/uvqUpdIni.h"

namespace vq {

// In this order: the file-operations lock, the message language, the local
// paths, the key of the password unscrambler, the configuration-file integrity
// check and the configuration reader, the cipher of the encrypted socket, the
// transfer time-out, the classes of the request objects. Runs once; later
// calls do nothing. Throws plat::ErroArquivo when the safety copy of the
// configuration file cannot be read or written.
void InicializeProcesso();

// The process-wide configuration reader (made by InicializeProcesso).
TvqUpdIni& vqIni();

}  // namespace vq

// The process-wide objects of a loader process, made once before the run in a
// fixed order, and living until the process ends.
#pragma once

#include <memory>
#include <string>

#include "support/uvqUpdIni.h"

namespace vq {

// In this order: the file-operations lock, the message language, the local
// paths, the configuration (CarregueConfiguracao), the cipher of the
// encrypted socket, the transfer time-out, the classes of the request
// objects. Runs once; later calls do nothing.
void InicializeProcesso();

// The configuration steps of the start-up, in this order: the integrity
// check of the configuration file, before anything else reads, renames or
// writes it; then the process-wide reader; then the password key and the pass
// phrase, read from the file the check left in place. A failure does not stop
// the start: its text lands in psErro, for the run's error path to show and
// log.
std::unique_ptr<TvqUpdIni> CarregueConfiguracao(std::string& psErro);

// The process-wide configuration reader (made by InicializeProcesso).
TvqUpdIni& vqIni();

// What went wrong while the configuration was prepared at start; empty when
// nothing did.
const std::string& ErroInicializacao();

}  // namespace vq

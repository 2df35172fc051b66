// The system's exceptions for expected failures.
#include "support/uvqUpdException.h"

namespace vq {

std::string NomeClasseExcecao(const std::exception& e) {
  if (auto* n = dynamic_cast<const Excecao*>(&e)) return n->NomeClasse();
  return "Exception";
}

namespace {
// Writes the log entry and hands the message back, so the entry is made while the base
// runtime_error is built, before any throw.
const std::string& Registre(const std::string& msg, TvqUpdLog& log) {
  log.AddLog("EXCEPTION: " + msg);
  return msg;
}
}  // namespace

TvqUpdException::TvqUpdException(const std::string& msg, TvqUpdLog& log) : Excecao(Registre(msg, log)) {}

}  // namespace vq

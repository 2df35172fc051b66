// The system's exceptions for expected failures: creating one writes its
// message into the run log, so the log holds the reason of every failed run.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>

#include "support/uvqUpdLog.h"

namespace vq {

// Base of the exceptions of this program that know their class name, which
// several log lines show ("Motivo da falha: <class>, <message>").
class Excecao : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  virtual std::string NomeClasse() const { return "Exception"; }
};

// The class name of any exception: Excecao's own name, "Exception" otherwise.
std::string NomeClasseExcecao(const std::exception& e);

class TvqUpdException : public Excecao {
 public:
  // Writes "EXCEPTION: " + msg into the log before the exception travels.
  TvqUpdException(const std::string& msg, TvqUpdLog& log);
  std::string NomeClasse() const override { return "TvqUpdException"; }
};

class EvqLocalUpdateIndisponivel : public TvqUpdException {
 public:
  using TvqUpdException::TvqUpdException;
  std::string NomeClasse() const override { return "EvqLocalUpdateIndisponivel"; }
};

}  // namespace vq

// The reference server's settings: configuration file and command line.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "uvqAppServer.h"
#include "uvqAppServerObjetos.h"

namespace vq::appserver {

// A setting that cannot be used: the text says which and why.
class ErroConfiguracao : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Opcoes {
  Configuracao config;
  Escuta escuta;
  std::string log;  // file that receives the call log; empty: standard output
  bool ajuda = false;
};

// Reads the configuration file into the options (the file must exist).
void LeiaArquivoConfiguracao(const std::string& psArquivo, Opcoes& pOpcoes);
// The command line (without the program name): --config is read first, then
// the other options override the file. Throws ErroConfiguracao.
Opcoes LeiaLinhaComando(const std::vector<std::string>& pArgs, const std::string& psConfigPadrao);

std::string TextoAjuda();

}  // namespace vq::appserver

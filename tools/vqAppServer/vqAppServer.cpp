// vqAppServer: the reference application server and load balancer (see --help).
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>

#include "platform/platform.h"
#include "support/uvqUpdLog.h"
#include "uvqAppServer.h"
#include "uvqAppServerConfig.h"

using namespace vq::appserver;

int main(int argc, char** argv) {
  // The options see the arguments without the program name.
  const std::vector<std::string> args(argv + 1, argv + argc);
  Opcoes opcoes;
  try {
    // The default configuration file is the executable's path with ".ini" added.
    opcoes = LeiaLinhaComando(args, vq::plat::CaminhoExecutavel() + ".ini");
  } catch (const ErroConfiguracao& e) {
    std::cerr << "vqAppServer: " << e.what() << "\n";
    return 2;
  }
  if (opcoes.ajuda) {
    std::cout << TextoAjuda();
    return 0;
  }

  // Server threads may register lines at the same time, so each line is written whole under this
  // mutex.
  std::mutex mutexSaida;
  std::ofstream arquivoLog;
  if (!opcoes.log.empty()) {
    arquivoLog.open(opcoes.log, std::ios::app);
    if (!arquivoLog) {
      std::cerr << "vqAppServer: cannot open the log " << opcoes.log << "\n";
      return 2;
    }
  }
  std::ostream& saida = opcoes.log.empty() ? std::cout : arquivoLog;
  auto escreva = [&](const std::string& linha) {
    std::lock_guard<std::mutex> trava(mutexSaida);
    // std::endl flushes every line, so the log can be followed while the server runs.
    saida << vq::TvqUpdLog::CarimboDataHora() << " " << linha << std::endl;
  };

  // Termination signals are blocked before the server starts and are waited for below.
  vq::plat::BloqueieSinaisTermino();
  TvqAppServer servidor(opcoes.config, opcoes.escuta);
  // Saida takes no lock, so the output is set before Inicie, when no calls can arrive yet.
  servidor.Registro().Saida(escreva);
  try {
    servidor.Inicie();
  } catch (const std::exception& e) {
    std::cerr << "vqAppServer: " << e.what() << "\n";
    return 1;
  }
  // What a loader's vqCFG.ini needs, on standard output so that scripts can read it.
  std::cout << "vqAppServer ready\n";
  std::cout << "[Servidor]\nGUIDServidor=" << opcoes.config.guid << "\n";
  // Only listeners with a port above 0 are printed.
  if (servidor.PortaIP() > 0) std::cout << "enderecoIP=" << servidor.EnderecoIP().substr(3) << "\n";
  if (servidor.PortaIPS() > 0) std::cout << "enderecoIPS=" << servidor.EnderecoIPS().substr(4) << "\n";
  if (servidor.PortaHTTP() > 0) std::cout << "enderecoURL=" << servidor.EnderecoURL().substr(4) << "\n";
  std::cout << std::flush;

  // The program blocks here until a termination signal, then logs it and stops the server.
  const int sinal = vq::plat::EspereSinalTermino();
  escreva("stopping (signal " + std::to_string(sinal) + ")");
  servidor.Pare();
  return 0;
}

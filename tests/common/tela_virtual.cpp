// A virtual X display for tests.
#include "tela_virtual.h"

#include <vector>

namespace vqtest {

TelaVirtual::TelaVirtual() {
  vq::plat::ProcessoFilho::Opcoes op;
  op.saida = pasta_ / "display";
  op.erros = pasta_ / "xvfb.log";
  xvfb_ = std::make_unique<ProcessoPar>(
      "Xvfb", std::vector<std::string>{"-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"}, op);
  for (int i = 0; i < 200 && display_.empty(); ++i) {  // at most 10 s
    std::string s = Existe(op.saida) ? LeiaArquivo(op.saida) : "";
    if (s.find('\n') != std::string::npos)
      display_ = std::string(":").append(s, 0, s.find('\n'));
    else
      vq::plat::Durma(50);
  }
  // The number comes once the server listens; wait until it also answers a
  // client, so that a loaded machine cannot make the program under test find
  // no display.
  for (int i = 0; i < 100 && !display_.empty() && Janelas().find("Root window id") == std::string::npos; ++i)
    vq::plat::Durma(100);
}

std::string TelaVirtual::Janelas() const {
  vq::plat::ProcessoFilho::Opcoes op;
  op.saida = pasta_ / "xwininfo.txt";
  op.ambiente = {"DISPLAY=" + display_};
  ProcessoPar p("xwininfo", {"-root", "-tree"}, op);
  p.Espere(10000);
  return LeiaArquivo(op.saida);
}

std::string TelaVirtual::Registro() const {
  const std::string log = pasta_ / "xvfb.log";
  return Existe(log) ? LeiaArquivo(log) : "";
}

}  // namespace vqtest

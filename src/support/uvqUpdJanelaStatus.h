// What the status window asks of each system's drawing code (posix/: the
// toolkit; win/: GDI). The portable status window decides what is shown and
// when; the system's window only draws it and reports its buttons.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/uvqUpdLoaderStatus.h"

namespace vq::janela {

// Prepares the display once per process; false when no window can be shown.
bool AbraTela();
// One non-blocking pass of this thread's event loop; runs the button actions
// that are waiting.
void ProcesseEventos();

// What the window's buttons do; always run on the thread that owns the
// status window, never on a drawing thread.
struct Acoes {
  std::function<void()> detalhes, fechar, salvar;
};

class JanelaStatus {
 public:
  virtual ~JanelaStatus() = default;
  // Draws the appearance; alturaBase is the form's height without the log.
  virtual void Reflita(const TfvqUpdLoaderStatus::Aparencia& a, int alturaBase) = 0;
  // Centred on the screen.
  virtual void Mostre() = 0;
  virtual void Esconda() = 0;
  // Shows the window and waits until it is hidden, running its buttons' actions.
  virtual void Modal() = 0;
  virtual bool Mostrada() const = 0;
  virtual Retangulo Area() const = 0;
  // The pixels of the window, RGB rows top to bottom.
  virtual std::vector<unsigned char> Capture(int& largura, int& altura) = 0;
};

// The window of a class with the background picture BACKGROUND_IMG (throws
// when the picture is not a valid JPEG).
std::unique_ptr<JanelaStatus> CrieJanelaStatus(std::string_view classe, Acoes acoes);

// The system's save dialog: the folder it opens on and the default name in,
// the chosen path out (".txt" added when the name has no extension).
std::optional<std::string> EscolhaArquivoPadrao(const std::string& psPasta, const std::string& psNomePadrao);

// Line breaks of the program's texts (CR LF, a lone CR) as LF.
std::string QuebrasParaTela(std::string_view texto);

}  // namespace vq::janela

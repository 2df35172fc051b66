// The error message box: an error icon, the reason wrapped to fit the screen
// and one "OK" button, centred over the window it belongs to.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vq {

// Position and size in screen pixels.
struct Retangulo {
  int x = 0, y = 0, w = 0, h = 0;
};

// Width in pixels of a piece of text in the box's font.
using MedidaTexto = std::function<int(std::string_view)>;

// Cuts a text into lines no wider than pnLargura: at its line breaks (CR LF,
// CR, LF), between words, and inside a word that alone is wider (never inside
// a UTF-8 character). The blank where a line is cut is dropped.
std::vector<std::string> QuebreLinhas(std::string_view psTexto, int pnLargura, const MedidaTexto& medida);

// Where everything of the box goes; icone, texto and botao are relative to the box.
struct LayoutMensagemErro {
  Retangulo janela;
  Retangulo icone;
  Retangulo texto;  // the visible text area
  Retangulo botao;
  std::vector<std::string> linhas;
  int alturaLinha = 0;
  bool rolagem = false;  // more lines than the screen allows: the text scrolls
};

// Largest part of the screen's width the box may take.
inline constexpr double kFracaoLarguraMensagem = 0.6;
// Width of the scroll bar when the text scrolls.
inline constexpr int kLarguraRolagem = 16;

// The box for psTexto on the screen's work area pTela, centred over pSobre
// (the status window) or over the screen, and kept inside the screen.
LayoutMensagemErro CalculeLayoutMensagemErro(std::string_view psTexto, const Retangulo& pTela,
                                             const std::optional<Retangulo>& pSobre, const MedidaTexto& medida,
                                             int pnAlturaLinha);

// The box on the display (needs one). Show() shows it without waiting, for
// tests; Execute() shows it modally until the user presses "OK" or closes it.
class CaixaMensagemErro {
 public:
  CaixaMensagemErro(std::string_view psTexto, const std::optional<Retangulo>& pSobre);
  ~CaixaMensagemErro();
  CaixaMensagemErro(const CaixaMensagemErro&) = delete;
  CaixaMensagemErro& operator=(const CaixaMensagemErro&) = delete;

  void Show();
  void Execute();
  bool Visivel() const;
  // As pressing "OK".
  void pbOKClick();

  const LayoutMensagemErro& Layout() const;
  // The width of a text in the box's font, as the layout measured it.
  int Largura(std::string_view psTexto) const;
  // The pixels of the shown box, RGB rows top to bottom; empty when not shown.
  std::vector<unsigned char> Capture(int& largura, int& altura);

 private:
  struct Impl;
  std::unique_ptr<Impl> p_;
};

}  // namespace vq

// The error message box, drawn with FLTK. The text is wrapped by the portable
// layout rather than by the toolkit's message box, which sizes itself to the
// longest line and so ran off the screen with the loader's long reasons.
#include "support/uvqUpdMensagemErro.h"

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Scroll.H>
#include <FL/fl_draw.H>

#include <algorithm>

#include "platform/platform.h"

namespace vq {

namespace {

constexpr Fl_Font kFonte = FL_HELVETICA;
constexpr int kTamanhoFonte = 13;

// Sets the font on every call because fl_width measures with the current font, and rounds the
// fractional width up so that a line never measures narrower than it draws: 52.1 becomes 53.
int MedidaFonte(std::string_view s) {
  fl_font(kFonte, kTamanhoFonte);
  return static_cast<int>(fl_width(s.data(), static_cast<int>(s.size())) + 0.999);
}

// Only the part after the last "/" is kept; a path without a slash is used whole.
std::string TituloCaixa() {
  std::string caminho = plat::CaminhoExecutavel();
  auto pos = caminho.find_last_of('/');
  return pos == std::string::npos ? caminho : caminho.substr(pos + 1);
}

// The error icon: a red disc with a white cross.
class IconeErro : public Fl_Widget {
 public:
  IconeErro(int x, int y, int w, int h) : Fl_Widget(x, y, w, h) {}

 protected:
  void draw() override {
    fl_color(fl_rgb_color(200, 40, 40));
    fl_pie(x(), y(), w(), h(), 0, 360);
    fl_color(FL_WHITE);
    fl_line_style(FL_SOLID | FL_CAP_ROUND, 3);
    // The cross is inset by 30% of the width on each side: a 32-pixel icon gets d = 9, so its
    // strokes run from 9 to 23.
    int d = w() * 3 / 10;
    fl_line(x() + d, y() + d, x() + w() - d, y() + h() - d);
    fl_line(x() + w() - d, y() + d, x() + d, y() + h() - d);
    // Restores the default line style, or later drawing would keep the 3-pixel round-capped pen.
    fl_line_style(0);
  }
};

// The wrapped lines, drawn as they are (no symbol or "&" interpretation).
class TextoLinhas : public Fl_Widget {
 public:
  TextoLinhas(int x, int y, int w, int h, const LayoutMensagemErro& layout)
      : Fl_Widget(x, y, w, h), layout_(layout) {}

 protected:
  void draw() override {
    fl_font(kFonte, kTamanhoFonte);
    fl_color(FL_BLACK);
    // Offset from a line's top to its baseline, so line i is drawn at y + i * alturaLinha + base.
    int base = fl_height() - fl_descent();
    for (std::size_t i = 0; i < layout_.linhas.size(); ++i)
      fl_draw(layout_.linhas[i].c_str(), x(), y() + static_cast<int>(i) * layout_.alturaLinha + base);
  }

 private:
  // Held by reference: the layout must outlive the widget, which Impl ensures by declaring layout
  // before janela.
  const LayoutMensagemErro& layout_;
};

}  // namespace

namespace {

// The box with its controls; they are members, so the box frees them with itself.
class JanelaMensagem : public Fl_Double_Window {
 public:
  JanelaMensagem(const LayoutMensagemErro& l, const char* titulo)
      : Fl_Double_Window(l.janela.x, l.janela.y, l.janela.w, l.janela.h, titulo),
        pbOK(l.botao.x, l.botao.y, l.botao.w, l.botao.h, "OK"),
        icone(l.icone.x, l.icone.y, l.icone.w, l.icone.h),
        rolagem(l.texto.x, l.texto.y, l.texto.w, l.texto.h),
        texto(l.texto.x, l.texto.y, l.texto.w - (l.rolagem ? kLarguraRolagem : 0),
              static_cast<int>(l.linhas.size()) * l.alturaLinha, l) {
    // Closes the scroll group so that the window again collects children. This relies on the
    // member order: texto is constructed after rolagem and so lands inside it.
    rolagem.end();
    end();
    xclass("TfvqUpdMensagemErro");
    color(FL_WHITE);
    resizable(nullptr);
    // Equal minimum and maximum fix the box at the layout's size.
    size_range(l.janela.w, l.janela.h, l.janela.w, l.janela.h);
    rolagem.type(Fl_Scroll::VERTICAL);
    rolagem.box(FL_FLAT_BOX);
    rolagem.color(FL_WHITE);
    rolagem.scrollbar_size(kLarguraRolagem);
    pbOK.shortcut(FL_Enter);
    pbOK.labelsize(kTamanhoFonte);
  }

  Fl_Button pbOK;
  IconeErro icone;
  Fl_Scroll rolagem;
  TextoLinhas texto;  // inside rolagem
};

}  // namespace

struct CaixaMensagemErro::Impl {
  LayoutMensagemErro layout;
  std::string titulo = TituloCaixa();
  std::unique_ptr<JanelaMensagem> janela;
};

CaixaMensagemErro::CaixaMensagemErro(std::string_view psTexto, const std::optional<Retangulo>& pSobre)
    : p_(std::make_unique<Impl>()) {
  // The display must be open before the screen queries and the font metrics below.
  fl_open_display();
  Retangulo tela;
  int n = 0;
  // Uses the screen that holds the centre of pSobre; without it, screen 0.
  if (pSobre) n = Fl::screen_num(pSobre->x + pSobre->w / 2, pSobre->y + pSobre->h / 2);
  Fl::screen_work_area(tela.x, tela.y, tela.w, tela.h, n);
  fl_font(kFonte, kTamanhoFonte);
  p_->layout = CalculeLayoutMensagemErro(psTexto, tela, pSobre, MedidaFonte, fl_height() + 2);
  p_->janela = std::make_unique<JanelaMensagem>(p_->layout, p_->titulo.c_str());
  p_->janela->pbOK.callback([](Fl_Widget*, void* c) { static_cast<CaixaMensagemErro*>(c)->pbOKClick(); }, this);
  p_->janela->pbOK.take_focus();
}

CaixaMensagemErro::~CaixaMensagemErro() {
  if (p_->janela) {
    p_->janela->hide();
    p_->janela.reset();
    // Lets the toolkit process the hide before returning.
    Fl::check();
  }
}

void CaixaMensagemErro::Show() {
  p_->janela->show();
  Fl::check();
}

void CaixaMensagemErro::Execute() {
  p_->janela->set_modal();
  Show();
  while (p_->janela->shown()) Fl::wait();
}

bool CaixaMensagemErro::Visivel() const { return p_->janela && p_->janela->shown(); }

void CaixaMensagemErro::pbOKClick() { p_->janela->hide(); }

const LayoutMensagemErro& CaixaMensagemErro::Layout() const { return p_->layout; }

int CaixaMensagemErro::Largura(std::string_view psTexto) const { return MedidaFonte(psTexto); }

std::vector<unsigned char> CaptureJanela(Fl_Window& janela, int& largura, int& altura) {
  largura = altura = 0;
  Fl::flush();
  janela.make_current();
  // With a null buffer, fl_read_image allocates the RGB pixels (3 bytes each); the unique_ptr
  // frees them.
  std::unique_ptr<unsigned char[]> pixels(fl_read_image(nullptr, 0, 0, janela.w(), janela.h()));
  if (!pixels) return {};
  largura = janela.w();
  altura = janela.h();
  // A 448 × 265 window yields 356160 bytes.
  return std::vector<unsigned char>(pixels.get(), pixels.get() + static_cast<std::size_t>(largura) * altura * 3);
}

std::vector<unsigned char> CaixaMensagemErro::Capture(int& largura, int& altura) {
  largura = altura = 0;
  // A hidden box yields no pixels and a size of 0 × 0.
  if (!Visivel()) return {};
  return CaptureJanela(*p_->janela, largura, altura);
}

}  // namespace vq

// The error message box, drawn with FLTK. The text is wrapped here rather than
// by the toolkit's message box, which sizes itself to the longest line and so
// ran off the screen with the loader's long reasons.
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

constexpr int kMargem = 14;
constexpr int kEspaco = 12;
constexpr int kIcone = 32;
constexpr int kBotaoLargura = 88;
constexpr int kBotaoAltura = 26;
constexpr int kLarguraMinima = 260;
// Part of the screen's height the box may take; the rest leaves room for the
// window manager's frame and the taskbar.
constexpr double kFracaoAltura = 0.8;
constexpr Fl_Font kFonte = FL_HELVETICA;
constexpr int kTamanhoFonte = 13;

// Length of the UTF-8 character that starts with byte c (1 for a stray byte).
std::size_t TamanhoCaractere(unsigned char c) {
  if (c >= 0xF0 && c < 0xF8) return 4;
  if (c >= 0xE0) return c < 0xF0 ? 3 : 1;
  if (c >= 0xC0) return 2;
  return 1;
}

// Breaks one line of text (no line breaks in it) into lines of at most pnLargura.
void QuebreParagrafo(std::string_view paragrafo, int pnLargura, const MedidaTexto& medida,
                     std::vector<std::string>& linhas) {
  std::string atual;
  bool temPalavra = false;
  std::size_t inicio = 0;
  for (;;) {
    std::size_t fim = std::min(paragrafo.find(' ', inicio), paragrafo.size());
    std::string_view palavra = paragrafo.substr(inicio, fim - inicio);
    if (temPalavra) {
      std::string candidata = atual + " " + std::string(palavra);
      if (medida(candidata) <= pnLargura) {
        atual = std::move(candidata);
      } else {
        linhas.push_back(std::move(atual));
        atual.clear();
        temPalavra = false;
      }
    }
    if (!temPalavra) {
      if (medida(palavra) <= pnLargura) {
        atual = std::string(palavra);
      } else {
        // A word wider than a line: cut it between characters.
        std::string pedaco;
        for (std::size_t i = 0; i < palavra.size();) {
          std::size_t n = std::min(TamanhoCaractere(static_cast<unsigned char>(palavra[i])), palavra.size() - i);
          std::string_view caractere = palavra.substr(i, n);
          if (!pedaco.empty() && medida(pedaco + std::string(caractere)) > pnLargura) {
            linhas.push_back(std::move(pedaco));
            pedaco.clear();
          }
          pedaco += caractere;
          i += n;
        }
        atual = std::move(pedaco);
      }
      temPalavra = true;
    }
    if (fim == paragrafo.size()) break;
    inicio = fim + 1;
  }
  linhas.push_back(std::move(atual));
}

int MedidaFonte(std::string_view s) {
  fl_font(kFonte, kTamanhoFonte);
  return static_cast<int>(fl_width(s.data(), static_cast<int>(s.size())) + 0.999);
}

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
    int d = w() * 3 / 10;
    fl_line(x() + d, y() + d, x() + w() - d, y() + h() - d);
    fl_line(x() + w() - d, y() + d, x() + d, y() + h() - d);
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
    int base = fl_height() - fl_descent();
    for (std::size_t i = 0; i < layout_.linhas.size(); ++i)
      fl_draw(layout_.linhas[i].c_str(), x(), y() + static_cast<int>(i) * layout_.alturaLinha + base);
  }

 private:
  const LayoutMensagemErro& layout_;
};

}  // namespace

std::vector<std::string> QuebreLinhas(std::string_view psTexto, int pnLargura, const MedidaTexto& medida) {
  std::vector<std::string> linhas;
  std::size_t inicio = 0;
  for (;;) {
    std::size_t fim = psTexto.find_first_of("\r\n", inicio);
    QuebreParagrafo(psTexto.substr(inicio, fim == std::string_view::npos ? std::string_view::npos : fim - inicio),
                    pnLargura, medida, linhas);
    if (fim == std::string_view::npos) break;
    inicio = fim + 1;
    if (psTexto[fim] == '\r' && inicio < psTexto.size() && psTexto[inicio] == '\n') ++inicio;
  }
  return linhas;
}

LayoutMensagemErro CalculeLayoutMensagemErro(std::string_view psTexto, const Retangulo& pTela,
                                             const std::optional<Retangulo>& pSobre, const MedidaTexto& medida,
                                             int pnAlturaLinha) {
  LayoutMensagemErro l;
  l.alturaLinha = std::max(pnAlturaLinha, 1);
  l.icone = {kMargem, kMargem, kIcone, kIcone};
  const int xTexto = kMargem + kIcone + kEspaco;
  const int larguraMaxima = static_cast<int>(pTela.w * kFracaoLarguraMensagem);
  const int larguraTextoMaxima = std::max(larguraMaxima - xTexto - kMargem, 4 * kLarguraRolagem);
  const int alturaTextoMaxima =
      std::max(static_cast<int>(pTela.h * kFracaoAltura) - 2 * kMargem - kEspaco - kBotaoAltura, l.alturaLinha);

  l.linhas = QuebreLinhas(psTexto, larguraTextoMaxima, medida);
  int alturaTexto = static_cast<int>(l.linhas.size()) * l.alturaLinha;
  int larguraTexto = 0;
  if (alturaTexto > alturaTextoMaxima) {
    l.rolagem = true;
    l.linhas = QuebreLinhas(psTexto, larguraTextoMaxima - kLarguraRolagem, medida);
    alturaTexto = alturaTextoMaxima;
    larguraTexto = larguraTextoMaxima;
  } else {
    for (const auto& linha : l.linhas) larguraTexto = std::max(larguraTexto, medida(linha));
  }

  const int alturaTopo = std::max(alturaTexto, kIcone);
  l.texto = {xTexto, kMargem + (alturaTopo - alturaTexto) / 2, larguraTexto, alturaTexto};
  const int w = std::max({xTexto + larguraTexto + kMargem, kLarguraMinima, kBotaoLargura + 2 * kMargem});
  l.botao = {(w - kBotaoLargura) / 2, kMargem + alturaTopo + kEspaco, kBotaoLargura, kBotaoAltura};
  const int h = l.botao.y + kBotaoAltura + kMargem;

  const Retangulo& centro = pSobre ? *pSobre : pTela;
  int x = centro.x + (centro.w - w) / 2;
  int y = centro.y + (centro.h - h) / 2;
  // On the screen even when the window it belongs to is near an edge.
  x = std::max(pTela.x, std::min(x, pTela.x + pTela.w - w));
  y = std::max(pTela.y, std::min(y, pTela.y + pTela.h - h));
  l.janela = {x, y, w, h};
  return l;
}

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
    rolagem.end();
    end();
    xclass("TfvqUpdMensagemErro");
    color(FL_WHITE);
    resizable(nullptr);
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
  fl_open_display();
  Retangulo tela;
  int n = 0;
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
  std::unique_ptr<unsigned char[]> pixels(fl_read_image(nullptr, 0, 0, janela.w(), janela.h()));
  if (!pixels) return {};
  largura = janela.w();
  altura = janela.h();
  return std::vector<unsigned char>(pixels.get(), pixels.get() + static_cast<std::size_t>(largura) * altura * 3);
}

std::vector<unsigned char> CaixaMensagemErro::Capture(int& largura, int& altura) {
  largura = altura = 0;
  if (!Visivel()) return {};
  return CaptureJanela(*p_->janela, largura, altura);
}

}  // namespace vq

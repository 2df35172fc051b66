// The status window drawn with FLTK.
#include "support/uvqUpdJanelaStatus.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_JPEG_Image.H>
#include <FL/Fl_Native_File_Chooser.H>
#include <FL/Fl_Progress.H>
#include <FL/Fl_Text_Buffer.H>
#include <FL/Fl_Text_Display.H>
#include <FL/fl_draw.H>

#include <iostream>
#include <stdexcept>

#include "platform/platform.h"

namespace vq {

// The pixels of a shown toolkit window (uvqUpdMensagemErro.cpp).
std::vector<unsigned char> CaptureJanela(Fl_Window& janela, int& largura, int& altura);

namespace janela {

namespace {

// Colours of the design: the grey of the texts (74, 74, 74), the face of the
// form and the buttons, the accent of the progress bar.
const Fl_Color kCinzaTexto = fl_rgb_color(74, 74, 74);
const Fl_Color kFace = fl_rgb_color(240, 240, 240);
const Fl_Color kFacePressionada = fl_rgb_color(214, 218, 224);
const Fl_Color kDestaque = fl_rgb_color(31, 138, 128);
const Fl_Color kBordaSuave = fl_rgb_color(176, 182, 190);
const Fl_Boxtype kCaixaSuave = FL_FREE_BOXTYPE;

// A filled box with a one-pixel frame in a soft grey (the progress bar).
void DesenheCaixaSuave(int x, int y, int w, int h, Fl_Color c) {
  fl_color(c);
  fl_rectf(x, y, w, h);
  fl_color(kBordaSuave);
  fl_rect(x, y, w, h);
}

[[noreturn]] void FatalLanca(const char* formato, ...) {
  throw std::runtime_error(formato ? formato : "display error");
}

bool AbraTelaFltk() {
  if (!plat::HaTela()) return false;
  // Without the display libraries the run goes on headless, and says why.
  if (auto erro = plat::CarregueBibliotecas(plat::kBibliotecasJanela)) {
    std::cerr << "no status window: " << *erro << std::endl;
    return false;
  }
  // The toolkit ends the process when the display does not open; turn that into an answer.
  auto anterior = Fl::fatal;
  Fl::fatal = FatalLanca;
  bool aberta = false;
  try {
    aberta = Fl::screen_count() > 0;
  } catch (const std::exception&) {
    aberta = false;
  }
  Fl::fatal = anterior;
  if (aberta) {
    Fl::scheme("gtk+");
    Fl::background(240, 240, 240);
    Fl::set_boxtype(kCaixaSuave, DesenheCaixaSuave, 1, 1, 2, 2);
  }
  return aberta;
}

// Labels interpret "@" as a symbol; the program's texts mean the character.
std::string TextoRotulo(std::string_view texto) {
  std::string r;
  for (char c : QuebrasParaTela(texto)) {
    if (c == '@') r += '@';
    r += c;
  }
  return r;
}

// The background picture, drawn at the image control's place and clipped to it.
class Figura : public Fl_Widget {
 public:
  Figura(int x, int y, int w, int h) : Fl_Widget(x, y, w, h) {}
  void Imagem(Fl_Image* img) { img_ = img; }

 protected:
  void draw() override {
    if (img_) img_->draw(x(), y(), w(), h(), 0, 0);
  }

 private:
  Fl_Image* img_ = nullptr;
};

void Moldura(Fl_Box& b) {
  b.box(FL_BORDER_BOX);
  b.color(FL_WHITE);
}

void BotaoPlano(Fl_Button& b) {
  b.box(FL_FLAT_BOX);
  b.down_box(FL_FLAT_BOX);
  b.color(kFace);
  b.selection_color(kFacePressionada);
  b.labelfont(FL_HELVETICA);
  b.labelsize(11);
  b.labelcolor(FL_BLACK);
  b.clear_visible_focus();
}

// The form with its controls as designed; the controls are members, so the
// form owns them and frees them with itself.
class Janela : public Fl_Double_Window {
 public:
  explicit Janela(const std::string& classe)
      : Fl_Double_Window(TfvqUpdLoaderStatus::kLargura, TfvqUpdLoaderStatus::kAltura, "Carregando o Sistema"),
        classe_(classe) {
    end();
    resizable(nullptr);
    size_range(TfvqUpdLoaderStatus::kLargura, TfvqUpdLoaderStatus::kAltura, TfvqUpdLoaderStatus::kLargura,
               TfvqUpdLoaderStatus::kAltura + 130);
    border(0);
    xclass(classe_.c_str());
    color(kFace);

    Borda.box(FL_BORDER_BOX);
    Borda.color(FL_WHITE);

    lbTarefa.box(FL_NO_BOX);
    lbTarefa.labelfont(FL_HELVETICA_BOLD);
    lbTarefa.labelsize(11);
    lbTarefa.labelcolor(FL_BLACK);
    lbTarefa.align(FL_ALIGN_INSIDE | FL_ALIGN_WRAP | FL_ALIGN_CLIP);

    lbVersao.box(FL_NO_BOX);
    lbVersao.labelfont(FL_HELVETICA);
    lbVersao.labelsize(11);
    lbVersao.align(FL_ALIGN_INSIDE | FL_ALIGN_RIGHT);

    for (Fl_Box* b : {&shPbDetalhes, &shPbFechar, &shSalvarDet}) Moldura(*b);
    for (Fl_Button* b : {&pbDetalhes, &pbFechar, &pbSalvarDet}) BotaoPlano(*b);

    mmLog.buffer(&buffer);
    mmLog.box(FL_DOWN_BOX);
    mmLog.textfont(FL_HELVETICA);
    mmLog.textsize(11);
    mmLog.wrap_mode(Fl_Text_Display::WRAP_AT_BOUNDS, 0);
    mmLog.scrollbar_align(FL_ALIGN_RIGHT);

    pbProgresso.minimum(0);
    pbProgresso.maximum(TfvqUpdLoaderStatus::kMaximoProgresso);
    pbProgresso.box(FL_FLAT_BOX);
    pbProgresso.color(FL_WHITE);
    pbProgresso.selection_color(kDestaque);
    pbProgresso.hide();
  }

  ~Janela() override {
    // The buffer is a member too; detach it before either goes.
    mmLog.buffer(nullptr);
  }

  // The panel does not close on Escape; only "Fechar" or the window manager close it.
  static void AoFechar(Fl_Widget* w, void*) {
    if (Fl::event() == FL_SHORTCUT && Fl::event_key() == FL_Escape) return;
    w->hide();
  }

  // The window keeps a pointer to its class text.
  std::string classe_;
  std::unique_ptr<Fl_JPEG_Image> fundo;
  Fl_Box Borda{0, 0, 448, 265};
  Figura imLogoProjeto{1, 1, 446, 264};
  Fl_Box lbTarefa{5, 147, 436, 31};
  Fl_Box shPbDetalhes{145, 208, 76, 24};
  Fl_Button pbDetalhes{146, 209, 74, 22};
  Fl_Box shPbFechar{225, 208, 78, 24};
  Fl_Button pbFechar{226, 209, 76, 22};
  Fl_Box lbVersao{407, 117, 33, 13};
  Fl_Box shSalvarDet{340, 237, 102, 24};
  Fl_Button pbSalvarDet{341, 238, 100, 22};
  Fl_Text_Buffer buffer;
  Fl_Text_Display mmLog{4, 6, 440, 81};
  Fl_Progress pbProgresso{52, 150, 343, 9};
};

// The form on the display, fed from the state the portable window keeps.
class JanelaFltk : public JanelaStatus {
 public:
  JanelaFltk(std::string_view classe, Acoes acoes) : acoes_(std::move(acoes)), j_(std::string(classe)) {
    j_.callback(Janela::AoFechar);
    j_.pbDetalhes.callback(Clique, &acoes_.detalhes);
    j_.pbFechar.callback(Clique, &acoes_.fechar);
    j_.pbSalvarDet.callback(Clique, &acoes_.salvar);
    CarregueFundo();
    AjusteVisual();
    Fl::add_timeout(1.0, TimerFreezeTimer, this);
  }

  ~JanelaFltk() override {
    Fl::remove_timeout(TimerFreezeTimer, this);
    j_.hide();
    Fl::check();
  }

  void Reflita(const TfvqUpdLoaderStatus::Aparencia& estado, int alturaBase) override {
    Janela& j = j_;
    rotuloTarefa_ = TextoRotulo(estado.tarefa);
    rotuloVersao_ = TextoRotulo(estado.versao);
    j.lbTarefa.label(rotuloTarefa_.c_str());
    j.lbVersao.label(rotuloVersao_.c_str());
    if (logMostrado_ != estado.log) {
      logMostrado_ = estado.log;
      j.buffer.text(QuebrasParaTela(estado.log).c_str());
    }
    j.pbProgresso.maximum(static_cast<float>(estado.progressoMaximo));
    j.pbProgresso.value(static_cast<float>(estado.progresso));
    auto mostre = [](Fl_Widget& w, bool v) { v ? w.show() : w.hide(); };
    mostre(j.pbProgresso, estado.progressoVisivel);
    mostre(j.pbDetalhes, estado.detalhesVisivel);
    mostre(j.shPbDetalhes, estado.detalhesVisivel);
    mostre(j.pbFechar, estado.fecharVisivel);
    mostre(j.shPbFechar, estado.fecharVisivel);
    mostre(j.pbSalvarDet, estado.salvarVisivel);
    mostre(j.shSalvarDet, estado.salvarVisivel);
    j.pbDetalhes.copy_label(estado.captionDetalhes.c_str());
    j.pbDetalhes.copy_tooltip(estado.hintDetalhes.c_str());
    j.pbFechar.copy_label(estado.captionFechar.c_str());
    j.pbFechar.copy_tooltip(estado.hintFechar.c_str());
    j.pbSalvarDet.copy_label(estado.captionSalvar.c_str());
    j.pbSalvarDet.copy_tooltip(estado.hintSalvar.c_str());
    // mmLog lies below the picture; the save button is anchored to the bottom edge.
    if (estado.alturaLog > 0) {
      j.mmLog.resize(5, alturaBase, 440, estado.alturaLog);
      j.mmLog.show();
    } else {
      j.mmLog.hide();
    }
    j.shSalvarDet.position(340, estado.alturaForm - 28);
    j.pbSalvarDet.position(341, estado.alturaForm - 27);
    if (j.h() != estado.alturaForm) j.size(j.w(), estado.alturaForm);
    j.redraw();
  }

  void Mostre() override {
    int x = 0, y = 0, w = 0, h = 0;
    Fl::screen_xywh(x, y, w, h, 0);
    j_.position(x + (w - j_.w()) / 2, y + (h - TfvqUpdLoaderStatus::kAltura) / 2);
    j_.show();
  }

  void Esconda() override { j_.hide(); }

  void Modal() override {
    j_.set_modal();
    Mostre();
    while (j_.shown()) Fl::wait();
    j_.set_non_modal();
  }

  bool Mostrada() const override { return const_cast<Janela&>(j_).shown() != 0; }
  Retangulo Area() const override { return Retangulo{j_.x(), j_.y(), j_.w(), j_.h()}; }
  std::vector<unsigned char> Capture(int& largura, int& altura) override {
    return CaptureJanela(j_, largura, altura);
  }

 private:
  static void Clique(Fl_Widget*, void* acao) { (*static_cast<std::function<void()>*>(acao))(); }

  static void TimerFreezeTimer(void* dados) {
    // Keeps the window painted while a step holds the event loop only briefly.
    Fl::flush();
    Fl::repeat_timeout(1.0, TimerFreezeTimer, dados);
  }

  void CarregueFundo() {
    auto recurso = plat::PegueRecurso("BACKGROUND_IMG");
    if (!recurso || recurso->empty()) return;
    auto img = std::make_unique<Fl_JPEG_Image>("BACKGROUND_IMG", recurso->data());
    if (img->fail() != 0 || img->w() <= 0) throw std::runtime_error("The picture BACKGROUND_IMG is not a valid JPEG image.");
    j_.fundo = std::move(img);
    j_.imLogoProjeto.Imagem(j_.fundo.get());
  }

  void AjusteVisual() {
    Janela& j = j_;
    // lbTarefa: 10 points, regular, grey, top 110, text on the label's bottom edge.
    j.lbTarefa.labelfont(FL_HELVETICA);
    j.lbTarefa.labelsize(13);
    j.lbTarefa.labelcolor(kCinzaTexto);
    j.lbTarefa.resize(5, 110, 436, 31);
    j.lbTarefa.align(FL_ALIGN_INSIDE | FL_ALIGN_BOTTOM | FL_ALIGN_WRAP | FL_ALIGN_CLIP);
    // lbVersao: grey, at the bottom left, left-aligned, growing with its text.
    j.lbVersao.labelcolor(kCinzaTexto);
    j.lbVersao.resize(20, 240, 300, 13);
    j.lbVersao.align(FL_ALIGN_INSIDE | FL_ALIGN_LEFT);
    j.pbProgresso.box(kCaixaSuave);
  }

  Acoes acoes_;
  Janela j_;
  // Label texts live here: the toolkit keeps pointers to them.
  std::string rotuloTarefa_, rotuloVersao_;
  std::string logMostrado_;
};

}  // namespace

std::optional<std::string> EscolhaArquivoPadrao(const std::string& psPasta, const std::string& psNomePadrao) {
  Fl_Native_File_Chooser dialogo;
  dialogo.type(Fl_Native_File_Chooser::BROWSE_SAVE_FILE);
  dialogo.options(Fl_Native_File_Chooser::SAVEAS_CONFIRM);
  // The toolkit shows each name followed by its pattern in parentheses.
  dialogo.filter("Todos arquivos \t*.*\nArquivos texto \t*.txt");
  // Without a folder the dialog refuses a bare name.
  if (!psPasta.empty()) dialogo.directory(psPasta.c_str());
  dialogo.preset_file(psNomePadrao.c_str());
  if (dialogo.show() != 0 || !dialogo.filename() || !*dialogo.filename()) return std::nullopt;
  std::string nome = dialogo.filename();
  // The dialog's default extension.
  auto barra = nome.find_last_of('/');
  if (nome.find('.', barra == std::string::npos ? 0 : barra + 1) == std::string::npos) nome += ".txt";
  return nome;
}

bool AbraTela() { return AbraTelaFltk(); }

void ProcesseEventos() { Fl::check(); }

std::unique_ptr<JanelaStatus> CrieJanelaStatus(std::string_view classe, Acoes acoes) {
  return std::make_unique<JanelaFltk>(classe, std::move(acoes));
}

}  // namespace janela
}  // namespace vq

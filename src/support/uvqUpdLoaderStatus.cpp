// The loader's status window, drawn with FLTK, or headless on standard error.
#include "support/uvqUpdLoaderStatus.h"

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

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <stdexcept>

#include "platform/platform.h"
#include "support/uvqUpdTexto.h"
#include "support/uvqUpdTranslator.h"
#include "support/uvqUpdUtil.h"

namespace vq {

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

bool AbraTela() {
  auto display = plat::VariavelAmbiente("DISPLAY");
  if (!display || display->empty()) return false;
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

// Line breaks of the program's texts (CR LF, a lone CR) as the toolkit draws them.
std::string QuebrasParaTela(std::string_view texto) {
  std::string r;
  r.reserve(texto.size());
  for (std::size_t i = 0; i < texto.size(); ++i) {
    char c = texto[i];
    if (c == '\r') {
      r += '\n';
      if (i + 1 < texto.size() && texto[i + 1] == '\n') ++i;
    } else {
      r += c;
    }
  }
  return r;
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

}  // namespace

bool TelaDisponivel() {
  static const bool disponivel = AbraTela();
  return disponivel;
}

void ProcesseMensagensPendentes() {
  if (TelaDisponivel()) Fl::check();
}

void MostreMensagemErro(std::string_view texto, const TfvqUpdLoaderStatus* psSobre) {
  if (!TelaDisponivel()) {
    std::cerr << QuebrasParaTela(texto) << std::endl;
    return;
  }
  CaixaMensagemErro caixa(texto, psSobre ? psSobre->AreaNaTela() : std::nullopt);
  caixa.Execute();
}

struct TfvqUpdLoaderStatus::Impl {
  Impl(bool grafico, std::string_view classe) : classe(classe), marcador(classe), grafico(grafico) {}

  std::string classe;
  plat::MarcadorInstancia marcador;
  bool grafico;
  Aparencia estado;
  std::unique_ptr<Janela> janela;
  EscolhaArquivo escolha = EscolhaArquivoPadrao;
  int FFormHeight = kAltura;
  // Label texts live here: the toolkit keeps pointers to them.
  std::string rotuloTarefa, rotuloVersao;
  std::string logMostrado;

  // Pushes the state into the controls.
  void Reflita() {
    if (!janela) return;
    Janela& j = *janela;
    rotuloTarefa = TextoRotulo(estado.tarefa);
    rotuloVersao = TextoRotulo(estado.versao);
    j.lbTarefa.label(rotuloTarefa.c_str());
    j.lbVersao.label(rotuloVersao.c_str());
    if (logMostrado != estado.log) {
      logMostrado = estado.log;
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
      j.mmLog.resize(5, FFormHeight, 440, estado.alturaLog);
      j.mmLog.show();
    } else {
      j.mmLog.hide();
    }
    j.shSalvarDet.position(340, estado.alturaForm - 28);
    j.pbSalvarDet.position(341, estado.alturaForm - 27);
    if (j.h() != estado.alturaForm) j.size(j.w(), estado.alturaForm);
    j.redraw();
  }

  // Headless there is no event loop to run.
  void Processe() {
    if (janela) Fl::check();
  }

  // Headless, every task shows on standard error.
  void Escreva(std::string_view texto) {
    if (!grafico && !texto.empty()) std::cerr << QuebrasParaTela(texto) << std::endl;
  }

  static void TimerFreezeTimer(void* dados) {
    // Keeps the window painted while a step holds the event loop only briefly.
    Fl::flush();
    Fl::repeat_timeout(1.0, TimerFreezeTimer, dados);
  }

  void FormCreate() {
    FFormHeight = kAltura;
    estado.detalhesVisivel = false;
    estado.fecharVisivel = false;
    estado.captionFechar = MensagemSimples(89);
    estado.hintFechar = MensagemSimples(90);
    estado.captionDetalhes = MensagemSimples(6);
    estado.hintDetalhes = "Mostra os detalhes do erro ocorrido";
    estado.captionSalvar = MensagemSimples(91);
    estado.hintSalvar = MensagemSimples(92);
    estado.tarefa = "Tarefa ...";
    estado.versao = "Versão";
    EscondaDetalhes();
    if (janela) CarregueFundo();
    AjusteVisual();
    Reflita();
    if (janela) Fl::add_timeout(1.0, TimerFreezeTimer, this);
  }

  void CarregueFundo() {
    auto recurso = plat::PegueRecurso("BACKGROUND_IMG");
    if (!recurso || recurso->empty()) return;
    auto img = std::make_unique<Fl_JPEG_Image>("BACKGROUND_IMG", recurso->data());
    if (img->fail() != 0 || img->w() <= 0) throw std::runtime_error("The picture BACKGROUND_IMG is not a valid JPEG image.");
    janela->fundo = std::move(img);
    janela->imLogoProjeto.Imagem(janela->fundo.get());
  }

  void AjusteVisual() {
    estado.progressoVisivel = true;
    estado.progresso = 0;
    if (!janela) return;
    Janela& j = *janela;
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

  void MostreDetalhes() {
    estado.alturaLog = 100;
    estado.alturaForm = FFormHeight + 100 + 22 + 8;
    estado.salvarVisivel = true;
  }

  void EscondaDetalhes() {
    estado.alturaLog = 0;
    estado.alturaForm = FFormHeight;
    estado.salvarVisivel = false;
  }
};

TfvqUpdLoaderStatus::TfvqUpdLoaderStatus(bool pbGrafico, std::string_view psClasse)
    : p_(std::make_unique<Impl>(pbGrafico && TelaDisponivel(), psClasse)) {
  if (p_->grafico) {
    p_->janela = std::make_unique<Janela>(p_->classe);
    p_->janela->callback(Janela::AoFechar);
    p_->janela->pbDetalhes.callback([](Fl_Widget*, void* s) { static_cast<TfvqUpdLoaderStatus*>(s)->pbDetalhesClick(); }, this);
    p_->janela->pbFechar.callback([](Fl_Widget*, void* s) { static_cast<TfvqUpdLoaderStatus*>(s)->pbFecharClick(); }, this);
    p_->janela->pbSalvarDet.callback([](Fl_Widget*, void* s) { static_cast<TfvqUpdLoaderStatus*>(s)->pbSalvarDetClick(); }, this);
  }
  p_->FormCreate();
}

TfvqUpdLoaderStatus::~TfvqUpdLoaderStatus() {
  if (p_->janela) {
    Fl::remove_timeout(Impl::TimerFreezeTimer, p_.get());
    p_->janela->hide();
    p_->janela.reset();
    Fl::check();
  }
}

void TfvqUpdLoaderStatus::AtualizeTarefa(std::string_view pTarefa) {
  p_->estado.tarefa = pTarefa.empty() ? std::string() : std::string(pTarefa) + "...";
  if (!FbProgressoProprio && p_->estado.progresso < kMaximoProgresso) ++p_->estado.progresso;
  p_->Escreva(p_->estado.tarefa);
  p_->Reflita();
  p_->Processe();
}

void TfvqUpdLoaderStatus::AtualizeProgresso(int pnPosicao, int pnMaximo) {
  FbProgressoProprio = true;
  p_->estado.progressoMaximo = pnMaximo > 0 ? pnMaximo : 1;
  p_->estado.progresso = std::clamp(pnPosicao, 0, p_->estado.progressoMaximo);
  p_->Reflita();
  p_->Processe();
}

void TfvqUpdLoaderStatus::AtualizeVersao(std::string_view pVersao) {
  p_->estado.versao = std::string(pVersao);
  p_->Reflita();
  p_->Processe();
}

void TfvqUpdLoaderStatus::AtualizeLogErro(std::string_view pLog) {
  p_->estado.log = std::string(pLog);
  bool erro = !Apare(pLog).empty();
  p_->estado.detalhesVisivel = erro;
  p_->estado.fecharVisivel = erro;
  p_->estado.barraAtiva = !erro;
  p_->estado.progressoVisivel = !erro;
  p_->Reflita();
  p_->Processe();
}

void TfvqUpdLoaderStatus::Show() {
  p_->estado.visivel = true;
  if (p_->janela) {
    Janela& j = *p_->janela;
    int x = 0, y = 0, w = 0, h = 0;
    Fl::screen_xywh(x, y, w, h, 0);
    j.position(x + (w - j.w()) / 2, y + (h - kAltura) / 2);
    j.show();
  }
  p_->Processe();
}

void TfvqUpdLoaderStatus::Hide() {
  p_->estado.visivel = false;
  if (p_->janela) p_->janela->hide();
  p_->Processe();
}

void TfvqUpdLoaderStatus::ShowModal() {
  if (!p_->janela) return;
  p_->janela->set_modal();
  Show();
  while (p_->janela->shown()) Fl::wait();
  p_->janela->set_non_modal();
  p_->estado.visivel = false;
}

void TfvqUpdLoaderStatus::pbDetalhesClick() {
  Aparencia& e = p_->estado;
  if (e.tagDetalhes != 0) {
    e.captionDetalhes = "Detalhes >>";
    e.tagDetalhes = 0;
    p_->EscondaDetalhes();
  } else {
    e.captionDetalhes = "Detalhes <<";
    e.tagDetalhes = 1;
    p_->MostreDetalhes();
  }
  p_->Reflita();
}

void TfvqUpdLoaderStatus::pbFecharClick() {
  p_->estado.visivel = false;
  if (p_->janela) p_->janela->hide();
}

void TfvqUpdLoaderStatus::pbSalvarDetClick() {
  auto escolhido = p_->escolha ? p_->escolha(plat::PastaDocumentos(), NomePadraoArquivoLog() + ".txt") : std::nullopt;
  if (!escolhido) return;
  try {
    GraveLinhasAnsi(*escolhido, DividaLinhas(p_->estado.log));
  } catch (const std::exception& e) {
    MostreMensagemErro(e.what());
  }
}

void TfvqUpdLoaderStatus::DefinaEscolhaArquivo(EscolhaArquivo f) { p_->escolha = std::move(f); }

std::string TfvqUpdLoaderStatus::NomePadraoArquivoLog(int ano, int mes, int dia) {
  char data[16];
  std::snprintf(data, sizeof data, "%04d%02d%02d", ano, mes, dia);
  return "LOG_" + NomeAplicacaoSemExtensao() + "_" + data;
}

std::string TfvqUpdLoaderStatus::NomePadraoArquivoLog() {
  plat::DataHora agora = plat::AgoraLocal();
  return NomePadraoArquivoLog(agora.ano, agora.mes, agora.dia);
}

const TfvqUpdLoaderStatus::Aparencia& TfvqUpdLoaderStatus::Estado() const { return p_->estado; }
std::optional<Retangulo> TfvqUpdLoaderStatus::AreaNaTela() const {
  if (!p_->janela || !p_->janela->shown()) return std::nullopt;
  const Janela& j = *p_->janela;
  return Retangulo{j.x(), j.y(), j.w(), j.h()};
}

bool TfvqUpdLoaderStatus::Grafico() const { return p_->grafico; }
bool TfvqUpdLoaderStatus::MarcadorAdquirido() const { return p_->marcador.Adquirido(); }

std::vector<unsigned char> TfvqUpdLoaderStatus::Capture(int& largura, int& altura) {
  largura = altura = 0;
  if (!p_->janela || !p_->janela->shown()) return {};
  return CaptureJanela(*p_->janela, largura, altura);
}

}  // namespace vq

// The loader's status window: what it shows and when, the same on every
// system; the drawing is the system's (uvqUpdJanelaStatus.h). Headless the
// tasks go to standard error.
#include "support/uvqUpdLoaderStatus.h"

#include <algorithm>
#include <cstdio>
#include <iostream>

#include "platform/platform.h"
#include "support/uvqUpdJanelaStatus.h"
#include "support/uvqUpdTexto.h"
#include "support/uvqUpdTranslator.h"
#include "support/uvqUpdUtil.h"

namespace vq {

namespace janela {

// A CR LF pair and a lone CR each become one LF, and other characters pass through unchanged; for
// example "a\r\nb\rc" becomes "a\nb\nc".
std::string QuebrasParaTela(std::string_view texto) {
  std::string r;
  r.reserve(texto.size());
  for (std::size_t i = 0; i < texto.size(); ++i) {
    char c = texto[i];
    if (c == '\r') {
      r += '\n';
      // Skipping the LF that follows a CR makes a CR LF pair give one line break rather than two.
      if (i + 1 < texto.size() && texto[i + 1] == '\n') ++i;
    } else {
      r += c;
    }
  }
  return r;
}

}  // namespace janela

bool TelaDisponivel() {
  // The function-local static runs AbraTela only on the first call. Every later call returns that
  // first answer, even if a display becomes usable afterwards.
  static const bool disponivel = janela::AbraTela();
  return disponivel;
}

void ProcesseMensagensPendentes() {
  // Headless there is no event loop, so there is nothing to process.
  if (TelaDisponivel()) janela::ProcesseEventos();
}

void MostreMensagemErro(std::string_view texto, const TfvqUpdLoaderStatus* psSobre) {
  if (!TelaDisponivel()) {
    std::cerr << janela::QuebrasParaTela(texto) << std::endl;
    return;
  }
  // AreaNaTela is empty unless the status window exists and is shown, so the box centres over the
  // screen otherwise.
  CaixaMensagemErro caixa(texto, psSobre ? psSobre->AreaNaTela() : std::nullopt);
  caixa.Execute();
}

struct TfvqUpdLoaderStatus::Impl {
  // The instance marker is made from the class name when the Impl is built, so it is held for as
  // long as this Impl lives.
  Impl(bool grafico, std::string_view classe) : classe(classe), marcador(classe), grafico(grafico) {}

  std::string classe;
  plat::MarcadorInstancia marcador;
  bool grafico;
  Aparencia estado;
  std::unique_ptr<janela::JanelaStatus> janela;
  // DefinaEscolhaArquivo replaces this default save dialog.
  EscolhaArquivo escolha = janela::EscolhaArquivoPadrao;
  int FFormHeight = kAltura;

  // Pushes the state into the window.
  void Reflita() {
    if (janela) janela->Reflita(estado, FFormHeight);
  }

  // Headless there is no event loop to run.
  void Processe() {
    if (janela) janela::ProcesseEventos();
  }

  // Headless, every task shows on standard error.
  void Escreva(std::string_view texto) {
    // Empty texts are skipped, so a cleared task writes no blank line to standard error.
    if (!grafico && !texto.empty()) std::cerr << janela::QuebrasParaTela(texto) << std::endl;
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
    // These steps only change the state; the single Reflita at the end pushes the collapsed
    // height, the hidden save button and the zeroed bar to the window together.
    EscondaDetalhes();
    AjusteVisual();
    Reflita();
  }

  void AjusteVisual() {
    estado.progressoVisivel = true;
    estado.progresso = 0;
  }

  void MostreDetalhes() {
    estado.alturaLog = 100;
    // The unfolded form is 265 + 100 + 22 + 8 = 395 pixels high.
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
    janela::Acoes acoes;
    // These lambdas capture this; the window they are given lives in p_, so it is destroyed
    // together with this object.
    acoes.detalhes = [this] { pbDetalhesClick(); };
    acoes.fechar = [this] { pbFecharClick(); };
    acoes.salvar = [this] { pbSalvarDetClick(); };
    p_->janela = janela::CrieJanelaStatus(p_->classe, std::move(acoes));
  }
  // FormCreate runs after the window exists, so its closing Reflita reaches the window.
  p_->FormCreate();
}

TfvqUpdLoaderStatus::~TfvqUpdLoaderStatus() = default;

void TfvqUpdLoaderStatus::AtualizeTarefa(std::string_view pTarefa) {
  p_->estado.tarefa = pTarefa.empty() ? std::string() : std::string(pTarefa) + "...";
  // Unless AtualizeProgresso has taken over the bar, each task moves it one step, stopping at
  // kMaximoProgresso. For example, a ninth task leaves it at 8.
  if (!FbProgressoProprio && p_->estado.progresso < kMaximoProgresso) ++p_->estado.progresso;
  p_->Escreva(p_->estado.tarefa);
  p_->Reflita();
  p_->Processe();
}

void TfvqUpdLoaderStatus::AtualizeProgresso(int pnPosicao, int pnMaximo) {
  FbProgressoProprio = true;
  // A maximum of zero or less becomes 1, and the position is clamped into range. For example, (12,
  // 10) shows 10 of 10, and (-3, 0) shows 0 of 1.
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
  // Only a blank text leaves the error appearance. The log keeps the text exactly as it was given,
  // even when it is blank.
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
  if (p_->janela) p_->janela->Mostre();
  p_->Processe();
}

void TfvqUpdLoaderStatus::Hide() {
  p_->estado.visivel = false;
  if (p_->janela) p_->janela->Esconda();
  p_->Processe();
}

void TfvqUpdLoaderStatus::ShowModal() {
  // Headless it returns at once and leaves visivel unchanged.
  if (!p_->janela) return;
  p_->estado.visivel = true;
  p_->janela->Modal();
  p_->estado.visivel = false;
}

void TfvqUpdLoaderStatus::pbDetalhesClick() {
  Aparencia& e = p_->estado;
  // A tagDetalhes of 0 means the details are folded. The first click unfolds them and replaces the
  // caption that FormCreate set.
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
  // Hiding the window is also what ends the wait inside Modal.
  p_->estado.visivel = false;
  if (p_->janela) p_->janela->Esconda();
}

void TfvqUpdLoaderStatus::pbSalvarDetClick() {
  // An empty chooser is treated like a cancel.
  auto escolhido = p_->escolha ? p_->escolha(plat::PastaDocumentos(), NomePadraoArquivoLog() + ".txt") : std::nullopt;
  if (!escolhido) return;
  try {
    // The user chose the name: a link there leads where the user meant.
    GraveLinhasAnsi(*escolhido, DividaLinhas(p_->estado.log), std::nullopt, true);
  } catch (const std::exception& e) {
    // A write failure is shown to the user here instead of leaving the button handler.
    MostreMensagemErro(e.what());
  }
}

void TfvqUpdLoaderStatus::DefinaEscolhaArquivo(EscolhaArquivo f) { p_->escolha = std::move(f); }

std::string TfvqUpdLoaderStatus::NomePadraoArquivoLog(int ano, int mes, int dia) {
  char data[16];
  // The %04d and %02d formats pad with zeros, so a year of 5 gives "0005".
  std::snprintf(data, sizeof data, "%04d%02d%02d", ano, mes, dia);
  return "LOG_" + NomeAplicacaoSemExtensao() + "_" + data;
}

std::string TfvqUpdLoaderStatus::NomePadraoArquivoLog() {
  plat::DataHora agora = plat::AgoraLocal();
  return NomePadraoArquivoLog(agora.ano, agora.mes, agora.dia);
}

const TfvqUpdLoaderStatus::Aparencia& TfvqUpdLoaderStatus::Estado() const { return p_->estado; }

std::optional<Retangulo> TfvqUpdLoaderStatus::AreaNaTela() const {
  if (!p_->janela || !p_->janela->Mostrada()) return std::nullopt;
  return p_->janela->Area();
}

bool TfvqUpdLoaderStatus::Grafico() const { return p_->grafico; }
bool TfvqUpdLoaderStatus::MarcadorAdquirido() const { return p_->marcador.Adquirido(); }

std::vector<unsigned char> TfvqUpdLoaderStatus::Capture(int& largura, int& altura) {
  // The sizes are zeroed first, so the empty result always comes with a size of 0 by 0.
  largura = altura = 0;
  if (!p_->janela || !p_->janela->Mostrada()) return {};
  return p_->janela->Capture(largura, altura);
}

}  // namespace vq

// The loader's status window: task line, version line and progress bar while
// the loader works; on a failure an error panel whose details button unfolds
// the run log. Without a display it runs headless: tasks go to standard error
// and the modal display returns at once.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/uvqUpdMensagemErro.h"

namespace vq {

class TfvqUpdLoaderStatus;

// Whether a display can be used: DISPLAY is set and it opens. Decided once per process.
bool TelaDisponivel();
// One non-blocking pass of the event loop, so that windows repaint and answer;
// nothing when headless.
void ProcesseMensagensPendentes();
// The error message box (error icon, the text wrapped, one "OK" button) on the
// display, centred over psSobre when it is shown, else over the screen; it
// waits until the user closes it. Headless the text goes to standard error.
void MostreMensagemErro(std::string_view texto, const TfvqUpdLoaderStatus* psSobre = nullptr);

class TfvqUpdLoaderStatus {
 public:
  // Window class: the X11 class of the window and the name of its instance marker.
  static constexpr std::string_view kClasse = "TfvqUpdLoaderStatus";
  static constexpr int kLargura = 448;
  static constexpr int kAltura = 265;
  static constexpr int kMaximoProgresso = 8;

  // What the window shows; kept also when headless, so its behaviour can be
  // checked without a display.
  struct Aparencia {
    std::string tarefa;          // lbTarefa
    std::string versao;          // lbVersao
    std::string log;             // mmLog
    int progresso = 0;           // pbProgresso position, 0..progressoMaximo
    int progressoMaximo = kMaximoProgresso;
    bool progressoVisivel = true;
    bool barraAtiva = true;      // barra_loader (shows no clip)
    bool detalhesVisivel = false;  // pbDetalhes with its frame
    bool fecharVisivel = false;    // pbFechar with its frame
    bool salvarVisivel = false;    // pbSalvarDet with its frame
    int alturaLog = 0;             // mmLog height
    int alturaForm = kAltura;
    int tagDetalhes = 0;
    std::string captionDetalhes;
    std::string hintDetalhes;
    std::string captionFechar;
    std::string hintFechar;
    std::string captionSalvar;
    std::string hintSalvar;
    bool visivel = false;
  };

  // Chooses the file for "save details": the folder it opens on (the user's
  // documents or home folder) and the default name in, the chosen path out,
  // nothing when the user cancels.
  using EscolhaArquivo =
      std::function<std::optional<std::string>(const std::string& psPasta, const std::string& psNomePadrao)>;

  // With a window when pbGrafico (needs TelaDisponivel), headless otherwise.
  // Takes the class's instance marker for as long as it lives.
  explicit TfvqUpdLoaderStatus(bool pbGrafico) : TfvqUpdLoaderStatus(pbGrafico, kClasse) {}
  TfvqUpdLoaderStatus() : TfvqUpdLoaderStatus(TelaDisponivel()) {}
  // The same window under another class (the update executor's
  // "TfvqUpdExecStatus"): its X11 class and its instance marker.
  TfvqUpdLoaderStatus(bool pbGrafico, std::string_view psClasse);
  ~TfvqUpdLoaderStatus();
  TfvqUpdLoaderStatus(const TfvqUpdLoaderStatus&) = delete;
  TfvqUpdLoaderStatus& operator=(const TfvqUpdLoaderStatus&) = delete;

  void AtualizeTarefa(std::string_view pTarefa);
  void AtualizeVersao(std::string_view pVersao);
  // The bar at pnPosicao of pnMaximo, for work measured in its own units (the
  // executor's files); tasks no longer move it afterwards.
  void AtualizeProgresso(int pnPosicao, int pnMaximo);
  // A text that is not blank switches to the error appearance; a blank one back.
  void AtualizeLogErro(std::string_view pLog);

  // Modeless display; processes pending messages once.
  void Show();
  void Hide();
  // Until the user closes the window; returns at once when headless.
  void ShowModal();

  void pbDetalhesClick();
  void pbFecharClick();
  void pbSalvarDetClick();

  // The default is the toolkit's save dialog; tests put their own chooser here.
  void DefinaEscolhaArquivo(EscolhaArquivo f);

  // "LOG_" + program name without extension + "_" + YYYYMMDD.
  static std::string NomePadraoArquivoLog();
  static std::string NomePadraoArquivoLog(int ano, int mes, int dia);

  const Aparencia& Estado() const;
  // Where the window is on the screen while it is shown.
  std::optional<Retangulo> AreaNaTela() const;
  bool Grafico() const;
  // False when another process held the marker when this window was made.
  bool MarcadorAdquirido() const;
  // The pixels of the shown window, RGB rows top to bottom; empty when headless.
  std::vector<unsigned char> Capture(int& largura, int& altura);

 private:
  struct Impl;
  std::unique_ptr<Impl> p_;
  bool FbProgressoProprio = false;
};

}  // namespace vq

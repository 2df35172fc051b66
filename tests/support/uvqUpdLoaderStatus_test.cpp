// Tests of the status window: its behaviour headless, and the real window on a
// display (on Linux a virtual display started for the suite; on Windows the
// desktop, under Wine an X server) with screenshots kept under artifacts/
// ("-windows" added on Windows).
#include "support/uvqUpdLoaderStatus.h"

#ifdef _WIN32
#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>
#else
#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Window.H>
#include <png.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <thread>

#include "platform/platform.h"
#include "support/uvqUpdTranslator.h"
#include "vqtest.h"

#ifndef _WIN32
#include "tela_virtual.h"
// Last: its macros (Status, None, True...) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#endif

#if defined(__SANITIZE_ADDRESS__)
// Allocations the toolkit's libraries keep for the whole process (font
// configuration, the memory source of the JPEG decoder, the save dialog's
// GTK and GLib state).
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig\nleak:Fl_JPEG_Image\nleak:libglib-2.0\nleak:libgtk-x11-2.0\nleak:libgdk-x11-2.0\n";
}
#endif

namespace {

using vq::TfvqUpdLoaderStatus;

// Every test gets its own runtime directory, so instance markers of parallel
// test processes never meet.
class StatusSemTela : public vqtest::TesteComPasta {
 protected:
  void SetUp() override {
    TesteComPasta::SetUp();
    xdg_.emplace("XDG_RUNTIME_DIR", pasta_.Caminho());
  }
  void TearDown() override {
    vq::DefinaIdiomaEspanhol(false);
    TesteComPasta::TearDown();
  }
  std::optional<vqtest::AmbienteTemporario> xdg_;
};

TEST_F(StatusSemTela, WorkingAppearanceAfterCreation) {
  TfvqUpdLoaderStatus s(false);
  const auto& e = s.Estado();
  EXPECT_FALSE(s.Grafico());
  EXPECT_TRUE(e.progressoVisivel);
  EXPECT_EQ(e.progresso, 0);
  EXPECT_FALSE(e.detalhesVisivel);
  EXPECT_FALSE(e.fecharVisivel);
  EXPECT_FALSE(e.salvarVisivel);
  EXPECT_EQ(e.alturaForm, 265);
  EXPECT_EQ(e.alturaLog, 0);
  EXPECT_EQ(e.captionFechar, "Fechar");
  EXPECT_EQ(e.hintFechar, "Fecha o aplicativo");
  EXPECT_EQ(e.captionDetalhes, "Detalhes >>");
  EXPECT_EQ(e.hintDetalhes, "Mostra os detalhes do erro ocorrido");
  EXPECT_EQ(e.captionSalvar, "Salvar...");
  EXPECT_EQ(e.hintSalvar, "Salva os detalhes do erro ocorrido em um arquivo a ser selecionado");
}

TEST_F(StatusSemTela, TasksGetAnEllipsisAndMoveTheBarUpToItsMaximum) {
  TfvqUpdLoaderStatus s(false);
  s.AtualizeTarefa("Lendo a configuração da estação");
  EXPECT_EQ(s.Estado().tarefa, "Lendo a configuração da estação...");
  EXPECT_EQ(s.Estado().progresso, 1);
  s.AtualizeTarefa("");
  EXPECT_EQ(s.Estado().tarefa, "");  // no "..." alone
  EXPECT_EQ(s.Estado().progresso, 2);
  for (int i = 0; i < 7; ++i) s.AtualizeTarefa("t");
  EXPECT_EQ(s.Estado().progresso, TfvqUpdLoaderStatus::kMaximoProgresso);
  s.AtualizeVersao("Versão do loader: 5.3.3.0");
  EXPECT_EQ(s.Estado().versao, "Versão do loader: 5.3.3.0");
}

TEST_F(StatusSemTela, ErrorLogSwitchesTheAppearanceOnlyWhenNotBlank) {
  struct Caso {
    std::string log;
    bool erro;
  };
  const Caso casos[] = {{"   ", false}, {"\r\n\t ", false}, {"", false}, {"linha\r\n", true}, {"  x  ", true}};
  for (const auto& c : casos) {
    TfvqUpdLoaderStatus s(false);
    s.AtualizeLogErro(c.log);
    const auto& e = s.Estado();
    EXPECT_EQ(e.log, c.log);
    EXPECT_EQ(e.detalhesVisivel, c.erro) << c.log;
    EXPECT_EQ(e.fecharVisivel, c.erro) << c.log;
    EXPECT_EQ(e.progressoVisivel, !c.erro) << c.log;
    EXPECT_EQ(e.barraAtiva, !c.erro) << c.log;
  }
  TfvqUpdLoaderStatus s(false);
  s.AtualizeLogErro("erro");
  s.AtualizeLogErro(" ");
  EXPECT_FALSE(s.Estado().fecharVisivel);
  EXPECT_TRUE(s.Estado().progressoVisivel);
}

TEST_F(StatusSemTela, DetailsButtonUnfoldsAndFoldsTheLog) {
  TfvqUpdLoaderStatus s(false);
  s.AtualizeLogErro("log");
  s.pbDetalhesClick();
  EXPECT_EQ(s.Estado().alturaForm, 395);
  EXPECT_EQ(s.Estado().alturaLog, 100);
  EXPECT_TRUE(s.Estado().salvarVisivel);
  EXPECT_EQ(s.Estado().captionDetalhes, "Detalhes <<");
  s.pbDetalhesClick();
  EXPECT_EQ(s.Estado().alturaForm, 265);
  EXPECT_EQ(s.Estado().alturaLog, 0);
  EXPECT_FALSE(s.Estado().salvarVisivel);
  EXPECT_EQ(s.Estado().captionDetalhes, "Detalhes >>");
}

TEST_F(StatusSemTela, SpanishCaptionsExceptTheFixedDetailsToggle) {
  vq::DefinaIdiomaEspanhol(true);
  TfvqUpdLoaderStatus s(false);
  EXPECT_EQ(s.Estado().captionFechar, "Cerrar");
  EXPECT_EQ(s.Estado().captionDetalhes, "Detalles >>");
  EXPECT_EQ(s.Estado().captionSalvar, "Grabar...");
  s.pbDetalhesClick();
  EXPECT_EQ(s.Estado().captionDetalhes, "Detalhes <<");
}

TEST_F(StatusSemTela, DefaultSaveNameCarriesProgramNameAndDate) {
  EXPECT_EQ(TfvqUpdLoaderStatus::NomePadraoArquivoLog(2022, 10, 1), "LOG_VQLOADERQX_20221001");
  vq::plat::DefinaCaminhoExecutavel(pasta_ / "vq.loader.bin");
  EXPECT_EQ(TfvqUpdLoaderStatus::NomePadraoArquivoLog(1999, 12, 31), "LOG_VQ_19991231");
}

TEST_F(StatusSemTela, SaveWritesTheLogLinesInAnsiWithCrLf) {
  TfvqUpdLoaderStatus s(false);
  s.AtualizeLogErro("01/02/2024 10:00:00 : INICIO - Execute...\r\nAção falhou\nfim\r\n");
  std::string pedido;
  std::string destino = Arq("salvo.txt");
  s.DefinaEscolhaArquivo([&](const std::string&, const std::string& nome) -> std::optional<std::string> {
    pedido = nome;
    return destino;
  });
  s.pbSalvarDetClick();
  EXPECT_EQ(pedido, TfvqUpdLoaderStatus::NomePadraoArquivoLog() + ".txt");
  EXPECT_EQ(vqtest::LeiaArquivo(destino),
            "01/02/2024 10:00:00 : INICIO - Execute...\r\nA\xE7\xE3o falhou\r\nfim\r\n");

  // A cancelled dialog writes nothing.
  std::filesystem::remove(destino);
  s.DefinaEscolhaArquivo([](const std::string&, const std::string&) { return std::nullopt; });
  s.pbSalvarDetClick();
  EXPECT_FALSE(vqtest::Existe(destino));
}

#ifndef _WIN32
// The save dialog opens on the user's documents folder, else the home folder.
TEST_F(StatusSemTela, SaveDialogOpensOnTheDocumentsOrHomeFolder) {
  const std::string casa = Arq("casa");
  struct Caso {
    const char* nome;
    std::optional<std::string> userDirs;  // the line of user-dirs.dirs
    std::string criar;                     // folder made beside home
    std::string esperado;
  };
  const Caso casos[] = {
      {"documents under home", "XDG_DOCUMENTS_DIR=\"$HOME/Documentos\"", casa + "/Documentos", casa + "/Documentos"},
      {"documents elsewhere", "XDG_DOCUMENTS_DIR=\"" + Arq("docs") + "\"", Arq("docs"), Arq("docs")},
      {"documents folder missing", "XDG_DOCUMENTS_DIR=\"$HOME/Sumiu\"", "", casa},
      {"no folder settings", std::nullopt, "", casa},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    std::filesystem::remove_all(casa);
    std::filesystem::remove_all(Arq("docs"));
    std::filesystem::create_directories(casa + "/.config");
    if (c.userDirs) vqtest::GraveArquivo(casa + "/.config/user-dirs.dirs", "# folders\n" + *c.userDirs + "\n");
    if (!c.criar.empty()) std::filesystem::create_directories(c.criar);
    vqtest::AmbienteTemporario home("HOME", casa), config("XDG_CONFIG_HOME", casa + "/.config");

    TfvqUpdLoaderStatus s(false);
    s.AtualizeLogErro("erro\r\n");
    std::string pasta, nome;
    s.DefinaEscolhaArquivo([&](const std::string& psPasta, const std::string& psNome) -> std::optional<std::string> {
      pasta = psPasta;
      nome = psNome;
      return std::nullopt;
    });
    s.pbSalvarDetClick();
    EXPECT_EQ(pasta, c.esperado);
    EXPECT_EQ(nome, TfvqUpdLoaderStatus::NomePadraoArquivoLog() + ".txt");
  }
}
#endif

TEST_F(StatusSemTela, HeadlessTasksGoToStandardErrorAndModalReturns) {
  std::ostringstream capturado;
  auto* anterior = std::cerr.rdbuf(capturado.rdbuf());
  {
    TfvqUpdLoaderStatus s(false);
    s.AtualizeTarefa("Carregando o sistema");
    s.AtualizeTarefa("Erro ao carregar o sistema.\rFavor entrar em contato com o administrador do sistema.");
    s.AtualizeTarefa("");
    s.Show();
    s.ShowModal();  // no display: does not wait
  }
  std::cerr.rdbuf(anterior);
  EXPECT_EQ(capturado.str(),
            "Carregando o sistema...\n"
            "Erro ao carregar o sistema.\nFavor entrar em contato com o administrador do sistema....\n");
}

TEST_F(StatusSemTela, HoldsItsInstanceMarkerWhileItLives) {
  EXPECT_FALSE(vq::plat::MarcadorInstancia::Existe(TfvqUpdLoaderStatus::kClasse));
  {
    TfvqUpdLoaderStatus s(false);
    EXPECT_TRUE(s.MarcadorAdquirido());
    EXPECT_TRUE(vq::plat::MarcadorInstancia::Existe(TfvqUpdLoaderStatus::kClasse));
    TfvqUpdLoaderStatus segundo(false);
    EXPECT_FALSE(segundo.MarcadorAdquirido());
  }
  EXPECT_FALSE(vq::plat::MarcadorInstancia::Existe(TfvqUpdLoaderStatus::kClasse));
}

// ------------------------------------------------------------------ on a display

struct Pixel {
  int r, g, b;
};

// A shown window as the display has it: its client area on the screen and its title.
struct JanelaMostrada {
  vq::Retangulo area;
  std::string titulo;
};

#ifdef _WIN32

const std::string kSufixoFoto = "-windows";

std::wstring Largo(const std::string& s) {
  std::wstring r(s.size(), L'\0');
  r.resize(static_cast<std::size_t>(
      MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), r.data(), static_cast<int>(r.size()))));
  return r;
}

std::string Estreito(const std::wstring& s) {
  std::string r(s.size() * 3, '\0');
  r.resize(static_cast<std::size_t>(WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), r.data(),
                                                        static_cast<int>(r.size()), nullptr, nullptr)));
  return r;
}

// PNG through GDI+'s encoder.
void GravePng(const std::string& caminho, const std::vector<unsigned char>& rgb, int w, int h) {
  std::filesystem::create_directories(std::filesystem::path(Largo(caminho)).parent_path());
  Gdiplus::GdiplusStartupInput entrada;
  ULONG_PTR token = 0;
  ASSERT_EQ(Gdiplus::GdiplusStartup(&token, &entrada, nullptr), Gdiplus::Ok);
  {
    Gdiplus::Bitmap bmp(w, h, PixelFormat24bppRGB);
    Gdiplus::Rect todo(0, 0, w, h);
    Gdiplus::BitmapData dados{};
    ASSERT_EQ(bmp.LockBits(&todo, Gdiplus::ImageLockModeWrite, PixelFormat24bppRGB, &dados), Gdiplus::Ok);
    for (int y = 0; y < h; ++y) {
      auto* linha = static_cast<unsigned char*>(dados.Scan0) + static_cast<std::ptrdiff_t>(y) * dados.Stride;
      for (int x = 0; x < w; ++x) {
        const unsigned char* p = rgb.data() + (static_cast<std::size_t>(y) * w + x) * 3;
        linha[x * 3] = p[2];
        linha[x * 3 + 1] = p[1];
        linha[x * 3 + 2] = p[0];
      }
    }
    bmp.UnlockBits(&dados);
    UINT n = 0, tamanho = 0;
    Gdiplus::GetImageEncodersSize(&n, &tamanho);
    std::vector<unsigned char> memoria(tamanho);
    auto* codecs = reinterpret_cast<Gdiplus::ImageCodecInfo*>(memoria.data());
    Gdiplus::GetImageEncoders(n, tamanho, codecs);
    const CLSID* png = nullptr;
    for (UINT i = 0; i < n; ++i)
      if (std::wstring(codecs[i].MimeType) == L"image/png") png = &codecs[i].Clsid;
    ASSERT_NE(png, nullptr);
    std::wstring destino = Largo(caminho);
    EXPECT_EQ(bmp.Save(destino.c_str(), png, nullptr), Gdiplus::Ok) << caminho;
  }
  Gdiplus::GdiplusShutdown(token);
}

// The visible window of a class in this process (the instance marker's
// window of the same class is hidden).
HWND JanelaVisivel(const std::string& classe) {
  struct Busca {
    std::wstring classe;
    HWND achada = nullptr;
  } busca{Largo(classe), nullptr};
  EnumWindows(
      [](HWND h, LPARAM lp) -> BOOL {
        auto* b = reinterpret_cast<Busca*>(lp);
        wchar_t nome[256] = {};
        DWORD pid = 0;
        GetWindowThreadProcessId(h, &pid);
        if (pid != GetCurrentProcessId() || !IsWindowVisible(h) || !GetClassNameW(h, nome, 256) || b->classe != nome)
          return TRUE;
        b->achada = h;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&busca));
  return busca.achada;
}

std::optional<JanelaMostrada> NaTela(const std::string& classe, const std::string&) {
  for (int i = 0; i < 5; ++i) vq::ProcesseMensagensPendentes();
  HWND h = JanelaVisivel(classe);
  if (!h) return std::nullopt;
  RECT r{};
  GetClientRect(h, &r);
  POINT origem{0, 0};
  ClientToScreen(h, &origem);
  wchar_t titulo[256] = {};
  GetWindowTextW(h, titulo, 256);
  return JanelaMostrada{{origem.x, origem.y, r.right, r.bottom}, Estreito(titulo)};
}

vq::Retangulo Tela() { return {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)}; }

void Assente() {
  for (int i = 0; i < 20; ++i) {
    vq::ProcesseMensagensPendentes();
    vq::plat::Durma(10);
  }
}

#else

const std::string kSufixoFoto;

void GravePng(const std::string& caminho, const std::vector<unsigned char>& rgb, int w, int h) {
  std::filesystem::create_directories(std::filesystem::path(caminho).parent_path());
  FILE* f = std::fopen(caminho.c_str(), "wb");
  ASSERT_NE(f, nullptr) << caminho;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < h; ++y)
    png_write_row(png, const_cast<png_bytep>(rgb.data() + static_cast<std::size_t>(y) * w * 3));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
}

// The windows of the display as xwininfo lists them.
std::string ArvoreJanelas(const std::string& pasta) {
  for (int i = 0; i < 5; ++i) Fl::check();
  vq::plat::ProcessoFilho::Opcoes op;
  op.saida = pasta + "/xwininfo.txt";
  vq::plat::ProcessoFilho p("xwininfo", {"-root", "-tree"}, op);
  EXPECT_EQ(p.Espere(10000), std::optional<int>(0));
  return vqtest::LeiaArquivo(op.saida);
}

// pasta: where xwininfo's listing is kept.
std::optional<JanelaMostrada> NaTela(const std::string& classe, const std::string& pasta) {
  std::string arvore = ArvoreJanelas(pasta);
  std::smatch m;
  std::regex padrao("(?:\"([^\"]*)\": )?\\(\"" + classe + "\" \"" + classe +
                    "\"\\)\\s+(\\d+)x(\\d+)\\+-?\\d+\\+-?\\d+\\s+\\+(-?\\d+)\\+(-?\\d+)");
  if (!std::regex_search(arvore, m, padrao)) return std::nullopt;
  return JanelaMostrada{{std::stoi(m[4]), std::stoi(m[5]), std::stoi(m[2]), std::stoi(m[3])}, m[1]};
}

vq::Retangulo Tela() {
  vq::Retangulo t;
  Fl::screen_xywh(t.x, t.y, t.w, t.h, 0);
  return t;
}

void Assente() {
  for (int i = 0; i < 20; ++i) {
    Fl::check();
    vq::plat::Durma(10);
  }
}

#endif

// Every window test runs on a display: on Linux a virtual one for the suite.
class StatusNaTela : public StatusSemTela {
 protected:
#ifndef _WIN32
  static void SetUpTestSuite() {
    tela_ = std::make_unique<vqtest::TelaVirtual>();
    ASSERT_FALSE(tela_->Display().empty()) << "Xvfb did not start: " << tela_->Registro();
    display_ = std::make_unique<vqtest::AmbienteTemporario>("DISPLAY", tela_->Display());
    ASSERT_TRUE(vq::TelaDisponivel());
  }
  static void TearDownTestSuite() {
    display_.reset();
    tela_.reset();
  }
  static inline std::unique_ptr<vqtest::TelaVirtual> tela_;
  static inline std::unique_ptr<vqtest::AmbienteTemporario> display_;
#endif

  void SetUp() override {
    StatusSemTela::SetUp();
#ifdef _WIN32
    if (!vq::TelaDisponivel())
      GTEST_SKIP() << "no desktop that accepts windows (under Wine: an X server in DISPLAY when the prefix's "
                      "desktop starts)";
#endif
    // The picture is compiled into the loader; here it comes from the source tree.
    fundo_ = vqtest::LeiaArquivo(VQ_SOURCE_DIR "/src/loader/res/background.jpg");
    vq::plat::RegistreRecurso("BACKGROUND_IMG", reinterpret_cast<const unsigned char*>(fundo_.data()),
                              fundo_.size());
  }

  // Lets the window settle, then keeps a screenshot as a test artifact.
  template <typename Janela>
  std::vector<unsigned char> Fotografe(Janela& s, const std::string& nome, int& w, int& h) {
    Assente();
    auto rgb = s.Capture(w, h);
    if (!rgb.empty()) GravePng(VQ_BINARY_DIR "/artifacts/status-" + nome + kSufixoFoto + ".png", rgb, w, h);
    return rgb;
  }

  // Where the shown window of a class lies on the screen, as the display says.
  std::optional<JanelaMostrada> Geometria(const std::string& classe) {
    auto g = NaTela(classe, pasta_.Caminho());
    if (!g) ADD_FAILURE() << "no shown window of class " << classe;
    return g;
  }

  static Pixel Em(const std::vector<unsigned char>& rgb, int w, int x, int y) {
    std::size_t i = (static_cast<std::size_t>(y) * w + x) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }

  std::string fundo_;
};

TEST_F(StatusNaTela, WindowHasItsClassAndSizeAndShowsThePicture) {
  TfvqUpdLoaderStatus s;
  ASSERT_TRUE(s.Grafico());
  s.AtualizeVersao("Versão do loader: 5.3.3.0");
  s.AtualizeTarefa("Buscando os requisitos do servidor de aplicação");
  s.AtualizeTarefa("Buscando os requisitos do servidor de aplicação");
  s.AtualizeTarefa("Buscando os requisitos do servidor de aplicação");
  s.Show();
  auto g = Geometria(std::string(TfvqUpdLoaderStatus::kClasse));
  ASSERT_TRUE(g);
  EXPECT_EQ(g->titulo, "Carregando o Sistema");
  EXPECT_EQ(g->area.w, 448);
  EXPECT_EQ(g->area.h, 265);
  int w = 0, h = 0;
  auto rgb = Fotografe(s, "working", w, h);
  ASSERT_EQ(w, 448);
  ASSERT_EQ(h, 265);
  // The dark title strip of the picture, inside the one-pixel frame.
  Pixel topo = Em(rgb, w, 100, 10);
  EXPECT_LT(topo.r + topo.g + topo.b, 200);
  Pixel borda = Em(rgb, w, 0, 100);
  EXPECT_EQ(borda.r + borda.g + borda.b, 0);
  // The bar is three eighths full: accent colour at its start, white at its end.
  Pixel cheio = Em(rgb, w, 60, 154), vazio = Em(rgb, w, 380, 154);
  EXPECT_GT(cheio.g, cheio.r + 40);
  EXPECT_GT(vazio.r + vazio.g + vazio.b, 700);
  // No button frames in the working appearance.
  Pixel semBotao = Em(rgb, w, 225, 215);
  EXPECT_GT(semBotao.r + semBotao.g + semBotao.b, 500);
}

TEST_F(StatusNaTela, UnderTheExecutorsClassItShowsFileAndByteCounts) {
  TfvqUpdLoaderStatus s(true, "TfvqUpdExecStatus");
  ASSERT_TRUE(s.Grafico());
  s.AtualizeVersao(vq::Mensagem(121, {"2", "5", "1200", "3400"}));
  s.AtualizeTarefa(vq::Mensagem(116, {"lib.dat", "7", "10"}));
  s.AtualizeProgresso(7, 10);
  s.Show();
  auto g = Geometria("TfvqUpdExecStatus");
  ASSERT_TRUE(g);
  EXPECT_EQ(g->area.w, 448);
  EXPECT_EQ(g->area.h, 265);
  int w = 0, h = 0;
  auto rgb = Fotografe(s, "executor", w, h);
  ASSERT_EQ(w, 448);
  // The bar is seven tenths full.
  Pixel cheio = Em(rgb, w, 280, 154), vazio = Em(rgb, w, 380, 154);
  EXPECT_GT(cheio.g, cheio.r + 40);
  EXPECT_GT(vazio.r + vazio.g + vazio.b, 700);
}

TEST_F(StatusNaTela, ErrorAppearanceAndUnfoldedDetails) {
  TfvqUpdLoaderStatus s;
  s.AtualizeVersao("Versão do loader: 5.3.3.0");
  s.Show();
  // The log of a run whose configuration file is missing.
  std::string log;
  for (const char* linha :
       {"#CREATE# TvqUpdLoader", "INICIO - Create...", " - Diretório de trabalho: /opt/app/log/",
        " - Versao do VqLoader: 5.3.3.0", "FIM - Create", "INICIO - Execute...",
        "Verificando se o vqLoader já esta executando (TfvqUpdLoaderStatus)...",
        " - O vqLoader não está executando. Executando o carregamento do sistema...",
        "INICIO - AdicioneConfiguracaoEstacaoNoLog...", " - Verificando identificação da máquina local... ",
        " -  - IP : 10.1.2.3", " -  - Nome do computador : estacao07", "FIM - AdicioneConfiguracaoEstacaoNoLog",
        "INICIO - CarregueConfiguracoesDoINI...", "EXCEPTION: O arquivo \"/opt/app/vqCFG.ini\" não existe."})
    log += std::string("01/02/2024 10:00:07 : ") + linha + "\r\n";
  s.AtualizeLogErro(log);
  s.AtualizeTarefa("Erro ao carregar o sistema.\rFavor entrar em contato com o administrador do sistema.");
  int w = 0, h = 0;
  auto rgb = Fotografe(s, "error", w, h);
  ASSERT_EQ(h, 265);
  // The frames of "Detalhes >>" and "Fechar" are drawn; the bar is gone.
  Pixel molduraFechar = Em(rgb, w, 225, 215), molduraDetalhes = Em(rgb, w, 145, 215);
  EXPECT_EQ(molduraFechar.r + molduraFechar.g + molduraFechar.b, 0);
  EXPECT_EQ(molduraDetalhes.r + molduraDetalhes.g + molduraDetalhes.b, 0);
  Pixel semBarra = Em(rgb, w, 60, 154);
  EXPECT_FALSE(semBarra.g > semBarra.r + 40);

  s.pbDetalhesClick();
  auto g = Geometria(std::string(TfvqUpdLoaderStatus::kClasse));
  ASSERT_TRUE(g);
  EXPECT_EQ(g->area.w, 448);
  EXPECT_EQ(g->area.h, 395);
  rgb = Fotografe(s, "details", w, h);
  ASSERT_EQ(h, 395);
  // The save button's frame moved down with the bottom edge.
  Pixel molduraSalvar = Em(rgb, w, 340, 375);
  EXPECT_EQ(molduraSalvar.r + molduraSalvar.g + molduraSalvar.b, 0);

  s.pbDetalhesClick();
  rgb = Fotografe(s, "folded", w, h);
  EXPECT_EQ(h, 265);
}

// The longest texts of the catalogue in the chosen language, with their
// placeholders filled as the loader fills them.
std::vector<std::string> MensagensMaisLongas(bool espanhol, std::size_t quantas) {
  std::vector<std::string> textos;
  for (int n = 1; n <= 96; ++n) {
    const vq::TextosMensagem* m = vq::TextosDaMensagem(n);
    if (!m) continue;
    std::string t(espanhol ? m->espanhol : m->portugues);
    for (auto [de, para] : {std::pair<std::string, std::string>{"%s", "/opt/sistema/atualizacao/bin/vqExec"},
                            {"%d", "421"},
                            {"%%", "%"}})
      for (auto pos = t.find(de); pos != std::string::npos; pos = t.find(de, pos + para.size()))
        t.replace(pos, de.size(), para);
    textos.push_back(t);
  }
  std::stable_sort(textos.begin(), textos.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  textos.resize(std::min(quantas, textos.size()));
  return textos;
}

TEST_F(StatusNaTela, ErrorBoxIsWrappedCentredOverTheWindowAndOnTheScreen) {
  for (bool espanhol : {false, true}) {
    vq::DefinaIdiomaEspanhol(espanhol);
    TfvqUpdLoaderStatus s;
    s.AtualizeLogErro("erro\r\n");
    s.Show();
    auto area = s.AreaNaTela();
    ASSERT_TRUE(area);
    int i = 0;
    for (const auto& mensagem : MensagensMaisLongas(espanhol, 3)) {
      const std::string nome = std::string("message-") + (espanhol ? "es-" : "pt-") + std::to_string(++i);
      SCOPED_TRACE(nome);
      vq::CaixaMensagemErro caixa("Houve um erro durante o carregamento do sistema. " + mensagem, area);
      caixa.Show();
      auto m = Geometria("TfvqUpdMensagemErro");
      ASSERT_TRUE(m);
      const vq::Retangulo* g = &m->area;
      // On the screen, at most 60 % of its width, centred over the status window.
      const vq::Retangulo tela = Tela();
      EXPECT_GE(g->x, tela.x);
      EXPECT_GE(g->y, tela.y);
      EXPECT_LE(g->x + g->w, tela.x + tela.w);
      EXPECT_LE(g->y + g->h, tela.y + tela.h);
      EXPECT_LE(g->w, tela.w * 6 / 10);
      EXPECT_NEAR(g->x + g->w / 2, area->x + area->w / 2, 1);
      EXPECT_NEAR(g->y + g->h / 2, area->y + area->h / 2, 1);
      // Wrapped, every line within the text area in the real font.
      const auto& l = caixa.Layout();
      EXPECT_GT(l.linhas.size(), 1u);
      for (const auto& linha : l.linhas) EXPECT_LE(caixa.Largura(linha), l.texto.w) << linha;

      int w = 0, h = 0;
      auto rgb = Fotografe(caixa, nome, w, h);
      ASSERT_EQ(w, g->w);
      ASSERT_EQ(h, g->h);
      // Dark pixels of text on the last line and of "OK" on the button.
      auto temEscuro = [&](const vq::Retangulo& r) {
        for (int y = r.y; y < r.y + r.h; ++y)
          for (int x = r.x; x < r.x + r.w; ++x) {
            Pixel p = Em(rgb, w, x, y);
            if (p.r + p.g + p.b < 200) return true;
          }
        return false;
      };
      EXPECT_TRUE(temEscuro({l.texto.x, l.texto.y + l.texto.h - l.alturaLinha, l.texto.w, l.alturaLinha}));
      EXPECT_TRUE(temEscuro({l.botao.x + 30, l.botao.y + 6, l.botao.w - 60, l.botao.h - 12}));
    }
  }
}

// A reason taller than the screen (a whole run log) scrolls inside a box that
// stays on the screen.
TEST_F(StatusNaTela, ErrorBoxScrollsATextTallerThanTheScreen) {
  std::string texto;
  for (int i = 0; i < 200; ++i) texto += "01/02/2024 10:00:07 : linha " + std::to_string(i) + " do registro\r\n";
  vq::CaixaMensagemErro caixa(texto, std::nullopt);
  caixa.Show();
  EXPECT_TRUE(caixa.Layout().rolagem);
  auto m = Geometria("TfvqUpdMensagemErro");
  ASSERT_TRUE(m);
  const vq::Retangulo tela = Tela();
  EXPECT_GE(m->area.y, tela.y);
  EXPECT_LE(m->area.y + m->area.h, tela.y + tela.h);
  int w = 0, h = 0;
  auto rgb = Fotografe(caixa, "message-scroll", w, h);
  ASSERT_EQ(h, m->area.h);
}

#ifdef _WIN32

// A user at the desktop: waits (at most 10 s) for the shown window of a class,
// then acts on it; gives up with WM_CLOSE, so a window that ignores the user
// fails the test instead of hanging it.
class Usuario {
 public:
  Usuario(std::string classe, std::function<void(HWND)> acao)
      : t_([this, classe = std::move(classe), acao = std::move(acao)] {
          for (int i = 0; i < 100; ++i) {
            vq::plat::Durma(100);
            if (HWND h = JanelaVisivel(classe)) {
              vq::plat::Durma(200);  // let it paint
              acao(h);
              agiu = true;
              break;
            }
          }
          for (int i = 0; i < 100 && agiu; ++i) {
            vq::plat::Durma(100);
            if (!JanelaVisivel(classe)) return;
          }
          desistiu = true;
          if (HWND h = JanelaVisivel(classe)) PostMessageW(h, WM_CLOSE, 0, 0);
        }) {}
  ~Usuario() { t_.join(); }
  Usuario(const Usuario&) = delete;
  Usuario& operator=(const Usuario&) = delete;

  std::atomic<bool> agiu{false}, desistiu{false};

 private:
  std::thread t_;
};

// The user clicks "Fechar" with the mouse: the modal display ends.
TEST_F(StatusNaTela, ModalDisplayEndsWhenCloseIsClicked) {
  TfvqUpdLoaderStatus s;
  s.AtualizeLogErro("erro\r\n");
  s.Hide();
  auto inicio = vq::plat::RelogioMs();
  {
    Usuario u(std::string(TfvqUpdLoaderStatus::kClasse), [](HWND h) {
      const LPARAM ponto = MAKELPARAM(264, 220);  // the middle of "Fechar"
      PostMessageW(h, WM_LBUTTONDOWN, MK_LBUTTON, ponto);
      PostMessageW(h, WM_LBUTTONUP, 0, ponto);
    });
    s.ShowModal();
    EXPECT_TRUE(u.agiu);
    EXPECT_FALSE(u.desistiu);
  }
  EXPECT_LT(vq::plat::RelogioMs() - inicio, 10000);
  EXPECT_FALSE(s.Estado().visivel);
}

// The user presses "OK"; the box waits for it.
TEST_F(StatusNaTela, ErrorBoxWaitsForItsOkButton) {
  vq::DefinaIdiomaEspanhol(true);
  TfvqUpdLoaderStatus s;
  s.Show();
  std::wstring rotulo;
  {
    Usuario u("TfvqUpdMensagemErro", [&rotulo](HWND h) {
      HWND botao = FindWindowExW(h, nullptr, L"BUTTON", nullptr);
      if (!botao) return;
      wchar_t texto[64] = {};
      GetWindowTextW(botao, texto, 64);
      rotulo = texto;
      PostMessageW(botao, BM_CLICK, 0, 0);
    });
    vq::MostreMensagemErro("Houve um erro durante o carregamento do sistema. Error inesperado: x", &s);
    EXPECT_TRUE(u.agiu);
    EXPECT_FALSE(u.desistiu);
  }
  EXPECT_EQ(rotulo, L"OK");
}

// The window has a thread of its own: it answers and repaints while the
// owner's thread is busy and runs no event loop.
TEST_F(StatusNaTela, WindowAnswersWhileTheOwnerIsBusy) {
  TfvqUpdLoaderStatus s;
  s.AtualizeTarefa("Copiando arquivos");
  s.Show();
  HWND h = JanelaVisivel(std::string(TfvqUpdLoaderStatus::kClasse));
  ASSERT_NE(h, nullptr);
  bool respondeu = false;
  std::thread outro([&] {
    DWORD_PTR r = 0;
    respondeu = SendMessageTimeoutW(h, WM_NULL, 0, 0, SMTO_BLOCK, 2000, &r) != 0;
  });
  vq::plat::Durma(2500);  // busy: no events processed here
  outro.join();
  EXPECT_TRUE(respondeu);
}

// The user unfolds the details, presses the save button and accepts the
// proposed name: the log lands in the documents folder.
TEST_F(StatusNaTela, SaveWithTheProposedNameWritesIntoTheDocumentsFolder) {
  const std::string pasta = vq::plat::PastaDocumentos();
  ASSERT_FALSE(pasta.empty());
  const std::string salvo = pasta + "/" + TfvqUpdLoaderStatus::NomePadraoArquivoLog() + ".txt";
  if (vqtest::Existe(salvo)) GTEST_SKIP() << salvo << " exists already: the test does not overwrite it";
  TfvqUpdLoaderStatus s;
  s.AtualizeLogErro("01/02/2024 10:00:07 : INICIO - Execute...\r\n01/02/2024 10:00:08 : Erro: falhou\r\n");
  s.Show();
  s.pbDetalhesClick();
  {
    // The system's save dialog; its default button accepts the proposed name.
    Usuario u("#32770", [](HWND h) { PostMessageW(h, WM_COMMAND, IDOK, 0); });
    s.pbSalvarDetClick();
    EXPECT_TRUE(u.agiu) << "the save dialog did not appear";
    EXPECT_FALSE(u.desistiu);
  }
  ASSERT_TRUE(vqtest::Existe(salvo)) << salvo;
  EXPECT_EQ(vqtest::LeiaArquivo(salvo),
            "01/02/2024 10:00:07 : INICIO - Execute...\r\n01/02/2024 10:00:08 : Erro: falhou\r\n");
  std::error_code e;
  std::filesystem::remove(std::filesystem::path(Largo(salvo)), e);
}

#else

TEST_F(StatusNaTela, ModalDisplayEndsWhenClosed) {
  TfvqUpdLoaderStatus s;
  s.AtualizeLogErro("erro\r\n");
  s.Hide();
  // The user presses "Fechar" a moment after the window appears.
  Fl::add_timeout(0.3, [](void* d) { static_cast<TfvqUpdLoaderStatus*>(d)->pbFecharClick(); }, &s);
  auto inicio = vq::plat::RelogioMs();
  s.ShowModal();
  EXPECT_LT(vq::plat::RelogioMs() - inicio, 10000);
  EXPECT_FALSE(s.Estado().visivel);
}

// The message box among the shown windows.
Fl_Window* CaixaMostrada() {
  for (Fl_Window* w = Fl::first_window(); w; w = Fl::next_window(w))
    if (w->xclass() && std::string(w->xclass()) == "TfvqUpdMensagemErro") return w;
  return nullptr;
}

// The user presses "OK"; after a few seconds the box is closed anyway, so a
// box that ignores the button fails instead of hanging.
TEST_F(StatusNaTela, ErrorBoxWaitsForItsOkButton) {
  struct Clique {
    std::string rotulo;
    bool clicado = false;
    bool desistiu = false;
  } clique;
  auto pressioneOk = [](void* d) {
    auto* c = static_cast<Clique*>(d);
    Fl_Window* caixa = CaixaMostrada();
    if (!caixa) return;
    for (int i = 0; i < caixa->children(); ++i)
      if (auto* b = dynamic_cast<Fl_Button*>(caixa->child(i))) {
        c->rotulo = b->label() ? b->label() : "";
        c->clicado = true;
        b->do_callback();
      }
  };
  auto desista = [](void* d) {
    static_cast<Clique*>(d)->desistiu = true;
    if (Fl_Window* caixa = CaixaMostrada()) caixa->hide();
  };
  vq::DefinaIdiomaEspanhol(true);
  TfvqUpdLoaderStatus s;
  s.Show();
  Fl::add_timeout(0.3, pressioneOk, &clique);
  Fl::add_timeout(10.0, desista, &clique);
  vq::MostreMensagemErro("Houve um erro durante o carregamento do sistema. Error inesperado: x", &s);
  Fl::remove_timeout(desista, &clique);
  EXPECT_TRUE(clique.clicado);
  EXPECT_FALSE(clique.desistiu);
  EXPECT_EQ(clique.rotulo, "OK");
}

// A user at the display: waits (at most 10 s) for a shown top-level window
// that is not the status window, keeps a screenshot of the screen and presses
// Enter in it. Its own connection, so it can run beside the toolkit's.
bool PressioneEnterNoDialogo(const std::string& display, const std::string& foto) {
  ::Display* d = XOpenDisplay(display.c_str());
  if (!d) return false;
  bool pressionado = false;
  for (int tentativa = 0; tentativa < 100 && !pressionado; ++tentativa) {
    vq::plat::Durma(100);
    ::Window raiz = DefaultRootWindow(d), r = 0, pai = 0, *filhos = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, raiz, &r, &pai, &filhos, &n)) continue;
    for (unsigned i = 0; i < n && !pressionado; ++i) {
      XWindowAttributes a{};
      if (!XGetWindowAttributes(d, filhos[i], &a) || a.map_state != IsViewable || a.width < 300) continue;
      XClassHint classe{};
      bool status = false;
      if (XGetClassHint(d, filhos[i], &classe)) {
        status = classe.res_class && std::string(classe.res_class) == "TfvqUpdLoaderStatus";
        XFree(classe.res_name);
        XFree(classe.res_class);
      }
      if (status) continue;
      vq::plat::Durma(700);  // let it paint
      const int w = DisplayWidth(d, DefaultScreen(d)), h = DisplayHeight(d, DefaultScreen(d));
      if (XImage* im = XGetImage(d, raiz, 0, 0, w, h, AllPlanes, ZPixmap)) {
        std::vector<unsigned char> rgb;
        rgb.reserve(static_cast<std::size_t>(w) * h * 3);
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            unsigned long p = XGetPixel(im, x, y);
            rgb.insert(rgb.end(), {static_cast<unsigned char>(p >> 16), static_cast<unsigned char>(p >> 8),
                                   static_cast<unsigned char>(p)});
          }
        XDestroyImage(im);
        GravePng(foto, rgb, w, h);
      }
      XEvent e{};
      e.xkey.type = KeyPress;
      e.xkey.display = d;
      e.xkey.window = filhos[i];
      e.xkey.root = raiz;
      e.xkey.time = CurrentTime;
      e.xkey.same_screen = 1;
      e.xkey.keycode = XKeysymToKeycode(d, XStringToKeysym("Return"));
      XSendEvent(d, filhos[i], 1, KeyPressMask, &e);
      e.xkey.type = KeyRelease;
      XSendEvent(d, filhos[i], 1, KeyReleaseMask, &e);
      XFlush(d);
      pressionado = true;
    }
    if (filhos) XFree(filhos);
  }
  XCloseDisplay(d);
  return pressionado;
}

// The user unfolds the details, presses the save button and accepts the
// proposed name: the log lands in the documents folder.
TEST_F(StatusNaTela, SaveWithTheProposedNameWritesIntoTheDocumentsFolder) {
  const std::string casa = Arq("casa");
  std::filesystem::create_directories(casa + "/.config");
  std::filesystem::create_directories(casa + "/Documentos");
  vqtest::GraveArquivo(casa + "/.config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Documentos\"\n");
  vqtest::AmbienteTemporario home("HOME", casa), config("XDG_CONFIG_HOME", casa + "/.config");

  TfvqUpdLoaderStatus s;
  s.AtualizeLogErro("01/02/2024 10:00:07 : INICIO - Execute...\r\n01/02/2024 10:00:08 : Erro: falhou\r\n");
  s.Show();
  s.pbDetalhesClick();
  bool pressionado = false;
  std::thread usuario([&] {
    pressionado = PressioneEnterNoDialogo(tela_->Display(), VQ_BINARY_DIR "/artifacts/status-save-dialog.png");
  });
  s.pbSalvarDetClick();
  usuario.join();
  ASSERT_TRUE(pressionado) << "the save dialog did not appear";
  const std::string salvo = casa + "/Documentos/" + TfvqUpdLoaderStatus::NomePadraoArquivoLog() + ".txt";
  ASSERT_TRUE(vqtest::Existe(salvo)) << salvo;
  EXPECT_EQ(vqtest::LeiaArquivo(salvo),
            "01/02/2024 10:00:07 : INICIO - Execute...\r\n01/02/2024 10:00:08 : Erro: falhou\r\n");
}


#endif

}  // namespace

// The status window drawn with GDI (the picture decoded by GDI+). The window
// lives on a thread of its own that pumps its messages, so it repaints and
// answers while the loader's thread works; its buttons' actions are handed
// back to the loader's thread, which runs them when it processes events.
#include <windows.h>
#include <commctrl.h>
#include <commdlg.h>
#include <objidl.h>
#include <shlwapi.h>
#include <gdiplus.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/platform.h"
#include "support/uvqUpdJanelaStatus.h"
#include "support/win/uvqUpdGdi.h"

namespace vq {

namespace janela {

namespace {

// Colours of the design, as the Linux window has them.
const COLORREF kCinzaTexto = RGB(74, 74, 74);
const COLORREF kFace = RGB(240, 240, 240);
const COLORREF kFacePressionada = RGB(214, 218, 224);
const COLORREF kDestaque = RGB(31, 138, 128);
const COLORREF kBordaSuave = RGB(176, 182, 190);
const COLORREF kPreto = RGB(0, 0, 0);
const COLORREF kBranco = RGB(255, 255, 255);
using namespace gdi;

// Messages the other threads send to the window's thread.
constexpr UINT kMsgExecute = WM_APP + 1;  // lParam: std::function<void()>*

// Line breaks as the edit control wants them (CR LF).
std::wstring QuebrasWindows(std::string_view texto) {
  std::string r;
  for (char c : QuebrasParaTela(texto)) {
    if (c == '\n') r += '\r';
    r += c;
  }
  return Largo(r);
}

// The background picture from the resource registry, else from the program's
// resources; null when the program carries none.
std::optional<std::span<const unsigned char>> BytesFundo() {
  if (auto r = plat::PegueRecurso("BACKGROUND_IMG"); r && !r->empty()) return r;
  HRSRC rec = FindResourceW(nullptr, L"BACKGROUND_IMG", RT_RCDATA);
  if (!rec) return std::nullopt;
  HGLOBAL carregado = LoadResource(nullptr, rec);
  DWORD tamanho = SizeofResource(nullptr, rec);
  if (!carregado || tamanho == 0) return std::nullopt;
  return std::span<const unsigned char>(static_cast<const unsigned char*>(LockResource(carregado)), tamanho);
}

// Decodes the JPEG through GDI+ from a memory stream into a GDI bitmap.
Gdi<HBITMAP> DecodifiqueFundo(std::span<const unsigned char> bytes, SIZE& tamanho) {
  const char* erro = "The picture BACKGROUND_IMG is not a valid JPEG image.";
  if (!GdiPlus::Garanta()) throw std::runtime_error(erro);
  IStream* fluxo = SHCreateMemStream(bytes.data(), static_cast<UINT>(bytes.size()));
  if (!fluxo) throw std::runtime_error(erro);
  HBITMAP hbm = nullptr;
  {
    Gdiplus::Bitmap img(fluxo);
    GUID formato{};
    bool jpeg = img.GetLastStatus() == Gdiplus::Ok && img.GetRawFormat(&formato) == Gdiplus::Ok &&
                IsEqualGUID(formato, Gdiplus::ImageFormatJPEG) && img.GetWidth() > 0;
    if (jpeg && img.GetHBITMAP(Gdiplus::Color(255, 255, 255), &hbm) == Gdiplus::Ok) {
      tamanho.cx = static_cast<LONG>(img.GetWidth());
      tamanho.cy = static_cast<LONG>(img.GetHeight());
    } else {
      hbm = nullptr;
    }
  }
  fluxo->Release();
  if (!hbm) throw std::runtime_error(erro);
  return Gdi<HBITMAP>(hbm);
}

// Button actions waiting for the owner's thread.
struct FilaAcoes {
  std::mutex m;
  std::condition_variable cv;
  // Each action with the window it came from.
  std::deque<std::pair<const void*, std::function<void()>>> acoes;
  int mudancas = 0;  // bumped whenever a window is hidden

  void Ponha(const void* janela, std::function<void()> f) {
    {
      std::lock_guard<std::mutex> l(m);
      acoes.emplace_back(janela, std::move(f));
    }
    cv.notify_all();
  }
  // A window that goes takes its waiting actions with it: they would act on its owner.
  void Descarte(const void* janela) {
    std::lock_guard<std::mutex> l(m);
    std::erase_if(acoes, [janela](const auto& a) { return a.first == janela; });
  }
  void Avise() {
    {
      std::lock_guard<std::mutex> l(m);
      ++mudancas;
    }
    cv.notify_all();
  }
  void Execute() {
    for (;;) {
      std::function<void()> f;
      {
        std::lock_guard<std::mutex> l(m);
        if (acoes.empty()) return;
        f = std::move(acoes.front().second);
        acoes.pop_front();
      }
      f();
    }
  }
  // Until an action waits or a window was hidden, at most ms.
  void Espere(int ms) {
    std::unique_lock<std::mutex> l(m);
    int antes = mudancas;
    cv.wait_for(l, std::chrono::milliseconds(ms), [&] { return !acoes.empty() || mudancas != antes; });
  }
};

FilaAcoes& Fila() {
  static FilaAcoes f;
  return f;
}

// The status window's place for each control, as the Linux form has them.
struct Botao {
  RECT moldura;
  RECT face;
  std::wstring rotulo;
  bool visivel = false;
};

constexpr wchar_t kPropriedade[] = L"vqJanelaStatus";

class JanelaGdi : public JanelaStatus {
 public:
  JanelaGdi(std::string_view classe, Acoes acoes) : classe_(Largo(classe)), acoes_(std::move(acoes)) {
    if (auto bytes = BytesFundo()) fundo_ = DecodifiqueFundo(*bytes, tamanhoFundo_);
    fonteTarefa_ = Gdi<HFONT>(CrieFonte(13));
    fontePequena_ = Gdi<HFONT>(CrieFonte(11));
    std::mutex m;
    std::condition_variable cv;
    bool pronta = false;
    std::string erro;
    thread_ = std::thread([&] {
      try {
        Crie();
      } catch (const std::exception& e) {
        erro = e.what();
      }
      bool criada = hwnd_ != nullptr;
      {
        // Notified under the lock: the constructor's locals end when it returns.
        std::lock_guard<std::mutex> l(m);
        pronta = true;
        cv.notify_all();
      }
      if (!criada) return;
      MSG msg;
      while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
    });
    std::unique_lock<std::mutex> l(m);
    cv.wait(l, [&] { return pronta; });
    l.unlock();
    if (!hwnd_) {
      thread_.join();
      throw std::runtime_error("The status window could not be created: " + erro);
    }
  }

  ~JanelaGdi() override {
    NaJanela([this] { DestroyWindow(hwnd_); });
    thread_.join();
    Fila().Descarte(this);
  }

  JanelaGdi(const JanelaGdi&) = delete;
  JanelaGdi& operator=(const JanelaGdi&) = delete;

  void Reflita(const TfvqUpdLoaderStatus::Aparencia& a, int alturaBase) override {
    NaJanela([&] { Aplique(a, alturaBase); });
  }

  void Mostre() override {
    NaJanela([this] {
      int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
      SetWindowPos(hwnd_, nullptr, (w - TfvqUpdLoaderStatus::kLargura) / 2, (h - TfvqUpdLoaderStatus::kAltura) / 2, 0,
                   0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      ShowWindow(hwnd_, SW_SHOW);
      SetForegroundWindow(hwnd_);
      UpdateWindow(hwnd_);
    });
  }

  void Esconda() override {
    NaJanela([this] { ShowWindow(hwnd_, SW_HIDE); });
    Fila().Avise();
  }

  void Modal() override {
    Mostre();
    while (Mostrada()) {
      ProcesseEventos();
      if (!Mostrada()) break;
      Fila().Espere(50);
    }
  }

  bool Mostrada() const override { return IsWindowVisible(hwnd_) != FALSE; }

  Retangulo Area() const override {
    RECT r{};
    GetWindowRect(hwnd_, &r);
    return Retangulo{r.left, r.top, r.right - r.left, r.bottom - r.top};
  }

  std::vector<unsigned char> Capture(int& largura, int& altura) override {
    std::vector<unsigned char> rgb;
    NaJanela([&] { rgb = Fotografe(largura, altura); });
    return rgb;
  }

 private:
  // Runs f on the window's thread and waits for it.
  void NaJanela(std::function<void()> f) {
    if (std::this_thread::get_id() == thread_.get_id()) {
      f();
      return;
    }
    SendMessageW(hwnd_, kMsgExecute, 0, reinterpret_cast<LPARAM>(&f));
  }

  // On the window's thread. The class may already be the instance marker's
  // (a hidden window of the same class): then the window takes its own
  // procedure after it is made.
  void Crie() {
    HINSTANCE inst = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    if (!GetClassInfoExW(inst, classe_.c_str(), &wc)) {
      wc = WNDCLASSEXW{};
      wc.cbSize = sizeof wc;
      wc.lpfnWndProc = DefWindowProcW;
      wc.hInstance = inst;
      wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
      wc.lpszClassName = classe_.c_str();
      if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        throw std::runtime_error(plat::TextoErro(static_cast<int>(GetLastError())));
    }
    hwnd_ = CreateWindowExW(WS_EX_APPWINDOW, classe_.c_str(), L"Carregando o Sistema", WS_POPUP | WS_CLIPCHILDREN,
                            0, 0, TfvqUpdLoaderStatus::kLargura, TfvqUpdLoaderStatus::kAltura, nullptr, nullptr, inst,
                            nullptr);
    if (!hwnd_) throw std::runtime_error(plat::TextoErro(static_cast<int>(GetLastError())));
    SetPropW(hwnd_, kPropriedade, this);
    SetWindowLongPtrW(hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&JanelaGdi::Procedimento));
    log_ = CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", L"",
                           WS_CHILD | WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL, 5,
                           TfvqUpdLoaderStatus::kAltura, 440, 100, hwnd_, nullptr, inst, nullptr);
    if (log_) SendMessageW(log_, WM_SETFONT, reinterpret_cast<WPARAM>(fontePequena_.get()), FALSE);
    dica_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP, CW_USEDEFAULT,
                            CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, hwnd_, nullptr, inst, nullptr);
    for (UINT i = 0; i < 3; ++i) {
      TTTOOLINFOW t{};
      t.cbSize = sizeof t;
      t.uFlags = TTF_SUBCLASS;
      t.hwnd = hwnd_;
      t.uId = i;
      t.lpszText = const_cast<wchar_t*>(L"");
      if (dica_) SendMessageW(dica_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&t));
    }
  }

  static LRESULT CALLBACK Procedimento(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto* self = static_cast<JanelaGdi*>(GetPropW(hwnd, kPropriedade));
    if (!self) return DefWindowProcW(hwnd, msg, wp, lp);
    switch (msg) {
      case kMsgExecute:
        (*reinterpret_cast<std::function<void()>*>(lp))();
        return 0;
      case WM_ERASEBKGND:
        return 1;
      case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        self->PinteDuplo(dc);
        EndPaint(hwnd, &ps);
        return 0;
      }
      case WM_PRINTCLIENT:
        self->Pinte(reinterpret_cast<HDC>(wp));
        return 0;
      case WM_LBUTTONDOWN: {
        self->pressionado_ = self->BotaoEm(LOWORD(lp), HIWORD(lp));
        if (self->pressionado_ >= 0) {
          SetCapture(hwnd);
          InvalidateRect(hwnd, nullptr, FALSE);
        }
        return 0;
      }
      case WM_LBUTTONUP: {
        int b = self->pressionado_;
        self->pressionado_ = -1;
        if (b < 0) return 0;
        ReleaseCapture();
        InvalidateRect(hwnd, nullptr, FALSE);
        if (self->BotaoEm(static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))) == b) self->Clique(b);
        return 0;
      }
      case WM_SETCURSOR:
        // The class may be the marker's, which names no cursor.
        if (LOWORD(lp) == HTCLIENT) {
          SetCursor(LoadCursorW(nullptr, IDC_ARROW));
          return TRUE;
        }
        break;
      case WM_CLOSE:
        // As on Linux: closing only hides; the owner decides what comes next.
        ShowWindow(hwnd, SW_HIDE);
        Fila().Avise();
        return 0;
      case WM_DESTROY:
        RemovePropW(hwnd, kPropriedade);
        PostQuitMessage(0);
        return 0;
      default:
        break;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
  }

  int BotaoEm(int x, int y) const {
    POINT p{x, y};
    for (int i = 0; i < 3; ++i)
      if (botoes_[i].visivel && PtInRect(&botoes_[i].face, p)) return i;
    return -1;
  }

  void Clique(int b) {
    const std::function<void()>* acao[] = {&acoes_.detalhes, &acoes_.fechar, &acoes_.salvar};
    if (*acao[b]) Fila().Ponha(this, *acao[b]);
  }

  // On the window's thread.
  void Aplique(const TfvqUpdLoaderStatus::Aparencia& a, int alturaBase) {
    estado_ = a;
    botoes_[0] = {Ret(145, 208, 76, 24), Ret(146, 209, 74, 22), Largo(a.captionDetalhes), a.detalhesVisivel};
    botoes_[1] = {Ret(225, 208, 78, 24), Ret(226, 209, 76, 22), Largo(a.captionFechar), a.fecharVisivel};
    botoes_[2] = {Ret(340, a.alturaForm - 28, 102, 24), Ret(341, a.alturaForm - 27, 100, 22), Largo(a.captionSalvar),
                  a.salvarVisivel};
    const std::string* dicas[] = {&a.hintDetalhes, &a.hintFechar, &a.hintSalvar};
    for (UINT i = 0; i < 3 && dica_; ++i) {
      std::wstring texto = Largo(*dicas[i]);
      TTTOOLINFOW t{};
      t.cbSize = sizeof t;
      t.hwnd = hwnd_;
      t.uId = i;
      t.rect = botoes_[i].visivel ? botoes_[i].face : RECT{};
      t.lpszText = texto.data();
      SendMessageW(dica_, TTM_NEWTOOLRECTW, 0, reinterpret_cast<LPARAM>(&t));
      SendMessageW(dica_, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&t));
    }
    if (log_) {
      if (logMostrado_ != a.log) {
        logMostrado_ = a.log;
        SetWindowTextW(log_, QuebrasWindows(a.log).c_str());
      }
      // mmLog lies below the picture; the save button is anchored to the bottom edge.
      if (a.alturaLog > 0) {
        SetWindowPos(log_, nullptr, 5, alturaBase, 440, a.alturaLog, SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW);
      } else {
        ShowWindow(log_, SW_HIDE);
      }
    }
    RECT r{};
    GetClientRect(hwnd_, &r);
    if (r.bottom != a.alturaForm)
      SetWindowPos(hwnd_, nullptr, 0, 0, TfvqUpdLoaderStatus::kLargura, a.alturaForm,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    InvalidateRect(hwnd_, nullptr, FALSE);
    UpdateWindow(hwnd_);
  }

  // Through a bitmap, so the window never flickers while the loader feeds it.
  void PinteDuplo(HDC dc) {
    RECT r{};
    GetClientRect(hwnd_, &r);
    DcMemoria mem(dc);
    Gdi<HBITMAP> bmp(CreateCompatibleBitmap(dc, r.right, r.bottom));
    {
      Selecao s(mem.dc, bmp.get());
      Pinte(mem.dc);
      BitBlt(dc, 0, 0, r.right, r.bottom, mem.dc, 0, 0, SRCCOPY);
    }
  }

  void Texto(HDC dc, const std::wstring& t, RECT r, UINT formato, HFONT fonte, COLORREF cor) {
    Selecao s(dc, fonte);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, cor);
    DrawTextW(dc, t.c_str(), static_cast<int>(t.size()), &r, formato | DT_NOPREFIX);
  }

  void Pinte(HDC dc) {
    RECT cliente{};
    GetClientRect(hwnd_, &cliente);
    const auto& a = estado_;
    Preencha(dc, cliente, kFace);
    // The frame of the form's first height, white inside; the picture within it.
    RECT borda = Ret(0, 0, TfvqUpdLoaderStatus::kLargura, TfvqUpdLoaderStatus::kAltura);
    Preencha(dc, borda, kBranco);
    Moldura(dc, borda, kPreto);
    if (fundo_.get()) {
      DcMemoria mem(dc);
      Selecao s(mem.dc, fundo_.get());
      BitBlt(dc, 1, 1, std::min<int>(446, tamanhoFundo_.cx), std::min<int>(264, tamanhoFundo_.cy), mem.dc, 0, 0,
             SRCCOPY);
    }
    // lbTarefa: grey, wrapped, centred, its last line on the label's bottom edge.
    if (!a.tarefa.empty()) {
      std::wstring t = Largo(QuebrasParaTela(a.tarefa));
      RECT rotulo = Ret(5, 109, 436, 31);
      RECT medida = rotulo;
      {
        Selecao s(dc, fonteTarefa_.get());
        DrawTextW(dc, t.c_str(), static_cast<int>(t.size()), &medida, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
      }
      int h = medida.bottom - medida.top;
      RECT alvo{rotulo.left, rotulo.bottom - h, rotulo.right, rotulo.bottom};
      int salvo = SaveDC(dc);
      IntersectClipRect(dc, rotulo.left, rotulo.top, rotulo.right, rotulo.bottom);
      Texto(dc, t, alvo, DT_CENTER | DT_WORDBREAK, fonteTarefa_.get(), kCinzaTexto);
      RestoreDC(dc, salvo);
    }
    // lbVersao: grey, at the bottom left; the Linux toolkit keeps 3 px from
    // a label's edge and its font sits a pixel lower.
    Texto(dc, Largo(a.versao), Ret(24, 242, 296, 13), DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOCLIP,
          fontePequena_.get(), kCinzaTexto);
    if (a.progressoVisivel) {
      // A white bar with a soft frame, filled in the accent colour up to the position.
      RECT barra = Ret(52, 150, 343, 9);
      Preencha(dc, barra, kBranco);
      const int maximo = std::max(a.progressoMaximo, 1), largura = barra.right - barra.left;
      // Rounded to the nearest pixel, as the Linux toolkit does.
      int cheio = std::min((largura * std::clamp(a.progresso, 0, maximo) * 2 + maximo) / (2 * maximo), largura - 2);
      if (cheio > 0) {
        RECT parte = Ret(barra.left + 1, barra.top + 1, cheio, barra.bottom - barra.top - 2);
        Preencha(dc, parte, kDestaque);
      }
      Moldura(dc, barra, kBordaSuave);
    }
    for (int i = 0; i < 3; ++i) {
      const Botao& b = botoes_[i];
      if (!b.visivel) continue;
      Preencha(dc, b.moldura, kBranco);
      Moldura(dc, b.moldura, kPreto);
      Preencha(dc, b.face, pressionado_ == i ? kFacePressionada : kFace);
      Texto(dc, b.rotulo, b.face, DT_CENTER | DT_VCENTER | DT_SINGLELINE, fontePequena_.get(), kPreto);
    }
  }

  // The window as it is drawn, children included, RGB rows top to bottom.
  std::vector<unsigned char> Fotografe(int& largura, int& altura) {
    RECT r{};
    GetClientRect(hwnd_, &r);
    Quadro q(r.right, r.bottom);
    if (!q.dc()) {
      largura = altura = 0;
      return {};
    }
    if (!q.CopieJanela(hwnd_)) {
      Pinte(q.dc());
      q.ImprimaFilho(hwnd_, log_);
    }
    return q.Rgb(largura, altura);
  }

  std::wstring classe_;
  Acoes acoes_;
  Gdi<HBITMAP> fundo_;
  SIZE tamanhoFundo_{};
  Gdi<HFONT> fonteTarefa_, fontePequena_;
  HWND hwnd_ = nullptr;  // destroyed on its thread
  HWND log_ = nullptr;   // child of hwnd_
  HWND dica_ = nullptr;  // owned by hwnd_
  TfvqUpdLoaderStatus::Aparencia estado_;
  Botao botoes_[3];
  int pressionado_ = -1;
  std::string logMostrado_;
  std::thread thread_;
};

}  // namespace

bool AbraTela() {
  if (!plat::HaTela()) return false;
  // The desktop may still refuse windows (under Wine without a usable X
  // display): a hidden probe tells, as opening the display does on Linux.
  HWND sonda = CreateWindowExW(WS_EX_TOOLWINDOW, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
  if (!sonda) {
    std::cerr << "no status window: the desktop does not accept windows" << std::endl;
    return false;
  }
  DestroyWindow(sonda);
  INITCOMMONCONTROLSEX icc{sizeof icc, ICC_WIN95_CLASSES};
  InitCommonControlsEx(&icc);
  return true;
}

void ProcesseEventos() {
  // This thread's own windows (a message box, a dialog) first.
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  Fila().Execute();
}

std::unique_ptr<JanelaStatus> CrieJanelaStatus(std::string_view classe, Acoes acoes) {
  return std::make_unique<JanelaGdi>(classe, std::move(acoes));
}

std::optional<std::string> EscolhaArquivoPadrao(const std::string& psPasta, const std::string& psNomePadrao) {
  std::wstring nome = Largo(psNomePadrao);
  nome.resize(std::max<std::size_t>(nome.size() + 1, 32768), L'\0');
  std::wstring pasta = Largo(psPasta);
  for (auto& c : pasta)
    if (c == L'/') c = L'\\';
  static const wchar_t kFiltro[] = L"Todos arquivos (*.*)\0*.*\0Arquivos texto (*.txt)\0*.txt\0";
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = GetActiveWindow();
  ofn.lpstrFilter = kFiltro;
  ofn.lpstrFile = nome.data();
  ofn.nMaxFile = static_cast<DWORD>(nome.size());
  ofn.lpstrInitialDir = pasta.empty() ? nullptr : pasta.c_str();
  ofn.lpstrDefExt = L"txt";
  ofn.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_EXPLORER;
  if (!GetSaveFileNameW(&ofn)) return std::nullopt;
  std::string escolhido = Estreito(nome.c_str());
  if (escolhido.empty()) return std::nullopt;
  return escolhido;
}

}  // namespace janela
}  // namespace vq

// The error message box as a window of its own, laid out as the Linux box is
// (the portable layout): the red error disc, the wrapped lines and one "OK"
// button. MessageBoxW sizes itself to the longest line and its texts cannot
// scroll, so it is not used. The box lives on the calling thread.
#include <windows.h>

#include <algorithm>
#include <stdexcept>

#include "platform/platform.h"
#include "support/uvqUpdMensagemErro.h"
#include "support/win/uvqUpdGdi.h"

namespace vq {

namespace {

using namespace janela::gdi;

constexpr int kTamanhoFonte = 13;
constexpr wchar_t kClasse[] = L"TfvqUpdMensagemErro";
constexpr wchar_t kPropriedade[] = L"vqCaixaMensagemErro";

std::string TituloCaixa() {
  std::string caminho = plat::CaminhoExecutavel();
  auto pos = caminho.find_last_of("\\/");
  return pos == std::string::npos ? caminho : caminho.substr(pos + 1);
}

// A screen DC with the box's font, for measuring.
class Medidor {
 public:
  Medidor() : dc_(GetDC(nullptr)), fonte_(CrieFonte(kTamanhoFonte)), anterior_(SelectObject(dc_, fonte_.get())) {}
  ~Medidor() {
    SelectObject(dc_, anterior_);
    ReleaseDC(nullptr, dc_);
  }
  Medidor(const Medidor&) = delete;
  Medidor& operator=(const Medidor&) = delete;

  int Largura(std::string_view s) const {
    std::wstring w = Largo(s);
    SIZE t{};
    GetTextExtentPoint32W(dc_, w.c_str(), static_cast<int>(w.size()), &t);
    return t.cx;
  }
  int AlturaLinha() const {
    TEXTMETRICW tm{};
    GetTextMetricsW(dc_, &tm);
    return tm.tmHeight + 2;
  }

 private:
  HDC dc_;
  Gdi<HFONT> fonte_;
  HGDIOBJ anterior_;
};

void RegistreClasse(WNDPROC proc) {
  HINSTANCE inst = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  if (GetClassInfoExW(inst, kClasse, &wc)) return;
  wc = WNDCLASSEXW{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = proc;
  wc.hInstance = inst;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = kClasse;
  if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    throw std::runtime_error(plat::TextoErro(static_cast<int>(GetLastError())));
}

}  // namespace

struct CaixaMensagemErro::Impl {
  LayoutMensagemErro layout;
  std::wstring titulo = Largo(TituloCaixa());
  Gdi<HFONT> fonte{CrieFonte(kTamanhoFonte)};
  HWND hwnd = nullptr;
  HWND ok = nullptr;      // child of hwnd
  HWND texto = nullptr;   // child of hwnd when the text scrolls
  CaixaMensagemErro* dono = nullptr;

  static LRESULT CALLBACK Procedimento(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto* self = static_cast<Impl*>(GetPropW(hwnd, kPropriedade));
    if (!self) return DefWindowProcW(hwnd, msg, wp, lp);
    switch (msg) {
      case WM_ERASEBKGND:
        return 1;
      case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        self->Pinte(dc);
        EndPaint(hwnd, &ps);
        return 0;
      }
      case WM_PRINTCLIENT:
        self->Pinte(reinterpret_cast<HDC>(wp));
        return 0;
      case WM_CTLCOLORSTATIC:
        // The scrolling text is read-only: white as the box, not grey.
        SetBkColor(reinterpret_cast<HDC>(wp), RGB(255, 255, 255));
        return reinterpret_cast<LRESULT>(GetStockObject(WHITE_BRUSH));
      case WM_COMMAND:
        if (LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL) self->dono->pbOKClick();
        return 0;
      case WM_CLOSE:
        self->dono->pbOKClick();
        return 0;
      default:
        break;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
  }

  void Pinte(HDC dc) {
    RECT r{};
    GetClientRect(hwnd, &r);
    Preencha(dc, r, RGB(255, 255, 255));
    // The error icon: a red disc with a white cross.
    const Retangulo& i = layout.icone;
    {
      Gdi<HBRUSH> vermelho(CreateSolidBrush(RGB(200, 40, 40)));
      Gdi<HPEN> semBorda(CreatePen(PS_NULL, 0, 0));
      Selecao sb(dc, vermelho.get()), sp(dc, semBorda.get());
      Ellipse(dc, i.x, i.y, i.x + i.w + 1, i.y + i.h + 1);
    }
    {
      LOGBRUSH lb{BS_SOLID, RGB(255, 255, 255), 0};
      Gdi<HPEN> branca(ExtCreatePen(PS_GEOMETRIC | PS_SOLID | PS_ENDCAP_ROUND, 3, &lb, 0, nullptr));
      Selecao sp(dc, branca.get());
      int d = i.w * 3 / 10;
      MoveToEx(dc, i.x + d, i.y + d, nullptr);
      LineTo(dc, i.x + i.w - d, i.y + i.h - d);
      MoveToEx(dc, i.x + i.w - d, i.y + d, nullptr);
      LineTo(dc, i.x + d, i.y + i.h - d);
    }
    if (texto) return;
    // The wrapped lines, drawn as they are (no "&" prefix).
    Selecao sf(dc, fonte.get());
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(0, 0, 0));
    for (std::size_t n = 0; n < layout.linhas.size(); ++n) {
      std::wstring w = Largo(layout.linhas[n]);
      TextOutW(dc, layout.texto.x, layout.texto.y + static_cast<int>(n) * layout.alturaLinha, w.c_str(),
               static_cast<int>(w.size()));
    }
  }
};

CaixaMensagemErro::CaixaMensagemErro(std::string_view psTexto, const std::optional<Retangulo>& pSobre)
    : p_(std::make_unique<Impl>()) {
  p_->dono = this;
  // The work area of the screen the status window is on.
  POINT centro{0, 0};
  if (pSobre) centro = {pSobre->x + pSobre->w / 2, pSobre->y + pSobre->h / 2};
  MONITORINFO mi{};
  mi.cbSize = sizeof mi;
  GetMonitorInfoW(MonitorFromPoint(centro, pSobre ? MONITOR_DEFAULTTONEAREST : MONITOR_DEFAULTTOPRIMARY), &mi);
  const RECT& w = mi.rcWork;
  Retangulo tela{w.left, w.top, w.right - w.left, w.bottom - w.top};
  {
    Medidor m;
    p_->layout = CalculeLayoutMensagemErro(
        psTexto, tela, pSobre, [&m](std::string_view s) { return m.Largura(s); }, m.AlturaLinha());
  }
  const LayoutMensagemErro& l = p_->layout;
  RegistreClasse(DefWindowProcW);
  // The client area goes where the layout puts the box; the frame around it.
  const DWORD estilo = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
  const DWORD estiloEx = WS_EX_DLGMODALFRAME | WS_EX_TOPMOST;
  RECT fora{l.janela.x, l.janela.y, l.janela.x + l.janela.w, l.janela.y + l.janela.h};
  AdjustWindowRectEx(&fora, estilo, FALSE, estiloEx);
  HINSTANCE inst = GetModuleHandleW(nullptr);
  p_->hwnd = CreateWindowExW(estiloEx, kClasse, p_->titulo.c_str(), estilo, fora.left, fora.top,
                             fora.right - fora.left, fora.bottom - fora.top, nullptr, nullptr, inst, nullptr);
  if (!p_->hwnd) throw std::runtime_error(plat::TextoErro(static_cast<int>(GetLastError())));
  SetPropW(p_->hwnd, kPropriedade, p_.get());
  SetWindowLongPtrW(p_->hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Impl::Procedimento));
  p_->ok = CreateWindowExW(0, L"BUTTON", L"OK", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, l.botao.x,
                           l.botao.y, l.botao.w, l.botao.h, p_->hwnd, reinterpret_cast<HMENU>(IDOK), inst, nullptr);
  if (p_->ok) SendMessageW(p_->ok, WM_SETFONT, reinterpret_cast<WPARAM>(p_->fonte.get()), FALSE);
  if (l.rolagem) {
    std::wstring todas;
    for (const auto& linha : l.linhas) todas += Largo(linha) + L"\r\n";
    const DWORD estiloTexto = WS_CHILD | WS_VISIBLE | WS_VSCROLL | ES_MULTILINE | ES_READONLY;
    p_->texto = CreateWindowExW(0, L"EDIT", todas.c_str(), estiloTexto,
                                l.texto.x, l.texto.y, l.texto.w, l.texto.h, p_->hwnd, nullptr, inst, nullptr);
    if (p_->texto) {
      SendMessageW(p_->texto, WM_SETFONT, reinterpret_cast<WPARAM>(p_->fonte.get()), FALSE);
      // The lines were cut for the whole width: no inner margins.
      SendMessageW(p_->texto, EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, 0);
    }
  }
}

CaixaMensagemErro::~CaixaMensagemErro() {
  if (p_->hwnd) {
    RemovePropW(p_->hwnd, kPropriedade);
    DestroyWindow(p_->hwnd);
  }
}

void CaixaMensagemErro::Show() {
  ShowWindow(p_->hwnd, SW_SHOW);
  SetForegroundWindow(p_->hwnd);
  if (p_->ok) SetFocus(p_->ok);
  UpdateWindow(p_->hwnd);
}

void CaixaMensagemErro::Execute() {
  Show();
  MSG msg;
  while (Visivel() && GetMessageW(&msg, nullptr, 0, 0) > 0) {
    // Enter presses "OK", Escape closes, as in a dialog.
    if (IsDialogMessageW(p_->hwnd, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

bool CaixaMensagemErro::Visivel() const { return p_->hwnd && IsWindowVisible(p_->hwnd); }

void CaixaMensagemErro::pbOKClick() {
  ShowWindow(p_->hwnd, SW_HIDE);
  // Wakes the modal loop, which waits for a message.
  PostMessageW(p_->hwnd, WM_NULL, 0, 0);
}

const LayoutMensagemErro& CaixaMensagemErro::Layout() const { return p_->layout; }

int CaixaMensagemErro::Largura(std::string_view psTexto) const { return Medidor().Largura(psTexto); }

std::vector<unsigned char> CaixaMensagemErro::Capture(int& largura, int& altura) {
  largura = altura = 0;
  if (!Visivel()) return {};
  RECT r{};
  GetClientRect(p_->hwnd, &r);
  Quadro q(r.right, r.bottom);
  if (!q.dc()) return {};
  if (!q.CopieJanela(p_->hwnd)) {
    p_->Pinte(q.dc());
    q.ImprimaFilho(p_->hwnd, p_->ok);
    q.ImprimaFilho(p_->hwnd, p_->texto);
  }
  return q.Rgb(largura, altura);
}

}  // namespace vq

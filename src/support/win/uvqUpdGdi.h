// Small GDI helpers of the Windows windows: UTF-16 at the calls, owners of
// GDI objects, the fonts and boxes both windows draw with.
#pragma once

#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vq::janela::gdi {

inline std::wstring Largo(std::string_view s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring r(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), r.data(), n);
  return r;
}

inline std::string Estreito(std::wstring_view s) {
  if (s.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0, nullptr, nullptr);
  std::string r(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), r.data(), n, nullptr, nullptr);
  return r;
}

// GDI+ for the process's life, started on first use.
class GdiPlus {
 public:
  GdiPlus() {
    Gdiplus::GdiplusStartupInput entrada;
    if (Gdiplus::GdiplusStartup(&token_, &entrada, nullptr) != Gdiplus::Ok) token_ = 0;
  }
  ~GdiPlus() {
    if (token_) Gdiplus::GdiplusShutdown(token_);
  }
  GdiPlus(const GdiPlus&) = delete;
  GdiPlus& operator=(const GdiPlus&) = delete;
  static bool Garanta() {
    static GdiPlus g;
    return g.token_ != 0;
  }

 private:
  ULONG_PTR token_ = 0;
};

// GDI objects owned by one holder.
template <typename H>
class Gdi {
 public:
  Gdi() = default;
  explicit Gdi(H h) : h_(h) {}
  ~Gdi() {
    if (h_) DeleteObject(h_);
  }
  Gdi(Gdi&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
  Gdi& operator=(Gdi&& o) noexcept {
    std::swap(h_, o.h_);
    return *this;
  }
  H get() const { return h_; }

 private:
  H h_ = nullptr;
};

struct DcMemoria {
  explicit DcMemoria(HDC base) : dc(CreateCompatibleDC(base)) {}
  ~DcMemoria() {
    if (dc) DeleteDC(dc);
  }
  DcMemoria(const DcMemoria&) = delete;
  DcMemoria& operator=(const DcMemoria&) = delete;
  HDC dc;
};

// Selects a GDI object into a DC for a scope.
class Selecao {
 public:
  Selecao(HDC dc, HGDIOBJ o) : dc_(dc), anterior_(SelectObject(dc, o)) {}
  ~Selecao() { SelectObject(dc_, anterior_); }
  Selecao(const Selecao&) = delete;
  Selecao& operator=(const Selecao&) = delete;

 private:
  HDC dc_;
  HGDIOBJ anterior_;
};

// The toolkit's Helvetica at a pixel size: the nearest Windows has is Arial.
inline HFONT CrieFonte(int pixels, bool negrito = false) {
  return CreateFontW(-pixels, 0, 0, 0, negrito ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                     OUT_TT_PRECIS, CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, VARIABLE_PITCH | FF_SWISS, L"Arial");
}

inline void Preencha(HDC dc, const RECT& r, COLORREF c) {
  Gdi<HBRUSH> pincel(CreateSolidBrush(c));
  FillRect(dc, &r, pincel.get());
}

inline void Moldura(HDC dc, const RECT& r, COLORREF c) {
  Gdi<HBRUSH> pincel(CreateSolidBrush(c));
  FrameRect(dc, &r, pincel.get());
}

inline RECT Ret(int x, int y, int w, int h) { return RECT{x, y, x + w, y + h}; }

// A top-down 32-bit bitmap to draw into, read back as RGB rows.
class Quadro {
 public:
  Quadro(int largura, int altura) : largura_(largura), altura_(altura) {
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = largura;
    bi.bmiHeader.biHeight = -altura;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    HDC tela = GetDC(nullptr);
    dc_ = CreateCompatibleDC(tela);
    ReleaseDC(nullptr, tela);
    if (dc_ && largura > 0 && altura > 0) dib_ = CreateDIBSection(dc_, &bi, DIB_RGB_COLORS, &bits_, nullptr, 0);
    if (dib_) anterior_ = SelectObject(dc_, dib_);
  }
  ~Quadro() {
    if (anterior_) SelectObject(dc_, anterior_);
    if (dib_) DeleteObject(dib_);
    if (dc_) DeleteDC(dc_);
  }
  Quadro(const Quadro&) = delete;
  Quadro& operator=(const Quadro&) = delete;

  HDC dc() const { return dib_ ? dc_ : nullptr; }

  // The window's client area as the system shows it, children with their
  // frames and scroll bars included (their own WM_PRINT leaves those out
  // under some systems). False when it cannot be read.
  bool CopieJanela(HWND janela) {
    if (!dc()) return false;
    RedrawWindow(janela, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    HDC origem = GetDC(janela);
    if (!origem) return false;
    BOOL ok = BitBlt(dc_, 0, 0, largura_, altura_, origem, 0, 0, SRCCOPY);
    ReleaseDC(janela, origem);
    return ok != FALSE;
  }

  // Draws a child window (an edit control, a button) at its place in pai.
  void ImprimaFilho(HWND pai, HWND filho) {
    if (!dc() || !filho || !IsWindowVisible(filho)) return;
    RECT f{};
    GetWindowRect(filho, &f);
    MapWindowPoints(nullptr, pai, reinterpret_cast<POINT*>(&f), 2);
    POINT antes{};
    SetViewportOrgEx(dc_, f.left, f.top, &antes);
    SendMessageW(filho, WM_PRINT, reinterpret_cast<WPARAM>(dc_),
                 PRF_NONCLIENT | PRF_CLIENT | PRF_ERASEBKGND | PRF_CHILDREN);
    SetViewportOrgEx(dc_, antes.x, antes.y, nullptr);
  }

  std::vector<unsigned char> Rgb(int& largura, int& altura) const {
    if (!bits_) {
      largura = altura = 0;
      return {};
    }
    GdiFlush();
    largura = largura_;
    altura = altura_;
    const std::size_t n = static_cast<std::size_t>(largura_) * altura_;
    std::vector<unsigned char> rgb(n * 3);
    const auto* bgra = static_cast<const unsigned char*>(bits_);
    for (std::size_t i = 0; i < n; ++i) {
      rgb[i * 3] = bgra[i * 4 + 2];
      rgb[i * 3 + 1] = bgra[i * 4 + 1];
      rgb[i * 3 + 2] = bgra[i * 4];
    }
    return rgb;
  }

 private:
  int largura_, altura_;
  HDC dc_ = nullptr;
  HBITMAP dib_ = nullptr;
  HGDIOBJ anterior_ = nullptr;
  void* bits_ = nullptr;
};

}  // namespace vq::janela::gdi

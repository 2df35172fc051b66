// What every WinINet user of the Windows build shares: UTF-16 at the calls,
// an owner for Internet handles, error texts, time-outs on request handles
// and the check of a server's chain against extra certificate authorities.
#pragma once

#include <windows.h>
#include <wincrypt.h>
#include <wininet.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vq::inet {

std::wstring Larga(std::string_view psUtf8);
std::string Estreita(std::wstring_view psUtf16);

// Owns one Internet handle.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HINTERNET h) : FH(h) {}
  ~Handle() { Feche(); }
  Handle(Handle&& o) noexcept : FH(std::exchange(o.FH, nullptr)) {}
  Handle& operator=(Handle&& o) noexcept {
    if (this != &o) {
      Feche();
      FH = std::exchange(o.FH, nullptr);
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  HINTERNET get() const { return FH; }
  explicit operator bool() const { return FH != nullptr; }
  void Feche() {
    if (FH) InternetCloseHandle(std::exchange(FH, nullptr));
  }

 private:
  HINTERNET FH = nullptr;
};

// The system's text for a WinINet or Windows error code (no trailing line end).
std::string TextoErro(DWORD pnCodigo);

// Connect, send and receive time-outs in milliseconds (0 or less: left as
// they are). Only the setting on a request handle is honoured everywhere, so
// every request gets its own.
void DefinaTimeouts(HINTERNET pH, int pnConexaoMS, int pnEnvioMS, int pnRecepcaoMS);

// The DER bytes of a DER or PEM certificate file; empty when it holds none.
std::string DERDoCertificado(const std::string& psBytes);

// After a request failed for an unknown authority: true when the server's
// chain on the request is signed up to one of the extra authorities (DER),
// is within its validity and names the host. The caller then lets that
// request ignore the unknown authority; no store is ever changed.
bool CadeiaAssinadaPorExtra(HINTERNET pRequisicao, std::wstring_view psHost,
                            const std::vector<std::string>& pAutoridadesDER);

// Adds the security flags to those of the request.
bool AcrescenteFlagsSeguranca(HINTERNET pRequisicao, DWORD pnFlags);

}  // namespace vq::inet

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
  // Gives the handle up without closing it.
  HINTERNET Solte() { return std::exchange(FH, nullptr); }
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

// What a request to a server whose chain ends in an extra authority must
// be let past once that chain is checked here: the unknown authority, the
// revocation check that a private authority has no service for, and the
// name match (done here, as WinINet may not match IP addresses).
inline constexpr DWORD kFlagsAutoridadeExtra =
    SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_REVOCATION | SECURITY_FLAG_IGNORE_CERT_CN_INVALID;

// The failures of a server certificate that an extra authority may mend.
bool EhFalhaDeAutoridade(DWORD pnErro);

// After a request failed for an unknown authority: WinINet shows a chain
// only on a request that went through, so a throwaway HEAD request (no
// credentials, no body) is let past the authority, and the chain it met is
// checked: signed up to one of the extra authorities (DER), within its
// validity, naming the host. On success psFolha gets the server's
// certificate (DER), for MesmaFolha on the real request. No store is ever
// changed.
bool ServidorAssinadoPorExtra(HINTERNET pInternet, std::wstring_view psHost, INTERNET_PORT pnPorta,
                              std::wstring_view psCaminho, const std::vector<std::string>& pAutoridadesDER,
                              std::string& psFolha);
// The server's certificate on the request is the one checked before.
bool MesmaFolha(HINTERNET pRequisicao, const std::string& psFolha);

// Adds the security flags to those of the request.
bool AcrescenteFlagsSeguranca(HINTERNET pRequisicao, DWORD pnFlags);

}  // namespace vq::inet

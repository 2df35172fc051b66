// WinINet helpers shared by the transfers, the remote calls' transport and
// the reachability probe.
#include "support/uvqCurl.h"

#include "support/win/uvqCurl.h"

#include <wincrypt.h>

#include <memory>

namespace vq {

// WinINet needs no process-wide start: it is part of the system.
void InicieCurl() {}

namespace inet {

std::wstring Larga(std::string_view psUtf8) {
  if (psUtf8.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, psUtf8.data(), static_cast<int>(psUtf8.size()), nullptr, 0);
  std::wstring r(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, psUtf8.data(), static_cast<int>(psUtf8.size()), r.data(), n);
  return r;
}

std::string Estreita(std::wstring_view psUtf16) {
  if (psUtf16.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, psUtf16.data(), static_cast<int>(psUtf16.size()), nullptr, 0, nullptr,
                              nullptr);
  std::string r(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, psUtf16.data(), static_cast<int>(psUtf16.size()), r.data(), n, nullptr, nullptr);
  return r;
}

std::string TextoErro(DWORD pnCodigo) {
  wchar_t* texto = nullptr;
  DWORD n = 0;
  // WinINet's own codes have their texts in its module, not in the system's.
  if (pnCodigo >= INTERNET_ERROR_BASE && pnCodigo <= INTERNET_ERROR_LAST) {
    n = FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS,
                       GetModuleHandleW(L"wininet.dll"), pnCodigo, 0, reinterpret_cast<wchar_t*>(&texto), 0, nullptr);
  }
  if (n == 0) {
    n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, pnCodigo, 0, reinterpret_cast<wchar_t*>(&texto), 0, nullptr);
  }
  std::string r;
  if (n > 0 && texto) r = Estreita(std::wstring_view(texto, n));
  if (texto) LocalFree(texto);
  while (!r.empty() && (r.back() == '\r' || r.back() == '\n' || r.back() == ' ')) r.pop_back();
  if (r.empty()) r = "Erro de Internet " + std::to_string(pnCodigo);
  return r;
}

void DefinaTimeouts(HINTERNET pH, int pnConexaoMS, int pnEnvioMS, int pnRecepcaoMS) {
  auto defina = [pH](DWORD opcao, int ms) {
    if (ms <= 0) return;
    DWORD valor = static_cast<DWORD>(ms);
    InternetSetOptionW(pH, opcao, &valor, sizeof valor);
  };
  defina(INTERNET_OPTION_CONNECT_TIMEOUT, pnConexaoMS);
  defina(INTERNET_OPTION_SEND_TIMEOUT, pnEnvioMS);
  defina(INTERNET_OPTION_RECEIVE_TIMEOUT, pnRecepcaoMS);
}

std::string DERDoCertificado(const std::string& psBytes) {
  DWORD tamanho = 0;
  // Base64 with or without the PEM lines, or the binary form as it is.
  if (CryptStringToBinaryA(psBytes.data(), static_cast<DWORD>(psBytes.size()), CRYPT_STRING_BASE64_ANY, nullptr,
                           &tamanho, nullptr, nullptr) &&
      tamanho > 0) {
    std::string der(tamanho, '\0');
    if (CryptStringToBinaryA(psBytes.data(), static_cast<DWORD>(psBytes.size()), CRYPT_STRING_BASE64_ANY,
                             reinterpret_cast<BYTE*>(der.data()), &tamanho, nullptr, nullptr)) {
      der.resize(tamanho);
      return der;
    }
  }
  return psBytes;
}

namespace {

struct LibereCertificado {
  void operator()(PCCERT_CONTEXT c) const { CertFreeCertificateContext(c); }
};
using Certificado = std::unique_ptr<const CERT_CONTEXT, LibereCertificado>;

struct LibereCadeia {
  void operator()(PCCERT_CHAIN_CONTEXT c) const { CertFreeCertificateChain(c); }
};

bool AssinadoPor(PCCERT_CONTEXT pSujeito, PCCERT_CONTEXT pEmissor) {
  return CryptVerifyCertificateSignatureEx(0, X509_ASN_ENCODING, CRYPT_VERIFY_CERT_SIGN_SUBJECT_CERT,
                                           const_cast<CERT_CONTEXT*>(pSujeito), CRYPT_VERIFY_CERT_SIGN_ISSUER_CERT,
                                           const_cast<CERT_CONTEXT*>(pEmissor), 0, nullptr) != FALSE;
}

bool NomeEValidade(PCCERT_CHAIN_CONTEXT pCadeia, std::wstring_view psHost) {
  std::wstring host(psHost);
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
  ssl.cbSize = sizeof ssl;
  ssl.dwAuthType = AUTHTYPE_SERVER;
  // The authority is ours to judge; everything else the system checks.
  ssl.fdwChecks = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
  ssl.pwszServerName = host.data();
  CERT_CHAIN_POLICY_PARA para{};
  para.cbSize = sizeof para;
  para.pvExtraPolicyPara = &ssl;
  CERT_CHAIN_POLICY_STATUS estado{};
  estado.cbSize = sizeof estado;
  if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, pCadeia, &para, &estado)) return false;
  return estado.dwError == 0;
}

}  // namespace

bool CadeiaAssinadaPorExtra(HINTERNET pRequisicao, std::wstring_view psHost,
                            const std::vector<std::string>& pAutoridadesDER) {
  if (pAutoridadesDER.empty()) return false;
  PCCERT_CHAIN_CONTEXT bruta = nullptr;
  DWORD tamanho = sizeof bruta;
  if (!InternetQueryOptionW(pRequisicao, INTERNET_OPTION_SERVER_CERT_CHAIN_CONTEXT, &bruta, &tamanho) || !bruta)
    return false;
  std::unique_ptr<const CERT_CHAIN_CONTEXT, LibereCadeia> cadeia(bruta);
  if (cadeia->cChain == 0 || cadeia->rgpChain[0]->cElement == 0) return false;
  const CERT_SIMPLE_CHAIN* simples = cadeia->rgpChain[0];
  std::vector<Certificado> autoridades;
  for (const std::string& der : pAutoridadesDER) {
    PCCERT_CONTEXT c = CertCreateCertificateContext(X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                                    static_cast<DWORD>(der.size()));
    if (c) autoridades.emplace_back(c);
  }
  // Walk up from the server's certificate: each one signed by the next, until
  // one is signed by (or is) an extra authority that is itself in its time.
  bool confiavel = false;
  for (DWORD i = 0; i < simples->cElement && !confiavel; ++i) {
    PCCERT_CONTEXT atual = simples->rgpElement[i]->pCertContext;
    if (CertVerifyTimeValidity(nullptr, atual->pCertInfo) != 0) return false;
    for (const Certificado& ca : autoridades) {
      if (CertVerifyTimeValidity(nullptr, ca->pCertInfo) != 0) continue;
      if ((i > 0 && CertCompareCertificate(X509_ASN_ENCODING, atual->pCertInfo, ca->pCertInfo)) ||
          AssinadoPor(atual, ca.get())) {
        confiavel = true;
        break;
      }
    }
    if (!confiavel && (i + 1 >= simples->cElement || !AssinadoPor(atual, simples->rgpElement[i + 1]->pCertContext)))
      return false;
  }
  return confiavel && NomeEValidade(cadeia.get(), psHost);
}

bool AcrescenteFlagsSeguranca(HINTERNET pRequisicao, DWORD pnFlags) {
  DWORD flags = 0;
  DWORD tamanho = sizeof flags;
  if (!InternetQueryOptionW(pRequisicao, INTERNET_OPTION_SECURITY_FLAGS, &flags, &tamanho)) flags = 0;
  flags |= pnFlags;
  return InternetSetOptionW(pRequisicao, INTERNET_OPTION_SECURITY_FLAGS, &flags, sizeof flags) != FALSE;
}

}  // namespace inet

}  // namespace vq

// WinINet helpers shared by the transfers, the remote calls' transport and
// the reachability probe.
#include "support/uvqCurl.h"

#include "support/win/uvqCurl.h"

#include <wincrypt.h>

#include <cstring>
#include <memory>

namespace vq {

// WinINet needs no process-wide start: it is part of the system.
void InicieCurl() {}

namespace inet {

// The first call, with no buffer, returns the UTF-16 length in characters; the second fills a
// string of exactly that length. An empty view returns before either call, since a zero length is
// an error for MultiByteToWideChar.
std::wstring Larga(std::string_view psUtf8) {
  if (psUtf8.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, psUtf8.data(), static_cast<int>(psUtf8.size()), nullptr, 0);
  std::wstring r(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, psUtf8.data(), static_cast<int>(psUtf8.size()), r.data(), n);
  return r;
}

std::string Estreita(std::wstring_view psUtf16) {
  if (psUtf16.empty()) return {};
  // Same two-pass pattern as Larga: measure the UTF-8 length, then convert into a string of that
  // size. Empty input returns early for the same reason.
  int n = WideCharToMultiByte(CP_UTF8, 0, psUtf16.data(), static_cast<int>(psUtf16.size()), nullptr, 0, nullptr,
                              nullptr);
  std::string r(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, psUtf16.data(), static_cast<int>(psUtf16.size()), r.data(), n, nullptr, nullptr);
  return r;
}

std::string TextoErro(DWORD pnCodigo) {
  // The common failures read as the Linux build's transfer library words them.
  switch (pnCodigo) {
    case ERROR_INTERNET_TIMEOUT:
      return "Timeout was reached";
    case ERROR_INTERNET_NAME_NOT_RESOLVED:
      return "Couldn't resolve host name";
    case ERROR_INTERNET_CANNOT_CONNECT:
      return "Couldn't connect to server";
    case ERROR_INTERNET_CONNECTION_ABORTED:
    case ERROR_INTERNET_CONNECTION_RESET:
      return "Failure when receiving data from the peer";
    case ERROR_INTERNET_INVALID_CA:
    case ERROR_INTERNET_SEC_CERT_CN_INVALID:
    case ERROR_INTERNET_SEC_CERT_DATE_INVALID:
    case ERROR_INTERNET_SEC_CERT_REV_FAILED:
    case ERROR_INTERNET_SEC_CERT_ERRORS:
    case ERROR_INTERNET_SEC_INVALID_CERT:
      return "SSL peer certificate or SSH remote key was not OK";
    case ERROR_INTERNET_SECURITY_CHANNEL_ERROR:
      return "SSL connect error";
    default:
      break;
  }
  // For every other code, FormatMessageW allocates texto itself (ALLOCATE_BUFFER) and returns the
  // count of characters written. The buffer is released with LocalFree below.
  wchar_t* texto = nullptr;
  DWORD n = 0;
  // WinINet's own codes have their texts in its module, not in the system's.
  if (pnCodigo >= INTERNET_ERROR_BASE && pnCodigo <= INTERNET_ERROR_LAST) {
    n = FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS,
                       GetModuleHandleW(L"wininet.dll"), pnCodigo, 0, reinterpret_cast<wchar_t*>(&texto), 0, nullptr);
  }
  // Reached for non-WinINet codes, and also when wininet.dll has no text for a WinINet code.
  if (n == 0) {
    n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, pnCodigo, 0, reinterpret_cast<wchar_t*>(&texto), 0, nullptr);
  }
  std::string r;
  if (n > 0 && texto) r = Estreita(std::wstring_view(texto, n));
  if (texto) LocalFree(texto);
  while (!r.empty() && (r.back() == '\r' || r.back() == '\n' || r.back() == ' ')) r.pop_back();
  // A code that neither table knows, or whose text is only line ends and spaces, still gets a
  // message carrying its decimal number.
  if (r.empty()) r = "Erro de Internet " + std::to_string(pnCodigo);
  return r;
}

void DefinaTimeouts(HINTERNET pH, int pnConexaoMS, int pnEnvioMS, int pnRecepcaoMS) {
  auto defina = [pH](DWORD opcao, int ms) {
    // A zero or negative value leaves that time-out as the handle already has it. A failed
    // InternetSetOptionW is not reported to the caller.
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
      // The second call sets tamanho to the bytes actually written, which may be fewer than the
      // first call's estimate, so the string is trimmed to it.
      der.resize(tamanho);
      return der;
    }
  }
  // Input that is not Base64 (a binary DER file), or that fails to decode, comes back byte for
  // byte.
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
  // Checks only that pEmissor's public key verifies the signature on pSujeito. Validity dates,
  // names and usage are not looked at here.
  return CryptVerifyCertificateSignatureEx(0, X509_ASN_ENCODING, CRYPT_VERIFY_CERT_SIGN_SUBJECT_CERT,
                                           const_cast<CERT_CONTEXT*>(pSujeito), CRYPT_VERIFY_CERT_SIGN_ISSUER_CERT,
                                           const_cast<CERT_CONTEXT*>(pEmissor), 0, nullptr) != FALSE;
}

bool IguaisSemCaixa(std::wstring_view a, std::wstring_view b) {
  // Lengths are compared first, so strings of different sizes are unequal without calling
  // CompareStringOrdinal. The ordinal comparison ignores case.
  return a.size() == b.size() &&
         CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
             CSTR_EQUAL;
}

// A DNS name of the certificate, "*." standing for exactly one label.
bool NomeConfere(std::wstring_view psPadrao, std::wstring_view psHost) {
  if (psPadrao.size() > 2 && psPadrao.substr(0, 2) == L"*.") {
    auto ponto = psHost.find(L'.');
    // ponto > 0 rejects a host that starts with a dot, whose empty first label must not stand in
    // for the wildcard.
    return ponto != std::wstring_view::npos && ponto > 0 && IguaisSemCaixa(psPadrao.substr(1), psHost.substr(ponto));
  }
  return IguaisSemCaixa(psPadrao, psHost);
}

// The four bytes of a dotted IPv4 address; false for anything else.
bool IPv4(std::wstring_view psHost, BYTE (&pBytes)[4]) {
  int parte = 0;
  unsigned valor = 0;
  int digitos = 0;
  for (std::size_t i = 0; i <= psHost.size(); ++i) {
    if (i == psHost.size() || psHost[i] == L'.') {
      if (digitos == 0 || valor > 255 || parte > 3) return false;
      pBytes[parte++] = static_cast<BYTE>(valor);
      valor = 0;
      digitos = 0;
    } else if (psHost[i] >= L'0' && psHost[i] <= L'9' && digitos < 3) {
      valor = valor * 10 + static_cast<unsigned>(psHost[i] - L'0');
      ++digitos;
    } else {
      return false;
    }
  }
  return parte == 4;
}

// The host is named by the certificate: its alternative names (DNS names,
// IP addresses) or, when it has none, its common name. Checked here because
// WinINet does not match IP addresses on every system.
bool NomeDoHost(PCCERT_CONTEXT pCert, std::wstring_view psHost) {
  BYTE ip[4];
  // ip is filled only when ehIP is true, and is read only in that case.
  const bool ehIP = IPv4(psHost, ip);
  PCERT_EXTENSION ext = CertFindExtension(szOID_SUBJECT_ALT_NAME2, pCert->pCertInfo->cExtension,
                                          pCert->pCertInfo->rgExtension);
  // When the alternative-name extension exists, the common name is never consulted, even if no
  // entry matches.
  if (ext) {
    CERT_ALT_NAME_INFO* nomes = nullptr;
    DWORD tamanho = 0;
    // With CRYPT_DECODE_ALLOC_FLAG and no decode parameters, the structure is allocated with
    // LocalAlloc, hence the LocalFree below. A decode failure counts as no match.
    if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, ext->Value.pbData, ext->Value.cbData,
                             CRYPT_DECODE_ALLOC_FLAG, nullptr, &nomes, &tamanho))
      return false;
    bool confere = false;
    for (DWORD i = 0; i < nomes->cAltEntry && !confere; ++i) {
      const CERT_ALT_NAME_ENTRY& n = nomes->rgAltEntry[i];
      // DNS entries are tried only for host names, and IP entries only for IPv4 hosts. A 16-byte
      // (IPv6) entry never matches.
      if (n.dwAltNameChoice == CERT_ALT_NAME_DNS_NAME && !ehIP)
        confere = NomeConfere(n.pwszDNSName, psHost);
      else if (n.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS && ehIP)
        confere = n.IPAddress.cbData == 4 && std::memcmp(n.IPAddress.pbData, ip, 4) == 0;
    }
    LocalFree(nomes);
    return confere;
  }
  wchar_t cn[256] = {};
  char oid[] = szOID_COMMON_NAME;
  // The returned count includes the terminator, so 1 or less means the certificate has no common
  // name.
  if (CertGetNameStringW(pCert, CERT_NAME_ATTR_TYPE, 0, oid, cn, 256) <= 1) return false;
  // An IP host must equal the common name exactly; wildcards apply only to DNS names.
  return ehIP ? IguaisSemCaixa(cn, psHost) : NomeConfere(cn, psHost);
}

}  // namespace

bool EhFalhaDeAutoridade(DWORD pnErro) {
  // A date failure is not in this list, so an expired or not-yet-valid server certificate is never
  // retried against the extra authorities.
  return pnErro == ERROR_INTERNET_INVALID_CA || pnErro == ERROR_INTERNET_SEC_CERT_REV_FAILED ||
         pnErro == ERROR_INTERNET_SEC_CERT_CN_INVALID || pnErro == ERROR_INTERNET_SEC_CERT_ERRORS;
}

namespace {

using Cadeia = std::unique_ptr<const CERT_CHAIN_CONTEXT, LibereCadeia>;

Cadeia CadeiaDoServidor(HINTERNET pRequisicao) {
  PCCERT_CHAIN_CONTEXT bruta = nullptr;
  DWORD tamanho = sizeof bruta;
  // The query hands back a chain context that the caller must free with CertFreeCertificateChain,
  // so it is owned by a Cadeia at once.
  if (!InternetQueryOptionW(pRequisicao, INTERNET_OPTION_SERVER_CERT_CHAIN_CONTEXT, &bruta, &tamanho)) return nullptr;
  Cadeia cadeia(bruta);
  // Empty chains become null, so callers may index rgpChain[0]->rgpElement[0] without further
  // checks.
  if (!cadeia || cadeia->cChain == 0 || cadeia->rgpChain[0]->cElement == 0) return nullptr;
  return cadeia;
}

std::string DERDe(PCCERT_CONTEXT c) {
  // Copies the exact encoding, so two leaves compare equal only when byte for byte the same.
  return std::string(reinterpret_cast<const char*>(c->pbCertEncoded), c->cbCertEncoded);
}

bool CadeiaAssinadaPorExtra(PCCERT_CHAIN_CONTEXT pCadeia, std::wstring_view psHost,
                            const std::vector<std::string>& pAutoridadesDER) {
  const CERT_SIMPLE_CHAIN* simples = pCadeia->rgpChain[0];
  std::vector<Certificado> autoridades;
  for (const std::string& der : pAutoridadesDER) {
    PCCERT_CONTEXT c = CertCreateCertificateContext(X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                                    static_cast<DWORD>(der.size()));
    // Authorities whose DER does not parse are skipped silently. If none parse, no element can be
    // trusted and the chain is refused.
    if (c) autoridades.emplace_back(c);
  }
  // Walk up from the server's certificate: each one signed by the next, until
  // one is signed by (or is) an extra authority that is itself in its time.
  bool confiavel = false;
  // Trace for a chain [leaf, intermediate, root] with the intermediate as extra authority: at i 0
  // the leaf is signed by it, so the chain is trusted. If the authority signs only the
  // intermediate, then at i 0 the leaf must be signed by element 1, and at i 1 the intermediate is
  // accepted.
  for (DWORD i = 0; i < simples->cElement && !confiavel; ++i) {
    PCCERT_CONTEXT atual = simples->rgpElement[i]->pCertContext;
    // Every certificate walked up to the point of trust must be within its dates. Those above that
    // point are never examined.
    if (CertVerifyTimeValidity(nullptr, atual->pCertInfo) != 0) return false;
    for (const Certificado& ca : autoridades) {
      if (CertVerifyTimeValidity(nullptr, ca->pCertInfo) != 0) continue;
      // The identity test applies only above the leaf, so a server presenting an authority's own
      // certificate as its leaf is not trusted by identity.
      if ((i > 0 && CertCompareCertificate(X509_ASN_ENCODING, atual->pCertInfo, ca->pCertInfo)) ||
          AssinadoPor(atual, ca.get())) {
        confiavel = true;
        break;
      }
    }
    // The walk ends in refusal when the chain runs out, or when the next element did not sign the
    // current one.
    if (!confiavel && (i + 1 >= simples->cElement || !AssinadoPor(atual, simples->rgpElement[i + 1]->pCertContext)))
      return false;
  }
  return confiavel && NomeDoHost(simples->rgpElement[0]->pCertContext, psHost);
}

}  // namespace

bool ServidorAssinadoPorExtra(HINTERNET pInternet, std::wstring_view psHost, INTERNET_PORT pnPorta,
                              std::wstring_view psCaminho, const std::vector<std::string>& pAutoridadesDER,
                              std::string& psFolha) {
  // Without extra authorities, no probe connection is made.
  if (pAutoridadesDER.empty()) return false;
  std::wstring host(psHost), caminho(psCaminho.empty() ? std::wstring_view(L"/") : psCaminho);
  Handle conexao(InternetConnectW(pInternet, host.c_str(), pnPorta, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0));
  if (!conexao) return false;
  // Redirects are not followed, so the chain examined is the one of this host and port.
  Handle req(HttpOpenRequestW(conexao.get(), L"HEAD", caminho.c_str(), nullptr, nullptr, nullptr,
                              INTERNET_FLAG_SECURE | INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE |
                                  INTERNET_FLAG_NO_COOKIES | INTERNET_FLAG_NO_AUTH | INTERNET_FLAG_NO_UI |
                                  INTERNET_FLAG_NO_AUTO_REDIRECT,
                              0));
  if (!req) return false;
  DWORD tempo = 0, tamanho = sizeof tempo;
  // The probe waits no longer than the caller's requests.
  for (DWORD opcao : {INTERNET_OPTION_CONNECT_TIMEOUT, INTERNET_OPTION_SEND_TIMEOUT, INTERNET_OPTION_RECEIVE_TIMEOUT}) {
    // InternetQueryOptionW overwrites tamanho, so it is reset before each query. Only time-outs
    // the session handle reports are copied to the request.
    tamanho = sizeof tempo;
    if (InternetQueryOptionW(pInternet, opcao, &tempo, &tamanho)) InternetSetOptionW(req.get(), opcao, &tempo, sizeof tempo);
  }
  // Set before sending, so the probe gets past exactly these failures. Any other certificate error
  // still makes HttpSendRequestW fail.
  AcrescenteFlagsSeguranca(req.get(), kFlagsAutoridadeExtra);
  // A connection let past the checks is never kept for another request.
  static constexpr wchar_t kFeche[] = L"Connection: close\r\n";
  // A header length of -1 tells WinINet the header text is null-terminated.
  if (!HttpSendRequestW(req.get(), kFeche, static_cast<DWORD>(-1), nullptr, 0)) return false;
  Cadeia cadeia = CadeiaDoServidor(req.get());
  if (!cadeia || !CadeiaAssinadaPorExtra(cadeia.get(), psHost, pAutoridadesDER)) return false;
  psFolha = DERDe(cadeia->rgpChain[0]->rgpElement[0]->pCertContext);
  return true;
}

bool MesmaFolha(HINTERNET pRequisicao, const std::string& psFolha) {
  Cadeia cadeia = CadeiaDoServidor(pRequisicao);
  // A request whose chain cannot be read never matches.
  return cadeia && DERDe(cadeia->rgpChain[0]->rgpElement[0]->pCertContext) == psFolha;
}

bool AcrescenteFlagsSeguranca(HINTERNET pRequisicao, DWORD pnFlags) {
  DWORD flags = 0;
  DWORD tamanho = sizeof flags;
  // If the current flags cannot be read, the new ones are set alone. Otherwise they are ORed in,
  // so flags already on the request are kept.
  if (!InternetQueryOptionW(pRequisicao, INTERNET_OPTION_SECURITY_FLAGS, &flags, &tamanho)) flags = 0;
  flags |= pnFlags;
  return InternetSetOptionW(pRequisicao, INTERNET_OPTION_SECURITY_FLAGS, &flags, sizeof flags) != FALSE;
}

}  // namespace inet

}  // namespace vq

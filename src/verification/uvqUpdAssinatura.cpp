// Signed updates: the statement, the ".sig" line, base64, the DER and PEM
// framing of P-256 keys and the check of fetched files. Hashing, signing and
// verifying are the system's (posix/ or win/).
#include "verification/uvqUpdAssinatura.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "platform/platform.h"
#include "support/uvqUpdException.h"
#include "support/uvqUpdTexto.h"
#include "support/uvqUpdTranslator.h"
#include "support/uvqUpdUtil.h"
#include "transfer/uvqUpdCopieArquivo.h"

namespace vq {

namespace {

// A signature file is one short line; anything much longer is not one.
constexpr std::uint64_t kTamanhoMaximoAssinatura = 1024;

[[noreturn]] void Falhe(const std::string& motivo) { throw EAssinaturaInvalida(motivo); }

constexpr std::string_view kAlfabeto = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int ValorBase64(char c) {
  const auto i = kAlfabeto.find(c);
  return i == std::string_view::npos ? -1 : static_cast<int>(i);
}

std::atomic<bool> gAvisoSemAssinatura{false};

// The signature fetched beside the staged file, gone on every way out.
class AssinaturaTemporaria {
 public:
  explicit AssinaturaTemporaria(std::string caminho) : FsCaminho(std::move(caminho)) { Remova(); }
  ~AssinaturaTemporaria() { Remova(); }
  AssinaturaTemporaria(const AssinaturaTemporaria&) = delete;
  AssinaturaTemporaria& operator=(const AssinaturaTemporaria&) = delete;
  const std::string& Caminho() const { return FsCaminho; }

 private:
  void Remova() {
    if (plat::Examine(FsCaminho)) plat::Apague(FsCaminho);
  }
  std::string FsCaminho;
};

}  // namespace

std::string HexMinusculo(const unsigned char* pBytes, std::size_t pnTamanho) {
  static constexpr char kDigitos[] = "0123456789abcdef";
  std::string r;
  r.reserve(pnTamanho * 2);
  for (std::size_t i = 0; i < pnTamanho; ++i) {
    r += kDigitos[pBytes[i] >> 4];
    r += kDigitos[pBytes[i] & 0x0F];
  }
  return r;
}

std::string CodifiqueBase64(std::string_view psBytes) {
  std::string r;
  r.reserve((psBytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < psBytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, psBytes.size() - i);
    std::uint32_t v = 0;
    for (std::size_t j = 0; j < 3; ++j)
      v = (v << 8) | (j < n ? static_cast<unsigned char>(psBytes[i + j]) : 0u);
    for (std::size_t j = 0; j < 4; ++j) r += j <= n ? kAlfabeto[(v >> (18 - 6 * j)) & 0x3F] : '=';
  }
  return r;
}

std::string DecodifiqueBase64(std::string_view psTexto) {
  if (psTexto.size() % 4 != 0) Falhe("base64 text of a length that is not a multiple of 4");
  std::string r;
  r.reserve(psTexto.size() / 4 * 3);
  for (std::size_t i = 0; i < psTexto.size(); i += 4) {
    const bool ultimo = i + 4 == psTexto.size();
    int enchimento = 0;
    std::uint32_t v = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      const char c = psTexto[i + j];
      int valor = 0;
      if (c == '=' && ultimo && j >= 2 && (j == 3 || psTexto[i + 3] == '=')) {
        ++enchimento;
      } else if (enchimento > 0 || (valor = ValorBase64(c)) < 0) {
        Falhe("not a base64 text");
      }
      v = (v << 6) | static_cast<std::uint32_t>(valor);
    }
    // The bits that padding leaves over must be zero: one text per byte string.
    if ((enchimento == 1 && (v & 0xFF)) || (enchimento == 2 && (v & 0xFFFF))) Falhe("not a base64 text");
    for (int j = 0; j < 3 - enchimento; ++j) r += static_cast<char>((v >> (16 - 8 * j)) & 0xFF);
  }
  return r;
}

std::string DeclaracaoAssinatura(std::string_view psObjeto, long long pnControle, std::string_view psSHA256Hex) {
  std::string r(kVersaoAssinatura);
  r += '\n';
  r += MaiusculasAnsi(psObjeto);
  r += '\n';
  r += std::to_string(pnControle);
  r += '\n';
  r += psSHA256Hex;
  return r;
}

std::string LinhaAssinatura(const TAssinatura& pAssinatura) {
  return std::string(kVersaoAssinatura) + " " +
         CodifiqueBase64(std::string_view(reinterpret_cast<const char*>(pAssinatura.data()), pAssinatura.size())) +
         "\n";
}

TAssinatura LeiaLinhaAssinatura(std::string_view psTexto) {
  if (psTexto.ends_with("\n")) psTexto.remove_suffix(1);
  if (psTexto.ends_with("\r")) psTexto.remove_suffix(1);
  const std::string prefixo = std::string(kVersaoAssinatura) + " ";
  if (!psTexto.starts_with(prefixo)) Falhe("the signature file does not begin with \"" + prefixo + "\"");
  std::string bytes;
  try {
    bytes = DecodifiqueBase64(psTexto.substr(prefixo.size()));
  } catch (const EAssinaturaInvalida&) {
    Falhe("the signature file does not hold one line of base64 after \"" + prefixo + "\"");
  }
  TAssinatura r{};
  if (bytes.size() != r.size()) Falhe("the signature is not 64 bytes long");
  std::copy(bytes.begin(), bytes.end(), r.begin());
  return r;
}

// ---- DER and PEM of P-256 keys ------------------------------------------

namespace {

// id-ecPublicKey and prime256v1 with their tags and lengths.
constexpr std::string_view kOidChaveEC = "\x06\x07\x2a\x86\x48\xce\x3d\x02\x01";
constexpr std::string_view kOidP256 = "\x06\x08\x2a\x86\x48\xce\x3d\x03\x01\x07";

// One DER element: its tag and contents; minimal lengths only.
struct Elemento {
  unsigned char tag = 0;
  std::string_view conteudo;
  std::string_view inteiro;  // tag, length and contents
};

bool LeiaElemento(std::string_view& pResto, Elemento& pElemento) {
  if (pResto.size() < 2) return false;
  const auto* b = reinterpret_cast<const unsigned char*>(pResto.data());
  pElemento.tag = b[0];
  if ((b[0] & 0x1F) == 0x1F) return false;  // no multi-byte tags in these shapes
  std::size_t tamanho = b[1], cabeca = 2;
  if (tamanho & 0x80) {
    const std::size_t n = tamanho & 0x7F;
    if (n == 0 || n > 2 || pResto.size() < 2 + n) return false;
    tamanho = 0;
    for (std::size_t i = 0; i < n; ++i) tamanho = (tamanho << 8) | b[2 + i];
    // The long form only where the short one does not fit, without leading zeros.
    if (tamanho < 0x80 || (n == 2 && tamanho < 0x100)) return false;
    cabeca += n;
  }
  if (pResto.size() - cabeca < tamanho) return false;
  pElemento.conteudo = pResto.substr(cabeca, tamanho);
  pElemento.inteiro = pResto.substr(0, cabeca + tamanho);
  pResto.remove_prefix(cabeca + tamanho);
  return true;
}

// The elements of a constructed element's contents, all of them.
bool LeiaSequencia(std::string_view pConteudo, std::vector<Elemento>& pElementos) {
  pElementos.clear();
  while (!pConteudo.empty()) {
    Elemento e;
    if (!LeiaElemento(pConteudo, e)) return false;
    pElementos.push_back(e);
  }
  return true;
}

// A whole text that is exactly one element of this tag.
bool ElementoUnico(std::string_view pTexto, unsigned char pnTag, Elemento& pElemento) {
  return LeiaElemento(pTexto, pElemento) && pTexto.empty() && pElemento.tag == pnTag;
}

std::string Tlv(unsigned char pnTag, std::string_view pConteudo) {
  std::string r(1, static_cast<char>(pnTag));
  const std::size_t n = pConteudo.size();
  if (n < 0x80) {
    r += static_cast<char>(n);
  } else if (n < 0x100) {
    r += '\x81';
    r += static_cast<char>(n);
  } else {
    r += '\x82';
    r += static_cast<char>(n >> 8);
    r += static_cast<char>(n & 0xFF);
  }
  r += pConteudo;
  return r;
}

std::string_view Vista(const unsigned char* p, std::size_t n) {
  return {reinterpret_cast<const char*>(p), n};
}

// The contents of a BIT STRING holding an uncompressed point.
bool PontoDoBitString(std::string_view pConteudo, TPontoP256& pPonto) {
  if (pConteudo.size() != 1 + pPonto.size() || pConteudo[0] != 0 || pConteudo[1] != '\x04') return false;
  std::copy(pConteudo.begin() + 1, pConteudo.end(), pPonto.begin());
  return true;
}

[[noreturn]] void FalhePrivada() { Falhe("the private key is not an unencrypted PEM key"); }
[[noreturn]] void FalhePrivadaCurva() { Falhe("the private key is not an ECDSA P-256 key"); }

// SEC1 ECPrivateKey: version 1, the scalar, the curve (required when
// pbCurvaObrigatoria) and the public point.
TChavePrivadaP256 LeiaEcPrivateKey(std::string_view pDER, bool pbCurvaObrigatoria) {
  Elemento seq;
  std::vector<Elemento> partes;
  if (!ElementoUnico(pDER, 0x30, seq) || !LeiaSequencia(seq.conteudo, partes) || partes.size() < 2 ||
      partes[0].inteiro != std::string_view("\x02\x01\x01", 3) || partes[1].tag != 0x04)
    FalhePrivada();
  TChavePrivadaP256 chave;
  if (partes[1].conteudo.size() != chave.d.size()) FalhePrivadaCurva();
  std::copy(partes[1].conteudo.begin(), partes[1].conteudo.end(), chave.d.begin());
  std::size_t i = 2;
  bool curva = false;
  if (i < partes.size() && partes[i].tag == 0xA0) {
    if (partes[i].conteudo != kOidP256) FalhePrivadaCurva();
    curva = true;
    ++i;
  }
  if (pbCurvaObrigatoria && !curva) FalhePrivadaCurva();
  Elemento bits;
  if (i >= partes.size() || partes[i].tag != 0xA1) Falhe("the private key does not carry its public key");
  if (!ElementoUnico(partes[i].conteudo, 0x03, bits) || !PontoDoBitString(bits.conteudo, chave.ponto))
    FalhePrivada();
  if (i + 1 != partes.size()) FalhePrivada();
  return chave;
}

// The text between the first BEGIN line and its END line, and its label.
bool CorpoPEM(std::string_view pPEM, std::string& pRotulo, std::string& pDER) {
  constexpr std::string_view kInicio = "-----BEGIN ", kFim = "-----END ", kTraco = "-----";
  const auto a = pPEM.find(kInicio);
  if (a == std::string_view::npos) return false;
  const auto b = pPEM.find(kTraco, a + kInicio.size());
  if (b == std::string_view::npos) return false;
  pRotulo = std::string(pPEM.substr(a + kInicio.size(), b - a - kInicio.size()));
  const std::string fim = std::string(kFim) + pRotulo + std::string(kTraco);
  const auto c = pPEM.find(fim, b);
  if (c == std::string_view::npos) return false;
  const std::string_view corpo = pPEM.substr(b + kTraco.size(), c - b - kTraco.size());
  // Header lines (an encrypted key's "Proc-Type: ...") are refused.
  if (corpo.find(':') != std::string_view::npos) return false;
  std::string base64;
  for (char ch : corpo)
    if (ch != '\n' && ch != '\r' && ch != ' ' && ch != '\t') base64 += ch;
  try {
    pDER = DecodifiqueBase64(base64);
  } catch (const EAssinaturaInvalida&) {
    return false;
  }
  return !pDER.empty();
}

}  // namespace

std::string ChavePublicaDER(const TPontoP256& pPonto) {
  const std::string algoritmo = Tlv(0x30, std::string(kOidChaveEC) + std::string(kOidP256));
  return Tlv(0x30, algoritmo + Tlv(0x03, std::string(1, '\0') + std::string(Vista(pPonto.data(), pPonto.size()))));
}

TPontoP256 PontoDaChavePublicaDER(std::string_view psDER) {
  Elemento seq;
  std::vector<Elemento> partes, algoritmo;
  if (!ElementoUnico(psDER, 0x30, seq) || !LeiaSequencia(seq.conteudo, partes) || partes.size() != 2 ||
      partes[0].tag != 0x30 || partes[1].tag != 0x03 || !LeiaSequencia(partes[0].conteudo, algoritmo) ||
      algoritmo.empty() || algoritmo.size() > 2 || algoritmo[0].tag != 0x06)
    Falhe("the public key is not a DER SubjectPublicKeyInfo");
  if (algoritmo[0].inteiro != kOidChaveEC || algoritmo.size() != 2 || algoritmo[1].inteiro != kOidP256)
    Falhe("the public key is not an ECDSA P-256 key");
  TPontoP256 ponto{};
  // Compressed points are not written by any of our tools.
  if (!PontoDoBitString(partes[1].conteudo, ponto)) Falhe("the public key is not an ECDSA P-256 key");
  return ponto;
}

std::string ChavePrivadaPEM(const TChavePrivadaP256& pChave) {
  const std::string ponto = Tlv(0x03, std::string(1, '\0') + std::string(Vista(pChave.ponto.data(), pChave.ponto.size())));
  const std::string ecPrivateKey = Tlv(0x30, std::string("\x02\x01\x01", 3) +
                                                 Tlv(0x04, Vista(pChave.d.data(), pChave.d.size())) + Tlv(0xA1, ponto));
  const std::string algoritmo = Tlv(0x30, std::string(kOidChaveEC) + std::string(kOidP256));
  const std::string pkcs8 =
      Tlv(0x30, std::string("\x02\x01\x00", 3) + algoritmo + Tlv(0x04, ecPrivateKey));
  const std::string base64 = CodifiqueBase64(pkcs8);
  std::string r = "-----BEGIN PRIVATE KEY-----\n";
  for (std::size_t i = 0; i < base64.size(); i += 64) r += base64.substr(i, 64) + "\n";
  return r + "-----END PRIVATE KEY-----\n";
}

TChavePrivadaP256 LeiaChavePrivadaPEM(std::string_view psPEM) {
  std::string rotulo, der;
  if (!CorpoPEM(psPEM, rotulo, der)) FalhePrivada();
  if (rotulo == "EC PRIVATE KEY") return LeiaEcPrivateKey(der, true);
  if (rotulo != "PRIVATE KEY") {
    if (rotulo.ends_with("PRIVATE KEY") && rotulo.find("ENCRYPTED") == std::string::npos) FalhePrivadaCurva();
    FalhePrivada();
  }
  Elemento seq;
  std::vector<Elemento> partes, algoritmo;
  if (!ElementoUnico(der, 0x30, seq) || !LeiaSequencia(seq.conteudo, partes) || partes.size() != 3 ||
      partes[0].inteiro != std::string_view("\x02\x01\x00", 3) || partes[1].tag != 0x30 || partes[2].tag != 0x04 ||
      !LeiaSequencia(partes[1].conteudo, algoritmo) || algoritmo.empty())
    FalhePrivada();
  if (algoritmo[0].inteiro != kOidChaveEC || algoritmo.size() != 2 || algoritmo[1].inteiro != kOidP256)
    FalhePrivadaCurva();
  return LeiaEcPrivateKey(partes[2].conteudo, false);
}

std::string AssineArquivo(std::string_view psChavePrivadaPEM, const std::string& psArquivo, std::string_view psObjeto,
                          long long pnControle) {
  return LinhaAssinatura(
      AssineDeclaracao(psChavePrivadaPEM, DeclaracaoAssinatura(psObjeto, pnControle, SHA256Arquivo(psArquivo))));
}

void VerifiqueArquivo(std::string_view psChavePublica, const std::string& psArquivo,
                      const std::string& psArquivoAssinatura, std::string_view psObjeto, long long pnControle) {
  const auto info = plat::Examine(psArquivoAssinatura);
  if (!info) Falhe("the signature file \"" + psArquivoAssinatura + "\" does not exist");
  if (info->tamanho > kTamanhoMaximoAssinatura) Falhe("the signature file is too long to be one");
  const TAssinatura assinatura = LeiaLinhaAssinatura(plat::LeiaArquivo(psArquivoAssinatura));
  VerifiqueDeclaracao(psChavePublica, DeclaracaoAssinatura(psObjeto, pnControle, SHA256Arquivo(psArquivo)),
                      assinatura);
}

std::string NomeAssinatura(std::string_view psOrigem) { return std::string(psOrigem) + ".sig"; }

void VerifiqueAssinaturaNoLocal(const std::string& psOrigem, const std::string& psPreparado,
                                std::string_view psObjeto, long long pnControle, std::string_view psChavePublica,
                                const TTransferenciaLocal& pTransferencia, TvqUpdLog& poLog) {
  if (Apare(std::string(psChavePublica)).empty()) {
    if (!gAvisoSemAssinatura.exchange(true))
      poLog.AddSubLog(
          "Atualizações sem assinatura: [Seguranca] ChavePublicaAtualizacao não está configurada; as assinaturas "
          "não são verificadas.");
    return;
  }
  const std::string origem = NomeAssinatura(psOrigem);
  poLog.AddSubLog("Verificando a assinatura de " + std::string(psObjeto) + "...");
  poLog.AddSubLog(" - De : " + LocalSemSenha(origem));
  std::string motivo;
  try {
    AssinaturaTemporaria assinatura(NomeAssinatura(psPreparado));
    if (!CopieArquivo(origem, assinatura.Caminho(), pTransferencia.usuario, pTransferencia.senha, false, &poLog,
                      pTransferencia.proxyHost, pTransferencia.proxyPort, pTransferencia.tentativas,
                      pTransferencia.esperaSegundos)) {
      const std::string erro = UltimoErro();
      motivo = "the signature \"" + LocalSemSenha(origem) + "\" could not be fetched" +
               (erro.empty() ? std::string(" (see the log)") : ": " + erro);
    } else {
      VerifiqueArquivo(psChavePublica, psPreparado, assinatura.Caminho(), psObjeto, pnControle);
    }
  } catch (const std::exception& e) {
    motivo = e.what();
  }
  if (!motivo.empty())
    throw TvqUpdException(Mensagem(kMensagemAssinaturaRecusada, {std::string(psObjeto), motivo}), poLog);
  poLog.AddSubLog(" - Assinatura OK");
}

}  // namespace vq

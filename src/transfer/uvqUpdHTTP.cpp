// HTTP(S) downloads of update locations: what both systems' clients share
// (retries, messages, the certificate file's forms).
#include "transfer/uvqUpdHTTP.h"

#include <mutex>

#include "platform/platform.h"
#include "support/uvqUpdTexto.h"
#include "support/uvqUpdUtil.h"
#include "transfer/uvqUpdArquivoDownload.h"
#include "transfer/uvqUpdCopieArquivo.h"

namespace vq {

namespace {

constexpr std::string_view kInicioPEM = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kFimPEM = "-----END CERTIFICATE-----";

// Standard Base64 with "=" padding, where each 3 bytes give 4 characters. For example, 4 input
// bytes give one full group plus "xx==", 8 characters in all, which matches the reserve of
// (4+2)/3*4 = 8.
std::string Base64(std::string_view bytes) {
  static constexpr char tabela[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string r;
  r.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    r += tabela[(v >> 18) & 63];
    r += tabela[(v >> 12) & 63];
    r += tabela[(v >> 6) & 63];
    r += tabela[v & 63];
  }
  // One or two bytes are left over. Two leftover bytes produce three characters and one "="; a
  // single byte produces two characters and "==".
  if (i < bytes.size()) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    r += tabela[(v >> 18) & 63];
    r += tabela[(v >> 12) & 63];
    r += i + 1 < bytes.size() ? tabela[(v >> 6) & 63] : '=';
    r += '=';
  }
  return r;
}

// A DER certificate is one ASN.1 SEQUENCE whose length covers the whole file.
bool PareceDER(std::string_view b) {
  // In the short form the second byte is the content length itself. In the long form (high bit
  // set) its low bits give 1 to 4 length bytes: 30 82 01 0A means 2 length bytes and length 0x010A
  // = 266, so with a 4-byte header only a 270-byte file passes.
  if (b.size() < 4 || static_cast<unsigned char>(b[0]) != 0x30) return false;
  unsigned char l = static_cast<unsigned char>(b[1]);
  std::size_t cabecalho = 2, tamanho = l;
  if (l & 0x80) {
    std::size_t n = l & 0x7F;
    if (n == 0 || n > 4 || b.size() < 2 + n) return false;
    tamanho = 0;
    for (std::size_t i = 0; i < n; ++i) tamanho = (tamanho << 8) | static_cast<unsigned char>(b[2 + i]);
    cabecalho += n;
  }
  return cabecalho + tamanho == b.size();
}

}  // namespace

std::string CertificadoPEM(const std::string& bytes, std::string_view caminho) {
  // A file holding the begin marker is treated as PEM and returned unchanged, including any text
  // around the markers; it must also hold an end marker somewhere after the begin marker.
  auto inicio = bytes.find(kInicioPEM);
  if (inicio != std::string::npos) {
    if (bytes.find(kFimPEM, inicio) == std::string::npos)
      throw EvqCertificadoInvalido("Certificado incompleto em \"" + std::string(caminho) + "\".");
    return bytes;
  }
  if (!PareceDER(bytes))
    throw EvqCertificadoInvalido("O arquivo \"" + std::string(caminho) + "\" não contém um certificado (DER ou PEM).");
  // DER bytes are wrapped as one PEM block, with 64 Base64 characters per line and a final
  // newline.
  std::string b64 = Base64(bytes);
  std::string pem = std::string(kInicioPEM) + "\n";
  for (std::size_t i = 0; i < b64.size(); i += 64) pem += b64.substr(i, 64) + "\n";
  pem += std::string(kFimPEM) + "\n";
  return pem;
}

std::string URLSemSenha(const std::string& psURL) {
  auto esquema = psURL.find("://");
  if (esquema == std::string::npos) return psURL;
  std::size_t inicio = esquema + 3;
  std::size_t fim = psURL.find_first_of("/?#", inicio);
  if (fim == std::string::npos) fim = psURL.size();
  auto arroba = psURL.rfind('@', fim - 1);
  if (arroba == std::string::npos || arroba < inicio) return psURL;
  auto doisPontos = psURL.find(':', inicio);
  if (doisPontos == std::string::npos || doisPontos > arroba) return psURL;
  return psURL.substr(0, doisPontos + 1) + "***" + psURL.substr(arroba);
}

bool EhUsuarioConvidado(std::string_view psUsuario) {
  // Upper-casing is ASCII only, and surrounding blanks are trimmed first, so "  Guest " counts as
  // a guest.
  std::string u = MaiusculasAscii(Apare(psUsuario));
  return u.empty() || u == "CONVIDADO" || u == "ANONYMOUS" || u == "GUEST";
}

void THTTPHandler::OnAuth(std::string& psUsuario, std::string& psSenha, bool&, bool&) const {
  // The abort and persist flags are left as the client passed them in.
  psUsuario = User;
  psSenha = Password;
}

std::string TextoRedirecionamentoRecusado(const std::string& psURL, const std::string& psPara) {
  return "O download de " + URLSemSenha(psURL) + " foi redirecionado para um endereço sem HTTPS" +
         (psPara.empty() ? std::string() : " (" + URLSemSenha(psPara) + ")") + "; o redirecionamento foi recusado.";
}

int FacaGetHTTP(TvqClienteHTTP& pCliente, const std::string& psURL, TvqArquivoDownload& pSaida) {
  // This is a reference, so each narrowing writes straight into the client's setting that the next
  // Get uses.
  TProtocolosSeguros& p = pCliente.ProtocolosPermitidos;
  p = psTLS10 | psTLS11 | psTLS12;
  // At most five tries: each failed handshake removes one version or empties
  // the set. Other failures are final: a server that stalls or drops the
  // body would stall again, once per protocol set.
  for (;;) {
    try {
      pSaida.Reinicie();
      return pCliente.Get(psURL, pSaida);
    } catch (const EvqFalhaHTTP& e) {
      // Only a handshake failure is retried. TLS 1.2 is dropped first, then 1.1, then 1.0, leaving
      // the empty set (the system's choice); a failure with the empty set is rethrown.
      if (!e.NegociacaoTLS()) throw;
      if (p & psTLS12)
        p &= ~static_cast<unsigned>(psTLS12);
      else if (p & psTLS11)
        p &= ~static_cast<unsigned>(psTLS11);
      else if (p & psTLS10)
        p &= ~static_cast<unsigned>(psTLS10);
      else if (p != 0)
        p = 0;
      else
        throw;
    }
  }
}

bool BaixeArquivoHTTP(const std::string& psURL, const std::string& psDestino, const std::string& psUsuario,
                      const std::string& psSenha, const std::string& psProxyHost, int pnProxyPort) {
  // The lock is held for the whole download, so other file operations under the same lock wait
  // until it ends.
  std::lock_guard<std::recursive_mutex> trava(TravaOperacoesArquivo());
  std::string local = plat::CaminhoLocal(psDestino);
  auto barra = local.find_last_of('/');
  // A directory that cannot be made shows up as the file's creation error.
  if (barra != std::string::npos && barra > 0) plat::CrieDiretorios(local.substr(0, barra));
  TvqArquivoDownload saida(psDestino);
  THTTPHandler handler;
  TvqClienteHTTP cliente;
  // A proxy needs both a host and a port; if either is missing the connection is direct.
  if (pnProxyPort != 0 && !psProxyHost.empty()) {
    cliente.ProxyHost = psProxyHost;
    cliente.ProxyPort = pnProxyPort;
  }
  cliente.TimeoutConexaoMS = TimeoutTransferenciaMS();
  cliente.TimeoutSilencioMS = TimeoutTransferenciaMS();
  // Guest names send no credentials: with Autenticacao null, the client has nothing to answer a
  // server's challenge with.
  if (!EhUsuarioConvidado(psUsuario)) {
    handler.User = psUsuario;
    handler.Password = psSenha;
    cliente.Autenticacao = &handler;
  }
  int status = FacaGetHTTP(cliente, psURL, saida);
  // Only 200 finishes the download file. Any other status leaves it unfinished and raises an
  // exception whose message carries the URL with its password masked.
  if (status == 200) {
    saida.Conclua();
    return true;
  }
  std::string url = URLSemSenha(psURL);
  if (status == 401)
    throw EvqErroHTTP(status, "Erro de HTTP: " + std::to_string(status) + ", Acesso negado a " + url);
  throw EvqErroHTTP(status, "Erro de HTTP: " + std::to_string(status) + " no download de " + url);
}

}  // namespace vq

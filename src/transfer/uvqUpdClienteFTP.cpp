// What both systems' FTP clients share: server texts, the checks of what goes
// into a command, and the commands built on each system's Execute.
#include "transfer/uvqUpdClienteFTP.h"

#include <algorithm>
#include <cctype>

#include "support/uvqUpdTexto.h"
#include "support/uvqUpdUtil.h"
#include "transfer/uvqUpdArquivoDownload.h"

namespace vq {

namespace {

// Walks the text one sequence at a time. The lead byte gives the count n of continuation bytes and
// its payload bits, and each continuation byte adds six more: for C3 A9, n is 1 and the point is
// 0xE9. Lead bytes 0x80–0xBF and 0xF8 upward fail at once.
bool Utf8Valido(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t n;
    char32_t ponto;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1;
      ponto = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2;
      ponto = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3;
      ponto = c & 0x07;
    } else {
      return false;
    }
    // The last continuation byte would lie past the end of the text, so the text ends inside a
    // character.
    if (i + n >= s.size()) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      ponto = (ponto << 6) | (d & 0x3F);
    }
    // Overlong forms, surrogates and values past Unicode are not UTF-8.
    if ((n == 1 && ponto < 0x80) || (n == 2 && ponto < 0x800) || (n == 3 && ponto < 0x10000) ||
        (ponto >= 0xD800 && ponto <= 0xDFFF) || ponto > 0x10FFFF)
      return false;
    i += n + 1;
  }
  return true;
}

}  // namespace

bool TemCaractereControleFTP(std::string_view s) {
  // Bytes from 0x80 up pass this test, so UTF-8 names can still be sent.
  return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

bool ComecaComCodigoFTP(std::string_view linha) {
  return linha.size() >= 3 && std::isdigit(static_cast<unsigned char>(linha[0])) &&
         std::isdigit(static_cast<unsigned char>(linha[1])) && std::isdigit(static_cast<unsigned char>(linha[2]));
}

// The last '@' and the first ':' bound the password: "ana:pw@srv" becomes "ana:***@srv". "srv:21"
// (no '@') and "ana@srv:21" (colon after the '@') come back unchanged.
std::string EnderecoFTPSemSenha(const std::string& psEndereco) {
  auto arroba = psEndereco.rfind('@');
  if (arroba == std::string::npos) return psEndereco;
  auto doisPontos = psEndereco.find(':');
  if (doisPontos == std::string::npos || doisPontos > arroba) return psEndereco;
  return psEndereco.substr(0, doisPontos + 1) + "***" + psEndereco.substr(arroba);
}

std::string TextoDoServidorFTP(std::string_view psBytes) {
  return Utf8Valido(psBytes) ? std::string(psBytes) : AnsiParaUtf8(psBytes);
}

void TvqClienteFTP::MudeDiretorio(std::string_view psDiretorio) {
  Execute(Operacao::Comando, "", "CWD " + std::string(psDiretorio));
}

void TvqClienteFTP::Apague(std::string_view psArquivo) {
  Execute(Operacao::Comando, "", "DELE " + std::string(psArquivo));
}

void TvqClienteFTP::ListeLinhas(Operacao pOperacao) {
  Execute(pOperacao, "", "");
  // The listing is moved out so it does not stay in the session for the next operation. Without
  // OnLinhaTexto it is simply dropped.
  std::string dados = std::move(Corrente().listagem);
  if (!OnLinhaTexto) return;
  for (const auto& linha : DividaLinhas(dados)) OnLinhaTexto(linha);
}

void TvqClienteFTP::ListeNomes() { ListeLinhas(Operacao::Nomes); }

void TvqClienteFTP::Liste() { ListeLinhas(Operacao::Lista); }

std::uint64_t TvqClienteFTP::Receba(std::string_view psArquivo, TvqArquivoDownload& pDestino) {
  if (psArquivo.empty()) throw EvqFalhaFTP("Nome de arquivo vazio.");
  Transferencia& t = Corrente();
  t.destino = &pDestino;
  // The pointer is cleared on every way out, exceptions included, so no later operation writes
  // into a file object that may be gone. The result counts only the bytes this call added.
  AoSair esqueca([&t] { t.destino = nullptr; });
  std::uint64_t antes = pDestino.Bytes();
  Execute(Operacao::Recepcao, psArquivo, "");
  return pDestino.Bytes() - antes;
}

void TvqClienteFTP::Envie(std::string_view psArquivo, std::FILE* pOrigem, std::int64_t pnTamanho) {
  if (psArquivo.empty()) throw EvqFalhaFTP("Nome de arquivo vazio.");
  Transferencia& t = Corrente();
  t.origem = pOrigem;
  t.tamanhoEnvio = pnTamanho;
  AoSair esqueca([&t] { t.origem = nullptr; });
  Execute(Operacao::Envio, psArquivo, "");
}

}  // namespace vq

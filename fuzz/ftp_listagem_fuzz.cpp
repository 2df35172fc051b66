// Fuzz target of the FTP listing reader: every line a server may send, as
// bytes and as the text the client makes of them. An entry must carry a name
// and a size that fits its kind, and written back as a listing line (Unix and
// Windows style) it must read back as the same entry.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "transfer/uvqUpdClienteFTP.h"
#include "transfer/uvqUpdFTP.h"

namespace {

using vq::TEntradaFTP;
using vq::TTipoEntradaFTP;

constexpr std::size_t kTamanhoMaximo = 16 * 1024;
constexpr int kLinhasMaximas = 256;

void Falhe() { __builtin_trap(); }

bool Iguais(const std::optional<TEntradaFTP>& a, const TEntradaFTP& b) {
  return a && a->nome == b.nome && a->tamanho == b.tamanho && a->tipo == b.tipo;
}

void Confira(const TEntradaFTP& e) {
  if (e.nome.empty()) Falhe();
  // Only a Windows-style directory has no size.
  if (e.tamanho < -1) Falhe();
  if (e.tamanho == -1 && e.tipo != TTipoEntradaFTP::Diretorio) Falhe();

  const std::string tamanho = std::to_string(e.tamanho < 0 ? 0 : e.tamanho);
  if (e.tipo == TTipoEntradaFTP::Arquivo || e.tipo == TTipoEntradaFTP::Diretorio) {
    const char* permissoes = e.tipo == TTipoEntradaFTP::Arquivo ? "-rw-r--r--" : "drwxr-xr-x";
    TEntradaFTP esperado = e;
    esperado.tamanho = e.tamanho < 0 ? 0 : e.tamanho;
    const std::string unix = std::string(permissoes) + " 1 dono grupo " + tamanho + " Jan 31 14:05 " + e.nome;
    if (!Iguais(vq::AnaliseLinhaListagemFTP(unix), esperado)) Falhe();
    if (!Iguais(vq::AnaliseLinhaListagemFTP(unix + "\r\n"), esperado)) Falhe();
    // The Windows style drops the blanks before the name.
    if (e.nome.front() != ' ') {
      TEntradaFTP windows = e;
      std::string coluna = tamanho;
      if (e.tipo == TTipoEntradaFTP::Diretorio) {
        windows.tamanho = -1;
        coluna = "<DIR>";
      }
      if (!Iguais(vq::AnaliseLinhaListagemFTP("01-31-22  02:05PM  " + coluna + "  " + e.nome), windows)) Falhe();
    }
  } else if (e.tipo == TTipoEntradaFTP::Link) {
    if (e.nome.find(" -> ") != std::string::npos) Falhe();
    // A name ending in " ->" cannot be told from the arrow that follows it.
    if (e.nome.ends_with(" ->")) return;
    const std::string unix = "lrwxrwxrwx 1 dono grupo " + tamanho + " Dec  1  2022 " + e.nome + " -> alvo";
    if (!Iguais(vq::AnaliseLinhaListagemFTP(unix), e)) Falhe();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t tamanho) {
  if (tamanho > kTamanhoMaximo) return 0;
  std::string_view resto(reinterpret_cast<const char*>(dados), tamanho);
  for (int n = 0; n < kLinhasMaximas && !resto.empty(); ++n) {
    const std::size_t fim = resto.find('\n');
    const std::string_view linha = resto.substr(0, fim);
    resto = fim == std::string_view::npos ? std::string_view() : resto.substr(fim + 1);
    if (auto e = vq::AnaliseLinhaListagemFTP(linha)) Confira(*e);
    if (auto e = vq::AnaliseLinhaListagemFTP(vq::TextoDoServidorFTP(linha))) Confira(*e);
  }
  return 0;
}

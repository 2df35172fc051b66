// The in-memory run log and its newest-first file.
#include "support/uvqUpdLog.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include "platform/platform.h"
#include "support/uvqUpdTexto.h"
#include "support/uvqUpdUtil.h"

namespace vq {

namespace {

// Older runs move through a buffer of this size, never the whole file.
constexpr std::size_t kBloco = 64 * 1024;

// The divider between two runs as the file holds it after the CR LF of the
// run above: an empty line, 54 "=" and another empty line.
std::string Divisoria(Codificacao pCodificacao, std::size_t pnMarca) {
  return CodifiqueTexto("\r\n" + std::string(54, '=') + "\r\n\r\n", pCodificacao).substr(pnMarca);
}

// Where the older runs [pnMarca, ...) are cut so that what is kept fits in
// pnEspaco bytes: at the last divider that starts within that space, so no
// run is cut in the middle; pnMarca (nothing kept) when none does. Reads
// backwards from the end of that space, so no more than the space's worth of
// bytes (and one divider) is read. pnPasso: the size of a code unit, where a
// divider may start.
std::uint64_t PontoDeCorte(plat::LeituraArquivo& pArquivo, std::uint64_t pnMarca, std::uint64_t pnEspaco,
                           std::string_view pDivisoria, std::size_t pnPasso, std::vector<char>& pBloco) {
  const std::uint64_t tamanho = pArquivo.Tamanho();
  if (tamanho < pnMarca + pDivisoria.size()) return pnMarca;
  // Candidates for the divider's start: (pnMarca, alto], a block at a time.
  std::uint64_t alto = std::min(pnMarca + pnEspaco, tamanho - pDivisoria.size());
  while (alto > pnMarca) {
    const std::uint64_t baixo = alto - pnMarca > kBloco ? alto - kBloco + 1 : pnMarca + 1;
    const std::size_t quantos = static_cast<std::size_t>(alto - baixo) + pDivisoria.size();
    const std::string_view lidos(pBloco.data(), pArquivo.Leia(baixo, pBloco.data(), quantos));
    for (std::size_t p = lidos.rfind(pDivisoria, static_cast<std::size_t>(alto - baixo)); p != std::string_view::npos;
         p = p == 0 ? std::string_view::npos : lidos.rfind(pDivisoria, p - 1))
      if ((baixo + p - pnMarca) % pnPasso == 0) return baixo + p;
    alto = baixo - 1;
  }
  return pnMarca;
}

}  // namespace

std::string TvqUpdLog::CarimboDataHora() { return TextoDataHora(plat::AgoraLocal()); }

std::string TvqUpdLog::Text() const { return JunteLinhasCRLF(FoLog); }

void TvqUpdLog::AddLogComPrefixo(std::string_view pPrefixo, std::string_view pTexto) {
  // Lines come many to a second: the stamp is formatted once per second, and
  // each line is built in one allocation.
  const auto segundo = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  if (segundo != FnSegundoCarimbo) {
    FsCarimbo = CarimboDataHora();
    FnSegundoCarimbo = segundo;
  }
  std::string linha;
  linha.reserve(FsCarimbo.size() + 3 + pPrefixo.size() + pTexto.size());
  linha += FsCarimbo;
  linha += " : ";
  linha += pPrefixo;
  linha += pTexto;
  FoLog.push_back(std::move(linha));
}

void TvqUpdLog::AddLog(std::string_view pTexto) { AddLogComPrefixo({}, pTexto); }

void TvqUpdLog::AddSubLog(std::string_view pTexto) { AddLogComPrefixo(" - ", pTexto); }

void TvqUpdLog::AddSubLog2(std::string_view pTexto) { AddLogComPrefixo(" # ", pTexto); }

void TvqUpdLog::AddLogErro(std::string_view pTexto) { AddLogComPrefixo(" - Erro: ", pTexto); }

void TvqUpdLog::AddLogWithNoDateTime(std::string psTexto) { FoLog.push_back(std::move(psTexto)); }

void TvqUpdLog::Include(std::string_view pLog) {
  for (auto& l : DividaLinhas(pLog)) FoLog.push_back(std::move(l));
}

std::string TvqUpdLog::CodifiqueLinhas(Codificacao pCodificacao) const {
  if (pCodificacao != Codificacao::Ansi) return CodifiqueTexto(Text(), pCodificacao);
  // The usual file: line by line into one buffer, without the joined UTF-8
  // text beside it (a run holds thousands of lines).
  std::size_t total = 0;
  for (const auto& l : FoLog) total += l.size() + 2;
  std::string r;
  r.reserve(total);
  for (const auto& l : FoLog) {
    r += Utf8ParaAnsi(l);
    r += "\r\n";
  }
  return r;
}

void TvqUpdLog::SalveLog(std::string_view psnmArq, bool pbIncluirDivisoria, std::uint64_t pnTamanhoMaximo) {
  // The read, the merge and the replacement are one step for every process
  // that saves here; the lock lives in a file of its own because the log file
  // itself is replaced by rename.
  const std::string arquivoTrava = std::string(psnmArq) + ".lock";
  plat::TravaArquivo trava(arquivoTrava, kEsperaTravaMs);
  if (!trava.Adquirida())
    throw plat::ErroArquivo("The log file \"" + std::string(psnmArq) + "\" stayed locked by another process (" +
                                arquivoTrava + ").",
                            plat::CodigoErro(plat::TipoErro::Ocupado));
  {
    std::lock_guard<std::recursive_mutex> lock(TravaOperacoesArquivo());
    LimpeUltimoErro();
    if (plat::ArquivoExiste(psnmArq) && plat::EhSomenteLeitura(psnmArq)) {
      int erro = plat::RetireSomenteLeitura(psnmArq);
      if (erro != 0) DefinaUltimoErro(TextoErroSistema(erro));
    }
  }
  std::optional<plat::LeituraArquivo> antigo;
  if (plat::ArquivoExiste(psnmArq)) antigo.emplace(psnmArq);
  Codificacao codificacao = Codificacao::Ansi;
  std::size_t marca = 0;
  if (antigo) {
    char inicio[3];
    codificacao = CodificacaoPelaMarca(std::string_view(inicio, antigo->Leia(0, inicio, sizeof inicio)), marca);
  }
  // The older runs are the bytes after the mark: [marca, fim).
  std::uint64_t fim = antigo ? antigo->Tamanho() : 0;
  const std::string novo = CodifiqueLinhas(codificacao);
  const std::string divisoria = Divisoria(codificacao, marca);
  std::vector<char> bloco(kBloco + divisoria.size());
  if (pnTamanhoMaximo > 0 && fim > marca) {
    const std::uint64_t fixo = novo.size() + (pbIncluirDivisoria ? divisoria.size() : 0);
    const std::uint64_t espaco = pnTamanhoMaximo > fixo ? pnTamanhoMaximo - fixo : 0;
    const bool utf16 = codificacao == Codificacao::Utf16LE || codificacao == Codificacao::Utf16BE;
    if (fim - marca > espaco) fim = PontoDeCorte(*antigo, marca, espaco, divisoria, utf16 ? 2 : 1, bloco);
  }
  // Built aside and moved into place whole, so a failure leaves the file and
  // the in-memory log as they were.
  plat::GravacaoArquivo saida(psnmArq);
  saida.Escreva(novo);
  if (fim > marca && pbIncluirDivisoria) saida.Escreva(divisoria);
  for (std::uint64_t pos = marca; pos < fim;) {
    const auto quantos = static_cast<std::size_t>(std::min<std::uint64_t>(kBloco, fim - pos));
    const std::size_t n = antigo->Leia(pos, bloco.data(), quantos);
    if (n == 0)
      throw plat::ErroArquivo("Read error on file \"" + std::string(psnmArq) + "\". It ended before its size.",
                                plat::CodigoErro(plat::TipoErro::EntradaSaida));
    saida.Escreva(std::string_view(bloco.data(), n));
    pos += n;
  }
  // Windows replaces no file that is still open here.
  antigo.reset();
  saida.Conclua();
  FoLog.clear();
}

}  // namespace vq

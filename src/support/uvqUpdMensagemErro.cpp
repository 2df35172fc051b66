// The error message box's wrapping and placement, the same on every system;
// the box itself is the system's (posix/: the toolkit, win/: a window of its own).
#include "support/uvqUpdMensagemErro.h"

#include <algorithm>

namespace vq {

namespace {

constexpr int kMargem = 14;
constexpr int kEspaco = 12;
constexpr int kIcone = 32;
constexpr int kBotaoLargura = 88;
constexpr int kBotaoAltura = 26;
constexpr int kLarguraMinima = 260;
// Part of the screen's height the box may take; the rest leaves room for the
// window manager's frame and the taskbar.
constexpr double kFracaoAltura = 0.8;

// Length of the UTF-8 character that starts with byte c (1 for a stray byte).
std::size_t TamanhoCaractere(unsigned char c) {
  if (c >= 0xF0 && c < 0xF8) return 4;
  if (c >= 0xE0) return c < 0xF0 ? 3 : 1;
  if (c >= 0xC0) return 2;
  return 1;
}

// Breaks one line of text (no line breaks in it) into lines of at most pnLargura.
void QuebreParagrafo(std::string_view paragrafo, int pnLargura, const MedidaTexto& medida,
                     std::vector<std::string>& linhas) {
  std::string atual;
  bool temPalavra = false;
  std::size_t inicio = 0;
  for (;;) {
    std::size_t fim = std::min(paragrafo.find(' ', inicio), paragrafo.size());
    std::string_view palavra = paragrafo.substr(inicio, fim - inicio);
    if (temPalavra) {
      std::string candidata = atual + " " + std::string(palavra);
      if (medida(candidata) <= pnLargura) {
        atual = std::move(candidata);
      } else {
        linhas.push_back(std::move(atual));
        atual.clear();
        temPalavra = false;
      }
    }
    if (!temPalavra) {
      if (medida(palavra) <= pnLargura) {
        atual = std::string(palavra);
      } else {
        // A word wider than a line: cut it between characters.
        std::string pedaco;
        for (std::size_t i = 0; i < palavra.size();) {
          std::size_t n = std::min(TamanhoCaractere(static_cast<unsigned char>(palavra[i])), palavra.size() - i);
          std::string_view caractere = palavra.substr(i, n);
          if (!pedaco.empty() && medida(pedaco + std::string(caractere)) > pnLargura) {
            linhas.push_back(std::move(pedaco));
            pedaco.clear();
          }
          pedaco += caractere;
          i += n;
        }
        atual = std::move(pedaco);
      }
      temPalavra = true;
    }
    if (fim == paragrafo.size()) break;
    inicio = fim + 1;
  }
  linhas.push_back(std::move(atual));
}

}  // namespace

std::vector<std::string> QuebreLinhas(std::string_view psTexto, int pnLargura, const MedidaTexto& medida) {
  std::vector<std::string> linhas;
  std::size_t inicio = 0;
  for (;;) {
    std::size_t fim = psTexto.find_first_of("\r\n", inicio);
    QuebreParagrafo(psTexto.substr(inicio, fim == std::string_view::npos ? std::string_view::npos : fim - inicio),
                    pnLargura, medida, linhas);
    if (fim == std::string_view::npos) break;
    inicio = fim + 1;
    if (psTexto[fim] == '\r' && inicio < psTexto.size() && psTexto[inicio] == '\n') ++inicio;
  }
  return linhas;
}

LayoutMensagemErro CalculeLayoutMensagemErro(std::string_view psTexto, const Retangulo& pTela,
                                             const std::optional<Retangulo>& pSobre, const MedidaTexto& medida,
                                             int pnAlturaLinha) {
  LayoutMensagemErro l;
  l.alturaLinha = std::max(pnAlturaLinha, 1);
  l.icone = {kMargem, kMargem, kIcone, kIcone};
  const int xTexto = kMargem + kIcone + kEspaco;
  const int larguraMaxima = static_cast<int>(pTela.w * kFracaoLarguraMensagem);
  const int larguraTextoMaxima = std::max(larguraMaxima - xTexto - kMargem, 4 * kLarguraRolagem);
  const int alturaTextoMaxima =
      std::max(static_cast<int>(pTela.h * kFracaoAltura) - 2 * kMargem - kEspaco - kBotaoAltura, l.alturaLinha);

  l.linhas = QuebreLinhas(psTexto, larguraTextoMaxima, medida);
  int alturaTexto = static_cast<int>(l.linhas.size()) * l.alturaLinha;
  int larguraTexto = 0;
  if (alturaTexto > alturaTextoMaxima) {
    l.rolagem = true;
    l.linhas = QuebreLinhas(psTexto, larguraTextoMaxima - kLarguraRolagem, medida);
    alturaTexto = alturaTextoMaxima;
    larguraTexto = larguraTextoMaxima;
  } else {
    for (const auto& linha : l.linhas) larguraTexto = std::max(larguraTexto, medida(linha));
  }

  const int alturaTopo = std::max(alturaTexto, kIcone);
  l.texto = {xTexto, kMargem + (alturaTopo - alturaTexto) / 2, larguraTexto, alturaTexto};
  const int w = std::max({xTexto + larguraTexto + kMargem, kLarguraMinima, kBotaoLargura + 2 * kMargem});
  l.botao = {(w - kBotaoLargura) / 2, kMargem + alturaTopo + kEspaco, kBotaoLargura, kBotaoAltura};
  const int h = l.botao.y + kBotaoAltura + kMargem;

  const Retangulo& centro = pSobre ? *pSobre : pTela;
  int x = centro.x + (centro.w - w) / 2;
  int y = centro.y + (centro.h - h) / 2;
  // On the screen even when the window it belongs to is near an edge.
  x = std::max(pTela.x, std::min(x, pTela.x + pTela.w - w));
  y = std::max(pTela.y, std::min(y, pTela.y + pTela.h - h));
  l.janela = {x, y, w, h};
  return l;
}

}  // namespace vq

// The ZIP reader on zlib (Windows has no libarchive): the central directory
// gives the entries, stored and deflated contents come out checked against
// their CRC-32; zip64 sizes and offsets are read, anything else unusual is
// refused.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "transfer/uvqUpdZipLeitor.h"

namespace vq {
namespace {

constexpr std::size_t kBloco = 64 * 1024;
constexpr std::uint32_t kAssinaturaFim = 0x06054b50;
constexpr std::uint32_t kAssinaturaLocalizador64 = 0x07064b50;
constexpr std::uint32_t kAssinaturaFim64 = 0x06064b50;
constexpr std::uint32_t kAssinaturaCentral = 0x02014b50;
constexpr std::uint32_t kAssinaturaLocal = 0x04034b50;
constexpr std::size_t kFimMinimo = 22;
constexpr std::size_t kComentarioMaximo = 0xFFFF;

[[noreturn]] void Danificado(const std::string& motivo) {
  throw ELeituraZip("damaged or not a ZIP archive: " + motivo);
}

std::uint16_t U16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t U32(const unsigned char* p) { return U16(p) | (static_cast<std::uint32_t>(U16(p + 2)) << 16); }
std::uint64_t U64(const unsigned char* p) { return U32(p) | (static_cast<std::uint64_t>(U32(p + 4)) << 32); }

bool Utf8Valido(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    std::uint32_t v = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1, v = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2, v = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3, v = c & 0x07;
    } else {
      return false;
    }
    if (s.size() - i <= n) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      v = (v << 6) | (d & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((n == 1 && v < 0x80) || (n == 2 && v < 0x800) || (n == 3 && v < 0x10000) || v > 0x10FFFF ||
        (v >= 0xD800 && v <= 0xDFFF))
      return false;
    i += n + 1;
  }
  return true;
}

bool Ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// A name's bytes for a message: what is not printable ASCII as \xNN.
std::string Legivel(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string r;
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c < 0x7F) {
      r += ch;
    } else {
      r += "\\x";
      r += kHex[c >> 4];
      r += kHex[c & 0xF];
    }
  }
  return r;
}

struct Central {
  TEntradaZip entrada;
  std::uint16_t metodo = 0;
  std::uint32_t crc = 0;
  std::uint64_t compactado = 0;
  std::uint64_t tamanho = 0;
  std::uint64_t deslocamento = 0;
};

// Unix file types in the upper half of the external attributes.
constexpr unsigned kTipoMascara = 0170000, kTipoArquivo = 0100000, kTipoPasta = 0040000, kTipoLink = 0120000;

}  // namespace

struct TLeitorZip::Estado {
  explicit Estado(const std::string& caminho) : arquivo(caminho) {}
  ~Estado() {
    if (inflando) inflateEnd(&z);
  }

  // Exactly n bytes at a position, or the archive is cut short.
  void Leia(std::uint64_t posicao, void* destino, std::size_t n) {
    if (posicao > arquivo.Tamanho() || arquivo.Tamanho() - posicao < n) Danificado("truncated archive");
    if (arquivo.Leia(posicao, static_cast<char*>(destino), n) != n) Danificado("truncated archive");
  }

  void LeiaDiretorio();
  void AbraEntrada(const Central& c);

  plat::LeituraArquivo arquivo;
  std::vector<Central> entradas;
  std::size_t proxima = 0;

  // The entry being read.
  const Central* atual = nullptr;
  bool aberta = false;
  std::uint64_t posicao = 0;   // of the next compressed byte
  std::uint64_t restante = 0;  // compressed bytes not yet read
  std::uint64_t saida = 0;     // bytes handed out
  std::uint32_t crc = 0;
  bool fim = false;
  bool inflando = false;
  z_stream z{};
  std::vector<unsigned char> entrada = std::vector<unsigned char>(kBloco);
};

void TLeitorZip::Estado::LeiaDiretorio() {
  const std::uint64_t tamanho = arquivo.Tamanho();
  if (tamanho < kFimMinimo) Danificado("no end of central directory");
  // The end record sits in the last 22 bytes plus at most a comment.
  const std::size_t cauda = static_cast<std::size_t>(std::min<std::uint64_t>(tamanho, kFimMinimo + kComentarioMaximo));
  std::vector<unsigned char> fim(cauda);
  Leia(tamanho - cauda, fim.data(), cauda);
  std::size_t i = cauda - kFimMinimo + 1;
  const unsigned char* registro = nullptr;
  while (i-- > 0) {
    if (U32(&fim[i]) == kAssinaturaFim && i + kFimMinimo + U16(&fim[i + 20]) == cauda) {
      registro = &fim[i];
      break;
    }
  }
  if (registro == nullptr) Danificado("no end of central directory");
  const std::uint64_t posicaoFim = tamanho - cauda + static_cast<std::uint64_t>(registro - fim.data());
  if (U16(registro + 4) != 0 || U16(registro + 6) != 0 || U16(registro + 8) != U16(registro + 10))
    Danificado("archives on several disks are not supported");
  std::uint64_t quantas = U16(registro + 10);
  std::uint64_t tamanhoDiretorio = U32(registro + 12);
  std::uint64_t inicio = U32(registro + 16);
  if (quantas == 0xFFFF || tamanhoDiretorio == 0xFFFFFFFF || inicio == 0xFFFFFFFF) {
    // Zip64: the locator just before the end record points at the larger one.
    unsigned char localizador[20];
    if (posicaoFim < sizeof localizador) Danificado("no zip64 end of central directory");
    Leia(posicaoFim - sizeof localizador, localizador, sizeof localizador);
    if (U32(localizador) != kAssinaturaLocalizador64) Danificado("no zip64 end of central directory");
    unsigned char fim64[56];
    Leia(U64(localizador + 8), fim64, sizeof fim64);
    if (U32(fim64) != kAssinaturaFim64) Danificado("no zip64 end of central directory");
    if (U32(fim64 + 16) != 0 || U32(fim64 + 20) != 0 || U64(fim64 + 24) != U64(fim64 + 32))
      Danificado("archives on several disks are not supported");
    quantas = U64(fim64 + 32);
    tamanhoDiretorio = U64(fim64 + 40);
    inicio = U64(fim64 + 48);
  }
  if (inicio > tamanho || tamanho - inicio < tamanhoDiretorio) Danificado("central directory out of the file");
  // Every entry takes at least 46 bytes of the directory.
  if (quantas > tamanhoDiretorio / 46) Danificado("bad entry count in the central directory");
  std::vector<unsigned char> diretorio(static_cast<std::size_t>(tamanhoDiretorio));
  Leia(inicio, diretorio.data(), diretorio.size());

  std::size_t p = 0;
  entradas.reserve(static_cast<std::size_t>(quantas));
  for (std::uint64_t n = 0; n < quantas; ++n) {
    if (diretorio.size() - p < 46 || U32(&diretorio[p]) != kAssinaturaCentral) Danificado("bad central directory");
    const unsigned char* h = &diretorio[p];
    const std::size_t nNome = U16(h + 28), nExtra = U16(h + 30), nComentario = U16(h + 32);
    if (diretorio.size() - p - 46 < nNome + nExtra + nComentario) Danificado("bad central directory");
    Central c;
    const std::uint16_t sistema = h[5];
    const std::uint16_t flags = U16(h + 8);
    c.metodo = U16(h + 10);
    c.crc = U32(h + 16);
    c.compactado = U32(h + 20);
    c.tamanho = U32(h + 24);
    c.deslocamento = U32(h + 42);
    if (U16(h + 34) != 0) Danificado("archives on several disks are not supported");
    const std::uint32_t externos = U32(h + 38);
    const std::string_view nome(reinterpret_cast<const char*>(h + 46), nNome);
    // Zip64 values in their extra field, in this order, for each one saturated.
    for (std::size_t x = 46 + nNome, fimExtra = 46 + nNome + nExtra; x + 4 <= fimExtra;) {
      const std::uint16_t id = U16(h + x), n2 = U16(h + x + 2);
      if (x + 4 + n2 > fimExtra) Danificado("bad extra field");
      if (id == 0x0001) {
        std::size_t k = x + 4;
        const std::size_t fimCampo = k + n2;
        for (std::uint64_t* v : {&c.tamanho, &c.compactado, &c.deslocamento}) {
          if (*v != 0xFFFFFFFF) continue;
          if (k + 8 > fimCampo) Danificado("bad zip64 extra field");
          *v = U64(h + k);
          k += 8;
        }
      }
      x += 4 + n2;
    }
    // Names without the UTF-8 flag are taken as ASCII: their code page is unknown.
    if ((flags & 0x800) ? !Utf8Valido(nome) : !Ascii(nome))
      throw ELeituraZip("an entry's name is not ASCII and not marked and valid UTF-8: \"" + Legivel(nome) + "\"");
    c.entrada.nome = std::string(nome);
    // Archives made on Windows may separate with "\": hand out "/" as libarchive does.
    std::replace(c.entrada.nome.begin(), c.entrada.nome.end(), '\\', '/');
    c.entrada.cifrada = (flags & 0x41) != 0;  // traditional or strong encryption
    const unsigned modo = sistema == 3 ? (externos >> 16) : 0;
    if (modo != 0) {
      const unsigned tipo = modo & kTipoMascara;
      c.entrada.tipo = tipo == kTipoArquivo ? TTipoEntradaZip::Arquivo
                       : tipo == kTipoPasta ? TTipoEntradaZip::Pasta
                       : tipo == kTipoLink  ? TTipoEntradaZip::Link
                       : tipo == 0          ? (nome.ends_with('/') ? TTipoEntradaZip::Pasta : TTipoEntradaZip::Arquivo)
                                            : TTipoEntradaZip::Outro;
      c.entrada.permissoes = modo & 07777;
    } else {
      // MS-DOS attributes: 0x10 marks a folder, as does a final "/".
      c.entrada.tipo = (nome.ends_with('/') || (externos & 0x10)) ? TTipoEntradaZip::Pasta : TTipoEntradaZip::Arquivo;
      c.entrada.permissoes = 0;
    }
    entradas.push_back(std::move(c));
    p += 46 + nNome + nExtra + nComentario;
  }
  // In the order of their contents in the file, as a reader from the front sees them.
  std::stable_sort(entradas.begin(), entradas.end(),
                   [](const Central& a, const Central& b) { return a.deslocamento < b.deslocamento; });
}

void TLeitorZip::Estado::AbraEntrada(const Central& c) {
  if (inflando) {
    inflateEnd(&z);
    inflando = false;
  }
  atual = &c;
  saida = 0;
  crc = 0;
  fim = false;
  if (c.entrada.tipo != TTipoEntradaZip::Arquivo || c.entrada.cifrada) {
    fim = true;
    return;
  }
  unsigned char local[30];
  Leia(c.deslocamento, local, sizeof local);
  if (U32(local) != kAssinaturaLocal) Danificado("bad local file header");
  posicao = c.deslocamento + sizeof local + U16(local + 26) + U16(local + 28);
  restante = c.compactado;
  if (posicao > arquivo.Tamanho() || arquivo.Tamanho() - posicao < restante) Danificado("truncated archive");
  if (c.metodo == 8) {
    z = z_stream{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) throw ELeituraZip("out of memory");
    inflando = true;
  } else if (c.metodo != 0) {
    throw ELeituraZip("unsupported compression method " + std::to_string(c.metodo) +
                      " (only stored and deflated entries are read)");
  }
}

void TLeitorZip::Prepare() {}

TLeitorZip::TLeitorZip(const std::string& psArquivo) : FpEstado(std::make_unique<Estado>(psArquivo)) {
  FpEstado->LeiaDiretorio();
}

TLeitorZip::~TLeitorZip() = default;

bool TLeitorZip::Proxima(TEntradaZip& pEntrada) {
  Estado& e = *FpEstado;
  if (e.proxima >= e.entradas.size()) return false;
  const Central& c = e.entradas[e.proxima++];
  pEntrada = c.entrada;
  // Its contents are reached on the first read, so that their errors name the entry.
  if (e.inflando) {
    inflateEnd(&e.z);
    e.inflando = false;
  }
  e.atual = &c;
  e.aberta = false;
  return true;
}

std::size_t TLeitorZip::LeiaDados(char* pDestino, std::size_t pnTamanho) {
  Estado& e = *FpEstado;
  if (e.atual == nullptr) return 0;
  if (!e.aberta) {
    e.aberta = true;
    e.AbraEntrada(*e.atual);
  }
  if (e.fim || pnTamanho == 0) return 0;
  if (!e.inflando && e.restante == 0) {
    // The whole entry is out: its size and checksum must be the declared ones.
    e.fim = true;
    if (e.saida != e.atual->tamanho) Danificado("entry size does not match its header");
    if (e.crc != e.atual->crc) Danificado("CRC-32 mismatch");
    return 0;
  }
  std::size_t n = 0;
  if (!e.inflando) {
    n = static_cast<std::size_t>(std::min<std::uint64_t>(pnTamanho, e.restante));
    e.Leia(e.posicao, pDestino, n);
    e.posicao += n;
    e.restante -= n;
  } else {
    e.z.next_out = reinterpret_cast<Bytef*>(pDestino);
    e.z.avail_out = static_cast<uInt>(std::min<std::size_t>(pnTamanho, std::size_t{1} << 30));
    const uInt pedido = e.z.avail_out;
    int r = Z_OK;
    while (e.z.avail_out > 0 && r != Z_STREAM_END) {
      if (e.z.avail_in == 0) {
        if (e.restante == 0) Danificado("truncated compressed data");
        const auto lote = static_cast<std::size_t>(std::min<std::uint64_t>(e.entrada.size(), e.restante));
        e.Leia(e.posicao, e.entrada.data(), lote);
        e.posicao += lote;
        e.restante -= lote;
        e.z.next_in = e.entrada.data();
        e.z.avail_in = static_cast<uInt>(lote);
      }
      r = inflate(&e.z, Z_NO_FLUSH);
      if (r != Z_OK && r != Z_STREAM_END)
        Danificado(std::string("bad compressed data") + (e.z.msg ? std::string(" (") + e.z.msg + ")" : ""));
    }
    n = pedido - e.z.avail_out;
    if (r == Z_STREAM_END) {
      if (e.z.avail_in != 0 || e.restante != 0) Danificado("compressed data longer than its stream");
      inflateEnd(&e.z);
      e.inflando = false;
    }
  }
  e.crc = static_cast<std::uint32_t>(::crc32(e.crc, reinterpret_cast<const Bytef*>(pDestino), static_cast<uInt>(n)));
  e.saida += n;
  // A stream that ended on this call gives its 0 and its checks on the next.
  if (n == 0) return LeiaDados(pDestino, pnTamanho);
  return n;
}

}  // namespace vq

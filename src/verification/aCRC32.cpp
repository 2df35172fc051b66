// CRC-32 of streams and files; the register step is the system's (libisal
// on Linux, zlib on Windows), the rest is shared.
#include "verification/aCRC32.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace vq {

namespace {

constexpr std::uint32_t kPolinomio = 0xEDB88320u;

// a * b modulo the polynomial, bit-reflected (bit 31 is x^0).
std::uint32_t MultipliqueModP(std::uint32_t a, std::uint32_t b) {
  std::uint32_t produto = 0;
  for (std::uint32_t m = 1u << 31; m != 0; m >>= 1) {
    if (a & m) produto ^= b;
    b = (b & 1) ? (b >> 1) ^ kPolinomio : b >> 1;
  }
  return produto;
}

// x^(8 * pnBytes) modulo the polynomial, by repeated squaring.
std::uint32_t DeslocamentoBytes(std::uint64_t pnBytes) {
  std::uint32_t resultado = 1u << 31;  // 1
  std::uint32_t potencia = 1u << 23;   // x^8: one byte
  for (; pnBytes != 0; pnBytes >>= 1) {
    if (pnBytes & 1) resultado = MultipliqueModP(potencia, resultado);
    potencia = MultipliqueModP(potencia, potencia);
  }
  return resultado;
}

}  // namespace

std::uint32_t CombineCRC32(std::uint32_t pnCRC1, std::uint32_t pnCRC2, std::uint64_t pnTamanho2) {
  return MultipliqueModP(DeslocamentoBytes(pnTamanho2), pnCRC1) ^ pnCRC2;
}

namespace {

using Buffer = std::unique_ptr<char[], void (*)(char*)>;

constexpr std::size_t kPagina = 4096;

// Page-aligned, with a page to spare: every block goes in at the same offset
// within a page as it has in the file, so the kernel copies page onto page.
Buffer NovoBuffer() {
  return Buffer(static_cast<char*>(::operator new[](kBlocoCRC32 + kPagina, std::align_val_t{kPagina})),
                [](char* p) { ::operator delete[](p, std::align_val_t{kPagina}); });
}

// Register over at most pnLimite bytes of the stream, in blocks; pnLidos gets
// the bytes read. False with pnCodigo set on a read error.
bool RegistroDoStream(std::istream& pStream, std::uint64_t pnLimite, std::uint32_t& pnRegistro,
                      std::uint64_t& pnLidos, int& pnCodigo) {
  Buffer buffer = NovoBuffer();
  const auto inicio = pStream.tellg();
  const std::uint64_t base = inicio == std::streampos(-1) ? 0 : static_cast<std::uint64_t>(inicio);
  pnRegistro = 0xFFFFFFFFu;
  pnLidos = 0;
  while (pnLidos < pnLimite) {
    const std::uint64_t pedido = std::min<std::uint64_t>(kBlocoCRC32, pnLimite - pnLidos);
    char* destino = buffer.get() + (base + pnLidos) % kPagina;
    pStream.read(destino, static_cast<std::streamsize>(pedido));
    const std::streamsize lidos = pStream.gcount();
    if (pStream.bad()) {
      pnCodigo = plat::UltimoCodigoErro();
      return false;
    }
    if (lidos <= 0) break;
    pnRegistro = AtualizeRegistroCRC32(pnRegistro, destino, static_cast<std::size_t>(lidos));
    pnLidos += static_cast<std::uint64_t>(lidos);
    if (!pStream) break;  // end of the stream
  }
  return true;
}

[[noreturn]] void ErroLeitura(std::string_view psNome, int pnCodigo) {
  throw plat::ErroArquivo("Read error on file \"" + std::string(psNome) + "\". " + plat::TextoErro(pnCodigo),
                          pnCodigo);
}

bool AbraSemBuffer(std::ifstream& pArquivo, const std::string& psCaminho) {
  // A stream buffer is of no use: blocks of this size bypass it.
  pArquivo.rdbuf()->pubsetbuf(nullptr, 0);
  // Through a path object, so that Windows opens the UTF-8 name as UTF-16.
  pArquivo.open(std::filesystem::path(std::u8string(psCaminho.begin(), psCaminho.end())),
                std::ios::binary | std::ios::in);
  return pArquivo.is_open();
}

// Big files are cut into parts of whole blocks, each read and checksummed on
// its own core through its own stream; the part checksums are then combined.
// Copying out of the page cache costs more than the checksum itself, so this
// is what makes a cached file go faster than one core can read it.
constexpr std::uint64_t kMinimoPorParte = std::uint64_t{4} << 20;
constexpr unsigned kMaximoPartes = 4;

struct Parte {
  std::uint64_t inicio = 0;
  std::uint64_t limite = 0;  // the last part reads to the end, wherever it is
  std::uint32_t registro = 0xFFFFFFFFu;
  std::uint64_t lidos = 0;
  int codigo = 0;
  bool feita = false;
  bool ok = false;
};

void CalculeParte(std::istream& pStream, Parte& pParte) {
  pParte.ok = RegistroDoStream(pStream, pParte.limite, pParte.registro, pParte.lidos, pParte.codigo);
  pParte.feita = true;
}

void CalculeParte(const std::string& psCaminho, Parte& pParte) {
  std::ifstream arquivo;
  if (!AbraSemBuffer(arquivo, psCaminho) || !arquivo.seekg(static_cast<std::streamoff>(pParte.inicio))) {
    pParte.codigo = plat::UltimoCodigoErro();
    pParte.feita = true;
    return;
  }
  CalculeParte(arquivo, pParte);
}

// Empty when the file changed size under the reads, so that the parts do not
// join up.
std::optional<std::uint32_t> CRCEmPartes(std::istream& pPrimeira, const std::string& psCaminho,
                                         std::uint64_t pnTamanho, unsigned pnPartes, std::string_view psNome) {
  const std::uint64_t porParte = (pnTamanho / pnPartes + kBlocoCRC32 - 1) / kBlocoCRC32 * kBlocoCRC32;
  std::vector<Parte> partes(pnPartes);
  for (unsigned i = 0; i < pnPartes; ++i) {
    partes[i].inicio = porParte * i;
    partes[i].limite = i + 1 == pnPartes ? UINT64_MAX : porParte;
  }
  {
    std::vector<std::jthread> auxiliares;
    try {
      for (unsigned i = 1; i < pnPartes; ++i)
        auxiliares.emplace_back([&psCaminho, &parte = partes[i]] { CalculeParte(psCaminho, parte); });
    } catch (const std::system_error&) {
      // No thread to spare: the parts left over are read here.
    }
    CalculeParte(pPrimeira, partes[0]);
  }  // joins
  for (Parte& parte : partes)
    if (!parte.feita) CalculeParte(psCaminho, parte);

  std::uint32_t crc = 0;
  std::uint64_t total = 0;
  for (const Parte& parte : partes) {
    if (!parte.ok) ErroLeitura(psNome, parte.codigo);
    if (parte.lidos > 0 && total != parte.inicio) return std::nullopt;
    crc = CombineCRC32(crc, parte.registro ^ 0xFFFFFFFFu, parte.lidos);
    total += parte.lidos;
  }
  return crc;
}

unsigned PartesPara(std::uint64_t pnTamanho) {
  const unsigned nucleos = std::max(1u, std::thread::hardware_concurrency());
  return static_cast<unsigned>(
      std::clamp<std::uint64_t>(pnTamanho / kMinimoPorParte, 1, std::min(nucleos, kMaximoPartes)));
}

std::int32_t CRC32DoStreamAberto(std::istream& pStream, std::string_view psNome) {
  const auto posicao = pStream.tellg();
  std::uint32_t registro = 0;
  std::uint64_t lidos = 0;
  int codigo = 0;
  const bool ok = RegistroDoStream(pStream, UINT64_MAX, registro, lidos, codigo);
  pStream.clear();
  if (posicao != std::streampos(-1)) pStream.seekg(posicao);
  if (!ok) ErroLeitura(psNome, codigo);
  return static_cast<std::int32_t>(registro ^ 0xFFFFFFFFu);
}

}  // namespace

std::int32_t CRC32DoStream(std::istream& pStream) { return CRC32DoStreamAberto(pStream, "stream"); }

std::int32_t CalculeCRCArquivo(std::string_view psArquivo) {
  const std::string caminho = plat::CaminhoLocal(psArquivo);
  std::ifstream arquivo;
  if (!AbraSemBuffer(arquivo, caminho)) {
    const int codigo = plat::UltimoCodigoErro();
    throw plat::ErroArquivo("Cannot open file \"" + std::string(psArquivo) + "\". " + plat::TextoErro(codigo), codigo);
  }
  const auto info = plat::Examine(caminho);
  const unsigned partes = info ? PartesPara(info->tamanho) : 1;
  if (partes > 1) {
    if (const auto crc = CRCEmPartes(arquivo, caminho, info->tamanho, partes, psArquivo))
      return static_cast<std::int32_t>(*crc);
    arquivo.clear();
    arquivo.seekg(0);
  }
  return CRC32DoStreamAberto(arquivo, psArquivo);
}

}  // namespace vq

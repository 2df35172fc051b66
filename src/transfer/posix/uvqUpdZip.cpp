// The ZIP reader on libarchive, through the platform layer's file reading.
#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "transfer/uvqUpdZipLeitor.h"

namespace vq {
namespace {

// Size of the buffer that LeiaBloco fills on each call, so libarchive receives at most 64 KiB per
// read.
constexpr std::size_t kBloco = 64 * 1024;

// The archive file as libarchive's reader sees it: positional reads and seeks.
struct Fonte {
  explicit Fonte(const std::string& caminho) : arquivo(caminho) {}
  plat::LeituraArquivo arquivo;
  std::uint64_t posicao = 0;
  // One buffer is reused by every read, so the block handed to libarchive stays valid only until
  // the next LeiaBloco call overwrites it.
  std::vector<char> bloco = std::vector<char>(kBloco);
};

// Reads up to kBloco bytes at posicao into the shared buffer, advances posicao by the count and
// returns it; libarchive takes a count of 0 as the end of the data.
la_ssize_t LeiaBloco(archive* a, void* dados, const void** bloco) {
  auto* f = static_cast<Fonte*>(dados);
  try {
    const std::size_t n = f->arquivo.Leia(f->posicao, f->bloco.data(), f->bloco.size());
    f->posicao += n;
    *bloco = f->bloco.data();
    return static_cast<la_ssize_t>(n);
  } catch (const std::exception& e) {
    // No exception may cross the library's C frames.
    archive_set_error(a, EIO, "%s", e.what());
    return -1;
  }
}

// Picks a base from origem (0 for SEEK_SET, posicao for SEEK_CUR, the file size for SEEK_END) and
// adds deslocamento: with a 1000-byte file, SEEK_END and -22 give 978. A negative result returns
// ARCHIVE_FATAL and leaves posicao unchanged.
la_int64_t Posicione(archive*, void* dados, la_int64_t deslocamento, int origem) {
  auto* f = static_cast<Fonte*>(dados);
  la_int64_t base = 0;
  if (origem == SEEK_CUR) base = static_cast<la_int64_t>(f->posicao);
  if (origem == SEEK_END) base = static_cast<la_int64_t>(f->arquivo.Tamanho());
  const la_int64_t nova = base + deslocamento;
  if (nova < 0) return ARCHIVE_FATAL;
  f->posicao = static_cast<std::uint64_t>(nova);
  return nova;
}

// Skips forward without reading, clamped to what remains: with size 100, posicao 90 and a request
// of 50, posicao moves to 100 and 10 is reported. A request of zero or less skips nothing.
la_int64_t Salte(archive*, void* dados, la_int64_t pedido) {
  auto* f = static_cast<Fonte*>(dados);
  const std::uint64_t tamanho = f->arquivo.Tamanho();
  const std::uint64_t resta = f->posicao < tamanho ? tamanho - f->posicao : 0;
  const std::uint64_t n = pedido > 0 ? std::min<std::uint64_t>(static_cast<std::uint64_t>(pedido), resta) : 0;
  f->posicao += n;
  return static_cast<la_int64_t>(n);
}

struct FecheArchive {
  void operator()(archive* a) const { archive_read_free(a); }
};

[[noreturn]] void Falha(archive* a) {
  const char* texto = archive_error_string(a);
  throw ELeituraZip(std::string("damaged or not a ZIP archive: ") + (texto ? texto : "unknown error"));
}

// The reader's warning for a name that the ASCII option could not take.
bool NomeNaoConvertido(archive* a) {
  const char* texto = archive_error_string(a);
  return texto && std::string_view(texto).find("cannot be converted") != std::string_view::npos;
}

}  // namespace

// Members are destroyed in reverse order, so the archive is freed while the Fonte its callbacks
// point at still exists, and the UTF-8 locale outlives both.
struct TLeitorZip::Estado {
  explicit Estado(const std::string& caminho) : fonte(caminho) {}
  // Names are converted in a UTF-8 locale while the reader lives.
  plat::LocalidadeUtf8 utf8;
  Fonte fonte;
  std::unique_ptr<archive, FecheArchive> a;
};

void TLeitorZip::Prepare() {
  try {
    plat::GarantaBibliotecas(plat::kBibliotecasArquivo);
  } catch (const std::exception& e) {
    throw ELeituraZip(std::string("cannot open the archive library: ") + e.what());
  }
}

TLeitorZip::TLeitorZip(const std::string& psArquivo) {
  // Errors from opening the file pass through unchanged; any other failure while building the
  // state becomes ELeituraZip.
  try {
    FpEstado = std::make_unique<Estado>(psArquivo);
  } catch (const plat::ErroArquivo&) {
    throw;
  } catch (const std::exception& e) {
    throw ELeituraZip(e.what());
  }
  archive* a = archive_read_new();
  if (a == nullptr) throw ELeituraZip("out of memory");
  // The state owns the reader before any configuration step can throw, so a throw from Falha still
  // frees the partly built reader.
  FpEstado->a.reset(a);
  archive_read_support_format_zip(a);
  // Names without the UTF-8 flag are read as ASCII, so any other byte in
  // them makes the header fail (their code page has no converter here).
  if (archive_read_set_options(a, "zip:hdrcharset=ASCII") != ARCHIVE_OK) Falha(a);
  archive_read_set_read_callback(a, LeiaBloco);
  archive_read_set_seek_callback(a, Posicione);
  archive_read_set_skip_callback(a, Salte);
  archive_read_set_callback_data(a, &FpEstado->fonte);
  if (archive_read_open1(a) != ARCHIVE_OK) Falha(a);
}

TLeitorZip::~TLeitorZip() = default;

bool TLeitorZip::Proxima(TEntradaZip& pEntrada) {
  archive* a = FpEstado->a.get();
  archive_entry* e = nullptr;
  const int r = archive_read_next_header(a, &e);
  if (r == ARCHIVE_EOF) return false;
  if (r == ARCHIVE_WARN && NomeNaoConvertido(a))
    throw ELeituraZip(std::string("an entry's name is not ASCII and not marked and valid UTF-8: ") +
                      archive_error_string(a));
  if (r != ARCHIVE_OK) Falha(a);
  const char* nome = archive_entry_pathname(e);
  pEntrada.nome = nome ? nome : "";
  const auto tipo = archive_entry_filetype(e);
  // A hard link is checked before the file type, so it is reported as LinkFisico whatever type the
  // entry carries.
  pEntrada.tipo = archive_entry_hardlink(e) ? TTipoEntradaZip::LinkFisico
                  : tipo == AE_IFLNK        ? TTipoEntradaZip::Link
                  : tipo == AE_IFREG        ? TTipoEntradaZip::Arquivo
                  : tipo == AE_IFDIR        ? TTipoEntradaZip::Pasta
                                            : TTipoEntradaZip::Outro;
  pEntrada.cifrada = archive_entry_is_encrypted(e);
  pEntrada.permissoes = archive_entry_perm(e);
  return true;
}

std::size_t TLeitorZip::LeiaDados(char* pDestino, std::size_t pnTamanho) {
  archive* a = FpEstado->a.get();
  // Returns bytes of the current entry. A result of 0 marks the entry's end, and any negative
  // status throws through Falha.
  const la_ssize_t n = archive_read_data(a, pDestino, pnTamanho);
  if (n < 0) Falha(a);
  return static_cast<std::size_t>(n);
}

}  // namespace vq

// The version note of program files.
#include "platform/platform.h"

#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

namespace vq::plat {

namespace {

// Reads only the parts of a program file it is asked for: the headers and
// the note sections, not the whole (possibly large) file.
class Arquivo {
 public:
  // Opens the file read-only; a failed open leaves fd_ negative, and Aberto reports that before
  // any read is tried.
  explicit Arquivo(std::string_view caminho) : fd_(::open(CaminhoLocal(caminho).c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~Arquivo() {
    if (fd_ >= 0) ::close(fd_);
  }
  Arquivo(const Arquivo&) = delete;
  Arquivo& operator=(const Arquivo&) = delete;
  bool Aberto() const { return fd_ >= 0; }
  // Reads exactly n bytes at pos with pread, which leaves the file offset alone. It loops over
  // short reads, so the caller gets all n bytes or false: a read past the end of the file (r == 0)
  // or an error both give false.
  bool Leia(std::uint64_t pos, void* out, std::size_t n) const {
    char* p = static_cast<char*>(out);
    while (n > 0) {
      ssize_t r = ::pread(fd_, p, n, static_cast<off_t>(pos));
      if (r <= 0) return false;
      p += r;
      pos += static_cast<std::uint64_t>(r);
      n -= static_cast<std::size_t>(r);
    }
    return true;
  }

 private:
  int fd_;
};

template <typename T>
bool Leia(const std::string& dados, std::uint64_t pos, T& out) {
  // pos is checked before the subtraction, so size - pos can never wrap around.
  if (pos > dados.size() || dados.size() - pos < sizeof(T)) return false;
  std::memcpy(&out, dados.data() + pos, sizeof(T));
  return true;
}

// Looks through one note section for the "vqVersion" note of type 1.
std::string VersaoNaSecao(const std::string& dados, std::uint64_t inicio, std::uint64_t tamanho) {
  // Same order of checks: inicio first, then the remaining length, so inicio + tamanho stays
  // within dados.
  if (inicio > dados.size() || tamanho > dados.size() - inicio) return {};
  std::uint64_t pos = inicio, fim = inicio + tamanho;
  // Note names and descriptors are padded to 4 bytes: a name size of 10 takes 12 bytes.
  auto alinhe = [](std::uint64_t v) { return (v + 3) & ~std::uint64_t{3}; };
  while (pos + 12 <= fim) {
    std::uint32_t namesz = 0, descsz = 0, tipo = 0;
    Leia(dados, pos, namesz);
    Leia(dados, pos + 4, descsz);
    Leia(dados, pos + 8, tipo);
    std::uint64_t nome = pos + 12;
    // Worked example for a note at pos 0 with namesz 10 and descsz 16: nome = 12, desc = 12 + 12 =
    // 24, proximo = 24 + 16 = 40.
    std::uint64_t desc = nome + alinhe(namesz);
    std::uint64_t proximo = desc + alinhe(descsz);
    // A note that runs past the section stops the scan. This also keeps the memcmp and memcpy
    // below inside dados.
    if (proximo > fim) break;
    // The name size of 10 covers the nine characters plus the terminating NUL.
    if (tipo == 1 && namesz == 10 && descsz == 16 && std::memcmp(dados.data() + nome, "vqVersion", 10) == 0) {
      std::uint32_t v[4];
      std::memcpy(v, dados.data() + desc, sizeof v);
      return std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." +
             std::to_string(v[3]);
    }
    pos = proximo;
  }
  return {};
}

template <typename Ehdr, typename Shdr>
std::string VersaoElf(const Arquivo& arq) {
  Ehdr eh{};
  if (!arq.Leia(0, &eh, sizeof eh)) return {};
  // A section header size that differs from the struct's size means the layout is not the expected
  // one, and the file is given up on.
  if (eh.e_shentsize != sizeof(Shdr)) return {};
  for (unsigned i = 0; i < eh.e_shnum; ++i) {
    Shdr sh{};
    // An unreadable section header ends the search. An unreadable note section (below) only skips
    // that section.
    if (!arq.Leia(eh.e_shoff + std::uint64_t{i} * sizeof(Shdr), &sh, sizeof sh)) return {};
    // Note sections over 1 MiB (1u << 20) are not read at all.
    if (sh.sh_type != SHT_NOTE || sh.sh_size > (1u << 20)) continue;
    std::string secao(static_cast<std::size_t>(sh.sh_size), '\0');
    if (!arq.Leia(sh.sh_offset, secao.data(), secao.size())) continue;
    std::string v = VersaoNaSecao(secao, 0, secao.size());
    if (!v.empty()) return v;
  }
  return {};
}

}  // namespace

// Success only shows that this process may open the file for writing. Nothing is written before it
// is closed.
bool PodeSerAlterado(std::string_view caminho) {
  // Append mode leaves the bytes alone.
  const int fd = ::open(CaminhoLocal(caminho).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// Always false here.
bool PresoPorOutroPrograma(std::string_view) { return false; }

std::string VersaoArquivo(std::string_view caminho) {
  Arquivo arq(caminho);
  unsigned char ident[EI_NIDENT];
  if (!arq.Aberto() || !arq.Leia(0, ident, sizeof ident)) return {};
  // Only little-endian ELF files are looked into. The class byte chooses the 32-bit or 64-bit
  // header layout.
  if (std::memcmp(ident, ELFMAG, SELFMAG) != 0 || ident[EI_DATA] != ELFDATA2LSB) return {};
  if (ident[EI_CLASS] == ELFCLASS64) return VersaoElf<Elf64_Ehdr, Elf64_Shdr>(arq);
  if (ident[EI_CLASS] == ELFCLASS32) return VersaoElf<Elf32_Ehdr, Elf32_Shdr>(arq);
  return {};
}

}  // namespace vq::plat

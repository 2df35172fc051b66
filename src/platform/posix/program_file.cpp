// The version note of program files and the resources compiled into the program.
#include "platform/platform.h"

#include <elf.h>

#include <cstring>
#include <map>
#include <mutex>

namespace vq::plat {

namespace {

template <typename T>
bool Leia(const std::string& dados, std::uint64_t pos, T& out) {
  if (pos > dados.size() || dados.size() - pos < sizeof(T)) return false;
  std::memcpy(&out, dados.data() + pos, sizeof(T));
  return true;
}

// Looks through one note section for the "vqVersion" note of type 1.
std::string VersaoNaSecao(const std::string& dados, std::uint64_t inicio, std::uint64_t tamanho) {
  if (inicio > dados.size() || tamanho > dados.size() - inicio) return {};
  std::uint64_t pos = inicio, fim = inicio + tamanho;
  auto alinhe = [](std::uint64_t v) { return (v + 3) & ~std::uint64_t{3}; };
  while (pos + 12 <= fim) {
    std::uint32_t namesz = 0, descsz = 0, tipo = 0;
    Leia(dados, pos, namesz);
    Leia(dados, pos + 4, descsz);
    Leia(dados, pos + 8, tipo);
    std::uint64_t nome = pos + 12;
    std::uint64_t desc = nome + alinhe(namesz);
    std::uint64_t proximo = desc + alinhe(descsz);
    if (proximo > fim) break;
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
std::string VersaoElf(const std::string& dados) {
  Ehdr eh{};
  if (!Leia(dados, 0, eh)) return {};
  if (eh.e_shentsize != sizeof(Shdr)) return {};
  for (unsigned i = 0; i < eh.e_shnum; ++i) {
    Shdr sh{};
    if (!Leia(dados, eh.e_shoff + std::uint64_t{i} * sizeof(Shdr), sh)) return {};
    if (sh.sh_type != SHT_NOTE) continue;
    std::string v = VersaoNaSecao(dados, sh.sh_offset, sh.sh_size);
    if (!v.empty()) return v;
  }
  return {};
}

struct Recursos {
  std::mutex mutex;
  std::map<std::string, std::span<const unsigned char>, std::less<>> mapa;
};

Recursos& TodosRecursos() {
  static Recursos r;
  return r;
}

}  // namespace

std::string VersaoArquivo(std::string_view caminho) {
  std::string dados;
  try {
    dados = LeiaArquivo(caminho);
  } catch (const ErroArquivo&) {
    return {};
  }
  if (dados.size() < EI_NIDENT || std::memcmp(dados.data(), ELFMAG, SELFMAG) != 0) return {};
  if (dados[EI_DATA] != ELFDATA2LSB) return {};
  if (dados[EI_CLASS] == ELFCLASS64) return VersaoElf<Elf64_Ehdr, Elf64_Shdr>(dados);
  if (dados[EI_CLASS] == ELFCLASS32) return VersaoElf<Elf32_Ehdr, Elf32_Shdr>(dados);
  return {};
}

bool RegistreRecurso(const char* nome, const unsigned char* dados, std::size_t tamanho) {
  auto& r = TodosRecursos();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.mapa[nome] = std::span<const unsigned char>(dados, tamanho);
  return true;
}

std::optional<std::span<const unsigned char>> PegueRecurso(std::string_view nome) {
  auto& r = TodosRecursos();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.mapa.find(nome);
  if (it == r.mapa.end()) return std::nullopt;
  return it->second;
}

}  // namespace vq::plat

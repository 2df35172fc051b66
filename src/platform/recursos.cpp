// The resources compiled into the program (the same registry on both systems).
#include <map>
#include <mutex>

#include "platform/platform.h"

namespace vq::plat {

namespace {

struct Recursos {
  std::mutex mutex;
  // std::less<> lets find take a string_view without building a std::string.
  std::map<std::string, std::span<const unsigned char>, std::less<>> mapa;
};

Recursos& TodosRecursos() {
  static Recursos r;
  return r;
}

}  // namespace

bool RegistreRecurso(const char* nome, const unsigned char* dados, std::size_t tamanho) {
  auto& r = TodosRecursos();
  std::lock_guard<std::mutex> lock(r.mutex);
  // A repeated name replaces the earlier span; only the pointer and length are kept, so the bytes
  // must stay valid for every later lookup.
  r.mapa[nome] = std::span<const unsigned char>(dados, tamanho);
  return true;
}

std::optional<std::span<const unsigned char>> PegueRecurso(std::string_view nome) {
  auto& r = TodosRecursos();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.mapa.find(nome);
  // An unknown name gives an empty optional rather than an empty span.
  if (it == r.mapa.end()) return std::nullopt;
  return it->second;
}

}  // namespace vq::plat

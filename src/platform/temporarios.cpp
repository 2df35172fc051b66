// The names of temporary files and the sweep of abandoned ones, shared by
// both systems.
#include "platform/temporarios.h"

#include <mutex>
#include <random>
#include <set>

#include "platform/platform.h"

namespace vq::plat::detail {

namespace {

bool SoDigitos(std::string_view t, std::size_t minimo, std::size_t maximo) {
  // Digits only, with the length between minimo and maximo inclusive.
  if (t.size() < minimo || t.size() > maximo) return false;
  for (char c : t)
    if (c < '0' || c > '9') return false;
  return true;
}

bool SoHex(std::string_view t, std::size_t tamanho) {
  if (t.size() != tamanho) return false;
  for (char c : t)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace

std::string ParteAleatoria() {
  static std::mutex trava;
  static std::random_device fonte;
  // The static random_device is shared by every caller, so each draw is serialized by the lock.
  std::lock_guard<std::mutex> lock(trava);
  static const char* hex = "0123456789abcdef";
  std::string r;
  for (int i = 0; i < 2; ++i) {
    unsigned v = fonte();
    // Each draw gives 8 hex digits, lowest nibble first; two draws make the 16 that SoHex expects.
    for (int k = 0; k < 8; ++k, v >>= 4) r += hex[v & 15];
  }
  return r;
}

long ProcessoDoTemporario(std::string_view nome) {
  if (nome.size() < 2 || nome[0] != '.') return 0;
  // rfind takes the last marker, so ".a.vqtmp-x.vqtmp-42-0123456789abcdef" still gives 42.
  auto marca = nome.rfind(kMarcaTemporario);
  if (marca != std::string_view::npos && marca > 0) {
    std::string_view resto = nome.substr(marca + kMarcaTemporario.size());
    auto traco = resto.find('-');
    if (traco != std::string_view::npos && SoDigitos(resto.substr(0, traco), 1, 10) &&
        SoHex(resto.substr(traco + 1), 16))
      return std::stol(std::string(resto.substr(0, traco)));
    // A name with the marker but a malformed tail gives 0 and never falls back to the ".tmp" form.
    return 0;
  }
  // The older form: ".a.tmp77_3" gives 77, while ".a.tmp77" without the underscore gives 0.
  auto tmp = nome.rfind(".tmp");
  if (tmp == std::string_view::npos || tmp == 0) return 0;
  std::string_view resto = nome.substr(tmp + 4);
  auto sublinhado = resto.find('_');
  if (sublinhado == std::string_view::npos || !SoDigitos(resto.substr(0, sublinhado), 1, 10) ||
      !SoDigitos(resto.substr(sublinhado + 1), 1, 20))
    return 0;
  return std::stol(std::string(resto.substr(0, sublinhado)));
}

namespace {

// Folders already swept by this process: once per run is enough.
std::mutex g_varridas_mutex;
std::set<std::string> g_varridas;

}  // namespace

void VarraUmaVez(const std::string& pasta) {
  {
    std::lock_guard<std::mutex> lock(g_varridas_mutex);
    // The insert fails for a folder already recorded, and it is made under the lock, so concurrent
    // callers sweep a folder once; the sweep itself runs outside the lock, and two spellings of
    // one folder count as two folders.
    if (!g_varridas.insert(pasta).second) return;
  }
  RemovaTemporariosAbandonados(pasta);
}

}  // namespace vq::plat::detail

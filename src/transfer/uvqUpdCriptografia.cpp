// Unscrambling (and, for the administrator's tool, scrambling) of stored passwords.
#include "transfer/uvqUpdCriptografia.h"

#include <mutex>
#include <optional>
#include <stdexcept>

#include "support/uvqUpdTexto.h"

namespace vq {

namespace {

constexpr std::size_t kTamanho = 20;

struct Chave {
  std::mutex mutex;
  std::optional<std::string> bytes;  // ANSI, 20 bytes
};

Chave& ChaveGlobal() {
  static Chave c;
  return c;
}

std::string BytesDaChave() {
  auto& c = ChaveGlobal();
  std::lock_guard<std::mutex> lock(c.mutex);
  if (!c.bytes)
    throw std::runtime_error(
        "The password key is not configured: set ChaveSenha in the section [Seguranca] of vqCFG.ini.");
  return *c.bytes;
}

// 1234 5678 ... -> 4321 8765 ...
std::string InvertaGruposDeQuatro(std::string s) {
  s = CompleteComEspacos(s, kTamanho);
  for (std::size_t g = 0; g + 4 <= kTamanho; g += 4) {
    std::swap(s[g], s[g + 3]);
    std::swap(s[g + 1], s[g + 2]);
  }
  return s;
}

}  // namespace

std::string CompleteComEspacos(std::string_view psTexto, std::size_t pnTamanho) {
  std::string s(psTexto);
  if (s.size() < pnTamanho) s.append(pnTamanho - s.size(), ' ');
  return s;
}

void DefinaChaveSenha(std::string_view psChave) {
  auto& c = ChaveGlobal();
  std::lock_guard<std::mutex> lock(c.mutex);
  c.bytes = CompleteComEspacos(Utf8ParaAnsi(psChave), kTamanho);
}

void LimpeChaveSenha() {
  auto& c = ChaveGlobal();
  std::lock_guard<std::mutex> lock(c.mutex);
  c.bytes.reset();
}

bool ChaveSenhaDefinida() {
  auto& c = ChaveGlobal();
  std::lock_guard<std::mutex> lock(c.mutex);
  return c.bytes.has_value();
}

std::string DesembaralheSenha(std::string_view psSenhaEmbaralhada) {
  if (Apare(psSenhaEmbaralhada).empty()) return {};
  std::string chave = BytesDaChave();
  // A stored value shorter than the format counts as padded with blanks.
  std::string entrada = CompleteComEspacos(psSenhaEmbaralhada.substr(0, std::min(kTamanho, psSenhaEmbaralhada.size())), kTamanho);
  std::string s(kTamanho, '\0');
  for (std::size_t i = 0; i < kTamanho; ++i)
    s[i] = static_cast<char>(static_cast<unsigned char>(entrada[i]) - static_cast<unsigned char>(chave[i]));
  return Apare(InvertaGruposDeQuatro(s));
}

std::string EmbaralheSenha(std::string_view psSenha) {
  if (psSenha.size() > kTamanho)
    throw std::runtime_error("A password has at most 20 characters.");
  std::string chave = BytesDaChave();
  std::string s = InvertaGruposDeQuatro(std::string(psSenha));
  for (std::size_t i = 0; i < kTamanho; ++i)
    s[i] = static_cast<char>(static_cast<unsigned char>(s[i]) + static_cast<unsigned char>(chave[i]));
  return s;
}

}  // namespace vq

// The message catalogue: numbered user-visible texts in Portuguese and Spanish,
// the language chosen once at start-up, and the small %s/%d formatter they share.
#pragma once

#include <concepts>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace vq {

// One argument of a message: a text (for %s) or an integer (for %d).
struct ArgMensagem {
  std::variant<std::string, long long> valor;

  ArgMensagem(std::string texto) : valor(std::move(texto)) {}
  ArgMensagem(std::string_view texto) : valor(std::string(texto)) {}
  ArgMensagem(const char* texto) : valor(std::string(texto ? texto : "")) {}
  ArgMensagem(int numero) : valor(static_cast<long long>(numero)) {}
  ArgMensagem(long long numero) : valor(numero) {}
  // Other integer kinds (counts, sizes); bool and characters are not numbers here.
  template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char> && !std::same_as<T, int> &&
             !std::same_as<T, long long>)
  ArgMensagem(T numero) : valor(static_cast<long long>(numero)) {}

  bool EhTexto() const { return std::holds_alternative<std::string>(valor); }
};

// Both texts of one message, exactly as the program holds them.
struct TextosMensagem {
  int numero;
  std::string_view portugues;
  std::string_view espanhol;
};

// The highest message number.
inline constexpr int kUltimaMensagem = 125;
// Numbers below kUltimaMensagem that hold no message: 41, and 99 (kept free).
constexpr bool NumeroSemMensagem(int n) { return n == 41 || n == 99; }
// The balancer was asked the most times allowed and every server it named
// failed (%d: the number of answers).
inline constexpr int kMensagemLimiteBalanceador = 97;
// A fetched file's signature did not verify (%s: the object, the reason).
inline constexpr int kMensagemAssinaturaRecusada = 98;

// The texts of message n, or nullptr when n is not a message number
// (0, NumeroSemMensagem, negative, above kUltimaMensagem).
const TextosMensagem* TextosDaMensagem(int n);

// Message n in the configured language, formatted with args. Empty for a
// number that is not a message. Throws std::runtime_error when the
// placeholders do not fit the arguments.
std::string Mensagem(int n, const std::vector<ArgMensagem>& args = {});
std::string MensagemSimples(int n);

// Formats the Portuguese text always, so a misfit argument list fails in both
// languages alike; with espanhol the Spanish text is the result.
// %s takes a text, %d an integer (decimal), %% is a percent sign; surplus
// arguments are ignored. A missing or wrong-kind argument, or any other
// "%" sequence, throws std::runtime_error.
std::string FormateMensagem(bool espanhol, std::string_view pt, std::string_view es,
                            const std::vector<ArgMensagem>& args);

// Process-wide language: false (Portuguese) until set.
void DefinaIdiomaEspanhol(bool espanhol);
bool IdiomaEspanhol();

// Start-up language choice: [Geral] Lingua, or Idioma when Lingua is empty,
// of vqCFG.ini in the running program's directory; "10" selects Spanish,
// anything else (a missing file included) Portuguese.
void CarregueIdioma();
// The trimmed value CarregueIdioma read (empty before it ran).
std::string ValorIdiomaLido();

}  // namespace vq

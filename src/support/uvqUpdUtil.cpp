// Shared path, text and identity functions and the last-error text.
#include "support/uvqUpdUtil.h"

#include <stdexcept>

#include "platform/platform.h"
#include "support/uvqUpdTexto.h"
#include "support/uvqUpdTranslator.h"

namespace vq {

namespace {

// Shared helpers that turn configured path and command texts into runnable command lines, split
// and quote program arguments, format dates and describe the machine's identity, all built over
// the platform layer. Two pieces of process-wide state live here: the last-error text, guarded by
// the re-entrant file-operations lock, and the internet time-outs, guarded by a mutex of their
// own. Failures such as ExecutePrograma's store the localised message 30 in the last-error text
// for callers to read with UltimoErro.
std::string& TextoUltimoErro() {
  static std::string texto;
  return texto;
}

bool ComecaCom(std::string_view s, std::string_view prefixo) {
  return s.size() >= prefixo.size() && s.compare(0, prefixo.size(), prefixo) == 0;
}

}  // namespace

// Re-entrant so that code already holding it for a whole transfer can still read or set the
// last-error text without deadlocking.
std::recursive_mutex& TravaOperacoesArquivo() {
  static std::recursive_mutex trava;
  return trava;
}

std::string UltimoErro() {
  std::lock_guard<std::recursive_mutex> lock(TravaOperacoesArquivo());
  return TextoUltimoErro();
}

void DefinaUltimoErro(std::string texto) {
  std::lock_guard<std::recursive_mutex> lock(TravaOperacoesArquivo());
  TextoUltimoErro() = std::move(texto);
}

void LimpeUltimoErro() { DefinaUltimoErro({}); }

namespace {
// Separate from the file-operations lock, so reading time-outs never waits on a running transfer.
std::mutex g_timeouts_mutex;
TimeoutsInternet g_timeouts;
}  // namespace

TimeoutsInternet TimeoutsInternetProcesso() {
  std::lock_guard<std::mutex> lock(g_timeouts_mutex);
  return g_timeouts;
}

void DefinaTimeoutsInternetProcesso(const TimeoutsInternet& timeouts) {
  std::lock_guard<std::mutex> lock(g_timeouts_mutex);
  g_timeouts = timeouts;
}

std::string TextoErroSistema(int codigo) { return plat::TextoErro(codigo) + " (" + std::to_string(codigo) + ")"; }

std::string NomeAplicacao() {
  return MaiusculasAnsi(plat::NomeArquivo(plat::CaminhoExecutavel()));
}

// Example: "VQ.UPD.EXE" gives "VQ", since the cut is at the first dot, not the last.
std::string NomeAplicacaoSemExtensao() {
  std::string nome = NomeAplicacao();
  auto pos = nome.find('.');
  return pos == std::string::npos ? nome : nome.substr(0, pos);
}

std::string DiretorioAplicacao() { return plat::PastaDe(plat::CaminhoExecutavel()); }

std::string TextoDataHora(const plat::DataHora& d) {
  // Called for every log line and file compared: no format parsing.
  std::string texto(19, '0');
  // Writes valor's lowest digits right to left, ending at index fim, so 3 for the month fills
  // indexes 3 and 4 with "03"; a year beyond four digits keeps only its last four.
  auto ponha = [&texto](std::size_t fim, int valor, int digitos) {
    for (int i = 0; i < digitos; ++i, valor /= 10)
      texto[fim - static_cast<std::size_t>(i)] = static_cast<char>('0' + valor % 10);
  };
  ponha(1, d.dia, 2);
  texto[2] = plat::SeparadorData();
  ponha(4, d.mes, 2);
  texto[5] = texto[2];
  ponha(9, d.ano, 4);
  texto[10] = ' ';
  ponha(12, d.hora, 2);
  texto[13] = plat::SeparadorHora();
  ponha(15, d.minuto, 2);
  texto[16] = texto[13];
  ponha(18, d.segundo, 2);
  return texto;
}

// Example on Windows: "  C:/a//b " becomes "C:\a\b\"; empty or blank input stays empty, with no
// separator added.
std::string NormalizeDiretorio(std::string_view texto) {
  std::string s = Apare(texto);
  std::string r;
  r.reserve(s.size() + 1);
  constexpr char sep = plat::kSeparador;
  for (char c : s) {
    if (c == '\\' || c == '/') c = sep;
    if (c == sep && !r.empty() && r.back() == sep) continue;
    r += c;
  }
  // Windows drops one leading separator (a UNC path becomes "server\share\");
  // on POSIX the leading "/" is the root and stays.
  if (sep == '\\' && !r.empty() && r.front() == sep) r.erase(0, 1);
  if (!r.empty() && r.back() != sep) r += sep;
  return r;
}

// The order of the checks matters: "$" plus separator maps to the system directory before any
// absolute-path test, and a relative drive path throws instead of falling through to the program's
// directory.
std::string MontePathComando(std::string_view texto) {
  std::string s = NormalizeDiretorio(texto);
  if (s.size() >= 2 && s[0] == '$' && s[1] == plat::kSeparador) return DiretorioWindows() + s.substr(2);
  if (plat::EhCaminhoDrive(s)) {
    if (plat::EhCaminhoAbsoluto(s)) return s;
    throw std::runtime_error("The drive path \"" + std::string(texto) + "\" cannot be resolved on this system.");
  }
  if (plat::EhCaminhoAbsoluto(s)) return s;
  if (ComecaCom(s, "$CMD")) return plat::LinhaInterpretador(s.substr(4));
  return DiretorioAplicacao() + s;
}

// Drops the quote at the join, so a quoted command and quoted parameters become one quoted run; a
// result that holds a quote but does not start with one gets a leading quote.
std::string JunteComandoParametros(std::string_view comando, std::string_view parametros) {
  if (!comando.empty() && comando.back() == '"') comando.remove_suffix(1);
  if (!parametros.empty() && parametros.front() == '"') parametros.remove_prefix(1);
  std::string r = std::string(comando) + std::string(parametros);
  if (!r.empty() && r.front() != '"' && r.find('"') != std::string::npos) r.insert(r.begin(), '"');
  return r;
}

std::string ResolvaComando(std::string_view texto, std::string_view parametros) {
  return JunteComandoParametros(MontePathComando(texto), parametros);
}

std::string MonteCaminhoLocalUpdate(std::string_view base, std::string_view pasta, std::string_view arquivo) {
  std::string b(base);
  std::string inicio = MaiusculasAscii(b.substr(0, 4));
  auto troque = [](std::string s, char de, char para) {
    for (char& c : s)
      if (c == de) c = para;
    return s;
  };
  if (ComecaCom(inicio, "FTP")) {
    if (b.empty() || b.back() != '\\') b += '\\';
    return troque(b + std::string(pasta) + std::string(arquivo), '/', '\\');
  }
  if (inicio == "HTTP") {
    // b has at least four characters here, so back() is valid.
    if (b.back() != '/') b += '/';
    return troque(b + std::string(pasta) + std::string(arquivo), '\\', '/');
  }
  return b + std::string(pasta) + std::string(arquivo);
}

// Example: a\\\"b "c d" gives two arguments, a\"b and c d: three backslashes before a quote give
// one backslash and a literal quote.
std::vector<std::string> DividaParametros(std::string_view parametros) {
  std::vector<std::string> args;
  std::string atual;
  bool temArgumento = false, entreAspas = false;
  const std::size_t n = parametros.size();
  for (std::size_t i = 0; i < n;) {
    const char c = parametros[i];
    if (c == '\\') {
      std::size_t fim = parametros.find_first_not_of('\\', i);
      if (fim == std::string_view::npos) fim = n;
      const std::size_t barras = fim - i;
      temArgumento = true;
      if (fim < n && parametros[fim] == '"') {
        atual.append(barras / 2, '\\');
        if (barras % 2 == 1) {
          atual += '"';
          i = fim + 1;
        } else {
          i = fim;  // the quote groups
        }
      } else {
        atual.append(barras, '\\');
        i = fim;
      }
    } else if (c == '"') {
      temArgumento = true;
      // Only inside quotes does a doubled quote give a literal quote and keep the quoted run open.
      if (entreAspas && i + 1 < n && parametros[i + 1] == '"') {
        atual += '"';
        i += 2;
      } else {
        entreAspas = !entreAspas;
        ++i;
      }
    } else if ((c == ' ' || c == '\t') && !entreAspas) {
      // temArgumento, not atual's length, decides, so "" between blanks yields one empty argument.
      if (temArgumento) args.push_back(std::move(atual));
      atual.clear();
      temArgumento = false;
      ++i;
    } else {
      atual += c;
      temArgumento = true;
      ++i;
    }
  }
  if (temArgumento) args.push_back(std::move(atual));
  return args;
}

std::string ArgumentoEntreAspas(std::string_view argumento) {
  std::string r = "\"";
  std::size_t barras = 0;
  for (char c : argumento) {
    if (c == '\\') {
      ++barras;
      continue;
    }
    // Backslashes count only before a quote: there each one is doubled.
    r.append(c == '"' ? 2 * barras + 1 : barras, '\\');
    r += c;
    barras = 0;
  }
  r.append(2 * barras, '\\');
  r += '"';
  return r;
}

// A zero result from the platform means the process started; any other code becomes message 30
// with the file and the system's text.
bool ExecutePrograma(std::string_view arquivo, std::string_view parametros) {
  int erro = plat::InicieProcesso(arquivo, DividaParametros(parametros));
  if (erro == 0) return true;
  DefinaUltimoErro(Mensagem(30, {std::string(arquivo), TextoErroSistema(erro)}));
  return false;
}

std::string DiretorioWindows() { return NormalizeDiretorio(plat::DiretorioSistema()); }

bool EhWindows9x() { return false; }

std::string NomeHost() { return plat::NomeHost(); }

std::string IPLocal() { return plat::ResolvaNome(plat::NomeHost()).ip; }

std::string NomeComputadorRede() { return plat::ResolvaNome(plat::NomeHost()).nomeOficial; }

std::string UsuarioLogado() { return plat::UsuarioAtual(); }

// Each adapter gives one "( IP=x, Mask=y );" group, the form ListaIPMascaraFormatada parses back.
std::string ListaIPsMascaras() {
  std::string r;
  for (const auto& a : plat::Adaptadores()) r += "( IP=" + a.ip + "," + " Mask=" + a.mascara + " );";
  return r;
}

std::string ListaIPMascaraFormatada() {
  std::string lista = ListaIPsMascaras();
  std::string comQuebras;
  // Every ";" becomes a line break, so each adapter's group is one line.
  for (char c : lista) {
    if (c == ';')
      comQuebras += "\r\n";
    else
      comQuebras += c;
  }
  std::string r;
  for (const auto& linha : DividaLinhas(comQuebras)) {
    std::string ip, mascara;
    bool achou = false;
    std::string item;
    auto avalie = [&](const std::string& it) {
      auto eq = it.find('=');
      if (eq == std::string::npos) return;
      std::string nome = MaiusculasAscii(it.substr(0, eq));
      if (nome == "IP") {
        ip = it.substr(eq + 1);
        achou = true;
      } else if (nome == "MASK") {
        mascara = it.substr(eq + 1);
        achou = true;
      }
    };
    // Items split on commas and blanks; "(" and ")" hold no "=" and are ignored.
    for (char c : linha) {
      if (c == ',' || c == ' ') {
        avalie(item);
        item.clear();
      } else {
        item += c;
      }
    }
    avalie(item);
    // A line with only one of the keys still prints, with the other value empty.
    if (achou) r += "IP=" + ip + "|MASK=" + mascara + "\r\n";
  }
  return r;
}

std::string VersaoArquivo(std::string_view arquivo) { return plat::VersaoArquivo(arquivo); }

}  // namespace vq

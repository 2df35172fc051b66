// INI file reader and writer with private-profile rules.
#include "support/uvqIniFile.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "platform/platform.h"
#include "support/uvqUpdTexto.h"

namespace vq {

namespace {

struct Linha {
  std::string texto;  // without its line end
  std::string fim;    // "\r\n", "\n", "\r" or "" for a last line without one
};

struct Conteudo {
  std::vector<Linha> linhas;
  Codificacao codificacao = Codificacao::Ansi;
  std::string fimPadrao = "\r\n";  // line end of new lines: the file's own style
};

// A section: its header line and the index just past its last line.
struct Secao {
  std::size_t cabecalho;
  std::size_t fim;
};

Conteudo Analise(std::string_view bytes) {
  Conteudo c;
  TextoDecodificado d = DecodifiqueTexto(bytes);
  c.codificacao = d.codificacao;
  const std::string& t = d.texto;
  bool estiloVisto = false;
  std::size_t inicio = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] != '\r' && t[i] != '\n') continue;
    std::size_t n = (t[i] == '\r' && i + 1 < t.size() && t[i + 1] == '\n') ? 2 : 1;
    Linha l{t.substr(inicio, i - inicio), t.substr(i, n)};
    if (!estiloVisto) {
      c.fimPadrao = l.fim;
      estiloVisto = true;
    }
    c.linhas.push_back(std::move(l));
    i += n - 1;
    inicio = i + 1;
  }
  if (inicio < t.size()) c.linhas.push_back({t.substr(inicio), ""});
  return c;
}

std::string Monte(const Conteudo& c) {
  std::string t;
  for (const auto& l : c.linhas) {
    t += l.texto;
    t += l.fim;
  }
  return CodifiqueTexto(t, c.codificacao);
}

// Blanks and control characters removed at both ends, without copying.
std::string_view Vista(std::string_view t) {
  while (!t.empty() && static_cast<unsigned char>(t.front()) <= 32) t.remove_prefix(1);
  while (!t.empty() && static_cast<unsigned char>(t.back()) <= 32) t.remove_suffix(1);
  return t;
}

// Whether a name equals an upper-cased one without regard to case; plain
// ASCII names are compared without building a copy.
bool MesmoNome(std::string_view nome, std::string_view maiusculo) {
  bool ascii = true;
  for (char ch : nome) ascii = ascii && static_cast<unsigned char>(ch) < 0x80;
  if (!ascii) return MaiusculasAnsi(nome) == maiusculo;
  if (nome.size() != maiusculo.size()) return false;
  for (std::size_t i = 0; i < nome.size(); ++i) {
    char ch = nome[i];
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
    if (ch != maiusculo[i]) return false;
  }
  return true;
}

// The trimmed name of a section header line.
std::optional<std::string_view> NomeSecao(std::string_view linha) {
  std::string_view t = Vista(linha);
  if (t.empty() || t[0] != '[') return std::nullopt;
  t.remove_prefix(1);
  auto fecha = t.find(']');
  return Vista(t.substr(0, fecha));
}

struct Entrada {
  std::string_view chave;  // trimmed, as written in the file
  std::size_t inicioValor;  // index just past the "="
};

// A key line: anything but blanks, comments and headers, with an "=".
std::optional<Entrada> ChaveValor(std::string_view linha) {
  std::string_view t = Vista(linha);
  if (t.empty() || t[0] == ';' || t[0] == '[') return std::nullopt;
  auto igual = linha.find('=');
  if (igual == std::string_view::npos) return std::nullopt;
  return Entrada{Vista(linha.substr(0, igual)), igual + 1};
}

// Trimmed; one pair of surrounding double quotes removed, as the Windows call does.
std::string ValorLido(std::string_view bruto) {
  std::string v = Apare(bruto);
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  return v;
}

std::vector<Secao> Secoes(const Conteudo& c, std::string_view nomeMaiusculo) {
  constexpr std::size_t kNenhuma = static_cast<std::size_t>(-1);
  std::vector<Secao> r;
  std::size_t aberta = kNenhuma;
  for (std::size_t i = 0; i < c.linhas.size(); ++i) {
    auto nome = NomeSecao(c.linhas[i].texto);
    if (!nome) continue;
    if (aberta != kNenhuma) r.push_back({aberta, i});
    aberta = MesmoNome(*nome, nomeMaiusculo) ? i : kNenhuma;
  }
  if (aberta != kNenhuma) r.push_back({aberta, c.linhas.size()});
  return r;
}

[[noreturn]] void RecuseTamanho(const std::string& caminho, std::uint64_t tamanho) {
  throw plat::ErroArquivo("The configuration file \"" + caminho + "\" has " + std::to_string(tamanho) +
                              " bytes; at most " + std::to_string(TIniFile::kTamanhoMaximo) +
                              " bytes (1 MiB) are accepted.",
                          EFBIG);
}

// The whole file, refused when it is over the limit.
std::string LeiaLimitado(const std::string& caminho) {
  if (auto info = plat::Examine(caminho); info && info->tamanho > TIniFile::kTamanhoMaximo)
    RecuseTamanho(caminho, info->tamanho);
  std::string bytes = plat::LeiaArquivo(caminho);
  // It may have grown since it was looked at.
  if (bytes.size() > TIniFile::kTamanhoMaximo) RecuseTamanho(caminho, bytes.size());
  return bytes;
}

void Valide(std::string_view secao, std::string_view chave, std::string_view valor) {
  auto temQuebra = [](std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; };
  if (temQuebra(secao) || temQuebra(chave) || temQuebra(valor))
    throw std::invalid_argument("INI: a line break in a section, key or value is not allowed");
  if (secao.find(']') != std::string_view::npos)
    throw std::invalid_argument("INI: section name \"" + std::string(secao) + "\" holds \"]\"");
  std::string c = Apare(chave);
  if (c.empty() || c.find('=') != std::string::npos || c[0] == '[' || c[0] == ';')
    throw std::invalid_argument("INI: invalid key name \"" + std::string(chave) + "\"");
}

// One key written into the parsed file; false when it already held the value.
bool Escreva(Conteudo& c, const std::string& nomeSecao, const std::string& nomeChave, std::string_view valor) {
  auto garantaFim = [&](std::size_t indice) {
    if (indice < c.linhas.size() && c.linhas[indice].fim.empty()) c.linhas[indice].fim = c.fimPadrao;
  };
  auto secoes = Secoes(c, MaiusculasAnsi(nomeSecao));
  if (secoes.empty()) {
    if (!c.linhas.empty()) {
      garantaFim(c.linhas.size() - 1);
      if (!Apare(c.linhas.back().texto).empty()) c.linhas.push_back({"", c.fimPadrao});
    }
    c.linhas.push_back({"[" + nomeSecao + "]", c.fimPadrao});
    c.linhas.push_back({nomeChave + "=" + std::string(valor), c.fimPadrao});
    return true;
  }
  const Secao& s = secoes.front();
  const std::string chave = MaiusculasAnsi(nomeChave);
  std::size_t depoisUltima = s.cabecalho + 1;
  for (std::size_t i = s.cabecalho + 1; i < s.fim; ++i) {
    std::string& texto = c.linhas[i].texto;
    std::string_view aparado = Vista(texto);
    if (!aparado.empty() && aparado[0] != ';') depoisUltima = i + 1;
    auto e = ChaveValor(texto);
    if (!e || !MesmoNome(e->chave, chave)) continue;
    // Keep the key as written and the blanks around "=".
    std::size_t inicio = e->inicioValor;
    while (inicio < texto.size() && (texto[inicio] == ' ' || texto[inicio] == '\t')) ++inicio;
    // A key that already reads back as this value is left as it is.
    if (ValorLido(std::string_view(texto).substr(e->inicioValor)) == ValorLido(valor)) return false;
    std::string novo = texto.substr(0, inicio) + std::string(valor);
    texto = std::move(novo);
    return true;
  }
  // New keys go after the last entry of the section, before blank lines and
  // comments that lead into the next section.
  garantaFim(depoisUltima - 1);
  c.linhas.insert(c.linhas.begin() + static_cast<std::ptrdiff_t>(depoisUltima),
                  Linha{nomeChave + "=" + std::string(valor), c.fimPadrao});
  return true;
}

// Reads the file, lets the change work on it and writes it back whole when its
// bytes changed (always when it did not exist and criar is set): a change
// that leaves the bytes as they are writes nothing, so the file keeps its
// time. A write (criar) always fails on a read-only file, like the Windows
// call; an erase that finds nothing to remove leaves it alone.
void Altere(const std::string& caminho, bool criar, const std::function<bool(Conteudo&)>& mude) {
  auto recuse = [&] {
    if (plat::EhSomenteLeitura(caminho))
      throw plat::ErroArquivo(
          "Cannot write file \"" + caminho + "\". The file is read-only (" +
              plat::TextoErro(plat::CodigoErro(plat::TipoErro::AcessoNegado)) + ").",
          plat::CodigoErro(plat::TipoErro::AcessoNegado));
  };
  if (criar) recuse();
  bool existe = plat::Examine(caminho).has_value();
  // An existing file that cannot be read throws here instead of being replaced.
  const std::string original = existe ? LeiaLimitado(caminho) : std::string();
  Conteudo c = existe ? Analise(original) : Conteudo{};
  const bool mudou = mude(c);
  if (!mudou && !(criar && !existe)) return;
  std::string novo = Monte(c);
  if (existe && novo == original) return;
  recuse();
  // A configuration shared through a link is written through it.
  plat::EscrevaArquivoInteiro(caminho, novo, std::nullopt, true);
}

// Removes every section of that name; true when there was one.
bool ApagueSecoes(Conteudo& c, const std::string& nomeMaiusculo) {
  auto secoes = Secoes(c, nomeMaiusculo);
  for (auto it = secoes.rbegin(); it != secoes.rend(); ++it)
    c.linhas.erase(c.linhas.begin() + static_cast<std::ptrdiff_t>(it->cabecalho),
                   c.linhas.begin() + static_cast<std::ptrdiff_t>(it->fim));
  return !secoes.empty();
}

}  // namespace

namespace detail {
struct CacheIni {
  std::mutex trava;
  plat::InfoArquivo versao;
  std::shared_ptr<const Conteudo> conteudo;
};
}  // namespace detail

TIniFile::TIniFile(std::string psCaminho)
    : FsCaminho(std::move(psCaminho)), FCache(std::make_shared<detail::CacheIni>()) {}

namespace {

bool MesmaVersao(const plat::InfoArquivo& a, const plat::InfoArquivo& b) {
  return a.dispositivo == b.dispositivo && a.inode == b.inode && a.tamanho == b.tamanho &&
         a.modificacaoNs == b.modificacaoNs;
}

// The parsed file, from the cache while the file stays as it was.
std::shared_ptr<const Conteudo> Leia(const std::string& caminho, detail::CacheIni* cache) {
  auto info = plat::Examine(caminho);
  std::lock_guard<std::mutex> trava(cache->trava);
  // A missing file reads as empty, as with the Windows call.
  if (!info || !info->regular) {
    cache->conteudo.reset();
    return nullptr;
  }
  if (cache->conteudo && MesmaVersao(cache->versao, *info)) return cache->conteudo;
  cache->conteudo.reset();
  std::string bytes;
  try {
    bytes = LeiaLimitado(caminho);
  } catch (const plat::ErroArquivo& e) {
    if (e.Codigo() == EFBIG) throw;
    // An unreadable file reads as empty, as with the Windows call.
    return nullptr;
  }
  auto conteudo = std::make_shared<const Conteudo>(Analise(bytes));
  // Time stamps are coarse: a file changed in the last second could change
  // again without a new time, so it is parsed again on the next read.
  const auto agora = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  if (info->modificacaoNs < agora - 1'000'000'000) {
    cache->versao = *info;
    cache->conteudo = conteudo;
  }
  return conteudo;
}

}  // namespace

std::string TIniFile::ReadString(std::string_view psSecao, std::string_view psChave,
                                 std::string_view psPadrao) const {
  auto c = Leia(FsCaminho, FCache.get());
  if (!c) return std::string(psPadrao);
  auto secoes = Secoes(*c, MaiusculasAnsi(Apare(psSecao)));
  if (secoes.empty()) return std::string(psPadrao);
  std::string chave = MaiusculasAnsi(Apare(psChave));
  const Secao& s = secoes.front();
  for (std::size_t i = s.cabecalho + 1; i < s.fim; ++i) {
    const std::string& texto = c->linhas[i].texto;
    auto e = ChaveValor(texto);
    if (e && MesmoNome(e->chave, chave)) return ValorLido(std::string_view(texto).substr(e->inicioValor));
  }
  return std::string(psPadrao);
}

std::vector<std::pair<std::string, std::string>> TIniFile::ReadSectionValues(std::string_view psSecao) const {
  std::vector<std::pair<std::string, std::string>> r;
  auto c = Leia(FsCaminho, FCache.get());
  if (!c) return r;
  auto secoes = Secoes(*c, MaiusculasAnsi(Apare(psSecao)));
  if (secoes.empty()) return r;
  const Secao& s = secoes.front();
  for (std::size_t i = s.cabecalho + 1; i < s.fim; ++i) {
    const std::string& texto = c->linhas[i].texto;
    if (auto e = ChaveValor(texto)) r.emplace_back(std::string(e->chave), ValorLido(std::string_view(texto).substr(e->inicioValor)));
  }
  return r;
}

std::vector<std::string> TIniFile::ReadSection(std::string_view psSecao) const {
  std::vector<std::string> r;
  for (auto& [chave, valor] : ReadSectionValues(psSecao)) r.push_back(std::move(chave));
  return r;
}

void TIniFile::WriteString(std::string_view psSecao, std::string_view psChave, std::string_view psValor) {
  WriteStrings(psSecao, {{std::string(psChave), std::string(psValor)}});
}

void TIniFile::WriteStrings(std::string_view psSecao,
                            const std::vector<std::pair<std::string, std::string>>& pares) {
  for (const auto& [chave, valor] : pares) Valide(psSecao, chave, valor);
  const std::string nomeSecao = Apare(psSecao);
  Altere(FsCaminho, true, [&](Conteudo& c) {
    bool mudou = false;
    for (const auto& [chave, valor] : pares) mudou |= Escreva(c, nomeSecao, Apare(chave), valor);
    return mudou;
  });
}

void TIniFile::EraseSection(std::string_view psSecao) {
  const std::string nome = MaiusculasAnsi(Apare(psSecao));
  Altere(FsCaminho, false, [&](Conteudo& c) { return ApagueSecoes(c, nome); });
}

void TIniFile::ReplaceSection(std::string_view psSecao,
                              const std::vector<std::pair<std::string, std::string>>& pares) {
  for (const auto& [chave, valor] : pares) Valide(psSecao, chave, valor);
  const std::string nomeSecao = Apare(psSecao);
  Altere(FsCaminho, !pares.empty(), [&](Conteudo& c) {
    bool mudou = ApagueSecoes(c, MaiusculasAnsi(nomeSecao));
    for (const auto& [chave, valor] : pares) mudou |= Escreva(c, nomeSecao, Apare(chave), valor);
    return mudou;
  });
}

}  // namespace vq

// Components, their text form (writer and reader), the class registry and
// the transfer object.
#include "transport/uvqTransferenciaObjeto.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>

#include "platform/platform.h"
#include "support/uvqUpdTexto.h"
#include "transport/uvqObjDadosRequisito.h"

namespace vq {

// ---------------------------------------------------------------- components

TComponente::~TComponente() = default;

// The base component publishes no properties, so Propriedade finds nothing and the writer emits
// only the object header, its children and the closing end.
const std::vector<TPropriedade>& TComponente::Propriedades() const {
  static const std::vector<TPropriedade> nenhuma;
  return nenhuma;
}

// Ownership moves into this component and the child's owner is set to it; the returned reference
// stays valid only while this component keeps the child.
TComponente& TComponente::InsiraComponente(std::unique_ptr<TComponente> pComponente) {
  pComponente->FpOwner = this;
  FComponents.push_back(std::move(pComponente));
  return *FComponents.back();
}

// Linear, case-insensitive search over whatever Propriedades returns for the dynamic type; nullptr
// tells Aplique that the text names a property this class lacks.
const TPropriedade* TComponente::Propriedade(std::string_view psNome) const {
  for (const auto& p : Propriedades()) {
    if (IguaisSemCaixa(p.nome, psNome)) return &p;
  }
  return nullptr;
}

// ---------------------------------------------------------------- database fields

namespace {

// Each boolean carries a default, so the writer omits ReadOnly = False, Required = False and
// Visible = True; the two texts have no default and are always written.
std::vector<TPropriedade> PropriedadesCampo() {
  return {
      PropriedadeTexto<TField>("DisplayLabel", &TField::DisplayLabel, &TField::DisplayLabel),
      PropriedadeTexto<TField>("FieldName", &TField::FieldName, &TField::FieldName),
      PropriedadeBooleana<TField>("ReadOnly", &TField::ReadOnly, &TField::ReadOnly, false),
      PropriedadeBooleana<TField>("Required", &TField::Required, &TField::Required, false),
      PropriedadeBooleana<TField>("Visible", &TField::Visible, &TField::Visible, true),
  };
}

}  // namespace

const std::vector<TPropriedade>& TField::Propriedades() const {
  // Built once on first use; C++ makes that initialisation run once even with concurrent callers,
  // and every call gets the same vector.
  static const std::vector<TPropriedade> props = PropriedadesCampo();
  return props;
}

const std::vector<TPropriedade>& TStringField::Propriedades() const {
  // The shared field list plus Size with default 20, so a string field of size 20 writes no Size
  // line.
  static const std::vector<TPropriedade> props = [] {
    auto v = PropriedadesCampo();
    v.push_back(PropriedadeInteira<TStringField>("Size", &TStringField::Size, &TStringField::Size, 20));
    return v;
  }();
  return props;
}

// ---------------------------------------------------------------- class registry

namespace {

// Keys are upper-cased so lookups ignore case, while the stored pair keeps the name as registered
// together with its factory; the mutex guards the map after it is first filled.
struct Registro {
  std::mutex trava;
  std::map<std::string, std::pair<std::string, TFabricaComponente>> classes;  // key: upper-case name
};

template <class C>
void Registre(Registro& r, std::string nome) {
  // Called only inside the call_once below, so no lock is taken; registering the same name again
  // in any case replaces the earlier entry.
  r.classes[MaiusculasAscii(nome)] = {nome, [] { return std::make_unique<C>(); }};
}

// call_once fills the built-in classes exactly once and makes concurrent first callers wait until
// it is done; RegistreClasseComponente can later replace any of them under the same name.
Registro& RegistroClasses() {
  static Registro registro;
  static std::once_flag padrao;
  std::call_once(padrao, [] {
    Registre<TvqTransferenciaObjeto>(registro, "TvqTransferenciaObjeto");
    Registre<TIntegerField>(registro, "TIntegerField");
    Registre<TStringField>(registro, "TStringField");
    Registre<TFloatField>(registro, "TFloatField");
    Registre<TDateTimeField>(registro, "TDateTimeField");
    Registre<TNumericField>(registro, "TNumericField");
    Registre<TCurrencyField>(registro, "TCurrencyField");
    Registre<TvqObjDadosRequisito>(registro, "TvqObjDadosRequisito");
  });
  return registro;
}

}  // namespace

// Replaces an existing entry whose name differs only in case.
void RegistreClasseComponente(std::string psNomeClasse, TFabricaComponente pFabrica) {
  auto& r = RegistroClasses();
  std::lock_guard<std::mutex> trava(r.trava);
  auto chave = MaiusculasAscii(psNomeClasse);
  r.classes[chave] = {std::move(psNomeClasse), std::move(pFabrica)};
}

bool ClasseComponenteRegistrada(std::string_view psNomeClasse) {
  auto& r = RegistroClasses();
  std::lock_guard<std::mutex> trava(r.trava);
  return r.classes.count(MaiusculasAscii(psNomeClasse)) != 0;
}

// The factory is copied under the lock and called after the lock is released, so a factory that
// itself uses the registry does not block on the non-recursive mutex. An unknown name and a
// factory that returns null both raise the same EClassNotFound.
std::unique_ptr<TComponente> CrieComponente(std::string_view psNomeClasse) {
  TFabricaComponente fabrica;
  {
    auto& r = RegistroClasses();
    std::lock_guard<std::mutex> trava(r.trava);
    auto it = r.classes.find(MaiusculasAscii(psNomeClasse));
    if (it != r.classes.end()) fabrica = it->second.second;
  }
  if (!fabrica) throw EClassNotFound("Class " + std::string(psNomeClasse) + " not found");
  auto c = fabrica();
  if (!c) throw EClassNotFound("Class " + std::string(psNomeClasse) + " not found");
  return c;
}

// ---------------------------------------------------------------- writer

namespace {

// Source code units per output line of a string value; a longer value starts on a fresh line and
// continues with " +" lines.
constexpr std::size_t kCaracteresPorLinha = 64;

// CRLF followed by two spaces of indentation per level.
void NovaLinha(std::string& s, int nivel) {
  s += "\r\n";
  s.append(static_cast<std::size_t>(2 * nivel), ' ');
}

// These code units are written as #code instead of inside quotes: control characters, the
// apostrophe (#39 rather than a doubled quote) and every unit above 127, so a surrogate pair
// becomes two codes.
bool ForaDosTrechos(char16_t c) { return c < 32 || c == u'\'' || c > 127; }

// A string value at the given nesting level of its property line.
void EscrevaTextoValor(std::string& s, const std::u16string& w, int nivel) {
  // An empty value still needs a token the reader accepts as a string.
  if (w.empty()) {
    s += "''";
    return;
  }
  // Continuation lines are indented one level deeper than the property line itself.
  const int nivelTexto = nivel + 1;
  const std::size_t l = w.size();
  if (l > kCaracteresPorLinha) NovaLinha(s, nivelTexto);
  std::size_t i = 0;
  std::size_t inicioLinha = 0;
  while (i < l) {
    bool quebra = false;
    // A quoted run lasts until a character that needs a code or the per-line limit is reached; for
    // example, It's is written as 'It'#39's'.
    if (!ForaDosTrechos(w[i])) {
      s += '\'';
      do {
        s += static_cast<char>(w[i]);
        ++i;
      } while (i < l && !ForaDosTrechos(w[i]) && i - inicioLinha < kCaracteresPorLinha);
      s += '\'';
    } else {
      s += '#';
      s += std::to_string(static_cast<unsigned>(w[i]));
      ++i;
    }
    // The limit counts source units, and a #code counts as one. With 130 plain letters, the text
    // starts on a new line and is written as runs of 64, 64 and 2, joined by " +".
    if (i - inicioLinha >= kCaracteresPorLinha) quebra = true;
    if (quebra && i < l) {
      s += " +";
      NovaLinha(s, nivelTexto);
      inicioLinha = i;
    }
  }
}

// NaN and infinities are spelled as the identifiers Converta accepts. to_chars gives the shortest
// form that reads back exactly, and ".0" is added when there is neither a dot nor an exponent, so
// 3.0 is written as 3.0 rather than 3.
std::string TextoReal(double v) {
  if (std::isnan(v)) return "NAN";
  if (std::isinf(v)) return v < 0 ? "-INF" : "INF";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  std::string s(buf, r.ptr);
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

bool SoAscii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Walks the whole tree and checks class names, component names and property names; values need no
// check because the writer turns non-ASCII text into #codes.
bool NomesSoAscii(const TComponente& c) {
  if (!SoAscii(c.ClassName()) || !SoAscii(c.Name())) return false;
  for (const auto& p : c.Propriedades()) {
    if (!SoAscii(p.nome)) return false;
  }
  for (const auto& f : c.Components()) {
    if (!NomesSoAscii(*f)) return false;
  }
  return true;
}

// The header is "object Name: Class", or "object Class" when the component has no name. Properties
// go one level deeper, then children recursively one level deeper, then end at this component's
// own level.
void EscrevaObjeto(std::string& s, const TComponente& c, int nivel) {
  s.append(static_cast<std::size_t>(2 * nivel), ' ');
  s += "object ";
  if (!c.Name().empty()) s += c.Name() + ": ";
  s += c.ClassName();
  s += "\r\n";
  for (const auto& p : c.Propriedades()) {
    const TValorPropriedade v = p.leia(c);
    // Only properties that have a default and currently equal it are skipped; a property without a
    // default is always written.
    if (p.padrao && *p.padrao == v) continue;
    s.append(static_cast<std::size_t>(2 * (nivel + 1)), ' ');
    s += p.nome;
    s += " = ";
    switch (p.tipo) {
      case TTipoPropriedade::Inteiro: s += std::to_string(std::get<std::int64_t>(v)); break;
      case TTipoPropriedade::Texto:
        EscrevaTextoValor(s, Utf8ParaUtf16(std::get<std::string>(v)), nivel + 1);
        break;
      case TTipoPropriedade::Booleano: s += std::get<bool>(v) ? "True" : "False"; break;
      case TTipoPropriedade::Real: s += TextoReal(std::get<double>(v)); break;
    }
    s += "\r\n";
  }
  for (const auto& f : c.Components()) EscrevaObjeto(s, *f, nivel + 1);
  s.append(static_cast<std::size_t>(2 * nivel), ' ');
  s += "end\r\n";
}

}  // namespace

std::string ComponenteParaTexto(const TComponente& pComponente) {
  std::string s;
  // A UTF-8 BOM is written only when some name needs it; the reader strips it before scanning.
  if (!NomesSoAscii(pComponente)) s = "\xEF\xBB\xBF";
  EscrevaObjeto(s, pComponente, 0);
  return s;
}

// ---------------------------------------------------------------- reader

namespace {

// What the text holds, before it becomes a component.
struct ValorLido {
  // Tipo records the token kind that produced the value, and Converta later checks it against the
  // property's declared type.
  enum class Tipo { Inteiro, Real, Texto, Identificador } tipo = Tipo::Inteiro;
  std::int64_t inteiro = 0;
  double real = 0;
  std::string texto;  // UTF-8 (texts and identifiers)
};
struct PropriedadeLida {
  std::string nome;
  ValorLido valor;
  // Line where the property name began, kept for EReadError messages raised after parsing.
  int linha = 0;
};
struct ObjetoLido {
  std::string nome;
  std::string classe;
  std::vector<PropriedadeLida> propriedades;
  std::vector<ObjetoLido> filhos;
};

enum class Token { Fim, Identificador, Inteiro, Real, Texto, Simbolo };

// A single-token lookahead scanner and recursive parser. FTexto is a view, so the text must
// outlive the analyser; the constructor strips a BOM and reads the first token.
class Analisador {
 public:
  explicit Analisador(std::string_view t) : FTexto(t) {
    if (FTexto.substr(0, 3) == "\xEF\xBB\xBF") FTexto.remove_prefix(3);
    Avance();
  }

  // The root object is depth 1, and any token after its end is rejected.
  ObjetoLido LeiaRaiz() {
    ObjetoLido o = LeiaObjeto(1);
    if (FToken != Token::Fim) Erro("nothing may follow the end of the object");
    return o;
  }

 private:
  [[noreturn]] void Erro(const std::string& psQue) const {
    throw EParserError("Line " + std::to_string(FnLinhaToken) + ": " + psQue);
  }

  bool Palavra(std::string_view p) const {
    return FToken == Token::Identificador && IguaisSemCaixa(FsValor, p);
  }
  bool Simbolo(char c) const { return FToken == Token::Simbolo && FcSimbolo == c; }

  // object, inherited and inline are treated alike. The depth check runs before any nested object
  // is read, which bounds the recursion. In "object A: B", the first identifier moves into nome
  // and B becomes the class.
  ObjetoLido LeiaObjeto(int profundidade) {
    if (profundidade > kProfundidadeMaximaComponentes) Erro("objects nested too deeply");
    if (!Palavra("object") && !Palavra("inherited") && !Palavra("inline")) Erro("'object' expected");
    Avance();
    ObjetoLido o;
    o.classe = Identificador();
    if (Simbolo(':')) {
      Avance();
      o.nome = std::move(o.classe);
      o.classe = Identificador();
    }
    if (Simbolo('[')) {  // a position among inherited components; carries nothing here
      Avance();
      if (FToken != Token::Inteiro) Erro("number expected");
      Avance();
      if (!Simbolo(']')) Erro("']' expected");
      Avance();
    }
    for (;;) {
      if (FToken == Token::Fim) Erro("'end' expected");
      if (Palavra("end")) {
        Avance();
        return o;
      }
      if (Palavra("object") || Palavra("inherited") || Palavra("inline")) {
        o.filhos.push_back(LeiaObjeto(profundidade + 1));
        continue;
      }
      // Anything else in the body must be name = value. Because ParteIdent accepts '.', a name
      // such as Font.Name is read as one identifier.
      PropriedadeLida p;
      p.linha = FnLinhaToken;
      p.nome = Identificador();
      if (!Simbolo('=')) Erro("'=' expected");
      Avance();
      p.valor = LeiaValor();
      o.propriedades.push_back(std::move(p));
    }
  }

  std::string Identificador() {
    if (FToken != Token::Identificador) Erro("identifier expected");
    std::string s = std::move(FsValor);
    Avance();
    return s;
  }

  // A '(' '{' '<' or '[' value is a symbol and fails as an invalid value. A lone '-' counts only
  // when INF follows it.
  ValorLido LeiaValor() {
    ValorLido v;
    switch (FToken) {
      case Token::Inteiro:
        v.tipo = ValorLido::Tipo::Inteiro;
        v.inteiro = FnInteiro;
        Avance();
        return v;
      case Token::Real:
        v.tipo = ValorLido::Tipo::Real;
        v.real = FReal;
        Avance();
        return v;
      case Token::Identificador:
        v.tipo = ValorLido::Tipo::Identificador;
        v.texto = std::move(FsValor);
        Avance();
        return v;
      case Token::Texto: {
        v.tipo = ValorLido::Tipo::Texto;
        std::u16string w = std::move(FsTexto16);
        Avance();
        // Joins the " +" pieces that EscrevaTextoValor splits across lines into one value.
        while (Simbolo('+')) {
          Avance();
          if (FToken != Token::Texto) Erro("string expected");
          w += FsTexto16;
          Avance();
        }
        v.texto = Utf16ParaUtf8(w);
        return v;
      }
      case Token::Simbolo:
        if (FcSimbolo == '-') {  // "-INF"
          Avance();
          if (Palavra("INF")) {
            v.tipo = ValorLido::Tipo::Identificador;
            v.texto = "-INF";
            Avance();
            return v;
          }
        }
        Erro("invalid property value");
      // End of text falls through to the generic error below.
      case Token::Fim: break;
    }
    Erro("property value expected");
  }

  // ---- tokens

  static bool Digito(char c) { return c >= '0' && c <= '9'; }
  // Bytes 0x80 and above start and continue identifiers, so UTF-8 names pass through as identifier
  // bytes.
  static bool InicioIdent(char c) {
    auto u = static_cast<unsigned char>(c);
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || u >= 0x80;
  }
  static bool ParteIdent(char c) { return InicioIdent(c) || Digito(c) || c == '.'; }

  char Atual() const { return FnPos < FTexto.size() ? FTexto[FnPos] : '\0'; }
  bool NoFim() const { return FnPos >= FTexto.size(); }

  // Only '\n' advances the line count; CR, tab and space are skipped, and other control characters
  // stop here and fail in Avance.
  void PuleBrancos() {
    while (!NoFim()) {
      char c = FTexto[FnPos];
      if (c == '\n') {
        ++FnLinha;
      } else if (c != ' ' && c != '\t' && c != '\r') {
        return;
      }
      ++FnPos;
    }
  }

  // The line is recorded before the token is consumed, so errors point at the token's start. A '-'
  // counts as part of a number only when a digit follows; otherwise it is a symbol, as in -INF.
  void Avance() {
    PuleBrancos();
    FnLinhaToken = FnLinha;
    if (NoFim()) {
      FToken = Token::Fim;
      return;
    }
    const char c = Atual();
    if (InicioIdent(c)) {
      const std::size_t inicio = FnPos;
      while (!NoFim() && ParteIdent(Atual())) ++FnPos;
      FsValor.assign(FTexto.substr(inicio, FnPos - inicio));
      FToken = Token::Identificador;
    } else if (c == '\'' || c == '#') {
      LeiaTexto();
    } else if (Digito(c) || (c == '-' && FnPos + 1 < FTexto.size() && Digito(FTexto[FnPos + 1]))) {
      LeiaNumero();
    } else if (c == '$') {
      LeiaHexadecimal();
    } else if (std::strchr("=:[]()<>{},+-", c) != nullptr) {
      FToken = Token::Simbolo;
      FcSimbolo = c;
      ++FnPos;
    } else {
      Erro("invalid character");
    }
  }

  // A string token is a run of quoted pieces and #codes with no blanks between them. Quoted bytes
  // are converted from UTF-8, and a piece cannot cross a line end.
  void LeiaTexto() {
    FsTexto16.clear();
    for (;;) {
      const char c = Atual();
      if (c == '\'') {
        ++FnPos;
        std::string trecho;
        for (;;) {
          if (NoFim() || Atual() == '\r' || Atual() == '\n') Erro("unterminated string");
          char d = FTexto[FnPos++];
          if (d == '\'') {
            if (Atual() != '\'') break;
            ++FnPos;  // '' inside quotes is one apostrophe
          }
          trecho += d;
        }
        FsTexto16 += Utf8ParaUtf16(trecho);
      } else if (c == '#') {
        ++FnPos;
        // #65 and #$41 both give A. The limit is checked after each digit, so #70000 fails on its
        // fifth digit before the value can overflow.
        std::uint32_t codigo = 0;
        int digitos = 0;
        const bool hexa = Atual() == '$';
        if (hexa) ++FnPos;
        for (;;) {
          char d = Atual();
          int valor;
          if (Digito(d)) {
            valor = d - '0';
          } else if (hexa && ((d >= 'a' && d <= 'f') || (d >= 'A' && d <= 'F'))) {
            valor = (d | 0x20) - 'a' + 10;
          } else {
            break;
          }
          codigo = codigo * (hexa ? 16 : 10) + static_cast<std::uint32_t>(valor);
          if (codigo > 0xFFFF) Erro("invalid character code");
          ++digitos;
          ++FnPos;
        }
        if (digitos == 0) Erro("invalid character code");
        FsTexto16 += static_cast<char16_t>(codigo);
      } else {
        break;
      }
    }
    FToken = Token::Texto;
  }

  // A dot counts only when a digit follows it, and an exponent only when digits follow the
  // optional sign. For example, -1.5e3 is the Real -1500, while 1.e5 ends at the dot and fails the
  // trailing check.
  void LeiaNumero() {
    const std::size_t inicio = FnPos;
    if (Atual() == '-') ++FnPos;
    while (Digito(Atual())) ++FnPos;
    bool real = false;
    if (Atual() == '.' && FnPos + 1 < FTexto.size() && Digito(FTexto[FnPos + 1])) {
      real = true;
      ++FnPos;
      while (Digito(Atual())) ++FnPos;
    }
    if (Atual() == 'e' || Atual() == 'E') {
      std::size_t p = FnPos + 1;
      if (p < FTexto.size() && (FTexto[p] == '+' || FTexto[p] == '-')) ++p;
      if (p < FTexto.size() && Digito(FTexto[p])) {
        real = true;
        FnPos = p;
        while (Digito(Atual())) ++FnPos;
      }
    }
    const char* a = FTexto.data() + inicio;
    const char* b = FTexto.data() + FnPos;
    if (real) {
      auto r = std::from_chars(a, b, FReal);
      if (r.ec != std::errc() || r.ptr != b) Erro("invalid number");
      FToken = Token::Real;
    } else {
      // Integers must fit int64; larger values fail here, and Converta narrows them further to
      // int32.
      auto r = std::from_chars(a, b, FnInteiro);
      if (r.ec != std::errc() || r.ptr != b) Erro("number out of range");
      FToken = Token::Inteiro;
    }
    // Rejects a number glued to letters, a dot or digits, such as 12abc.
    if (ParteIdent(Atual())) Erro("invalid number");
  }

  // Takes 1 to 16 hex digits. Nine to sixteen digits are reinterpreted as a full 64-bit value, so
  // $FFFFFFFFFFFFFFFF is also -1.
  void LeiaHexadecimal() {
    ++FnPos;
    const std::size_t inicio = FnPos;
    while (std::isxdigit(static_cast<unsigned char>(Atual()))) ++FnPos;
    if (FnPos == inicio || FnPos - inicio > 16 || ParteIdent(Atual())) Erro("invalid number");
    std::uint64_t v = 0;
    std::from_chars(FTexto.data() + inicio, FTexto.data() + FnPos, v, 16);
    // Up to 8 digits are a 32-bit value (so $FFFFFFFF is -1).
    FnInteiro = FnPos - inicio <= 8 ? std::int64_t{static_cast<std::int32_t>(static_cast<std::uint32_t>(v))}
                                    : static_cast<std::int64_t>(v);
    FToken = Token::Inteiro;
  }

  std::string_view FTexto;
  std::size_t FnPos = 0;
  int FnLinha = 1;
  int FnLinhaToken = 1;
  Token FToken = Token::Fim;
  std::string FsValor;
  std::u16string FsTexto16;
  std::int64_t FnInteiro = 0;
  double FReal = 0;
  char FcSimbolo = 0;
};

[[noreturn]] void ErroPropriedade(const TComponente& c, const PropriedadeLida& p, const std::string& psQue) {
  throw EReadError("Error reading " + c.ClassName() + "." + p.nome + " (line " + std::to_string(p.linha) +
                   "): " + psQue);
}

// The accepted pairs are: integers within int32 for Inteiro; strings only for Texto; True or False
// in any case for Booleano; and a real, an integer, NAN, INF or -INF for Real. Size = $FFFFFFFF is
// accepted as -1, while Size = 3000000000 fails.
TValorPropriedade Converta(const TComponente& c, const TPropriedade& prop, const PropriedadeLida& p) {
  const ValorLido& v = p.valor;
  using T = ValorLido::Tipo;
  switch (prop.tipo) {
    case TTipoPropriedade::Inteiro:
      if (v.tipo == T::Inteiro && v.inteiro >= std::numeric_limits<std::int32_t>::min() &&
          v.inteiro <= std::numeric_limits<std::int32_t>::max()) {
        return v.inteiro;
      }
      break;
    case TTipoPropriedade::Texto:
      if (v.tipo == T::Texto) return v.texto;
      break;
    case TTipoPropriedade::Booleano:
      if (v.tipo == T::Identificador && IguaisSemCaixa(v.texto, "True")) return true;
      if (v.tipo == T::Identificador && IguaisSemCaixa(v.texto, "False")) return false;
      break;
    case TTipoPropriedade::Real:
      if (v.tipo == T::Real) return v.real;
      if (v.tipo == T::Inteiro) return static_cast<double>(v.inteiro);
      if (v.tipo == T::Identificador && IguaisSemCaixa(v.texto, "NAN")) {
        return std::numeric_limits<double>::quiet_NaN();
      }
      if (v.tipo == T::Identificador && IguaisSemCaixa(v.texto, "INF")) {
        return std::numeric_limits<double>::infinity();
      }
      if (v.tipo == T::Identificador && IguaisSemCaixa(v.texto, "-INF")) {
        return -std::numeric_limits<double>::infinity();
      }
      break;
  }
  ErroPropriedade(c, p, "invalid property value");
}

// Sets the name first, then applies properties in text order; properties absent from the text keep
// their current values. Each child is created from the registry, filled completely and only then
// inserted, so a child that fails is destroyed rather than attached; children are appended after
// any existing ones.
void Aplique(const ObjetoLido& o, TComponente& c) {
  c.Name(o.nome);
  for (const auto& p : o.propriedades) {
    const TPropriedade* prop = c.Propriedade(p.nome);
    if (prop == nullptr) ErroPropriedade(c, p, "property " + p.nome + " does not exist");
    prop->escreva(c, Converta(c, *prop, p));
  }
  for (const auto& f : o.filhos) {
    auto filho = CrieComponente(f.classe);
    Aplique(f, *filho);
    c.InsiraComponente(std::move(filho));
  }
}

}  // namespace

// The whole text is parsed before anything is created, so syntax errors throw with no component
// built; the root class comes from the text.
std::unique_ptr<TComponente> TextoParaComponente(std::string_view psTexto) {
  const ObjetoLido o = Analisador(psTexto).LeiaRaiz();
  auto c = CrieComponente(o.classe);
  Aplique(o, *c);
  return c;
}

// The class named in the text is not compared with pComponente. A syntax error leaves the
// component untouched, but a property error keeps everything applied before it.
void CarregueTextoEmComponente(std::string_view psTexto, TComponente& pComponente) {
  Aplique(Analisador(psTexto).LeiaRaiz(), pComponente);
}

// ---------------------------------------------------------------- transfer object

std::string TvqTransferenciaObjeto::AsString() {
  // The callback can refuse the data; a refusal whose message is empty after Apare is ignored, and
  // the text is produced anyway.
  if (FOnVqValidarDados) {
    bool valido = true;
    std::string mensagem;
    FOnVqValidarDados(*this, valido, mensagem);
    if (!valido && !Apare(mensagem).empty()) throw EMsgDadosInvalidosParaTransferencia(mensagem);
  }
  return AsString(static_cast<const TComponente&>(*this));
}

std::string TvqTransferenciaObjeto::AsString(const TComponente& Value) { return ComponenteParaTexto(Value); }

// If the root read from the text is not a TvqTransferenciaObjeto, c destroys it and EInvalidCast
// is raised; otherwise ownership moves from c into the typed pointer.
std::unique_ptr<TvqTransferenciaObjeto> TvqTransferenciaObjeto::AsComponent(std::string_view Value) {
  auto c = AsComponentEx(Value);
  auto* t = dynamic_cast<TvqTransferenciaObjeto*>(c.get());
  if (t == nullptr) throw EInvalidCast();
  c.release();
  return std::unique_ptr<TvqTransferenciaObjeto>(t);
}

std::unique_ptr<TComponente> TvqTransferenciaObjeto::AsComponentEx(std::string_view Value) {
  return TextoParaComponente(Value);
}

namespace {

constexpr std::string_view kAssinaturaArquivo = "VQCOMP01";

// Four bytes, least significant first.
void AnexeTamanho(std::string& s, std::size_t n) {
  const auto v = static_cast<std::uint32_t>(n);
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Reads a length-prefixed entry at pos; false when the bytes are not there.
bool LeiaEntrada(std::string_view dados, std::size_t& pos, std::string_view& entrada) {
  // Written as subtractions so that a large n cannot overflow pos + n; callers keep pos no greater
  // than the size.
  if (dados.size() - pos < 4) return false;
  std::uint32_t n = 0;
  for (int i = 0; i < 4; ++i) n |= std::uint32_t{static_cast<unsigned char>(dados[pos + i])} << (8 * i);
  pos += 4;
  if (dados.size() - pos < n) return false;
  entrada = dados.substr(pos, n);
  pos += n;
  return true;
}

}  // namespace

// The file is the signature, then a length-prefixed class name, then the length-prefixed text; for
// example, a 22-character class name is preceded by bytes 16 00 00 00.
void TvqTransferenciaObjeto::SaveToFile(std::string_view FileName) const {
  const std::string texto = ComponenteParaTexto(*this);
  const std::string classe = ClassName();
  std::string dados(kAssinaturaArquivo);
  AnexeTamanho(dados, classe.size());
  dados += classe;
  AnexeTamanho(dados, texto.size());
  dados += texto;
  plat::EscrevaArquivoInteiro(FileName, dados);
}

// Requires the signature, both entries and no trailing bytes. The stored class name is read but
// not checked against this object; the text is applied to this object itself.
void TvqTransferenciaObjeto::LoadFromFile(std::string_view FileName) {
  if (!plat::ArquivoExiste(FileName)) {
    throw EArquivoNaoEncontrado("Não foi possível localizar o " + std::string(FileName) + ".");
  }
  const std::string dados = plat::LeiaArquivo(FileName);
  std::string_view v(dados);
  std::size_t pos = kAssinaturaArquivo.size();
  std::string_view classe, texto;
  if (v.substr(0, pos) != kAssinaturaArquivo || !LeiaEntrada(v, pos, classe) || !LeiaEntrada(v, pos, texto) ||
      pos != v.size()) {
    throw EReadError("Invalid stream format: " + std::string(FileName));
  }
  CarregueTextoEmComponente(texto, *this);
}

}  // namespace vq

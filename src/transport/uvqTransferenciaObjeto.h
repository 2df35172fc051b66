// Components with published properties, their text form (what travels as the
// request text) and the transfer object that turns components into text and back.
//
// Text form, as written and read here:
//   object [Name: ]TClass            two spaces of indentation per level
//     Prop = value                   one line per stored property
//     object ... end                 owned components, nested
//   end
// Every line ends with CR LF. Integers in decimal; Booleans as True/False;
// strings as 'runs' of the characters 32..127 (apostrophe excluded) and #n
// items (the decimal UTF-16 code) for every other character, '' when empty;
// a string longer than 64 characters starts on the next line one level
// deeper and continues with " +" after every 64 characters. The text starts
// with the UTF-8 byte-order mark when a class, component or property name
// needs more than ASCII.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "support/uvqUpdException.h"

namespace vq {

// ---------------------------------------------------------------- errors

// A message meant for the client's user.
class EMsgAvisoCliente : public Excecao {
 public:
  using Excecao::Excecao;
  std::string NomeClasse() const override { return "EMsgAvisoCliente"; }
};
class EMsgDadosInvalidosParaTransferencia : public EMsgAvisoCliente {
 public:
  using EMsgAvisoCliente::EMsgAvisoCliente;
  std::string NomeClasse() const override { return "EMsgDadosInvalidosParaTransferencia"; }
};
class EArquivoNaoEncontrado : public EMsgAvisoCliente {
 public:
  using EMsgAvisoCliente::EMsgAvisoCliente;
  std::string NomeClasse() const override { return "EArquivoNaoEncontrado"; }
};

// Malformed component text: "Line %d: " and what was wrong.
class EParserError : public Excecao {
 public:
  using Excecao::Excecao;
  std::string NomeClasse() const override { return "EParserError"; }
};
// Well-formed text that cannot become a component (unknown property, a value
// of the wrong kind, a bad stored image).
class EReadError : public Excecao {
 public:
  using Excecao::Excecao;
  std::string NomeClasse() const override { return "EReadError"; }
};
// "Class %s not found": the text names a class that is not registered.
class EClassNotFound : public Excecao {
 public:
  using Excecao::Excecao;
  std::string NomeClasse() const override { return "EClassNotFound"; }
};
// "Invalid class typecast".
class EInvalidCast : public Excecao {
 public:
  EInvalidCast() : Excecao("Invalid class typecast") {}
  std::string NomeClasse() const override { return "EInvalidCast"; }
};

// ---------------------------------------------------------------- components

// A property value: integer, text (UTF-8), Boolean or floating point.
using TValorPropriedade = std::variant<std::int64_t, std::string, bool, double>;
enum class TTipoPropriedade { Inteiro, Texto, Booleano, Real };

class TComponente;

// A published property: name, kind, accessors and the value it is not
// stored with. A text is stored only when not empty; an integer without a
// default is always stored.
struct TPropriedade {
  std::string nome;
  TTipoPropriedade tipo = TTipoPropriedade::Inteiro;
  std::function<TValorPropriedade(const TComponente&)> leia;
  std::function<void(TComponente&, const TValorPropriedade&)> escreva;
  std::optional<TValorPropriedade> padrao;
};

// Base of everything that has a text form: class name, component name,
// published properties (declaration order) and owned components.
class TComponente {
 public:
  TComponente() = default;
  virtual ~TComponente();
  TComponente(const TComponente&) = delete;
  TComponente& operator=(const TComponente&) = delete;

  virtual std::string ClassName() const = 0;
  // The published properties, base class first.
  virtual const std::vector<TPropriedade>& Propriedades() const;

  const std::string& Name() const { return FsName; }
  void Name(std::string psName) { FsName = std::move(psName); }
  TComponente* Owner() const { return FpOwner; }
  const std::vector<std::unique_ptr<TComponente>>& Components() const { return FComponents; }
  // Takes ownership of a sub-component.
  TComponente& InsiraComponente(std::unique_ptr<TComponente> pComponente);

  // The property of that name (without regard to case), nullptr when none.
  const TPropriedade* Propriedade(std::string_view psNome) const;

 private:
  std::string FsName;
  TComponente* FpOwner = nullptr;
  std::vector<std::unique_ptr<TComponente>> FComponents;
};

// Typed property helpers for the classes' property tables.
template <class C>
TPropriedade PropriedadeInteira(std::string psNome, std::int32_t (C::*pGet)() const,
                                void (C::*pSet)(std::int32_t),
                                std::optional<std::int32_t> pPadrao = std::nullopt) {
  TPropriedade p;
  p.nome = std::move(psNome);
  p.tipo = TTipoPropriedade::Inteiro;
  p.leia = [pGet](const TComponente& c) {
    return TValorPropriedade(std::int64_t{(static_cast<const C&>(c).*pGet)()});
  };
  p.escreva = [pSet](TComponente& c, const TValorPropriedade& v) {
    (static_cast<C&>(c).*pSet)(static_cast<std::int32_t>(std::get<std::int64_t>(v)));
  };
  if (pPadrao) p.padrao = TValorPropriedade(std::int64_t{*pPadrao});
  return p;
}
template <class C>
TPropriedade PropriedadeTexto(std::string psNome, const std::string& (C::*pGet)() const,
                              void (C::*pSet)(std::string)) {
  TPropriedade p;
  p.nome = std::move(psNome);
  p.tipo = TTipoPropriedade::Texto;
  p.leia = [pGet](const TComponente& c) { return TValorPropriedade((static_cast<const C&>(c).*pGet)()); };
  p.escreva = [pSet](TComponente& c, const TValorPropriedade& v) {
    (static_cast<C&>(c).*pSet)(std::get<std::string>(v));
  };
  p.padrao = TValorPropriedade(std::string());
  return p;
}
template <class C>
TPropriedade PropriedadeBooleana(std::string psNome, bool (C::*pGet)() const, void (C::*pSet)(bool),
                                 bool pbPadrao) {
  TPropriedade p;
  p.nome = std::move(psNome);
  p.tipo = TTipoPropriedade::Booleano;
  p.leia = [pGet](const TComponente& c) { return TValorPropriedade((static_cast<const C&>(c).*pGet)()); };
  p.escreva = [pSet](TComponente& c, const TValorPropriedade& v) {
    (static_cast<C&>(c).*pSet)(std::get<bool>(v));
  };
  p.padrao = TValorPropriedade(pbPadrao);
  return p;
}

// ---------------------------------------------------------------- class registry

using TFabricaComponente = std::function<std::unique_ptr<TComponente>()>;
// Registers a class by name (replacing an earlier one of the same name).
// The transfer object, the request object and the field classes are
// registered before the first look-up. Thread-safe.
void RegistreClasseComponente(std::string psNomeClasse, TFabricaComponente pFabrica);
// A new component of the class (name without regard to case); throws
// EClassNotFound "Class %s not found".
std::unique_ptr<TComponente> CrieComponente(std::string_view psNomeClasse);
bool ClasseComponenteRegistrada(std::string_view psNomeClasse);

// ---------------------------------------------------------------- text form

// Where a text is turned into components.
inline constexpr int kProfundidadeMaximaComponentes = 64;

// The text form of a component and its owned components.
std::string ComponenteParaTexto(const TComponente& pComponente);
// A new component from a text form: throws EParserError for malformed text,
// EClassNotFound for an unregistered class, EReadError for properties the
// class does not have or values of the wrong kind.
std::unique_ptr<TComponente> TextoParaComponente(std::string_view psTexto);
// Loads the properties and owned components of a text form into an existing
// component (its class name in the text is not checked).
void CarregueTextoEmComponente(std::string_view psTexto, TComponente& pComponente);

// ---------------------------------------------------------------- database fields

// The field classes that texts may name: TIntegerField, TStringField,
// TFloatField, TDateTimeField, TNumericField, TCurrencyField, with the
// common properties of a field.
class TField : public TComponente {
 public:
  const std::vector<TPropriedade>& Propriedades() const override;

  const std::string& FieldName() const { return FsFieldName; }
  void FieldName(std::string ps) { FsFieldName = std::move(ps); }
  const std::string& DisplayLabel() const { return FsDisplayLabel; }
  void DisplayLabel(std::string ps) { FsDisplayLabel = std::move(ps); }
  bool Required() const { return FbRequired; }
  void Required(bool pb) { FbRequired = pb; }
  bool ReadOnly() const { return FbReadOnly; }
  void ReadOnly(bool pb) { FbReadOnly = pb; }
  bool Visible() const { return FbVisible; }
  void Visible(bool pb) { FbVisible = pb; }

 private:
  std::string FsFieldName;
  std::string FsDisplayLabel;
  bool FbRequired = false;
  bool FbReadOnly = false;
  bool FbVisible = true;
};

class TIntegerField : public TField {
 public:
  std::string ClassName() const override { return "TIntegerField"; }
};
class TStringField : public TField {
 public:
  std::string ClassName() const override { return "TStringField"; }
  const std::vector<TPropriedade>& Propriedades() const override;
  std::int32_t Size() const { return FnSize; }
  void Size(std::int32_t pn) { FnSize = pn; }

 private:
  std::int32_t FnSize = 20;
};
class TFloatField : public TField {
 public:
  std::string ClassName() const override { return "TFloatField"; }
};
class TDateTimeField : public TField {
 public:
  std::string ClassName() const override { return "TDateTimeField"; }
};
class TNumericField : public TField {
 public:
  std::string ClassName() const override { return "TNumericField"; }
};
class TCurrencyField : public TFloatField {
 public:
  std::string ClassName() const override { return "TCurrencyField"; }
};

// ---------------------------------------------------------------- transfer object

// Interface identifier of IvqTransferenciaObjeto.
inline constexpr std::string_view kIID_IvqTransferenciaObjeto = "{C06E2C7A-092F-4210-89BE-80F0C19AF9CA}";

class TvqTransferenciaObjeto;
// Validation before the text form is made: the handler may set pbDadosValidos
// to false and explain why in sMsgValidarDados.
using TOnVqValidarDados =
    std::function<void(TvqTransferenciaObjeto& Sender, bool& pbDadosValidos, std::string& sMsgValidarDados)>;

// A component that travels as its text form. Classes derived from it add
// published properties through Propriedades.
class TvqTransferenciaObjeto : public TComponente {
 public:
  std::string ClassName() const override { return "TvqTransferenciaObjeto"; }

  const TOnVqValidarDados& OnVqValidarDados() const { return FOnVqValidarDados; }
  void OnVqValidarDados(TOnVqValidarDados pEvento) { FOnVqValidarDados = std::move(pEvento); }

  // Validates (see TOnVqValidarDados), then the text form of this object.
  // A refusal with a message that is not blank raises
  // EMsgDadosInvalidosParaTransferencia with that message; a refusal without
  // one does not stop the text.
  virtual std::string AsString();
  // The text form of any component.
  static std::string AsString(const TComponente& Value);
  // A component from a text form; it must be a transfer object, else EInvalidCast.
  static std::unique_ptr<TvqTransferenciaObjeto> AsComponent(std::string_view Value);
  // A component of whatever registered class the text names.
  static std::unique_ptr<TComponente> AsComponentEx(std::string_view Value);

  // Writes the object into a file of our own container format (replacing it
  // whole): 8 bytes "VQCOMP01", a 32-bit little-endian length and the UTF-8
  // class name (the entry's name), a 32-bit little-endian length and the
  // component's text form.
  void SaveToFile(std::string_view FileName) const;
  // Loads this object's properties from such a file; EArquivoNaoEncontrado
  // "Não foi possível localizar o %s." when it does not exist, EReadError
  // when it is not such a file.
  void LoadFromFile(std::string_view FileName);

 private:
  TOnVqValidarDados FOnVqValidarDados;
};

}  // namespace vq

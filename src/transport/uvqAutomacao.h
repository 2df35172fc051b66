// Late-bound automation: the dispatch interface (name lookup and invoke),
// its errors, a base for local objects, the class registry with its
// "Sockets"/"Web" creatable flags and the late-bound call helper Chame.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/uvqUpdException.h"
#include "transport/uvqVariante.h"

namespace vq {

using HRESULT = std::int32_t;
using DISPID = std::int32_t;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = static_cast<HRESULT>(0x80020003u);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = static_cast<HRESULT>(0x80020005u);
inline constexpr HRESULT DISP_E_UNKNOWNNAME = static_cast<HRESULT>(0x80020006u);
inline constexpr HRESULT DISP_E_EXCEPTION = static_cast<HRESULT>(0x80020009u);
inline constexpr HRESULT DISP_E_BADPARAMCOUNT = static_cast<HRESULT>(0x8002000Eu);

inline constexpr DISPID DISPID_UNKNOWN = -1;
inline constexpr DISPID DISPID_PROPERTYPUT = -3;

inline constexpr std::uint16_t DISPATCH_METHOD = 1;
inline constexpr std::uint16_t DISPATCH_PROPERTYGET = 2;
inline constexpr std::uint16_t DISPATCH_PROPERTYPUT = 4;
inline constexpr std::uint16_t DISPATCH_PROPERTYPUTREF = 8;

// What an invoke that failed with DISP_E_EXCEPTION tells about the failure.
struct InfoExcecao {
  std::int32_t codigo = 0;  // the error code (scode)
  std::string descricao;
};

// The arguments of an invoke in automation order: the last argument first,
// at index 0. A property put adds one named argument, DISPID_PROPERTYPUT.
struct ParametrosDespacho {
  std::vector<Variante> args;
  std::vector<DISPID> nomeados;
};

// The dispatch interface of an automation object. Objects are counted
// references (PDespacho).
class IDespacho {
 public:
  virtual ~IDespacho() = default;
  virtual HRESULT GetTypeInfoCount(std::uint32_t& pnContagem) {
    pnContagem = 0;
    return S_OK;
  }
  virtual HRESULT GetTypeInfo() { return E_NOTIMPL; }
  // Member numbers of the names; the first name is the member, the others
  // would be named arguments.
  virtual HRESULT GetIDsOfNames(std::span<const std::string> pNomes, std::span<DISPID> pIds) = 0;
  // pResultado is null when no result is wanted; pExcecao and pArgErr may be null.
  virtual HRESULT Invoke(DISPID pMembro, std::uint16_t pFlags, ParametrosDespacho& pParams,
                         Variante* pResultado, InfoExcecao* pExcecao, std::uint32_t* pArgErr) = 0;
};

// ---------------------------------------------------------------- errors

// A failed automation call: the HRESULT and its text.
class EOleSysError : public Excecao {
 public:
  explicit EOleSysError(HRESULT pnCodigo);
  EOleSysError(const std::string& psMensagem, HRESULT pnCodigo);
  HRESULT ErrorCode() const { return FnCodigo; }
  std::string NomeClasse() const override { return "EOleSysError"; }

 private:
  HRESULT FnCodigo;
};

// An exception the called object reported (DISP_E_EXCEPTION): its
// description is the message.
class EOleException : public EOleSysError {
 public:
  EOleException(const std::string& psDescricao, std::int32_t pnCodigo);
  std::string NomeClasse() const override { return "EOleException"; }
};

// The text of an HRESULT as the automation errors show it.
std::string TextoHResult(HRESULT pnCodigo);

// ---------------------------------------------------------------- local objects

// Base of automation objects served by this process. Members are found by
// name (without regard to case) and numbered from 1 in registration order.
// An exception thrown by a member becomes DISP_E_EXCEPTION with its message
// as the description.
class TObjetoAutomacao : public IDespacho {
 public:
  // What a member receives: the arguments in the caller's order (first
  // argument first). A by-reference argument is written back with Defina.
  class Argumentos {
   public:
    explicit Argumentos(ParametrosDespacho& pParams) : FParams(pParams) {}
    std::size_t Contagem() const { return FParams.args.size(); }
    // The value of argument i (through its reference); throws
    // EOleSysError(DISP_E_BADPARAMCOUNT) past the last one.
    const Variante& operator[](std::size_t i) const;
    bool PorReferencia(std::size_t i) const;
    // Writes a by-reference argument: converted to its type, or replaced
    // whole when it came through a variant. A by-value argument only
    // changes locally.
    void Defina(std::size_t i, const Variante& pValor);

   private:
    Variante& Arg(std::size_t i) const;
    ParametrosDespacho& FParams;
  };

  using Metodo = std::function<Variante(Argumentos&)>;
  using Leitor = std::function<Variante()>;
  using Escritor = std::function<void(const Variante&)>;

  HRESULT GetIDsOfNames(std::span<const std::string> pNomes, std::span<DISPID> pIds) override;
  HRESULT Invoke(DISPID pMembro, std::uint16_t pFlags, ParametrosDespacho& pParams,
                 Variante* pResultado, InfoExcecao* pExcecao, std::uint32_t* pArgErr) override;

 protected:
  // A method; a call as property get without arguments also reaches it.
  void RegistreMetodo(std::string psNome, Metodo pMetodo);
  // A property; without a writer a put fails with DISP_E_MEMBERNOTFOUND.
  void RegistrePropriedade(std::string psNome, Leitor pLeitor, Escritor pEscritor = {});

 private:
  struct Membro {
    std::string nome;
    Metodo metodo;
    Leitor leitor;
    Escritor escritor;
  };
  std::vector<Membro> FMembros;
};

// ---------------------------------------------------------------- class registry

// A class that the peer may create by class identifier or registered name.
struct ClasseRegistrada {
  std::string clsid;  // in braces, e.g. "{28B2C08A-2AAC-4ECC-8E8E-0DEF8BF8A5D5}"
  std::string nome;   // registered class name
  bool sockets = false;             // creatable through a socket connection ("Sockets" = "1")
  bool web = false;                 // creatable through an HTTP connection ("Web" = "1")
  bool servidorAplicacao = false;   // listed as an application server
  bool broker = false;              // listed as a data broker
  bool interceptador = false;       // a data interceptor (GetInterceptorList)
  std::function<PDespacho()> crie;  // makes a new instance
};

// Adds a class, replacing one with the same identifier. Thread-safe.
void RegistreClasse(ClasseRegistrada pClasse);
void RemovaClasse(std::string_view psClsid);
// Look-ups without regard to case; empty when unknown.
std::optional<ClasseRegistrada> ClassePorId(std::string_view psClsid);
std::optional<ClasseRegistrada> ClassePorNome(std::string_view psNome);
std::vector<ClasseRegistrada> ClassesRegistradas();
// Whether the registry value named psValor ("Sockets", "Web") reads "1"
// for the class; an empty name always passes.
bool ClasseMarcada(const ClasseRegistrada& pClasse, std::string_view psValor);

// ---------------------------------------------------------------- late-bound calls

// One argument of Chame: a value, or a variable passed for update (PorRef).
class ArgumentoChamada {
 public:
  ArgumentoChamada(Variante pValor) : FValor(std::move(pValor)) {}
  ArgumentoChamada(const char* ps) : FValor(ps) {}
  ArgumentoChamada(std::string ps) : FValor(std::move(ps)) {}
  ArgumentoChamada(std::int32_t pn) : FValor(pn) {}
  ArgumentoChamada(bool pb) : FValor(pb) {}
  ArgumentoChamada(double p) : FValor(p) {}
  ArgumentoChamada(PDespacho po) : FValor(std::move(po)) {}

 private:
  friend ArgumentoChamada PorRef(std::string&);
  friend ArgumentoChamada PorRef(std::int32_t&);
  friend ArgumentoChamada PorRef(bool&);
  friend ArgumentoChamada PorRef(double&);
  friend ArgumentoChamada PorRef(Variante&);
  friend class ChamadaTardia;
  enum class Ref { Nenhuma, Texto, Inteiro, Booleano, Double, Variante };
  ArgumentoChamada() = default;

  Variante FValor;
  Ref FRef = Ref::Nenhuma;
  void* FpVariavel = nullptr;
};

// Variables passed for update: strings travel as 0x4008, integers 0x4003,
// Booleans 0x400B, doubles 0x4005, a Variante as a reference to a variant.
ArgumentoChamada PorRef(std::string& ps);
ArgumentoChamada PorRef(std::int32_t& pn);
ArgumentoChamada PorRef(bool& pb);
ArgumentoChamada PorRef(double& p);
ArgumentoChamada PorRef(Variante& pv);

// Late-bound calls by member name. The member is looked up first; an unknown
// name raises Excecao "Method '%s' not supported by automation object",
// another lookup failure EOleSysError; an invoke failure raises EOleException
// (DISP_E_EXCEPTION, with the peer's description and code) or EOleSysError.
// By-reference variables hold the values that came back.
//
// A method call that wants the result (flags 1, or 3 without arguments).
Variante Chame(const PDespacho& poObjeto, std::string_view psMetodo,
               std::initializer_list<ArgumentoChamada> pArgs = {});
// A method call whose result is not used (flags 1, no result slot).
void ChameProcedimento(const PDespacho& poObjeto, std::string_view psMetodo,
                       std::initializer_list<ArgumentoChamada> pArgs = {});
// A property read (flags 2; 3 with arguments) and a property write (flags 4,
// 12 for an object, named argument DISPID_PROPERTYPUT).
Variante PegueProp(const PDespacho& poObjeto, std::string_view psNome,
                   std::initializer_list<ArgumentoChamada> pArgs = {});
void DefinaProp(const PDespacho& poObjeto, std::string_view psNome, const Variante& pValor);

// The same on a value that holds an object (an application-server value);
// a value without one raises Excecao "Variant does not reference an automation object".
Variante Chame(const Variante& pObjeto, std::string_view psMetodo,
               std::initializer_list<ArgumentoChamada> pArgs = {});
void ChameProcedimento(const Variante& pObjeto, std::string_view psMetodo,
                       std::initializer_list<ArgumentoChamada> pArgs = {});
Variante PegueProp(const Variante& pObjeto, std::string_view psNome,
                   std::initializer_list<ArgumentoChamada> pArgs = {});
void DefinaProp(const Variante& pObjeto, std::string_view psNome, const Variante& pValor);

}  // namespace vq

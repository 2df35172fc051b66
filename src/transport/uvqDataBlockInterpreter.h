// The interpreter of data blocks: the calling half turns late-bound calls on
// proxies (TDataDispatch) into request blocks and replies back into results;
// the serving half answers the peer's requests from local objects.
//
// It never touches a socket: finished blocks go to an ISendDataBlock (the
// connection), which returns the reply. One thread uses an interpreter.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "support/uvqUpdException.h"
#include "transport/uvqAutomacao.h"
#include "transport/uvqDataBlock.h"
#include "transport/uvqIndicesLivres.h"
#include "transport/uvqVariante.h"

namespace vq {

class EInterpreterError : public Excecao {
 public:
  using Excecao::Excecao;
  std::string NomeClasse() const override { return "EInterpreterError"; }
};

// Flags a decoded value carries.
inline constexpr unsigned vfByRef = 1;    // arrived by reference
inline constexpr unsigned vfVariant = 2;  // arrived through a variant reference (0x4000)

// Limits of the decoder, so that malformed input fails instead of
// exhausting the stack or memory (sizes are also capped by what arrived).
inline constexpr int kProfundidadeMaximaValor = 32;  // nested variant/array levels
inline constexpr int kDimensoesMaximas = 60;

class TDataDispatch;

class TCustomDataBlockInterpreter {
 public:
  virtual ~TCustomDataBlockInterpreter() = default;
  virtual void RegisterProxy(TDataDispatch* poProxy) = 0;
  virtual void UnregisterProxy(TDataDispatch* poProxy) = 0;
  virtual void SendReleaseObject(std::int32_t pnIndex) = 0;
  virtual HRESULT SendGetDispIds(std::int32_t pnIndex, std::span<const std::string> pNomes,
                                 std::span<DISPID> pIds) = 0;
  virtual HRESULT SendInvoke(std::int32_t pnIndex, DISPID pMembro, std::uint16_t pFlags,
                             ParametrosDespacho& pParams, Variante* pResultado,
                             InfoExcecao* pExcecao, std::uint32_t* pArgErr) = 0;
  virtual Variante SendGetServerList() = 0;
  virtual Variante InstantiateObject(const std::string& psClsid) = 0;
  virtual Variante CreateLocalObject(const std::string& psNome) = 0;
  virtual std::int32_t StoreLocalObject(const Variante& pValor) = 0;
  virtual PDespacho LockLocalObject(std::int32_t pnIndex) = 0;
  virtual void UnlockLocalObject(std::int32_t pnIndex, const PDespacho& poObjeto) = 0;
  virtual void ReleaseLocalObject(std::int32_t pnIndex) = 0;
  virtual bool MayCreateObject(const std::string& psClsid) = 0;
  virtual Variante CallCreateObject(const std::string& psNome) = 0;
  virtual void InterpretData(const PDataBlock& pBloco) = 0;
};

class TDataBlockInterpreter : public TCustomDataBlockInterpreter {
 public:
  // psCheckRegValue: the registry value ("Sockets", "Web") that marks a
  // local class as creatable by the peer; empty means no check.
  TDataBlockInterpreter(ISendDataBlock* poSendDataBlock, std::string psCheckRegValue);
  ~TDataBlockInterpreter() override;
  TDataBlockInterpreter(const TDataBlockInterpreter&) = delete;
  TDataBlockInterpreter& operator=(const TDataBlockInterpreter&) = delete;

  void RegisterProxy(TDataDispatch* poProxy) override;
  void UnregisterProxy(TDataDispatch* poProxy) override;
  void SendReleaseObject(std::int32_t pnIndex) override;
  HRESULT SendGetDispIds(std::int32_t pnIndex, std::span<const std::string> pNomes,
                         std::span<DISPID> pIds) override;
  HRESULT SendInvoke(std::int32_t pnIndex, DISPID pMembro, std::uint16_t pFlags,
                     ParametrosDespacho& pParams, Variante* pResultado, InfoExcecao* pExcecao,
                     std::uint32_t* pArgErr) override;
  Variante SendGetServerList() override;
  Variante InstantiateObject(const std::string& psClsid) override;
  Variante CreateLocalObject(const std::string& psNome) override;
  std::int32_t StoreLocalObject(const Variante& pValor) override;
  PDespacho LockLocalObject(std::int32_t pnIndex) override;
  void UnlockLocalObject(std::int32_t pnIndex, const PDespacho& poObjeto) override;
  void ReleaseLocalObject(std::int32_t pnIndex) override;
  bool MayCreateObject(const std::string& psClsid) override;
  Variante CallCreateObject(const std::string& psNome) override;
  void InterpretData(const PDataBlock& pBloco) override;
  // Actions this interpreter does not know; declining (false) makes the
  // error reply "Invalid action received: %d".
  virtual bool HandleCustomAction(std::int32_t pnAction, const PDataBlock& pBloco);

  // The value codec. WriteVariant stores objects in the local object table;
  // ReadVariant makes a proxy for every object index it reads. Both raise
  // EInterpreterError "Unsupported variant type: %s" for types that do not
  // travel; ReadVariant raises "Invalid data packet" for anything that does
  // not fit in what is left of the block.
  void WriteVariant(const Variante& pValor, IDataBlock& pBloco);
  Variante ReadVariant(unsigned& pnFlags, IDataBlock& pBloco);

  ISendDataBlock* SendDataBlock() const { return FSendDataBlock; }
  const std::string& CheckRegValue() const { return FCheckRegValue; }
  // The local object table: its high bound (-1 before first use) and slots.
  std::int32_t AltoTabelaObjetos() const;
  const Variante& ObjetoLocal(std::int32_t pnIndex) const;
  std::size_t ProxiesVivos() const { return FDispatchList.size(); }
  // Steps spent keeping both tables (proxies, local objects): a peer that
  // sends many objects costs a fixed number per object, never a search.
  std::uint64_t PassosTabelas() const { return FnPassosProxies + FLivres.Passos(); }

 private:
  void EscrevaValor(const Variante& pValor, IDataBlock& pBloco, int pnProfundidade);
  void EscrevaMatriz(VARTYPE pTipo, const MatrizVariante& pMatriz, IDataBlock& pBloco,
                     int pnProfundidade);
  Variante LeiaValor(unsigned& pnFlags, IDataBlock& pBloco, int pnProfundidade);
  Variante LeiaMatriz(VARTYPE pTipo, IDataBlock& pBloco, int pnProfundidade);
  PDataBlock EnvieEEspere(const PDataBlock& pBloco);
  void Responda(const PDataBlock& pBloco);

  void DoInvoke(const PDataBlock& pBloco);
  void DoGetIDsOfNames(const PDataBlock& pBloco);
  void DoCreateObject(const PDataBlock& pBloco);
  void DoFreeObject(const PDataBlock& pBloco);
  void DoGetServerList(const PDataBlock& pBloco, bool pbBrokers);

  std::unordered_set<TDataDispatch*> FDispatchList;
  std::vector<Variante> FDispList;  // empty until first use, then 0..high
  TIndicesLivres FLivres;           // which slots of FDispList are empty
  std::uint64_t FnPassosProxies = 0;
  ISendDataBlock* FSendDataBlock;
  std::string FCheckRegValue;
};

// The proxy of one object of the peer: lookups and invokes go through the
// interpreter; destroying it releases the peer's object.
class TDataDispatch final : public IDespacho {
 public:
  TDataDispatch(TCustomDataBlockInterpreter* poInterpreter, std::int32_t pnDispatchIndex);
  ~TDataDispatch() override;
  TDataDispatch(const TDataDispatch&) = delete;
  TDataDispatch& operator=(const TDataDispatch&) = delete;

  HRESULT GetIDsOfNames(std::span<const std::string> pNomes, std::span<DISPID> pIds) override;
  HRESULT Invoke(DISPID pMembro, std::uint16_t pFlags, ParametrosDespacho& pParams,
                 Variante* pResultado, InfoExcecao* pExcecao, std::uint32_t* pArgErr) override;

  std::int32_t DispatchIndex() const { return FDispatchIndex; }
  TCustomDataBlockInterpreter* Interpreter() const { return FInterpreter; }
  // The interpreter died first: nothing is sent any more.
  void DesligueInterpretador() { FInterpreter = nullptr; }

 private:
  std::int32_t FDispatchIndex;
  TCustomDataBlockInterpreter* FInterpreter;
};

}  // namespace vq

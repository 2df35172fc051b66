// Fuzz target of the data block reader, the value decoder and the serving
// half: received bytes must be refused with an error, never crash, never
// allocate without bound; what decodes must encode back to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>

#include "transport/uvqAutomacao.h"
#include "transport/uvqDataBlock.h"
#include "transport/uvqDataBlockInterpreter.h"

namespace {

using namespace vq;

class Descarte : public ISendDataBlock {
 public:
  PDataBlock Send(const PDataBlock&, bool) override { return nullptr; }
};

class Alvo : public TObjetoAutomacao {
 public:
  Alvo() {
    RegistreMetodo("Eco", [](Argumentos& a) { return a.Contagem() > 0 ? a[0] : Variante(); });
    RegistreMetodo("Troque", [](Argumentos& a) {
      for (std::size_t i = 0; i < a.Contagem(); ++i)
        if (a.PorReferencia(i)) a.Defina(i, a[i]);
      return Variante(std::int32_t{1});
    });
  }
};

bool TemObjeto(const Variante& v) {
  if (v.TipoBase() == VT_DISPATCH && !v.EhMatriz()) return true;
  if (!v.EhMatriz()) return false;
  const MatrizVariante& m = v.ComoMatriz();
  if (m.TipoElemento() == VT_DISPATCH) return true;
  if (m.TipoElemento() != VT_VARIANT) return false;
  for (const Variante& e : m.Elementos())
    if (TemObjeto(e)) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 20)) return 0;
  static Descarte descarte;
  static const bool registrado = [] {
    RegistreClasse({"{F0220000-0000-4000-8000-000000000001}", "vqFuzz.Alvo", true, false, true, true, false,
                    [] { return PDespacho(std::make_shared<Alvo>()); }});
    return true;
  }();
  (void)registrado;

  auto bloco = TDataBlock::Crie();
  try {
    bloco->LoadFromBuffer(data, static_cast<std::int32_t>(size), (size & 1) != 0);
  } catch (const std::exception&) {
    return 0;
  }

  // Every value of the payload, each checked to encode back to itself.
  {
    TDataBlockInterpreter interp(&descarte, "Sockets");
    TDataBlock copia;
    copia.LoadFromBuffer(bloco->AsStream().data(), static_cast<std::int32_t>(bloco->AsStream().size()), false);
    for (int n = 0; n < 64 && copia.Restante() > 0; ++n) {
      unsigned flags = 0;
      Variante v;
      try {
        v = interp.ReadVariant(flags, copia);
      } catch (const std::exception&) {
        break;
      }
      if (TemObjeto(v)) continue;
      TDataBlock ida;
      interp.WriteVariant(v, ida);
      unsigned flags2 = 0;
      const Variante volta = interp.ReadVariant(flags2, ida);
      if (!(volta == v) || ida.Restante() != 0) std::abort();
    }
  }

  // The serving half on the same bytes, with one object at index 0.
  {
    TDataBlockInterpreter servidor(&descarte, "Sockets");
    servidor.StoreLocalObject(Variante(PDespacho(std::make_shared<Alvo>())));
    try {
      servidor.InterpretData(bloco);
    } catch (const std::exception&) {
      // Only an error reply from the peer raises here.
    }
  }
  return 0;
}

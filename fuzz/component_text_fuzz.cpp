// Fuzz target of the component text reader: any text is either refused with
// the reader's errors or becomes a component whose text form reads back to
// the same text form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "transport/uvqObjDadosRequisito.h"
#include "transport/uvqTransferenciaObjeto.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t tamanho) {
  if (tamanho > 64 * 1024) return 0;
  const std::string_view texto(reinterpret_cast<const char*>(dados), tamanho);
  std::unique_ptr<vq::TComponente> c;
  try {
    c = vq::TvqTransferenciaObjeto::AsComponentEx(texto);
  } catch (const vq::EParserError&) {
    return 0;
  } catch (const vq::EReadError&) {
    return 0;
  } catch (const vq::EClassNotFound&) {
    return 0;
  }
  const std::string forma = vq::TvqTransferenciaObjeto::AsString(*c);
  auto volta = vq::TvqTransferenciaObjeto::AsComponentEx(forma);
  if (vq::TvqTransferenciaObjeto::AsString(*volta) != forma) std::abort();
  return 0;
}

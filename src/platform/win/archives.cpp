// File-system and text-encoding services of archive unpacking on Windows.
#include <windows.h>

#include "platform/platform.h"
#include "platform/win/texto_win.h"

namespace vq::plat {

bool EhLinkSimbolico(std::string_view caminho) {
  const DWORD a = ::GetFileAttributesW(Largo(CaminhoLocal(caminho)).c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Names reach the system through the wide calls of this layer: nothing to switch.
LocalidadeUtf8::LocalidadeUtf8() = default;
LocalidadeUtf8::~LocalidadeUtf8() = default;

}  // namespace vq::plat

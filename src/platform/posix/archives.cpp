// File-system and text-encoding services of archive unpacking.
#include <locale.h>
#include <sys/stat.h>

#include <stdexcept>

#include "platform/platform.h"

namespace vq::plat {

bool EhLinkSimbolico(std::string_view caminho) {
  struct stat st {};
  return ::lstat(CaminhoLocal(caminho).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

LocalidadeUtf8::LocalidadeUtf8() {
  // Only the character type changes: messages and the rest stay as they were.
  const locale_t nenhum = static_cast<locale_t>(0);
  locale_t copia = ::duplocale(::uselocale(nenhum));
  if (copia == nenhum) throw std::runtime_error("cannot copy the thread's locale");
  locale_t l = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", copia);
  if (l == nenhum) {
    ::freelocale(copia);
    throw std::runtime_error("the system has no C.UTF-8 locale");
  }
  propria_ = l;
  anterior_ = ::uselocale(l);
}

LocalidadeUtf8::~LocalidadeUtf8() {
  ::uselocale(static_cast<locale_t>(anterior_));
  ::freelocale(static_cast<locale_t>(propria_));
}

}  // namespace vq::plat

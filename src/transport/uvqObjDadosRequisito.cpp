// The request object's published properties.
#include "transport/uvqObjDadosRequisito.h"

namespace vq {

// The same name is passed twice per entry, once to read and once to write; which overload each
// slot takes follows from the parameter types that PropriedadeTexto and PropriedadeInteira
// declare.
const std::vector<TPropriedade>& TvqObjDadosRequisito::Propriedades() const {
  using T = TvqObjDadosRequisito;
  // Built once, on the first call, and shared by every instance, so each entry holds member
  // pointers rather than this object's values.
  static const std::vector<TPropriedade> props = {
      PropriedadeTexto<T>("Esquema", &T::Esquema, &T::Esquema),
      PropriedadeInteira<T>("CdSistema", &T::CdSistema, &T::CdSistema),
      PropriedadeInteira<T>("CdSistemaGenerico", &T::CdSistemaGenerico, &T::CdSistemaGenerico),
      PropriedadeInteira<T>("CdLocalUpdate", &T::CdLocalUpdate, &T::CdLocalUpdate),
      PropriedadeTexto<T>("Endereco", &T::Endereco, &T::Endereco),
      PropriedadeTexto<T>("NomeMaquina", &T::NomeMaquina, &T::NomeMaquina),
      PropriedadeTexto<T>("UsuarioMaquina", &T::UsuarioMaquina, &T::UsuarioMaquina),
      PropriedadeTexto<T>("LocalIP", &T::LocalIP, &T::LocalIP),
      PropriedadeTexto<T>("DeVersaoCliente", &T::GetDeVersaoCliente, &T::SetDeVersaoCliente),
  };
  return props;
}

}  // namespace vq

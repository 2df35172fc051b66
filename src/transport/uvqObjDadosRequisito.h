// The request object: what the loader tells the application server about the
// workstation when it asks for the requirements. It travels as its text form.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "transport/uvqTransferenciaObjeto.h"

namespace vq {

class TvqObjDadosRequisito : public TComponente {
 public:
  std::string ClassName() const override { return "TvqObjDadosRequisito"; }
  // Esquema, CdSistema, CdSistemaGenerico, CdLocalUpdate, Endereco,
  // NomeMaquina, UsuarioMaquina, LocalIP, DeVersaoCliente, in this order;
  // texts are stored only when not empty, integers always.
  const std::vector<TPropriedade>& Propriedades() const override;

  const std::string& Esquema() const { return FsEsquema; }
  void Esquema(std::string ps) { FsEsquema = std::move(ps); }
  std::int32_t CdSistema() const { return FnCdSistema; }
  void CdSistema(std::int32_t pn) { FnCdSistema = pn; }
  std::int32_t CdSistemaGenerico() const { return FnCdSistemaGenerico; }
  void CdSistemaGenerico(std::int32_t pn) { FnCdSistemaGenerico = pn; }
  std::int32_t CdLocalUpdate() const { return FnCdLocalUpdate; }
  void CdLocalUpdate(std::int32_t pn) { FnCdLocalUpdate = pn; }
  const std::string& Endereco() const { return FsEndereco; }
  void Endereco(std::string ps) { FsEndereco = std::move(ps); }
  const std::string& NomeMaquina() const { return FsNomeMaquina; }
  void NomeMaquina(std::string ps) { FsNomeMaquina = std::move(ps); }
  const std::string& UsuarioMaquina() const { return FsUsuarioMaquina; }
  void UsuarioMaquina(std::string ps) { FsUsuarioMaquina = std::move(ps); }
  const std::string& LocalIP() const { return FsLocalIP; }
  void LocalIP(std::string ps) { FsLocalIP = std::move(ps); }
  const std::string& GetDeVersaoCliente() const { return FsDeVersaoCliente; }
  void SetDeVersaoCliente(std::string ps) { FsDeVersaoCliente = std::move(ps); }

 private:
  std::string FsEsquema;
  std::int32_t FnCdSistema = 0;
  std::int32_t FnCdSistemaGenerico = 0;
  std::int32_t FnCdLocalUpdate = 0;
  std::string FsEndereco;
  std::string FsNomeMaquina;
  std::string FsUsuarioMaquina;
  std::string FsLocalIP;
  std::string FsDeVersaoCliente;
};

}  // namespace vq

// The walk over the update locations of one file.
#include "verification/uvqUpdLocaisUpdate.h"

#include <exception>

#include "support/uvqUpdException.h"
#include "support/uvqUpdLog.h"
#include "verification/uvqUpdVerificacao.h"

namespace vq {

void BusqueNosLocaisUpdate(const TvqLocaisUpdate& pLocais, TvqUpdLog& pLog, const TvqBusqueLocal& pBusque) {
  const bool segundoDesligado = pLocais.flDisponivel2 == "N";
  const bool terceiroDesligado = !pLocais.temTerceiro || pLocais.flDisponivel3 == "N";
  try {
    if (pLocais.testaPrimeiro && pLocais.flDisponivel1 == "N")
      throw Excecao(
          "Não foi possível tentar a atualização no local update principal, pois está configurado para "
          "fldisponivel1 = N");
    pBusque(pLocais.origem1 + pLocais.sufixo);
  } catch (const std::exception& e) {
    pLog.AddLog(e.what());
    std::string resumo;
    if (TvqUpdVerificacao::ResumirErroServidor(e.what(), "primeiro", resumo) && segundoDesligado &&
        terceiroDesligado) {
      std::string texto = resumo + "\rO segundo local update não está disponível.";
      if (pLocais.temTerceiro) texto += "\rO terceiro local update não está disponível.";
      throw Excecao(texto);
    }
    // The first location's own failure leads the text: it is the real cause.
    if (segundoDesligado)
      throw Excecao(std::string(e.what()) +
                    "\rNão foi possível tentar a atualização no segundo local update, pois está configurado para "
                    "fldisponivel2 = N");
    try {
      pBusque(pLocais.origem2 + pLocais.sufixo);
    } catch (const std::exception& e2) {
      pLog.AddLog(e2.what());
      if (TvqUpdVerificacao::ResumirErroServidor(e2.what(), "segundo", resumo) && terceiroDesligado)
        throw Excecao(resumo + "\rO terceiro local update não está disponível.");
      if (terceiroDesligado) {
        pLog.AddLog(
            "Não foi possível tentar a atualização no terceiro local update, pois está configurado para "
            "fldisponivel3 = N");
        throw;
      }
      try {
        pBusque(pLocais.origem3 + pLocais.sufixo);
      } catch (const std::exception& e3) {
        if (TvqUpdVerificacao::ResumirErroServidor(e3.what(), "terceiro", resumo)) throw Excecao(resumo);
        throw Excecao(e3.what());
      }
    }
  }
}

}  // namespace vq

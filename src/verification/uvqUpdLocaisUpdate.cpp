// The walk over the update locations of one file.
#include "verification/uvqUpdLocaisUpdate.h"

#include <exception>

#include "support/uvqUpdException.h"
#include "support/uvqUpdIni.h"
#include "support/uvqUpdLog.h"
#include "support/uvqUpdTexto.h"
#include "support/uvqUpdTranslator.h"
#include "support/uvqUpdUtil.h"
#include "transfer/uvqUpdCopieArquivo.h"
#include "transfer/uvqUpdCriptografia.h"
#include "verification/uvqUpdAssinatura.h"
#include "verification/uvqUpdVerificacao.h"

namespace vq {

std::string SufixoVersionado(std::string_view psControle) {
  // Built by appending: GCC 12 at -O3 sees overlapping copies in "_" + text
  // that cannot happen (a false -Wrestrict).
  std::string sufixo(1, '_');
  // "57" gives "_57"; an empty control number gives "_".
  sufixo.append(psControle);
  return sufixo;
}

// The walk stops at the first location whose transfer returns; pBusque reports failure only by
// raising.
void BusqueNosLocaisUpdate(const TvqLocaisUpdate& pLocais, TvqUpdLog& pLog, const TvqBusqueLocal& pBusque) {
  // Only the exact text "N" switches a location off; "n", empty or any other value leaves it on.
  const bool segundoDesligado = pLocais.flDisponivel2 == "N";
  const bool terceiroDesligado = !pLocais.temTerceiro || pLocais.flDisponivel3 == "N";
  try {
    // Below 3300 testaPrimeiro is false, and the first location is tried whatever flDisponivel1
    // says. Its refusal here enters the handler below just like a failed transfer.
    if (pLocais.testaPrimeiro && pLocais.flDisponivel1 == "N")
      throw Excecao(
          "Não foi possível tentar a atualização no local update principal, pois está configurado para "
          "fldisponivel1 = N");
    pBusque(pLocais.origem1 + pLocais.sufixo);
  } catch (const std::exception& e) {
    pLog.AddLog(e.what());
    std::string resumo;
    // The server summary replaces the raw text only when neither later location can be tried, and
    // the locations that cannot be tried are then named as unavailable.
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
      // The second location gets the same suffix as the first.
      pBusque(pLocais.origem2 + pLocais.sufixo);
    } catch (const std::exception& e2) {
      pLog.AddLog(e2.what());
      // resumo is overwritten here only when the second failure is a server error.
      if (TvqUpdVerificacao::ResumirErroServidor(e2.what(), "segundo", resumo) && terceiroDesligado)
        throw Excecao(resumo + "\rO terceiro local update não está disponível.");
      if (terceiroDesligado) {
        pLog.AddLog(
            "Não foi possível tentar a atualização no terceiro local update, pois está configurado para "
            "fldisponivel3 = N");
        // The bare throw raises the second location's own exception again, keeping its type.
        throw;
      }
      try {
        pBusque(pLocais.origem3 + pLocais.sufixo);
      } catch (const std::exception& e3) {
        // Only the third location's failure is raised; the earlier ones stay in the log.
        if (TvqUpdVerificacao::ResumirErroServidor(e3.what(), "terceiro", resumo)) throw Excecao(resumo);
        throw Excecao(e3.what());
      }
    }
  }
}

void BusqueArquivoNoLocal(const std::string& psOrigem, const TvqArquivoLocal& pArquivo, TvqUpdIni* poIni,
                          TvqUpdLog& poLog) {
  std::string senha = pArquivo.senhaEmbaralhada;
  // A password of blanks only is passed as stored. Any other is converted from UTF-8 to ANSI,
  // unscrambled, and converted back.
  if (!Apare(senha).empty()) senha = AnsiParaUtf8(DesembaralheSenha(Utf8ParaAnsi(senha)));
  poLog.AddSubLog("Atualizar " + pArquivo.objeto + "...");
  poLog.AddSubLog(" - De : " + LocalSemSenha(psOrigem));
  poLog.AddSubLog(" - Para : " + pArquivo.destino);
  // Without an ini there is no proxy, port 0, one attempt and a one-second wait.
  const TTransferenciaLocal transferencia{pArquivo.usuario,
                                          senha,
                                          poIni ? poIni->GetProxyHost() : std::string(),
                                          poIni ? poIni->GetProxyPort() : 0,
                                          poIni ? poIni->GetMaximoTentativasDownload() : 1,
                                          poIni ? poIni->GetTempoEsperaSegundosNovaTentativaDownload() : 1};
  // The file lands under its staged name and replaces nothing until every
  // check has passed.
  if (!CopieArquivo(psOrigem, pArquivo.preparado, transferencia.usuario, transferencia.senha, false, &poLog,
                    transferencia.proxyHost, transferencia.proxyPort, transferencia.tentativas,
                    transferencia.esperaSegundos))
    throw TvqUpdException(Mensagem(32, {pArquivo.objeto, UltimoErro()}), poLog);
  // A file whose signature fails is refused at this location, so that the
  // next location is tried.
  VerifiqueAssinaturaNoLocal(psOrigem, pArquivo.preparado, pArquivo.objeto, pArquivo.controle,
                             poIni ? poIni->GetChavePublicaAtualizacao() : std::string(), transferencia, poLog);
}

}  // namespace vq

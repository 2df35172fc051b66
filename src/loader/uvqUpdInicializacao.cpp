// Start-up of the process-wide objects.
#include "loader/uvqUpdInicializacao.h"

#include <memory>
#include <stdexcept>

#include "connection/uvqConexaoGenerica.h"
#include "platform/platform.h"
#include "support/uvqIniFile.h"
#include "support/uvqUpdConfig.h"
#include "support/uvqUpdTranslator.h"
#include "support/uvqUpdUtil.h"
#include "transfer/uvqUpdCopieArquivo.h"
#include "transfer/uvqUpdCriptografia.h"
#include "transfer/uvqUpdHTTP.h"
#include "transport/uvqCryptoSocket.h"
#include "transport/uvqTransferenciaObjeto.h"

namespace vq {

namespace {

std::unique_ptr<TvqUpdIni>& IniProcesso() {
  static std::unique_ptr<TvqUpdIni> ini;
  return ini;
}

}  // namespace

void InicializeProcesso() {
  static bool feito = false;
  if (feito) return;
  TravaOperacoesArquivo();
  CarregueIdioma();
  TvqUpdConfig& config = vqConfig();
  // The password key is needed before any table is read; a missing setting
  // leaves it unset, and the first password to unscramble says so.
  {
    TIniFile arquivo(config.GetLocalArquivoVqCfgIni());
    std::string chave = arquivo.ReadString("Seguranca", "ChaveSenha", "");
    if (!chave.empty()) DefinaChaveSenha(chave);
  }
  TvqUpdIni::AvaliarIntegridadeArquivoConfiguracao();
  IniProcesso() = std::make_unique<TvqUpdIni>(nullptr);
  std::string frase = IniProcesso()->GetFraseCriptografia();
  if (!frase.empty()) DefinaFraseCriptografia(frase);
  DefinaTimeoutTransferenciaMS(60000);
  // The certificate beside the program is trusted by the HTTPS downloads too. An
  // unreadable one is reported by the connection step, which installs it again.
  const std::string certificado = ArquivoCertificadoPrograma();
  if (plat::ArquivoExiste(certificado)) {
    try {
      DefinaArquivoCAExtra(certificado);
    } catch (const std::exception&) {
    }
  }
  // Looking one class up registers all request-object classes.
  ClasseComponenteRegistrada("TvqObjDadosRequisito");
  feito = true;
}

TvqUpdIni& vqIni() {
  if (!IniProcesso()) throw std::logic_error("vqIni() before InicializeProcesso()");
  return *IniProcesso();
}

}  // namespace vq

// Start-up of the process-wide objects.
#include "loader/uvqUpdInicializacao.h"

#include <memory>
#include <stdexcept>

#include "connection/uvqConexaoGenerica.h"
#include "platform/platform.h"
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

std::string& ErroProcesso() {
  static std::string erro;
  return erro;
}

std::string Aspas(std::string_view t) { return "\"" + std::string(t) + "\""; }

}  // namespace

std::unique_ptr<TvqUpdIni> CarregueConfiguracao(std::string& psErro) {
  psErro.clear();
  try {
    TvqUpdIni::AvaliarIntegridadeArquivoConfiguracao();
  } catch (const std::exception& e) {
    // A full disk must not end the start silently: the run shows and logs it.
    psErro = "Erro na verificação de integridade do arquivo de configuração. Causa: " + Aspas(e.what()) + ".";
  }
  auto ini = std::make_unique<TvqUpdIni>(nullptr);
  try {
    // A missing setting leaves the key unset; the first password to
    // unscramble says so.
    std::string chave = ini->GetChaveSenha();
    if (!chave.empty()) DefinaChaveSenha(chave);
    std::string frase = ini->GetFraseCriptografia();
    if (!frase.empty()) DefinaFraseCriptografia(frase);
  } catch (const std::exception& e) {
    if (psErro.empty())
      psErro = "Erro ao ler o arquivo de configuração. Causa: " + Aspas(e.what()) + ".";
  }
  return ini;
}

void InicializeProcesso() {
  static bool feito = false;
  if (feito) return;
  TravaOperacoesArquivo();
  CarregueIdioma();
  vqConfig();
  IniProcesso() = CarregueConfiguracao(ErroProcesso());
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

const std::string& ErroInicializacao() { return ErroProcesso(); }

TvqUpdIni& vqIni() {
  if (!IniProcesso()) throw std::logic_error("vqIni() before InicializeProcesso()");
  return *IniProcesso();
}

}  // namespace vq

// The configuration steps of the start-up: the integrity check comes before
// anything reads or renames the configuration, and its failure is kept for
// the run's error path instead of ending the start.
#include "loader/uvqUpdInicializacao.h"

#include <filesystem>

#include "platform/platform.h"
#include "transfer/uvqUpdCriptografia.h"
#include "vqtest.h"

namespace {

using vqtest::GraveArquivo;
using vqtest::LeiaArquivo;

class Inicializacao : public vqtest::TesteComPasta {
 protected:
  void TearDown() override {
    vq::LimpeChaveSenha();
    TesteComPasta::TearDown();
  }
  // The stored form of a password under a key.
  static std::string Embaralhada(const std::string& chave, const std::string& senha) {
    vq::DefinaChaveSenha(chave);
    std::string r = vq::EmbaralheSenha(senha);
    vq::LimpeChaveSenha();
    return r;
  }
};

TEST_F(Inicializacao, SafetyCopyIsJudgedBeforeTheSpareCopyIsPutInPlace) {
  const std::string copia = "[Servidor]\r\nGUIDServidor={BOM}\r\n[Seguranca]\r\nChaveSenha=chavedacopia12345678\r\n";
  GraveArquivo(Arq("CopiaSeguranca.txt"), copia);
  GraveArquivo(Arq("_vqCFG.ini"),
               "[Servidor]\r\nGUIDServidor={RESERVA}\r\n[Seguranca]\r\nChaveSenha=chavedareserva123456\r\n");
  const std::string guardada = Embaralhada("chavedacopia12345678", "segredo");

  std::string erro = "antigo";
  auto ini = vq::CarregueConfiguracao(erro);

  EXPECT_EQ(erro, "");
  EXPECT_EQ(LeiaArquivo(Arq("CopiaSeguranca.txt")), copia);  // not overwritten with the spare copy
  EXPECT_EQ(LeiaArquivo(Arq("vqCFG.ini")), copia);           // restored from the safety copy
  EXPECT_TRUE(vqtest::Existe(Arq("_vqCFG.ini")));
  EXPECT_EQ(ini->getGuidServidorZe4(), "{BOM}");
  // The password key comes from the restored file.
  EXPECT_EQ(vq::DesembaralheSenha(guardada), "segredo");
}

TEST_F(Inicializacao, AFailedSafetyCopyIsKeptForTheRunAndTheStartGoesOn) {
  GraveArquivo(Arq("vqCFG.ini"),
               "[Servidor]\r\nGUIDServidor={G}\r\n[Seguranca]\r\nChaveSenha=chavedoarquivo123456\r\n");
  // Something the copy cannot replace stands in its place.
  std::filesystem::create_directories(Arq("CopiaSeguranca.txt/dentro"));
  const std::string guardada = Embaralhada("chavedoarquivo123456", "segredo");

  std::string erro;
  auto ini = vq::CarregueConfiguracao(erro);

  EXPECT_EQ(erro.rfind("Erro na verificação de integridade do arquivo de configuração. Causa: \"", 0), 0u) << erro;
  EXPECT_NE(erro.find("CopiaSeguranca.txt"), std::string::npos) << erro;
  ASSERT_TRUE(ini);
  EXPECT_EQ(ini->getGuidServidorZe4(), "{G}");
  EXPECT_EQ(vq::DesembaralheSenha(guardada), "segredo");
  EXPECT_EQ(vqtest::Sobras(pasta_.Caminho(), "vqCFG.ini"), std::vector<std::string>{"CopiaSeguranca.txt"});
}

}  // namespace

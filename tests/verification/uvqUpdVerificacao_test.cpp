// Tests of the update decision on real files: the decision rules, the change
// and requirement files, the executor's replacement and the integrity checks.
#include "verification/uvqUpdVerificacao.h"

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "platform/platform.h"
#include "support/uvqUpdException.h"
#include "support/uvqUpdIni.h"
#include "support/uvqUpdTexto.h"
#include "support/uvqUpdTranslator.h"
#include "support/uvqUpdUtil.h"
#include "transfer/uvqUpdCopieArquivo.h"
#include "transfer/uvqUpdCriptografia.h"
#include "transfer/uvqUpdFileUtil.h"
#include "verification/aCRC32.h"
#include "verification/uvqUpdDadosHistorico.h"
#include "vqtest.h"
#include "../loader/programas_teste.h"

namespace {

namespace fs = std::filesystem;
using vqtest::GraveArquivo;
using vqtest::LeiaArquivo;
using vqtest::Nativo;

// The executor's file name on this system, and as the history records it.
const std::string kExec = vqtest::Programa("vqExec");
// Upper case because the history holds object names that way, as Registro's ALVO.BIN default
// shows.
const std::string kExecNoHistorico = vq::MaiusculasAnsi(kExec);
// The start of the command line a "$CMD" destination becomes.
#ifdef _WIN32
const std::string kInterpretador = "cmd /c \\";
#else
// A '$CMD' destination is written into the change line as this prefix followed by the object name.
const std::string kInterpretador = "sh -c /";
#endif

// One requirement row of version 4030.
struct Req {
  // The defaults form a valid version 4030 update row: system 7, sequence 1, control 10, action 1,
  // CRC '0', the first location on and the other two off.
  std::string sistema = "7", seq = "1", objeto = "alvo.bin", destino = "app\\", origem = "bin\\", controle = "10",
              acao = "1", local1, usuario, senha, crc = "0", local2, local3, fl1 = "S", fl2 = "N", fl3 = "N";

  // Sixteen values, in the order of the version 4030 requirement fields.
  std::string Linha() const {
    return sistema + ";" + seq + ";" + objeto + ";" + destino + ";" + origem + ";" + controle + ";" + acao + ";" +
           local1 + ";" + usuario + ";" + senha + ";" + crc + ";" + local2 + ";" + local3 + ";" + fl1 + ";" + fl2 +
           ";" + fl3 + "\r\n";
  }
  // The same row in version 3300 (no third location).
  std::string LinhaV3300() const {
    // Fourteen values: the 4030 row without local3 and fl3.
    return sistema + ";" + seq + ";" + objeto + ";" + destino + ";" + origem + ";" + controle + ";" + acao + ";" +
           local1 + ";" + usuario + ";" + senha + ";" + crc + ";" + local2 + ";" + fl1 + ";" + fl2 + "\r\n";
  }
  // The same row in the initial version.
  std::string LinhaInicial() const {
    // Eleven values, ending at the CRC.
    return sistema + ";" + seq + ";" + objeto + ";" + destino + ";" + origem + ";" + controle + ";" + acao + ";" +
           local1 + ";" + usuario + ";" + senha + ";" + crc + "\r\n";
  }
};

Req Com(const std::string& objeto, const std::string& controle, const std::string& acao) {
  Req r;
  r.objeto = objeto;
  r.controle = controle;
  r.acao = acao;
  return r;
}

class Decisao : public vqtest::TesteComPasta {
 protected:
  // The last error is cleared so a message left by an earlier test cannot surface here, and the
  // computer name is upper-cased as the history holds it.
  void SetUp() override {
    // Before the fixture pretends the program lives in the test's folder.
    vq::DefinirArquivoVersao(vq::plat::CaminhoExecutavel());  // this test program carries 5.3.3.0
    TesteComPasta::SetUp();
    vq::LimpeUltimoErro();
    computador = vq::MaiusculasAnsi(vq::NomeComputadorRede());
  }
  void TearDown() override {
    // An empty name brings back the default version file for the tests that follow.
    vq::DefinirArquivoVersao("");
    TesteComPasta::TearDown();
  }

  std::string Hst() const { return Arq("log/vqExec.hst"); }
  std::string Lcm() const { return Arq("log/vqVerify.lcm"); }
  std::string ReqExec() const { return Arq("log/vqExec.req"); }
  // One history line: system 7, computer, object, control, action, path 'x', size and time; '*'
  // means this computer's name.
  std::string Registro(const std::string& controle, const std::string& acao, const std::string& objeto = "ALVO.BIN",
                       const std::string& tm = "", const std::string& dt = "", std::string comp = "*") const {
    if (comp == "*") comp = computador;
    return "7;" + comp + ";" + objeto + ";" + controle + ";" + acao + ";x;" + tm + ";" + dt + "\r\n";
  }

  // Runs one decision with a fresh configuration reader; the log stays for checks.
  bool Decida(const std::string& requisitos, bool crc = false, bool versionada = false) {
    // The previous verification is destroyed before log is replaced, so what it logs while being
    // destroyed stays in the old log. Each call then gets a fresh log and a TvqUpdIni that reads
    // vqCFG.ini anew.
    verificacao.reset();
    log = vq::TvqUpdLog();
    ini = std::make_unique<vq::TvqUpdIni>();
    verificacao = std::make_unique<vq::TvqUpdVerificacao>(log, logResultado, 7, ini.get());
    return verificacao->EhNecessarioAtualizarSistema(requisitos, crc, versionada);
  }
  bool NoLog(const std::string& trecho) const { return log.Text().find(trecho) != std::string::npos; }

  std::string computador;
  vq::TvqUpdLog log, logResultado;
  std::unique_ptr<vq::TvqUpdIni> ini;
  std::unique_ptr<vq::TvqUpdVerificacao> verificacao;
};

// ------------------------------------------------------------------ rules

TEST_F(Decisao, EachRuleOfTheDecision) {
  // What lies at app/<objeto> before the run.
  enum Disco { kSemArquivo, kArquivo, kDiretorio };
  // With action 1, history 8 against row 10 updates because downgrade is allowed, while action 5
  // forbids it, keeping a local 12 but updating from 8. A '10;5' record counts as absent for the
  // no-downgrade row, which matches update records only, and action 257 reads as 1 through its low
  // byte.
  struct Caso {
    const char* nome;
    std::string acao;
    std::string historico;  // "controle;acao" of the history record, empty for none
    Disco disco = kArquivo;
    std::string crc = "0";  // "ok": the file's own CRC
    bool verificaCRC = false;
    std::string tmDt;       // "ok": recorded size and time of the file; "ruim": others
    std::string outroComputador;
    std::string usaNome = "S";
    std::string objeto = "alvo.bin";
    bool conteudoZip = false;
    bool precisa = false;
    std::string linha;  // a line the log must hold
  } casos[] = {
      {"update without history", "1", "", kArquivo, "0", false, "", "", "S", "alvo.bin", false, true,
       "Objeto não existente no histórico (HST)"},
      {"update with the same control", "1", "10;1", kArquivo, "0", false, "", "", "S", "alvo.bin", false, false,
       "Objeto já atualizado"},
      {"update with a higher local control", "1", "12;1", kArquivo, "0", false, "", "", "S", "alvo.bin", false, true,
       "NrosControle diferentes"},
      {"update with a lower local control", "1", "8;1", kArquivo, "0", false, "", "", "S", "alvo.bin", false, true,
       "Pode fazer downgrade: \"true\""},
      {"no-downgrade with a higher local control", "5", "12;1", kArquivo, "0", false, "", "", "S", "alvo.bin", false,
       false, "Pode fazer downgrade: \"false\""},
      {"no-downgrade with a lower local control", "5", "8;1", kArquivo, "0", false, "", "", "S", "alvo.bin", false,
       true, "NrosControle diferentes"},
      {"no-downgrade matches update records only", "5", "10;5", kArquivo, "0", false, "", "", "S", "alvo.bin", false,
       true, "Objeto não existente no histórico (HST)"},
      {"update of a missing file", "1", "10;1", kSemArquivo, "0", false, "", "", "S", "alvo.bin", false, true,
       Nativo("app/alvo.bin") + " não foi encontrado."},
      {"installed on another computer", "1", "10;1", kArquivo, "0", false, "", "OUTRO", "S", "alvo.bin", false, true,
       "Nomes dos computadores diferentes"},
      {"another computer, names not used", "1", "10;1", kArquivo, "0", false, "", "OUTRO", "N", "alvo.bin", false,
       false, "Nomes dos computadores iguais"},
      {"CRC check, equal", "1", "10;1", kArquivo, "ok", true, "", "", "S", "alvo.bin", false, false, "CRCs iguais."},
      {"CRC check, different", "1", "10;1", kArquivo, "1", true, "", "", "S", "alvo.bin", false, true,
       "CRCs diferentes."},
      {"recorded size and time, equal", "1", "10;1", kArquivo, "1", false, "ok", "", "S", "alvo.bin", false, false,
       "Dados dos arquivos iguais."},
      {"recorded size and time, different", "1", "10;1", kArquivo, "1", false, "ruim", "", "S", "alvo.bin", false,
       true, "Dados dos arquivos diferentes."},
      {"size and time filled in", "1", "10;1", kArquivo, "1", false, "", "", "S", "alvo.bin", false, false,
       "Gravando dados do arquivo no HST..."},
      {"no CRC: size and time not looked at", "1", "10;1", kArquivo, "0", false, "ruim", "", "S", "alvo.bin", false,
       false, "Objeto já atualizado"},
      {"action read through its low byte", "257", "10;1", kArquivo, "0", false, "", "", "S", "alvo.bin", false, false,
       "Objeto já atualizado"},
      {"run without history", "2", "", kSemArquivo, "0", false, "", "", "S", "alvo.bin", false, true,
       "Ação : Executar"},
      {"run already done", "2", "10;2", kSemArquivo, "0", false, "", "", "S", "alvo.bin", false, false,
       "Objeto já atualizado"},
      {"run done with another control", "2", "11;2", kSemArquivo, "0", false, "", "", "S", "alvo.bin", false, true,
       "Ação : Executar"},
      {"remove a present file", "3", "", kArquivo, "0", false, "", "", "S", "alvo.bin", false, true,
       "Ação : Remover"},
      {"remove an absent file", "3", "", kSemArquivo, "0", false, "", "", "S", "alvo.bin", false, false,
       "Ação : Remover (Arquivo "},
      {"remove already done", "3", "10;3", kArquivo, "0", false, "", "", "S", "alvo.bin", false, false,
       "Objeto já atualizado"},
      {"remove a present directory", "4", "", kDiretorio, "0", false, "", "", "S", "alvo.bin", false, true,
       "Ação : Remover Dir"},
      {"remove an absent directory", "4", "", kSemArquivo, "0", false, "", "", "S", "alvo.bin", false, false,
       "Ação : Remover Dir (Diretório "},
      {"shutdown", "6", "", kSemArquivo, "0", false, "", "", "S", "alvo.bin", false, true, "Ação : Shutdown"},
      {"remote run", "7", "", kSemArquivo, "0", false, "", "", "S", "alvo.bin", false, true,
       "Ação : Executar remoto"},
      {"register a library", "8", "", kSemArquivo, "0", false, "", "", "S", "alvo.bin", false, true,
       "Ação : Registar DLL"},
      {"patch", "10", "", kSemArquivo, "0", false, "", "", "S", "alvo.bin", false, true,
       "Ação : Aplicar patch de correção"},
      {"patch applied with a higher control", "10", "11;10", kSemArquivo, "0", false, "", "", "S", "alvo.bin", false,
       false, "Objeto já atualizado"},
      {"zip without history", "9", "", kSemArquivo, "0", false, "", "", "S", "Setup.dll.zip", true, true,
       "Ação : Copiar e descompactar"},
      {"zip done, content present", "9", "10;9", kSemArquivo, "0", false, "", "", "S", "Setup.dll.zip", true, false,
       "Objeto já atualizado"},
      {"zip done, content missing", "9", "10;9", kSemArquivo, "0", false, "", "", "S", "Setup.dll.zip", false, true,
       "Ação : Copiar e descompactar"},
      {"zip done, name without a dot", "9", "10;9", kSemArquivo, "0", false, "", "", "S", "Setup.zip", false, false,
       "Objeto já atualizado"},
      {"no action", "0", "", kSemArquivo, "0", false, "", "", "S", "alvo.bin", false, false, "FIM - Verificando"},
      {"unknown action", "11", "", kSemArquivo, "0", false, "", "", "S", "alvo.bin", false, false,
       "FIM - Verificando"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    // Each case starts with no target, no log folder and no unzipped Setup.dll, and rewrites
    // vqCFG.ini with its own UsaNomeComputador value.
    fs::remove_all(Arq("app"));
    fs::remove_all(Arq("log"));
    fs::remove(Arq("Setup.dll"));
    GraveArquivo(Arq("vqCFG.ini"), "[VQUPDATE]\r\nUsaNomeComputador=" + c.usaNome + "\r\n");
    const std::string destino = Arq("app/" + c.objeto);
    if (c.disco == kArquivo) GraveArquivo(destino, "conteudo " + c.objeto);
    if (c.disco == kDiretorio) fs::create_directories(destino);
    if (c.conteudoZip) GraveArquivo(Arq("Setup.dll"), "x");
    std::string tm, dt;
    // 'ok' records the file's real size and time so they compare equal; 'ruim' records values that
    // cannot match.
    if (c.tmDt == "ok") vq::PegueTamanhoDataArquivo(destino, tm, dt);
    if (c.tmDt == "ruim") tm = "999", dt = "01/01/2001 00:00:00";
    if (!c.historico.empty()) {
      const auto pv = c.historico.find(';');
      // The record goes in under this computer unless outroComputador names another, with the
      // object upper-cased as the history holds it.
      GraveArquivo(Hst(), Registro(c.historico.substr(0, pv), c.historico.substr(pv + 1),
                                   vq::MaiusculasAnsi(c.objeto), tm, dt,
                                   c.outroComputador.empty() ? "*" : c.outroComputador));
    }
    Req r;
    r.acao = c.acao;
    r.objeto = c.objeto;
    // 'ok' puts the file's own CRC into the row; other values go in as written, so '0' means no
    // CRC and '1' a wrong one.
    r.crc = c.crc == "ok" ? std::to_string(vq::CalculeCRCArquivo(destino)) : c.crc;
    EXPECT_EQ(Decida(r.Linha(), c.verificaCRC), c.precisa);
    // A needed update means exactly one change record and a written change file; otherwise neither
    // exists.
    EXPECT_EQ(verificacao->arqAlteracoes().RecordCount(), c.precisa ? 1 : 0);
    EXPECT_EQ(vqtest::Existe(Lcm()), c.precisa);
    EXPECT_TRUE(NoLog(c.linha)) << log.Text();
    // An 'Ação : ' line appears only with a needed update, except that both remove actions log it
    // even when the target is absent.
    EXPECT_EQ(NoLog("Ação : "), c.precisa || c.linha.starts_with("Ação : Remover")) << log.Text();
  }
}

// The comparison's lines in full, with the configuration reader tracing into
// the run log as in the loader: the use-computer-name trace line comes with
// every computer-name comparison, though the setting is read once.
TEST_F(Decisao, ComparisonLinesOfEachFileWithTheTracedSetting) {
  // Three rows: alvo.bin matches its record, outro.bin's record names another computer, and
  // novo.bin has none.
  GraveArquivo(Arq("vqCFG.ini"), "[VQUPDATE]\r\nUsaNomeComputador=S\r\n");
  GraveArquivo(Arq("app/alvo.bin"), "a");
  GraveArquivo(Arq("app/outro.bin"), "o");
  GraveArquivo(Hst(), Registro("10", "1") + Registro("10", "1", "OUTRO.BIN", "", "", "OUTRO"));
  std::string requisitos = Req().Linha() + Com("outro.bin", "10", "1").Linha() + Com("novo.bin", "3", "2").Linha();
  log = vq::TvqUpdLog();
  // Unlike Decida, the reader gets the run log, so each read of the setting is traced there.
  ini = std::make_unique<vq::TvqUpdIni>(&log);
  verificacao = std::make_unique<vq::TvqUpdVerificacao>(log, logResultado, 7, ini.get());
  EXPECT_TRUE(verificacao->EhNecessarioAtualizarSistema(requisitos, false, false));

  // The trace of the UsaNomeComputador read, as it appears after the 19 skipped characters.
  const std::string rastro = " :  - vqCFG.ini -> UsaNomeComputador (VQUPDATE,UsaNomeComputador): \"S\"";
  // The four lines of one computer-name comparison, led by the trace line; iguais picks the
  // closing verdict.
  auto nomes = [&](const std::string& registrado, bool iguais) {
    return std::vector<std::string>{
        rastro, " :  - Verificando \"Nome do computador\" requerido e local...",
        " :  - Nome do computador requerido / local: \"" + computador + "\" / \"" + registrado,
        iguais ? " :  - Nomes dos computadores iguais" : " :  - Nomes dos computadores diferentes"};
  };
  // Both rows and both records carry control 10 and action 1, so the control lines are the same
  // for the two files.
  const std::vector<std::string> controle = {" :  - Verificando \"NroControle\" requerido e local...",
                                             " :  - Nro controle requerido / local: \"10\" / \"10\"",
                                             " :  - Pode fazer downgrade: \"true\"", " :  - NrosControle iguais"};
  std::vector<std::string> esperado = {" : INICIO - CompareArquivos....", " :  - Iniciando a verificação de versão...",
                                       " : ", " :  # Verificando a situação de \"alvo.bin\"..."};
  esperado.insert(esperado.end(), controle.begin(), controle.end());
  for (auto& l : nomes(computador, true)) esperado.push_back(l);
  esperado.insert(esperado.end(), {" :  - Objeto já atualizado", " :  - FIM - Verificando requisito", " : ",
                                   " :  # Verificando a situação de \"outro.bin\"..."});
  esperado.insert(esperado.end(), controle.begin(), controle.end());
  for (auto& l : nomes("OUTRO", false)) esperado.push_back(l);
  esperado.insert(esperado.end(),
                  {" :  - Objeto desatualizado", " :  - Ação : Atualizar", " :  - Inserindo no cache...",
                   " :  - Inserção OK", " :  - FIM - Verificando requisito", " : ",
                   " :  # Verificando a situação de \"novo.bin\"...", " :  - Objeto não existente no histórico (HST)",
                   " :  - Ação : Executar", " :  - Inserindo no cache...", " :  - Inserção OK",
                   " :  - FIM - Verificando requisito", " :  - Fim da verificação", " : FIM - CompareArquivos"});

  // Each log line's first 19 characters are skipped; collecting starts at the first expected line
  // and stops at the last, so what is logged before or after the comparison is not compared.
  std::vector<std::string> obtido;
  bool dentro = false;
  for (const std::string& linha : log.Linhas()) {
    ASSERT_GE(linha.size(), 19u) << linha;
    const std::string texto = linha.substr(19);
    dentro = dentro || texto == esperado.front();
    if (dentro) obtido.push_back(texto);
    if (texto == esperado.back()) break;
  }
  EXPECT_EQ(obtido, esperado);
}

// CRC '77' turns on the size and time check and the record lacks both, so they are taken from the
// file, the file counts as current, and the history is saved with size 5 and the values logged.
TEST_F(Decisao, MissingSizeAndTimeAreFilledInAndSaved) {
  GraveArquivo(Arq("app/alvo.bin"), "12345");
  GraveArquivo(Hst(), Registro("10", "1"));
  Req r;
  r.crc = "77";
  EXPECT_FALSE(Decida(r.Linha()));
  std::string tm, dt;
  vq::PegueTamanhoDataArquivo(Arq("app/alvo.bin"), tm, dt);
  EXPECT_EQ(tm, "5");
  EXPECT_EQ(LeiaArquivo(Hst()), Registro("10", "1", "ALVO.BIN", tm, dt));
  EXPECT_TRUE(NoLog(" - Tamanho : \"5\" / Data e hora : \"" + dt + "\r\n"));
}

// The second row's control 'dez' raises after the first row was handled, yet the history on disk
// already holds the size and time filled in for it.
TEST_F(Decisao, FilledInSizeAndTimeAreSavedBeforeALaterFailureLeaves) {
  GraveArquivo(Arq("app/alvo.bin"), "12345");
  GraveArquivo(Hst(), Registro("10", "1"));
  Req bom, ruim;
  bom.crc = "77";
  ruim.objeto = "quebrado";
  ruim.controle = "dez";
  EXPECT_THROW(Decida(bom.Linha() + ruim.Linha()), vq::EConvertError);
  std::string tm, dt;
  vq::PegueTamanhoDataArquivo(Arq("app/alvo.bin"), tm, dt);
  EXPECT_EQ(LeiaArquivo(Hst()), Registro("10", "1", "ALVO.BIN", tm, dt));
}

// Even a run with no rows logs the base's destroy line before the closing line when the
// verification is destroyed.
TEST_F(Decisao, TheBaseIsDestroyedBeforeTheClosingLine) {
  EXPECT_FALSE(Decida(""));
  verificacao.reset();
  const std::string texto = log.Text();
  const auto base = texto.find("#DESTROY# TvqUpdVerificacao");
  const auto fim = texto.find("FIM - Destroy...");
  ASSERT_NE(base, std::string::npos);
  ASSERT_NE(fim, std::string::npos);
  EXPECT_LT(base, fim) << texto;
}

// ------------------------------------------------------------------ files for the executor

TEST_F(Decisao, ChangeAndRequirementFilesAreWrittenByteForByte) {
  // a has sequence 3, control 12, action 5 and all three locations; b has a '$CMD' destination and
  // no locations; c is already in the history with control 10 and action 2, so it gets no change
  // line.
  Req a, b, c;
  a.objeto = "novo.bin";
  a.seq = "3";
  a.controle = "12";
  a.acao = "5";
  a.local1 = "\\\\srv\\upd\\";
  a.local2 = "ftp:host\\upd";
  a.local3 = "http://h/upd";
  a.fl1 = "";
  a.fl2 = "S";
  a.fl3 = "s";
  a.usuario = "joao";
  a.senha = "XYZ";
  b.objeto = "prog";
  b.acao = "2";
  b.destino = "$CMD";
  b.fl2 = "";
  b.fl3 = "";
  c.objeto = "ja.bin";
  c.acao = "2";
  GraveArquivo(Hst(), Registro("10", "2", "JA.BIN"));
  const std::string texto = a.Linha() + b.Linha() + c.Linha();
  ASSERT_TRUE(Decida(texto));
  const std::string app = Arq(Nativo("app/"));
  // Each change line keeps the row's system, sequence, object and control, writes the full
  // destination path and joins each location with origem and the object using backslashes; a's
  // action 5 comes out as 1 and b's destination as the interpreter prefix.
  EXPECT_EQ(LeiaArquivo(Lcm()),
            "7;3;novo.bin;" + app + "novo.bin;\\\\srv\\upd\\bin\\novo.bin;ftp:host\\upd\\bin\\novo.bin;" +
                ";S;S;S;12;1;joao;XYZ\r\n" +
                "7;1;prog;" + kInterpretador + "prog;" + "bin\\prog;;;S;N;N;10;2;;\r\n");
  // The requirement file copies the input text byte for byte, c's row included.
  EXPECT_EQ(LeiaArquivo(ReqExec()), texto);
  EXPECT_TRUE(NoLog(" - Dados salvos em : " + Lcm()));
}

// Windows files have no permission bits: there the configuration's read-only
// attribute is what the tables take.
TEST_F(Decisao, TablesThatCarryPasswordsGetTheConfigurationsPermissions) {
  using P = fs::perms;
  // configuracao is applied to vqCFG.ini; modo and somenteLeitura are what both tables must show
  // after the runs.
  struct Caso {
    const char* nome;
    P configuracao;
    unsigned modo;  // the tables' bits on POSIX
    bool somenteLeitura;
  } casos[] = {
      {"private", P::owner_read | P::owner_write, 0600u, false},
      {"read-only", P::owner_read, 0400u, true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    fs::remove_all(Arq("log"));
    // The previous case may have left the configuration read-only, so it is made writable before
    // being rewritten.
    if (fs::exists(Arq("vqCFG.ini"))) fs::permissions(Arq("vqCFG.ini"), P::owner_read | P::owner_write);
    GraveArquivo(Arq("vqCFG.ini"), "[Servidor]\r\nGUIDServidor={G}\r\n");
    fs::permissions(Arq("vqCFG.ini"), c.configuracao);
    // Old tables left readable by everyone are tightened too.
    GraveArquivo(ReqExec(), "antigo\r\n");
    fs::permissions(ReqExec(), P::all);
    Req a;
    a.objeto = "novo.bin";
    a.usuario = "joao";
    a.senha = "XYZ";
    // The second run replaces the tables the first one wrote.
    for (int vez = 0; vez < 2; ++vez) ASSERT_TRUE(Decida(a.Linha()));
    // Both tables hold user names and passwords, so each must end with the configuration's owner
    // bits, 0600 or 0400, and its read-only state.
    for (const auto& f : {Lcm(), ReqExec()}) {
      auto info = vq::plat::Examine(f);
      ASSERT_TRUE(info) << f;
      EXPECT_EQ(info->somenteLeitura, c.somenteLeitura) << f;
#ifndef _WIN32
      EXPECT_EQ(info->modo, c.modo) << f;
#endif
    }
    // The second run replaced the first run's table even where that table was left read-only.
    EXPECT_EQ(LeiaArquivo(ReqExec()), a.Linha());
  }
}

// No rows, no update: the old change file stays as it was and no requirement file appears.
TEST_F(Decisao, NothingIsWrittenWhenNoUpdateIsNeeded) {
  GraveArquivo(Lcm(), "antigo\r\n");
  EXPECT_FALSE(Decida(""));
  EXPECT_EQ(LeiaArquivo(Lcm()), "antigo\r\n");
  EXPECT_FALSE(vqtest::Existe(ReqExec()));
  EXPECT_TRUE(NoLog("Não é necessário executar a atualização"));
}

// Action 2 with no history needs an update, but none of the three flags is 'S', so no location is
// left: the run raises EvqLocalUpdateIndisponivel, logs it as an exception and writes no change
// file.
TEST_F(Decisao, NoAvailableLocationRaisesTheUnavailableServerError) {
  Req r;
  r.acao = "2";
  r.fl1 = "n";
  r.fl2 = "N";
  r.fl3 = "";
  try {
    Decida(r.Linha());
    FAIL() << "no exception";
  } catch (const vq::EvqLocalUpdateIndisponivel& e) {
    EXPECT_STREQ(e.what(),
                 "O servidor de atualização não está disponível. \r\nPor favor espere alguns minutos e tente "
                 "novamente mais tarde.");
  }
  EXPECT_TRUE(NoLog("EXCEPTION: O servidor de atualização"));
  EXPECT_FALSE(vqtest::Existe(Lcm()));
}

// Each bad text raises before a change file is written. Initial-version rows lack flDisponivel2, a
// blank line reads as an empty control with an empty object name, and a control or action that is
// not a number is named with its field and object.
TEST_F(Decisao, BadRequirementTextsRaiseTheNamedErrors) {
  Req r;
  struct Caso {
    const char* nome;
    std::string texto;
    std::string erro;
  } casos[] = {
      {"initial version data", r.LinhaInicial(), "O campo \"flDisponivel2\" não existe."},
      {"blank first line", "\r\n" + r.Linha(), "'' is not a valid integer value (nuControle of the requirement \"\")"},
      {"control not a number", Com("x.dll", "1O", "1").Linha(),
       "'1O' is not a valid integer value (nuControle of the requirement \"x.dll\")"},
      {"action not a number", Com("y.dll", "10", "um").Linha(),
       "'um' is not a valid integer value (cdTipoOperacao of the requirement \"y.dll\")"},
      {"blank line inside", r.Linha() + "\r\n", "'' is not a valid integer value (nuControle of the requirement \"\")"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    try {
      Decida(c.texto);
      ADD_FAILURE() << "no exception";
    } catch (const std::exception& e) {
      EXPECT_EQ(e.what(), c.erro);
    }
    EXPECT_FALSE(vqtest::Existe(Lcm()));
  }
}

// With the CRC check on, '3421780262' lies outside the signed 32-bit range and raises
// EConvertError, while the signed form matches the file and no update is needed.
TEST_F(Decisao, CrcOutOfRangeIsAConversionError) {
  GraveArquivo(Arq("app/alvo.bin"), "123456789");
  GraveArquivo(Hst(), Registro("10", "1"));
  Req r;
  r.crc = "3421780262";  // the unsigned form of -873187034
  EXPECT_THROW(Decida(r.Linha(), true), vq::EConvertError);
  r.crc = "-873187034";
  EXPECT_FALSE(Decida(r.Linha(), true));
}

// Each bad line is logged as unreadable record 1 and dropped. The target then counts as absent and
// needs an update, except in the last case, where the readable record after the bad one still
// matches. Filling in outro.bin's size and time saves the history, which shows the bad line gone.
TEST_F(Decisao, UnreadableHistoryRecordsCountAsAbsentAndAreDroppedOnTheNextSave) {
  struct Caso {
    const char* nome;
    std::string linhas;  // history lines before the record of the other file
    bool alvoAtual = false;
  } casos[] = {
      {"binary bytes", "\x80\xFF\xFE;\x81\x01\r\n"},
      {"control not a number", "7;" + computador + ";ALVO.BIN;1O;1;x;;\r\n"},
      {"line cut in the middle", "7;" + computador + ";ALVO.BIN;10\r\n"},
      {"a NUL inside", std::string("7;PC;ALVO.BIN;10;1;x") + '\0' + "y;;\r\n"},
      {"control out of range", "7;" + computador + ";ALVO.BIN;99999999999;1;x;;\r\n"},
      {"action out of range", "7;" + computador + ";ALVO.BIN;10;4294967297;x;;\r\n"},
      {"a readable record after the bad one still matches",
       "7;" + computador + ";ALVO.BIN;dez;1;x;;\r\n" + Registro("10", "1"), true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    fs::remove_all(Arq("log"));
    GraveArquivo(Arq("app/alvo.bin"), "a");
    GraveArquivo(Arq("app/outro.bin"), "12345");
    // The other file's record lacks size and time: filling them in saves the history.
    GraveArquivo(Hst(), c.linhas + Registro("10", "1", "OUTRO.BIN"));
    Req alvo, outro;
    outro.objeto = "outro.bin";
    outro.crc = "77";
    EXPECT_EQ(Decida(alvo.Linha() + outro.Linha()), !c.alvoAtual);
    EXPECT_TRUE(NoLog(" - Erro: Registro 1 do histórico (HST) ilegível, descartado: ")) << log.Text();
    std::string tm, dt;
    vq::PegueTamanhoDataArquivo(Arq("app/outro.bin"), tm, dt);
    EXPECT_EQ(LeiaArquivo(Hst()), (c.alvoAtual ? Registro("10", "1") : "") +
                                      Registro("10", "1", "OUTRO.BIN", tm, dt));
  }
}

// With no version note the program is version 0 and the 11-value row is read with the initial
// fields; though the history holds this remove with the same control, a nine-value change line is
// written, with '/upd/' joined to origem.
TEST_F(Decisao, InitialProgramVersionUsesTheOlderComparison) {
  GraveArquivo(Arq("sem-nota"), "no version note");
  vq::DefinirArquivoVersao(Arq("sem-nota"));
  GraveArquivo(Arq("app/alvo.bin"), "x");
  GraveArquivo(Hst(), Registro("10", "3"));
  Req remover;
  remover.acao = "3";
  remover.local1 = "/upd/";
  EXPECT_TRUE(Decida(remover.LinhaInicial()));
  EXPECT_EQ(LeiaArquivo(Lcm()), "7;1;alvo.bin;" + Arq(Nativo("app/alvo.bin")) + ";/upd/bin\\alvo.bin;10;3;;\r\n");
}

// ------------------------------------------------------------------ executor

class Executor : public Decisao {
 protected:
  // The executor row targets kExec beside the loader (empty destination), with origin 'bin/',
  // control 20 and all three locations on, at loc1 to loc3 in the test folder.
  void SetUp() override {
    Decisao::SetUp();
    GraveArquivo(Arq(kExec), "velho");
    r.objeto = kExec;
    r.destino = "";
    r.origem = "bin/";
    r.controle = "20";
    r.fl2 = "S";
    r.fl3 = "S";
    r.local1 = Arq("loc1/");
    r.local2 = Arq("loc2/");
    r.local3 = Arq("loc3/");
  }
  // Puts a file at loc<n>/bin/<nome>, where the executor row's location n leads.
  void Disponha(int local, const std::string& conteudo, const std::string& nome = kExec) {
    GraveArquivo(Arq("loc" + std::to_string(local) + "/bin/" + nome), conteudo);
  }
  // Files beside the loader other than the executor, the locations and the tables.
  std::vector<std::string> Sobras() const {
    std::vector<std::string> sobras;
    // Empty means the replacement left nothing beside the loader.
    for (const std::string& nome : vqtest::Sobras(pasta_.Caminho(), kExec))
      if (!nome.starts_with("loc") && nome != "log" && nome != "vqCFG.ini") sobras.push_back(nome);
    return sobras;
  }
  // The control number the history holds for the executor ("" for none).
  std::string ControleNoHistorico() const {
    if (!vqtest::Existe(Hst())) return "";
    vq::TvqUpdDadosHistorico h;
    h.LoadFromFile(Hst());
    // The history holds the executor under its upper-cased name.
    return h.Locate("nmObjeto", kExecNoHistorico) ? h.GetFieldValue("nuControle") : "";
  }
  Req r;
};

// The executor is replaced during the decision itself: the run returns false, writes no change
// file, removes the '_' backup, logs the copy, and records the executor with control 20, action 1,
// its path and size 5.
TEST_F(Executor, OutdatedExecutorIsReplacedAndRecordedWithoutAChangeRecord) {
  Disponha(1, "novo1");
  EXPECT_FALSE(Decida(r.Linha()));
  EXPECT_EQ(LeiaArquivo(Arq(kExec)), "novo1");
  EXPECT_FALSE(vqtest::Existe(Arq("_" + kExec)));
  EXPECT_FALSE(vqtest::Existe(Lcm()));
  EXPECT_TRUE(NoLog(" - " + Arq(kExec) + " desatualizado. Copiando a versão nova...\r\n"));
  EXPECT_TRUE(NoLog(" - Para : " + Arq(kExec) + "\r\n"));
  EXPECT_TRUE(NoLog("Atualização do vqExec OK"));
  std::string tm, dt;
  vq::PegueTamanhoDataArquivo(Arq(kExec), tm, dt);
  EXPECT_EQ(LeiaArquivo(Hst()), "7;" + computador + ";" + kExecNoHistorico + ";20;1;" + Arq(kExec) + ";5;" + dt + "\r\n");
}

// A record with control 20 and action 5, plus a row CRC equal to the old file's, leaves it in
// place.
TEST_F(Executor, CurrentExecutorIsLeftAlone) {
  Disponha(1, "novo1");
  GraveArquivo(Hst(), Registro("20", "5", kExecNoHistorico));
  r.acao = "5";
  r.crc = std::to_string(vq::CalculeCRCArquivo(Arq(kExec)));
  EXPECT_FALSE(Decida(r.Linha()));
  EXPECT_EQ(LeiaArquivo(Arq(kExec)), "velho");
  EXPECT_FALSE(NoLog("desatualizado"));
}

// Each case clears the locations and the log and puts copies only at the listed locations, so the
// resulting content, novo1 to novo3, tells which location supplied it; a missing loc1 copy logs a
// copy error, and fl1 'N' skips loc1 and logs why.
TEST_F(Executor, FailOverBetweenTheThreeLocations) {
  struct Caso {
    const char* nome;
    std::vector<int> locais;  // where the new file lies
    std::string fl1 = "S", fl2 = "S", fl3 = "S";
    std::string conteudo;     // the executor afterwards
    std::string linha;        // a line the log must hold
  } casos[] = {
      {"first", {1, 2, 3}, "S", "S", "S", "novo1", " - De : " + Arq("loc1/bin/" + kExec)},
      {"second", {2, 3}, "S", "S", "S", "novo2", "Erro ao copiar o arquivo"},
      {"third", {3}, "S", "S", "S", "novo3", " - De : " + Arq("loc3/bin/" + kExec)},
      {"first switched off", {1, 2}, "N", "S", "S", "novo2", "pois está configurado para fldisponivel1 = N"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    fs::remove_all(Arq("loc1"));
    fs::remove_all(Arq("loc2"));
    fs::remove_all(Arq("loc3"));
    fs::remove_all(Arq("log"));
    GraveArquivo(Arq(kExec), "velho");
    for (int l : c.locais) Disponha(l, "novo" + std::to_string(l));
    r.fl1 = c.fl1;
    r.fl2 = c.fl2;
    r.fl3 = c.fl3;
    EXPECT_FALSE(Decida(r.Linha()));
    EXPECT_EQ(LeiaArquivo(Arq(kExec)), c.conteudo);
    EXPECT_TRUE(NoLog(c.linha)) << log.Text();
  }
}

// No location holds the file: the third failure becomes a plain exception naming the executor and
// loc3's copy error, the old executor is back, no backup remains and no history is written.
TEST_F(Executor, WhenEveryLocationFailsTheOldExecutorIsRestored) {
  try {
    Decida(r.Linha());
    FAIL() << "no exception";
  } catch (const vq::TvqUpdException&) {
    FAIL() << "the third failure becomes a plain exception";
  } catch (const std::exception& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("Não foi possível atualizar \"" + kExec + "\". Motivo: Erro ao copiar o "
                                                  "arquivo \"" +
                                                  Arq("loc3/bin/" + kExec) + "\""))
        << e.what();
  }
  EXPECT_EQ(LeiaArquivo(Arq(kExec)), "velho");
  EXPECT_FALSE(vqtest::Existe(Arq("_" + kExec)));
  EXPECT_FALSE(vqtest::Existe(Hst()));
}

// With fl2 'N' the message joins loc1's failure and, after a CR, why loc2 was not tried. With fl3
// 'N' the loc2 failure is thrown as it was, and the reason for skipping loc3 goes only to the log.
TEST_F(Executor, SwitchedOffLocationsEndTheFailOver) {
  r.fl2 = "N";
  try {
    Decida(r.Linha());
    FAIL() << "no exception";
  } catch (const std::exception& e) {
    // The first location's failure, then why the second was not tried.
    const std::string texto = e.what();
    EXPECT_TRUE(texto.starts_with("Não foi possível atualizar \"" + kExec + "\". Motivo: Erro ao copiar o arquivo \"" +
                                  Arq("loc1/bin/" + kExec) + "\""))
        << texto;
    EXPECT_TRUE(texto.ends_with(
        "\rNão foi possível tentar a atualização no segundo local update, pois está configurado para "
        "fldisponivel2 = N"))
        << texto;
  }
  r.fl2 = "S";
  r.fl3 = "N";
  try {
    Decida(r.Linha());
    FAIL() << "no exception";
  } catch (const vq::TvqUpdException& e) {  // the second failure, unchanged
    EXPECT_TRUE(std::string(e.what()).find(Arq("loc2/bin/" + kExec)) != std::string::npos) << e.what();
  }
  EXPECT_TRUE(NoLog("Não foi possível tentar a atualização no terceiro local update, pois está configurado para "
                    "fldisponivel3 = N"));
  EXPECT_EQ(LeiaArquivo(Arq(kExec)), "velho");
}

TEST_F(Executor, VersionedRunFetchesTheNumberedFile) {
  // A versioned run fetches the copy named kExec_<control>, here with control 120.
  r.controle = "120";
  Disponha(1, "v120", kExec + "_120");
  EXPECT_FALSE(Decida(r.Linha(), false, true));
  EXPECT_EQ(LeiaArquivo(Arq(kExec)), "v120");
}

// The copied file's CRC is not '1', so the update stops with message 33 naming the executor; the
// old file and the history stay as they were and nothing is left beside the loader.
TEST_F(Executor, DamagedCopyStopsTheUpdateAndReplacesNothing) {
  Disponha(1, "novo1");
  const std::string historico = Registro("10", "1", kExecNoHistorico);
  GraveArquivo(Hst(), historico);
  r.crc = "1";
  try {
    Decida(r.Linha());
    FAIL() << "no exception";
  } catch (const std::exception& e) {
    EXPECT_EQ(e.what(), vq::Mensagem(33, {Arq(kExec)}));
  }
  EXPECT_TRUE(NoLog(" - ERRO: Arquivo NÃO está íntegro."));
  EXPECT_EQ(LeiaArquivo(Arq(kExec)), "velho");
  EXPECT_EQ(LeiaArquivo(Hst()), historico);
  EXPECT_EQ(Sobras(), std::vector<std::string>{});
}

TEST_F(Executor, FtpFailureIsSummarisedAndThePasswordUnscrambled) {
  vq::DefinaChaveSenha("k3y0k3y1k3y2k3y3k3y4");
  const std::string embaralhada = vq::AnsiParaUtf8(vq::EmbaralheSenha("segredo"));
  // The scrambled password must pass through a row unchanged: no blank at either end to trim and
  // no separator or line break.
  ASSERT_EQ(vq::Apare(embaralhada).size(), embaralhada.size());
  ASSERT_EQ(embaralhada.find_first_of(";\r\n"), std::string::npos);
  std::vector<std::string> vistos;
  // The first function records the origin, user and password of each download attempt, sets an
  // error in the server's format and returns false.
  vq::TvqGanchoTentativasDownload gancho({
      [&](const std::string& origem, const std::string&, const std::string& usuario, const std::string& senha) {
        vistos.push_back(origem + "|" + usuario + "|" + senha);
        vq::DefinaUltimoErro("Erro ao baixar.\r\nExceptionClass=EIdReplyRFCError\r\nMensagem original do servidor: "
                             "\"530 Login: incorrect.\"");
        return false;
      },
      nullptr,
      [](int) {},
  });
  r.local1 = "FTP:host\\upd";
  r.usuario = "joao";
  r.senha = embaralhada;
  // fl2 'N' ends the fail-over after the first attempt, so the hook runs once and the message adds
  // that the second location is unavailable.
  r.fl2 = "N";
  try {
    Decida(r.LinhaV3300());
    FAIL() << "no exception";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(),
                 "Não foi possível tentar a atualização no primeiro local update. Retorno do FTP: \"530 Login= "
                 "incorrect.\"\rO segundo local update não está disponível.");
  }
  vq::LimpeChaveSenha();
  // The hook saw the location joined with origin and name and the password unscrambled, and the
  // log never holds it.
  EXPECT_EQ(vistos, (std::vector<std::string>{"FTP:host\\upd\\bin\\" + kExec + "|joao|segredo"}));
  EXPECT_FALSE(NoLog("segredo"));
}

// Destinations leading back to the loader's folder ('', '.\', 'sub\..\') are accepted. Any other,
// whether absolute, climbing out, a subfolder or '$CMD', raises a TvqUpdException naming row 42,
// the object and the destination, with the old executor kept, no history and nothing left behind.
TEST_F(Executor, TheExecutorIsOnlyReplacedBesideTheLoader) {
  struct Caso {
    std::string destino;
    bool aceito;
  } casos[] = {
      {"", true},
      {".\\", true},
      {"sub\\..\\", true},
      {Arq("fora") + "/", false},
      {"..\\..\\escape\\", false},
      {"sub\\", false},
      {"$CMD", false},
  };
  Disponha(1, "novo1");
  for (const auto& c : casos) {
    SCOPED_TRACE(c.destino);
    fs::remove_all(Arq("log"));
    GraveArquivo(Arq(kExec), "velho");
    r.destino = c.destino;
    r.seq = "42";
    if (c.aceito) {
      EXPECT_FALSE(Decida(r.Linha()));
      EXPECT_EQ(LeiaArquivo(Arq(kExec)), "novo1");
      EXPECT_EQ(ControleNoHistorico(), "20");
      continue;
    }
    try {
      Decida(r.Linha());
      ADD_FAILURE() << "no exception";
    } catch (const vq::TvqUpdException& e) {
      const std::string texto = e.what();
      EXPECT_NE(texto.find("requirement row 42 (\"" + kExec + "\", nmLocalDestino \"" + c.destino + "\")"),
                std::string::npos)
          << texto;
    }
    EXPECT_EQ(LeiaArquivo(Arq(kExec)), "velho");
    EXPECT_FALSE(vqtest::Existe(Hst()));
    EXPECT_EQ(Sobras(), std::vector<std::string>{});
  }
  // No '..' destination created anything outside the test folder.
  EXPECT_FALSE(fs::exists(Arq("../../escape")));
}

TEST_F(Executor, TheInstalledExecutorCanBeStartedAtOnce) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no execute permission bits: a program starts by its name alone";
#endif
  Disponha(1, "novo1");
  // The installed executor's bits stay, whatever the file at the location has,
  // with execute wherever read is set.
  fs::permissions(Arq("loc1/bin/" + kExec), fs::perms::owner_read | fs::perms::owner_write);
  fs::permissions(Arq(kExec), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // Worked example: owner rw plus group r on the old file become owner rwx plus group rx, though
  // the copy at loc1 has owner rw only.
  EXPECT_FALSE(Decida(r.Linha()));
  EXPECT_EQ(fs::status(Arq(kExec)).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::owner_exec | fs::perms::group_read |
                fs::perms::group_exec);
}

// With the CRC check on, a missing executor is fetched again even though the history holds control
// 20 and the row's CRC matches the copy, and its absence is logged.
TEST_F(Executor, WithTheCrcCheckAMissingExecutorIsFetchedAgain) {
  Disponha(1, "novo1");
  fs::remove(Arq(kExec));
  GraveArquivo(Hst(), Registro("20", "1", kExecNoHistorico));
  r.crc = std::to_string(vq::CalculeCRCArquivo(Arq("loc1/bin/" + kExec)));
  EXPECT_FALSE(Decida(r.Linha(), true));
  EXPECT_EQ(LeiaArquivo(Arq(kExec)), "novo1");
  EXPECT_TRUE(NoLog(" - " + Arq(kExec) + " não foi encontrado.\r\n")) << log.Text();
}

// The replacement's file steps, each made to fail (or the process to end
// there) in turn: afterwards a working executor must be there or come back at
// the start of the next run, and the history must never name a version that
// is not installed.
class ExecutorComFalhas : public Executor {
 protected:
  void SetUp() override {
    Executor::SetUp();
    // Only loc1 stays on, so a failed step is not covered by a copy from another location.
    r.fl2 = "N";
    r.fl3 = "N";
  }
  // Each step starts from the old executor, a history record with control 10, a new copy at loc1
  // and a row CRC equal to that copy, with any backup or '.novo' file from the previous step
  // removed.
  void Prepare() {
    fs::remove_all(Arq("log"));
    fs::remove(Arq("_" + kExec));
    fs::remove(Arq(kExec + ".novo"));
    GraveArquivo(Arq(kExec), "velho");
    GraveArquivo(Hst(), Registro("10", "1", kExecNoHistorico));
    Disponha(1, "novo1");
    r.crc = std::to_string(vq::CalculeCRCArquivo(Arq("loc1/bin/" + kExec)));
  }
  // What every state must satisfy.
  void ConfiraConsistencia(bool pbPodeFaltar) {
    // A missing executor is allowed only with pbPodeFaltar, and the old one must then be in the
    // '_' backup. The old executor must go with control 10; the new one with 10 or 20, as the
    // history is saved last, and it must have owner execute.
    if (!vqtest::Existe(Arq(kExec))) {
      EXPECT_TRUE(pbPodeFaltar) << "the executor is missing";
      EXPECT_EQ(LeiaArquivo(Arq("_" + kExec)), "velho");
      return;
    }
    const std::string conteudo = LeiaArquivo(Arq(kExec));
    const std::string controle = ControleNoHistorico();
    if (conteudo == "velho") {
      EXPECT_EQ(controle, "10");
    } else {
      EXPECT_EQ(conteudo, "novo1");
      EXPECT_TRUE(controle == "10" || controle == "20") << controle;
      EXPECT_NE(fs::status(Arq(kExec)).permissions() & fs::perms::owner_exec, fs::perms::none);
    }
  }
  // The next run with the locations unreachable keeps a working executor; the
  // one after it, with the location back, ends with the new one recorded.
  void ConfiraProximasExecucoes() {
    fs::remove_all(Arq("loc1"));
    // With loc1 gone the run must throw, yet whatever step the previous run stopped at, a working
    // executor must be in place.
    EXPECT_ANY_THROW(Decida(r.Linha()));
    ASSERT_TRUE(vqtest::Existe(Arq(kExec))) << log.Text();
    ConfiraConsistencia(false);
    Disponha(1, "novo1");
    EXPECT_FALSE(Decida(r.Linha())) << log.Text();
    EXPECT_EQ(LeiaArquivo(Arq(kExec)), "novo1");
    EXPECT_EQ(ControleNoHistorico(), "20");
    EXPECT_EQ(Sobras(), std::vector<std::string>{});
  }
  // The steps of a replacement that succeeds.
  std::vector<std::string> Passos() {
    Prepare();
    std::vector<std::string> passos;
    // Each step reports its name and the file it acts on; returning 0 lets it proceed.
    vq::TvqGanchoPassos gancho([&](std::string_view passo, const std::string& caminho) {
      passos.push_back(std::string(passo) + " " + vq::NomeArquivoDoCaminho(caminho));
      return 0;
    });
    EXPECT_FALSE(Decida(r.Linha()));
    return passos;
  }
};

TEST_F(ExecutorComFalhas, CheckedBeforeAnythingIsReplaced) {
  // The new file is complete in '.novo', with its permissions set, before the old executor is
  // renamed aside; the backup is deleted once the new one is in place, and the history is saved
  // last.
  EXPECT_EQ(Passos(), (std::vector<std::string>{"copiar " + kExec + ".novo", "permissoes " + kExec + ".novo",
                                                "renomear " + kExec, "renomear " + kExec + ".novo",
                                                "apagar _" + kExec, "gravar vqExec.hst"}));
  EXPECT_EQ(LeiaArquivo(Arq(kExec)), "novo1");
  EXPECT_EQ(Sobras(), std::vector<std::string>{});
}

TEST_F(ExecutorComFalhas, AFailureAtAnyStepLeavesAWorkingExecutor) {
  const std::size_t total = Passos().size();
  ASSERT_GT(total, 0u);
  for (std::size_t alvo = 0; alvo < total; ++alvo) {
    SCOPED_TRACE("step " + std::to_string(alvo));
    Prepare();
    {
      std::size_t n = 0;
      // The step at index alvo gets 5, a nonzero result that makes the run throw; every index is
      // tried in turn, and the block ends the hook before the checks.
      vq::TvqGanchoPassos gancho([&](std::string_view, const std::string&) { return n++ == alvo ? 5 : 0; });
      EXPECT_ANY_THROW(Decida(r.Linha()));
    }
    ConfiraConsistencia(false);
    // Only a backup whose deletion failed may stay, beside the new executor.
    for (const std::string& sobra : Sobras())
      EXPECT_TRUE(sobra == "_" + kExec && LeiaArquivo(Arq(kExec)) == "novo1") << sobra;
    ConfiraProximasExecucoes();
  }
}

TEST_F(ExecutorComFalhas, AKillAtAnyStepNeverLosesTheExecutor) {
  // The fast style forks the child from this process, so the state prepared just before each
  // EXPECT_EXIT is what the child runs with.
  GTEST_FLAG_SET(death_test_style, "fast");
  const std::size_t total = Passos().size();
  ASSERT_GT(total, 0u);
  for (std::size_t alvo = 0; alvo < total; ++alvo) {
    SCOPED_TRACE("step " + std::to_string(alvo));
    Prepare();
    EXPECT_EXIT(
        {
          std::size_t n = 0;
          vq::TvqGanchoPassos gancho([&](std::string_view, const std::string&) {
            // The child ends at the chosen step with _Exit, skipping destructors and cleanup, so
            // the files stay as a kill there would leave them.
            if (n++ == alvo) std::_Exit(86);
            return 0;
          });
          Decida(r.Linha());
        },
        ::testing::ExitedWithCode(86), "");
    // Here the executor may be missing, but only with the old one in the backup.
    ConfiraConsistencia(true);
    ConfiraProximasExecucoes();
  }
}

// A summary is made only when the error names an exception class, matched ignoring case, with a
// non-empty value. The server message after its label is trimmed and quoted with its colons turned
// into '='; with no server message the summary ends at 'Retorno do FTP: '.
TEST(ResumoErroServidor, SummaryOnlyForErrorsWithAnExceptionClass) {
  struct Caso {
    std::string erro;
    bool resumo;
    std::string final;
  } casos[] = {
      {"Erro qualquer", false, ""},
      {"ExceptionClass=\r\nMensagem original do servidor: \"x\"", false, ""},
      // The server's own colons become "=" too.
      {"exceptionclass: E\r\nMensagem original do servidor:  \"550 a: b\"  ", true, "Retorno do FTP: \"550 a= b\""},
      {"ExceptionClass: E", true, "Retorno do FTP: "},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.erro);
    std::string resumo;
    EXPECT_EQ(vq::TvqUpdVerificacao::ResumirErroServidor(c.erro, "terceiro", resumo), c.resumo);
    if (c.resumo) {
      EXPECT_EQ(resumo, "Não foi possível tentar a atualização no terceiro local update. " + c.final);
    }
  }
}

// ------------------------------------------------------------------ integrity

class Integridade : public Decisao {
 protected:
  void SetUp() override {
    Decisao::SetUp();
    // No configuration reader is passed; f holds '123456789', whose signed checksum the tests
    // expect to be -873187034.
    verificacao = std::make_unique<vq::TvqUpdVerificacao>(log, logResultado, 7, nullptr);
    GraveArquivo(Arq("f"), "123456789");
  }
};

// '0' counts as a match, the unsigned form raises EConvertError, and a missing file with a real
// CRC raises ErroArquivo.
TEST_F(Integridade, SignedChecksumsMatchAndTheUnsignedFormIsRefused) {
  EXPECT_TRUE(verificacao->CompararCRC(Arq("f"), "-873187034"));
  EXPECT_TRUE(NoLog(" - CRC requerido / local : \"-873187034\" / \"-873187034\r\n"));
  EXPECT_FALSE(verificacao->CompararCRC(Arq("f"), "5"));
  EXPECT_TRUE(verificacao->CompararCRC(Arq("f"), "0"));
  EXPECT_THROW(verificacao->CompararCRC(Arq("f"), "3421780262"), vq::EConvertError);
  EXPECT_THROW(verificacao->CompararCRC(Arq("nao-existe"), "5"), vq::plat::ErroArquivo);
}

TEST_F(Integridade, TheRunningProgramIsNeverJudgedByChecksum) {
  const int antes = log.Count();
  // The running program's own path returns true with nothing logged, whatever CRC is asked for.
  EXPECT_TRUE(verificacao->CompararCRC(vq::plat::CaminhoExecutavel(), "5"));  // not even there
  EXPECT_EQ(log.Count(), antes);
}

// A missing file with CRC '0' is skipped with nothing logged; a match logs OK; a missing file with
// another CRC raises a plain exception with the integrity message, not ErroArquivo, and the error
// line is logged last.
TEST_F(Integridade, IntegrityCheckRules) {
  int antes = log.Count();
  verificacao->VerificarIntegridade(Arq("nao-existe"), "0");
  EXPECT_EQ(log.Count(), antes);
  verificacao->VerificarIntegridade(Arq("f"), "-873187034");
  EXPECT_TRUE(NoLog(" - Integridade OK."));
  try {
    verificacao->VerificarIntegridade(Arq("nao-existe"), "5");
    FAIL() << "no exception";
  } catch (const vq::plat::ErroArquivo&) {
    FAIL() << "the missing file must not be opened";
  } catch (const std::exception& e) {
    EXPECT_EQ(e.what(), "Arquivo \"" + Arq("nao-existe") +
                            "\" não está íntegro. Não é possível completar a atualização do sistema.");
  }
  EXPECT_TRUE(log.Text().ends_with(" - ERRO: Arquivo NÃO está íntegro.\r\n"));
}

// a matches its CRC, and c, an action 2 row, passes despite its CRC '1'; b's content does not
// match, so the second pass throws and does not end the log with 'Verificação OK'.
TEST_F(Integridade, WholeInstallationPassStopsAtTheFirstDamagedFile) {
  GraveArquivo(Arq("app/a"), "123456789");
  GraveArquivo(Arq("app/b"), "outro");
  Req a, b, c;
  a.objeto = "a";
  a.crc = "-873187034";
  b.objeto = "b";
  b.crc = "-873187034";
  c.objeto = "b";
  c.acao = "2";
  c.crc = "1";
  verificacao->VerifiqueAtualizacao(a.Linha() + c.Linha());
  EXPECT_TRUE(NoLog(" - Verificação OK"));
  EXPECT_THROW(verificacao->VerifiqueAtualizacao(a.Linha() + b.Linha()), std::exception);
  EXPECT_FALSE(log.Text().ends_with(" - Verificação OK\r\n"));
}

}  // namespace

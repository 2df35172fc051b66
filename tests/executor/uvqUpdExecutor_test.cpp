// The update executor against a small installation in a temporary folder:
// every record checked before anything changes, staging before applying,
// rollback byte for byte, and a kill at any step recovered whole.
#include "executor/uvqUpdExecutor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../loader/programas_teste.h"
#include "platform/platform.h"
#include "support/uvqUpdConfig.h"
#include "support/uvqUpdIni.h"
#include "support/uvqUpdLoaderStatus.h"
#include "support/uvqUpdLog.h"
#include "support/uvqUpdTexto.h"
#include "support/uvqUpdUtil.h"
#include "transfer/uvqUpdCopieArquivo.h"
#include "transfer/uvqUpdJornalAplicacao.h"
#include "verification/aCRC32.h"
#include "verification/uvqUpdAssinatura.h"
#include "verification/uvqUpdDadosHistorico.h"
#include "vqtest.h"

namespace {

namespace fs = std::filesystem;
using vqtest::Existe;
using vqtest::GraveArquivo;
using vqtest::LeiaArquivo;

// A path in UTF-8 with "/" between its parts, on every system.
std::string Utf8(const fs::path& p) {
  // generic_u8string gives "/" separators in char8_t. The copy turns it into a std::string byte
  // for byte.
  const auto u = p.generic_u8string();
  return std::string(u.begin(), u.end());
}

// A client that ends at once: what the runs below start when they are done.
#ifdef _WIN32
const std::string kClienteQualquer = vqtest::ConstruidoAqui("tests/vqNota");  // without a name it just ends
#else
// /bin/true ends at once with status 0.
const std::string kClienteQualquer = "/bin/true";
#endif

// One change record of version 4030 (14 fields) and its requirement (16).
struct Registro {
  // One installation object and where it goes, with up to three source locations.
  std::string seq, objeto, destino, origem1, origem2, origem3;
  // Each flag switches the location of the same number on ("S") or off ("N"); only the first is on
  // by default.
  std::string fl1 = "S", fl2 = "N", fl3 = "N";
  // The control number 10 shows up in the history, in signatures and as the "_10" suffix of
  // versioned sources.
  std::string controle = "10", acao = "1";
  // Empty means the requirement names no CRC.
  std::string crc;
  std::string acaoRequisito;  // empty: the same as acao
};

// A file fetched from one location.
Registro Arquivo(std::string seq, std::string objeto, std::string destino, std::string origem) {
  Registro r;
  r.seq = std::move(seq);
  r.objeto = std::move(objeto);
  r.destino = std::move(destino);
  r.origem1 = std::move(origem);
  return r;
}

// A record without a source (removals).
Registro Acao(std::string seq, std::string objeto, std::string destino, std::string acao) {
  // Built as a file record with an empty source, then given its action.
  Registro r = Arquivo(std::move(seq), std::move(objeto), std::move(destino), "");
  r.acao = std::move(acao);
  return r;
}

// Writes a ZIP archive of (name, bytes) entries with Python's zipfile.
void GraveZip(const std::string& zip, const std::vector<std::pair<std::string, std::string>>& entradas) {
  // The script writes each name and bytes pair that follows the archive path as one deflated
  // entry.
  std::vector<std::string> args = {"-c",
                                   "import sys, zipfile\n"
                                   "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                                   "    for i in range(2, len(sys.argv), 2): z.writestr(sys.argv[i], sys.argv[i + 1])\n",
                                   zip};
  for (const auto& [nome, dados] : entradas) {
    args.push_back(nome);
    args.push_back(dados);
  }
  // The archive's folder is made first, since zipfile does not create it.
  fs::create_directories(fs::path(zip).parent_path());
  vqtest::ProcessoPar p(vqtest::kPython, args);
  // A fatal assertion here ends only this helper, so callers go on after a failed archive.
  ASSERT_EQ(p.Espere(60000), std::optional<int>(0));
}

class Executor : public vqtest::TesteComPasta {
 protected:
  void SetUp() override {
    TesteComPasta::SetUp();
    // Clears the last error left by an earlier test.
    vq::LimpeUltimoErro();
    // The runtime folder is moved into the test's own folder, with owner-only permissions, so
    // every test gets its own fresh one.
    runtime_ = std::make_unique<vqtest::AmbienteTemporario>("XDG_RUNTIME_DIR", servidor_ / "run");
    fs::create_directories(servidor_ / "run");
    fs::permissions(servidor_ / "run", fs::perms::owner_all);
  }
  void TearDown() override {
    // The environment is restored before the base class removes the folders.
    runtime_.reset();
    TesteComPasta::TearDown();
  }

  std::string Dir() const { return pasta_.Caminho() + "/"; }

  // Five records: two files replaced, one added in a new folder, one file
  // and one folder removed. Sources are plain local copies.
  void Prepare() {
    // The installation and the update sources are rebuilt from scratch, so each pass of a loop
    // starts from the same state; servidor_/zips is left alone.
    fs::remove_all(pasta_.Caminho());
    fs::create_directories(pasta_.Caminho());
    fs::remove_all(servidor_ / "upd");
    GraveArquivo(Dir() + "a.txt", "a velho");
    GraveArquivo(Dir() + "bin/b.so", "b velho");
    GraveArquivo(Dir() + "d.txt", "d velho");
    GraveArquivo(Dir() + "velho/x.txt", "x velho");
    GraveArquivo(Dir() + "velho/y/z.txt", "z velho");
    GraveArquivo(servidor_ / "upd/a.txt", "a novo, maior");
    GraveArquivo(servidor_ / "upd/b.so", "b novo");
    GraveArquivo(servidor_ / "upd/c.txt", "c novo");
    // Actions 1 replace or add a file, 3 removes a file and 4 removes a folder, as the expected
    // states in Novo show.
    registros_ = {
        Arquivo("1", "a.txt", Dir() + "a.txt", servidor_ / "upd/a.txt"),
        Arquivo("2", "b.so", Dir() + "bin/b.so", servidor_ / "upd/b.so"),
        Arquivo("3", "c.txt", Dir() + "novo/c.txt", servidor_ / "upd/c.txt"),
        Acao("4", "d.txt", Dir() + "d.txt", "3"),
        Acao("5", "velho", Dir() + "velho", "4"),
    };
    // The installation as it was before the run, to compare against after a refusal.
    antes_ = Instantaneo();
  }

  void Grave() {
    std::string lcm, req;
    for (const auto& r : registros_) {
      // The change record: system 7 first, then 14 fields in all, with two empty ones at the end.
      lcm += "7;" + r.seq + ";" + r.objeto + ";" + r.destino + ";" + r.origem1 + ";" + r.origem2 + ";" + r.origem3 +
             ";" + r.fl1 + ";" + r.fl2 + ";" + r.fl3 + ";" + r.controle + ";" + r.acao + ";;\r\n";
      // The requirement: 16 fields, with the control number, the action (acaoRequisito when set),
      // the CRC in the eleventh field and S;N;N at the end.
      req += "7;" + r.seq + ";" + r.objeto + ";;;" + r.controle + ";" +
             (r.acaoRequisito.empty() ? r.acao : r.acaoRequisito) + ";;;;" + r.crc + ";;;S;N;N\r\n";
    }
    // Both files go where the configuration says the executor reads them.
    GraveArquivo(vq::vqConfig().GetLocalArquivoAlteracoes(), lcm);
    GraveArquivo(vq::vqConfig().GetLocalArquivoRequisitosExec(), req);
  }

  int Execute(std::vector<std::string> args = {kClienteQualquer}) {
    // The records are written again on each call, so tests may change registros_ between runs.
    Grave();
    log_ = vq::TvqUpdLog();
    // The settings of vqCFG.ini beside the program, when the test wrote one.
    std::unique_ptr<vq::TvqUpdIni> ini;
    // The settings object exists only when the test wrote vqCFG.ini; otherwise the executor gets a
    // null pointer.
    if (Existe(Dir() + "vqCFG.ini")) ini = std::make_unique<vq::TvqUpdIni>();
    vq::TvqUpdExecutor executor(log_, ini.get());
    return executor.Execute(args);
  }

  // Every file of the installation with its bytes, the executor's working
  // folder left out; folders show as "<name>/".
  std::map<std::string, std::string> Instantaneo() const {
    std::map<std::string, std::string> r;
    for (const auto& e : fs::recursive_directory_iterator(pasta_.Caminho())) {
      const std::string rel = Utf8(fs::relative(e.path(), pasta_.Caminho()));
      // The executor's log folder is left out, with everything under it; rfind(...,0)==0 tests the
      // prefix.
      if (rel == "log" || rel.rfind("log/", 0) == 0) continue;
      // Folders have empty contents, so a folder that appears or goes away changes the map.
      r[e.is_directory() ? rel + "/" : rel] = e.is_directory() ? "" : LeiaArquivo(Utf8(e.path()));
    }
    return r;
  }
  std::map<std::string, std::string> Novo() const {
    // The state after a full good run of Prepare's five records: two files with new bytes, a new
    // folder and file, and d.txt and the whole velho tree gone.
    auto r = antes_;
    r["a.txt"] = "a novo, maior";
    r["bin/b.so"] = "b novo";
    r["novo/"] = "";
    r["novo/c.txt"] = "c novo";
    for (const char* fora : {"d.txt", "velho/", "velho/x.txt", "velho/y/", "velho/y/z.txt"}) r.erase(fora);
    return r;
  }
  std::string Resultado() const {
    const std::string f = vq::vqConfig().GetLocalArquivoLogResultUpdate();
    // The result file is converted from ANSI to UTF-8. "(none)" tells a file that was never
    // written apart from an empty one.
    return Existe(f) ? vq::AnsiParaUtf8(LeiaArquivo(f)) : std::string("(none)");
  }
  std::string Historico() const {
    const std::string f = vq::vqConfig().GetLocalArquivoHistorico();
    return Existe(f) ? LeiaArquivo(f) : std::string();
  }
  // Staging, backups, journal and temporary files: none may outlive a run.
  std::vector<std::string> Sobras() const {
    std::vector<std::string> r;
    for (const auto& e : fs::recursive_directory_iterator(pasta_.Caminho())) {
      const std::string nome = Utf8(e.path().filename());
      // Names that begin with ".vqExec", the journal, or anything containing ".tmp".
      if (nome.rfind(".vqExec", 0) == 0 || nome == "vqExec.jrn" || nome.find(".tmp") != std::string::npos)
        r.push_back(Utf8(fs::relative(e.path(), pasta_.Caminho())));
    }
    return r;
  }
  bool NoLog(const std::string& trecho) const { return log_.Text().find(trecho) != std::string::npos; }

  // The sources live in a separate temporary folder, outside the installation.
  vqtest::PastaTemporaria servidor_;
  std::unique_ptr<vqtest::AmbienteTemporario> runtime_;
  std::vector<Registro> registros_;
  std::map<std::string, std::string> antes_;
  vq::TvqUpdLog log_;
};

TEST(LinhaComandoExecutor, ClientVersionedFlagAndHandedOnArguments) {
  struct Caso {
    std::vector<std::string> args;
    std::string cliente;
    bool versionado;
    std::vector<std::string> repassados;
  } casos[] = {
      {{"/app/VQLOADERQXAPP"}, "/app/VQLOADERQXAPP", false, {}},
      {{"/app/C", "-v"}, "/app/C", true, {}},
      {{"/app/C", "-v", "-x", "a b"}, "/app/C", true, {"-x", "a b"}},
      // Only the second place holds the flag.
      {{"/app/C", "-x", "-v"}, "/app/C", false, {"-x", "-v"}},
  };
  for (const auto& c : casos) {
    const auto l = vq::LeiaLinhaComandoExecutor(c.args);
    EXPECT_EQ(l.cliente, c.cliente);
    EXPECT_EQ(l.versionado, c.versionado);
    EXPECT_EQ(l.repassados, c.repassados);
  }
  // No client, or a blank one, throws.
  EXPECT_ANY_THROW(vq::LeiaLinhaComandoExecutor({}));
  EXPECT_ANY_THROW(vq::LeiaLinhaComandoExecutor({"  "}));
}

TEST_F(Executor, AppliesEveryRecordAndRecordsTheHistory) {
  Prepare();
  // The first location is missing: the file comes from the second.
  registros_[0].origem1 = servidor_ / "nada/a.txt";
  registros_[0].origem2 = servidor_ / "upd/a.txt";
  registros_[0].fl2 = "S";
  // The CRC of the real source, so the check passes.
  registros_[1].crc = std::to_string(vq::CalculeCRCArquivo(servidor_ / "upd/b.so"));
  // The requirement action 5 must end up in the history, as "C.TXT" with 5 shows.
  registros_[2].acaoRequisito = "5";  // auAtualizarNDG, written as 1 in the change record
  EXPECT_EQ(Execute(), 0) << log_.Text();
  EXPECT_EQ(Instantaneo(), Novo());
  EXPECT_EQ(Resultado(), "RESULTADO=OK\r\n");
  EXPECT_EQ(Sobras(), std::vector<std::string>{});

  vq::TvqUpdDadosHistorico h;
  ASSERT_TRUE(h.LoadFromFile(vq::vqConfig().GetLocalArquivoHistorico()));
  ASSERT_EQ(h.RecordCount(), 5);
  std::map<std::string, std::string> acoes, tamanhos;
  for (h.First(); !h.Eof(); h.Next()) {
    // Object names are stored in upper case.
    acoes[h.GetFieldValue("nmObjeto")] = h.GetFieldValue("cdTipoOperacao");
    tamanhos[h.GetFieldValue("nmObjeto")] = h.GetFieldValue("tmArquivo");
    EXPECT_EQ(h.GetFieldValue("cdSistema"), "7");
    EXPECT_EQ(h.GetFieldValue("nuControle"), "10");
  }
  EXPECT_EQ(acoes, (std::map<std::string, std::string>{
                       {"A.TXT", "1"}, {"B.SO", "1"}, {"C.TXT", "5"}, {"D.TXT", "3"}, {"VELHO", "4"}}));
  // 13 is the byte length of "a novo, maior". Removals record no size.
  EXPECT_EQ(tamanhos["A.TXT"], "13");
  EXPECT_EQ(tamanhos["D.TXT"], "");
}

TEST_F(Executor, AZipArchiveIsPutInPlaceAndUnpackedIntoTheInstallation) {
  Prepare();
  // Keeps only the a.txt record, then adds the archive as sequence 2.
  registros_.resize(1);
  GraveZip(servidor_ / "zips/pacote.zip", {{"lib/um.dat", "um"}, {"a.txt", "a do zip"}, {"dois.dat", "dois"}});
  Registro zip = Arquivo("2", "pacote.zip", Dir() + "pacote.zip", servidor_ / "zips/pacote.zip");
  // Action 9 puts the archive in place and unpacks it into the installation folder.
  zip.acao = "9";
  registros_.push_back(zip);
  EXPECT_EQ(Execute(), 0) << log_.Text();
  auto esperado = antes_;
  // In sequence order: a.txt from its record, then the archive's own a.txt.
  esperado["a.txt"] = "a do zip";
  // The archive itself stays at its destination.
  esperado["pacote.zip"] = LeiaArquivo(servidor_ / "zips/pacote.zip");
  esperado["lib/"] = "";
  esperado["lib/um.dat"] = "um";
  esperado["dois.dat"] = "dois";
  EXPECT_EQ(Instantaneo(), esperado);
  EXPECT_EQ(Sobras(), std::vector<std::string>{});
  // The history line carries the object, the control number 10 and action 9.
  EXPECT_NE(Historico().find(";PACOTE.ZIP;10;9;"), std::string::npos) << Historico();
  EXPECT_FALSE(Existe(Dir() + "../fora.txt"));
}

TEST_F(Executor, WithAPinnedKeyEveryStagedFileMustBeSignedForItsObjectAndVersion) {
  // A fresh key pair for each run of the test.
  const vq::TParChaves chaves = vq::GereParChaves();
  auto assine = [&](const std::string& arquivo, const std::string& objeto) {
    // The signature sits beside the source as ".sig" and covers the object name and control number
    // 10.
    GraveArquivo(arquivo + ".sig", vq::AssineArquivo(chaves.privadaPEM, arquivo, objeto, 10));
  };
  Prepare();
  // The pinned public key is written before the new snapshot, so vqCFG.ini belongs to antes_ and
  // therefore to Novo.
  GraveArquivo(Dir() + "vqCFG.ini", "[Seguranca]\r\nChavePublicaAtualizacao=" + chaves.publica + "\r\n");
  antes_ = Instantaneo();
  assine(servidor_ / "upd/a.txt", "a.txt");
  assine(servidor_ / "upd/b.so", "b.so");
  // c.txt carries the signature of another object: refused before anything changes.
  assine(servidor_ / "upd/c.txt", "a.txt");
  // Status 1, and the installation is unchanged, even though a.txt and b.so were signed correctly.
  EXPECT_EQ(Execute(), 1);
  EXPECT_EQ(Instantaneo(), antes_);
  EXPECT_EQ(Sobras(), std::vector<std::string>{});
  // The result names the record number and its object.
  EXPECT_NE(Resultado().find("REGISTRO=3 (\"c.txt\")"), std::string::npos) << Resultado();
  EXPECT_NE(Resultado().find("assinatura"), std::string::npos) << Resultado();

  assine(servidor_ / "upd/c.txt", "c.txt");
  // Once the signature names its own object, the same sources are accepted.
  EXPECT_EQ(Execute(), 0) << log_.Text();
  auto novo = Novo();
  novo["vqCFG.ini"] = antes_["vqCFG.ini"];
  EXPECT_EQ(Instantaneo(), novo);
}

TEST_F(Executor, VersionedUpdateAsksForTheControlNumberSuffix) {
  Prepare();
  registros_.resize(1);
  // With -v the source is looked up with "_" plus the control number.
  GraveArquivo(servidor_ / "upd/a.txt_10", "a versionado");
  EXPECT_EQ(Execute({kClienteQualquer, "-v"}), 0) << log_.Text();
  EXPECT_EQ(LeiaArquivo(Dir() + "a.txt"), "a versionado");
}

TEST_F(Executor, EachRefusedRecordRefusesTheWholeUpdateBeforeAnythingChanges) {
  struct Caso {
    const char* nome;
    // Each change is made to records_[3], the removal of d.txt, which is record 4 in the messages.
    std::function<void(Registro&, const std::string& dir)> mude;
    std::string motivo;
  } casos[] = {
      {"absolute path outside", [](Registro& r, const std::string&) { r.destino = "/etc/vq-teste.txt"; },
       "fora da pasta da instalação"},
      {"dot-dot leaves the installation",
       [](Registro& r, const std::string& dir) { r.destino = dir + "bin/../../fora.txt"; },
       "fora da pasta da instalação"},
      {"relative path", [](Registro& r, const std::string&) { r.destino = "bin/d.txt"; },
       "fora da pasta da instalação"},
      {"the working folder", [](Registro& r, const std::string& dir) { r.destino = dir + "log/vqExec.hst"; },
       "não pode alterar"},
      {"unknown action", [](Registro& r, const std::string&) { r.acao = "42"; }, "ação desconhecida"},
      {"action not a number", [](Registro& r, const std::string&) { r.acao = "x"; }, "ação desconhecida"},
      {"no location", [](Registro& r, const std::string&) { r.acao = "1"; }, "nenhum local de origem"},
      {"every location switched off",
       [](Registro& r, const std::string&) {
         // Action 1 on a record whose only source is empty.
         r.acao = "1";
         r.origem1 = "/x";
         // The only location is switched off.
         r.fl1 = "N";
       },
       "nenhum local de origem"},
      {"no object name", [](Registro& r, const std::string&) { r.objeto = ""; }, "não tem o nome do objeto"},
      {"remote execution", [](Registro& r, const std::string&) { r.acao = "7"; }, "auExecutarRemoto"},
      {"library registration", [](Registro& r, const std::string&) { r.acao = "8"; }, "auRegistarDLL"},
      {"patch", [](Registro& r, const std::string&) { r.acao = "10"; }, "auAplicarPatch"},
      {"archive with an entry that leaves its folder",
       [this](Registro& r, const std::string&) {
         // An archive with an entry that climbs out of the folder is refused as a whole.
         r.acao = "9";
         r.origem1 = servidor_ / "zips/mau.zip";
       },
       "arquivo ZIP foi recusado"},
  };
  // Written once, before the loop, since Prepare does not touch servidor_/zips.
  GraveZip(servidor_ / "zips/mau.zip", {{"bom.txt", "bom"}, {"../fora.txt", "fora"}});
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    Prepare();
    c.mude(registros_[3], Dir());
    EXPECT_EQ(Execute(), 1);
    EXPECT_EQ(Instantaneo(), antes_);
    EXPECT_EQ(Historico(), "");
    EXPECT_EQ(Sobras(), std::vector<std::string>{});
    EXPECT_NE(Resultado().find("RESULTADO=ERRO\r\n"), std::string::npos);
    EXPECT_NE(Resultado().find(c.motivo), std::string::npos) << Resultado();
    // Every refusal must name record 4 and leave no history and no leftover files.
    EXPECT_NE(Resultado().find("registro 4"), std::string::npos) << Resultado();
  }
}

// Staging another user's killed executor left, once set aside, is removed by
// the next executor that may.
TEST_F(Executor, FoldersSetAsideAreRemovedByTheNextRun) {
  Prepare();
  // Staging and backup folders of another run, already set aside under names with a suffix.
  GraveArquivo(Dir() + ".vqExec.preparo.abandonado-0a1b2c3d/0", "de outro");
  GraveArquivo(Dir() + ".vqExec.backup.abandonado-4e5f6071/1", "de outro");
  EXPECT_EQ(Execute(), 0) << log_.Text();
  EXPECT_FALSE(Existe(Dir() + ".vqExec.preparo.abandonado-0a1b2c3d"));
  EXPECT_FALSE(Existe(Dir() + ".vqExec.backup.abandonado-4e5f6071"));
  EXPECT_EQ(Sobras(), std::vector<std::string>{});
}

TEST_F(Executor, ADestinationThroughALinkedFolderIsRefused) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows lets only privileged users make links";
#else
  Prepare();
  fs::create_directories(servidor_ / "fora");
  // A link inside the installation that points to a folder outside it.
  fs::create_symlink(servidor_ / "fora", Dir() + "ligado");
  registros_[3].destino = Dir() + "ligado/d.txt";
  EXPECT_EQ(Execute(), 1);
  // Nothing was written through the link.
  EXPECT_TRUE(fs::is_empty(servidor_ / "fora"));
  EXPECT_NE(Resultado().find("fora da pasta da instalação"), std::string::npos) << Resultado();
  // The link is removed before the comparison, because antes_ was taken without it.
  fs::remove(Dir() + "ligado");
  EXPECT_EQ(Instantaneo(), antes_);
#endif
}

TEST_F(Executor, AFailedDownloadOfTheThirdOfFiveChangesNothingAndStartsTheClient) {
  Prepare();
  // The two removals become two more downloads, so five files are fetched.
  registros_[3] = Arquivo("4", "e.txt", Dir() + "e.txt", servidor_ / "upd/e.txt");
  registros_[4] = Arquivo("5", "f.txt", Dir() + "f.txt", servidor_ / "upd/f.txt");
  GraveArquivo(servidor_ / "upd/e.txt", "e");
  GraveArquivo(servidor_ / "upd/f.txt", "f");
  // The third source is gone, so its download fails after two have succeeded.
  fs::remove(servidor_ / "upd/c.txt");
  const std::string cliente = servidor_ / vqtest::Programa("cliente");
  const std::string saida = cliente + ".args";
  // A client program that writes its name and its arguments, one per line, to "<client>.args".
  vqtest::Anotador(cliente, "cliente");
  EXPECT_EQ(Execute({cliente, "-x", "a b"}), 1);
  EXPECT_EQ(Instantaneo(), antes_);
  EXPECT_EQ(Historico(), "");
  EXPECT_EQ(Sobras(), std::vector<std::string>{});
  EXPECT_NE(Resultado().find("REGISTRO=3 (\"c.txt\")\r\n"), std::string::npos) << Resultado();
  // The old installation still works: the client is started all the same.
  for (int i = 0; i < 500 && !Existe(saida); ++i) vq::plat::Durma(10);
  ASSERT_TRUE(Existe(saida));
  // The executor puts "vqUpdate" before the arguments it hands on.
  EXPECT_EQ(LeiaArquivo(saida), "cliente\nvqUpdate\n-x\na b\n");
}

TEST_F(Executor, ACrcThatDoesNotMatchRefusesTheUpdate) {
  Prepare();
  // A CRC that cannot match the source.
  registros_[1].crc = "12345";
  EXPECT_EQ(Execute(), 1);
  EXPECT_EQ(Instantaneo(), antes_);
  EXPECT_NE(Resultado().find("não está íntegro"), std::string::npos) << Resultado();
  EXPECT_EQ(Sobras(), std::vector<std::string>{});
}

// The steps that change files, as the test seam sees them, in one good run.
std::vector<std::string> PassosDeUmaExecucao(const std::function<int()>& execute) {
  std::vector<std::string> passos;
  // Records each file-changing step as "<step> <path>" and returns 0, so every step goes ahead.
  vq::TvqGanchoPassos gancho([&](std::string_view passo, const std::string& caminho) {
    passos.push_back(std::string(passo) + " " + caminho);
    return 0;
  });
  EXPECT_EQ(execute(), 0);
  return passos;
}

// A power cut must never leave a history or a "done" mark that names files
// whose new names are not on the disk yet.
TEST_F(Executor, TheFoldersOfTheNewFilesAreSyncedBeforeTheRunIsMarkedComplete) {
  Prepare();
  const auto passos = PassosDeUmaExecucao([&] { return Execute(); });
  // The last such step before `ate`.
  auto ultimo = [&](const std::string& inicio, std::size_t ate) {
    std::size_t r = passos.size();
    for (std::size_t i = 0; i < std::min(ate, passos.size()); ++i)
      if (passos[i].rfind(inicio, 0) == 0) r = i;
    return r;
  };
  // The last write of the journal marks the run as complete.
  const std::size_t marca = ultimo("gravar " + vq::LocalJornalAplicacao(), passos.size());
  const std::size_t renomeado = ultimo("renomear " + vq::PastaPreparoAplicacao(), marca);
  const std::size_t sincronizado = ultimo("sincronizar " + vqtest::Nativo(Dir()), marca);
  ASSERT_LT(marca, passos.size()) << ::testing::PrintToString(passos);
  ASSERT_LT(sincronizado, passos.size()) << ::testing::PrintToString(passos);
  // The last rename out of staging must come before the sync of the installation folder, and that
  // sync before the mark.
  EXPECT_LT(renomeado, sincronizado) << ::testing::PrintToString(passos);
  EXPECT_LT(sincronizado, marca) << ::testing::PrintToString(passos);
}

TEST_F(Executor, AFailureAtAnyStepLeavesTheInstallationWhollyOldOrWhollyNew) {
  Prepare();
  const auto passos = PassosDeUmaExecucao([&] { return Execute(); });
  // More than 8 steps, so the loop below covers staging, applying and cleaning up.
  ASSERT_GT(passos.size(), 8u);
  for (std::size_t alvo = 0; alvo < passos.size(); ++alvo) {
    SCOPED_TRACE("step " + std::to_string(alvo) + ": " + passos[alvo]);
    Prepare();
    int status = 0;
    {
      std::size_t n = 0;
      // n counts the hook calls, so only the step numbered alvo fails, with status 5.
      vq::TvqGanchoPassos gancho([&](std::string_view, const std::string&) { return n++ == alvo ? 5 : 0; });
      status = Execute();
    }
    // Status 1 means the run undid itself, so the old state and no leftovers must hold even before
    // recovery.
    if (status == 1) {
      EXPECT_EQ(Instantaneo(), antes_) << log_.Text();
      EXPECT_EQ(Historico(), "");
      EXPECT_EQ(Sobras(), std::vector<std::string>{});
    }
    // Only the clean-up after the run was complete can fail without undoing
    // it; the next start finishes whatever was left.
    vq::TvqUpdLog log;
    // Recovery runs after every pass. A run that failed only in its clean-up leaves the new state,
    // which recovery completes.
    vq::RecupereAplicacaoInterrompida(log);
    EXPECT_EQ(Sobras(), std::vector<std::string>{});
    EXPECT_EQ(Instantaneo(), status == 1 ? antes_ : Novo());
    EXPECT_EQ(Historico().empty(), status == 1);
  }
}

TEST_F(Executor, AnApplyFailureOfTheThirdOfFiveRollsBackTheFirstTwoByteForByte) {
  Prepare();
  registros_[3] = Arquivo("4", "e.txt", Dir() + "e.txt", servidor_ / "upd/e.txt");
  registros_[4] = Arquivo("5", "f.txt", Dir() + "f.txt", servidor_ / "upd/f.txt");
  GraveArquivo(servidor_ / "upd/e.txt", "e");
  GraveArquivo(servidor_ / "upd/f.txt", "f");
  // The staged third file cannot take its place (a file in use, a folder
  // that refuses the rename).
  vq::TvqGanchoPassos gancho([&](std::string_view passo, const std::string& caminho) {
    // The rename of staged item "2", the third record counted from 0, fails with 16.
    return passo == "renomear" && caminho == vq::PastaPreparoAplicacao() + "2" ? 16 : 0;
  });
  EXPECT_EQ(Execute(), 1);
  EXPECT_EQ(Instantaneo(), antes_);
  EXPECT_EQ(Historico(), "");
  EXPECT_EQ(Sobras(), std::vector<std::string>{});
  EXPECT_NE(Resultado().find("REGISTRO=3 (\"c.txt\")"), std::string::npos) << Resultado();
  // The second file, already in place, was put back from its backup.
  EXPECT_TRUE(NoLog("Restaurado: " + vqtest::Nativo(Dir() + "bin/b.so"))) << log_.Text();
}

TEST_F(Executor, AKillAtAnyStepIsRecoveredWhollyOldOrWhollyNew) {
  // The child of the death test runs in a fork of this process, without starting it again.
  GTEST_FLAG_SET(death_test_style, "fast");
  Prepare();
  const auto passos = PassosDeUmaExecucao([&] { return Execute(); });
  ASSERT_GT(passos.size(), 8u);
  for (std::size_t alvo = 0; alvo < passos.size(); ++alvo) {
    SCOPED_TRACE("step " + std::to_string(alvo) + ": " + passos[alvo]);
    Prepare();
    Grave();
    EXPECT_EXIT(
        {
          std::size_t n = 0;
          vq::TvqGanchoPassos gancho([&](std::string_view, const std::string&) {
            // _Exit ends the process without running destructors or flushing buffers, like a kill
            // at that step.
            if (n++ == alvo) std::_Exit(86);
            return 0;
          });
          Execute();
        },
        ::testing::ExitedWithCode(86), "");
    // The next start (the loader's or the executor's) comes first.
    vq::TvqUpdLog log;
    vq::RecupereAplicacaoInterrompida(log);
    EXPECT_EQ(Sobras(), std::vector<std::string>{});
    const auto depois = Instantaneo();
    // After recovery, either all old with no history, or all new with a history.
    if (depois == antes_) {
      EXPECT_EQ(Historico(), "");
    } else {
      EXPECT_EQ(depois, Novo());
      EXPECT_NE(Historico(), "");
    }
    // And a new run brings the installation up to date.
    EXPECT_EQ(Execute(), 0) << log_.Text();
    EXPECT_EQ(Instantaneo(), Novo());
  }
}

TEST_F(Executor, ProgramsRunAfterTheFilesAreInPlaceAndTheirExitStatusIsRecorded) {
  Prepare();
  // With this setting, unsupported actions such as 7 are only logged instead of refusing the
  // update.
  GraveArquivo(Dir() + "vqCFG.ini", "[VQUPDATE]\r\nIgnorarAcoesNaoSuportadas=S\r\n");
  // The program sees the new file and leaves its own exit status.
#ifdef _WIN32
  const std::string nome = "run.exe", maiusculo = "RUN.EXE";
  // The helper copies the new a.txt to run.out and ends with status 3, like the shell script does.
  vqtest::Anotador(Dir() + nome, "copie|" + Dir() + "a.txt|" + (servidor_ / "run.out") + "|3");
#else
  const std::string nome = "run.sh", maiusculo = "RUN.SH";
  GraveArquivo(Dir() + nome, "#!/bin/sh\ncat " + Dir() + "a.txt > " + (servidor_ / "run.out") + "\nexit 3\n");
  fs::permissions(Dir() + nome, fs::perms::owner_all);
#endif
  // Taken again, so the program file belongs to the state before the run.
  antes_ = Instantaneo();
  registros_.resize(1);
  registros_.push_back(Acao("2", nome, Dir() + nome, "2"));
  // Action 6 has no destination and only adds REINICIAR=S to the result.
  registros_.push_back(Acao("3", "reiniciar", "", "6"));
  registros_.push_back(Acao("4", "remoto.exe", Dir() + "remoto.exe", "7"));
  EXPECT_EQ(Execute(), 0) << log_.Text();
  EXPECT_EQ(LeiaArquivo(servidor_ / "run.out"), "a novo, maior");
  // Programs are listed in the result as EXECUTADO=<seq>;<name>;<exit status>.
  EXPECT_EQ(Resultado(), "RESULTADO=OK\r\nREINICIAR=S\r\nEXECUTADO=2;" + nome + ";3\r\n");
  EXPECT_TRUE(NoLog("auExecutarRemoto")) << log_.Text();
  const std::string h = Historico();
  // The history keeps the program in upper case, with control 10, action 2 and the native path of
  // the destination.
  EXPECT_NE(h.find(";" + maiusculo + ";10;2;" + vqtest::Nativo(Dir() + nome) + ";;"), std::string::npos) << h;
  EXPECT_NE(h.find(";REINICIAR;10;6;"), std::string::npos) << h;
  // The skipped action leaves nothing in the history.
  EXPECT_EQ(h.find("REMOTO"), std::string::npos) << h;
}

TEST_F(Executor, AProgramPastItsTimeIsStoppedAndTheResultSaysSo) {
  Prepare();
  // A limit of 1 s on every program the update runs.
  GraveArquivo(Dir() + "vqCFG.ini", "[VQUPDATE]\r\nTempoMaximoExecucaoSegundos=1\r\n");
  // A program that would sleep for a minute without arguments.
#ifdef _WIN32
  const std::string nome = "lento.exe";
  vqtest::Anotador(Dir() + nome, "espere");
#else
  const std::string nome = "lento.sh";
  GraveArquivo(Dir() + nome, "#!/bin/sh\nexec sleep 30\n");
  fs::permissions(Dir() + nome, fs::perms::owner_all);
#endif
  registros_ = {Acao("1", nome, Dir() + nome, "2")};
  EXPECT_EQ(Execute(), 0) << log_.Text();
  // The exit status is replaced by a message saying the program did not end within the limit.
  const std::string esperado = "EXECUTADO=1;" + nome + ";O programa \"" + Dir() + nome + "\" não terminou em 1 segundos";
  EXPECT_NE(Resultado().find(esperado), std::string::npos) << Resultado();
}

TEST_F(Executor, TheStatusWindowUnderTheExecutorsClassHoldsItsMarkerAndShowsFileProgress) {
  ASSERT_FALSE(vq::plat::MarcadorInstancia::Existe(vq::TvqUpdExecutor::kClasse));
  {
    // The window is opened under the executor's class and takes that class's instance marker, not
    // the loader's own.
    vq::TfvqUpdLoaderStatus janela(false, vq::TvqUpdExecutor::kClasse);
    EXPECT_TRUE(janela.MarcadorAdquirido());
    EXPECT_TRUE(vq::plat::MarcadorInstancia::Existe(vq::TvqUpdExecutor::kClasse));
    EXPECT_FALSE(vq::plat::MarcadorInstancia::Existe(vq::TfvqUpdLoaderStatus::kClasse));
    // Only AtualizeProgresso moves the bar. AtualizeTarefa changes just the text, and "..." is
    // appended to it.
    janela.AtualizeProgresso(3, 10);
    janela.AtualizeTarefa("Aplicando");  // tasks no longer move the bar
    EXPECT_EQ(janela.Estado().progresso, 3);
    EXPECT_EQ(janela.Estado().progressoMaximo, 10);
    EXPECT_EQ(janela.Estado().tarefa, "Aplicando...");
  }
  // The marker is released when the window goes away.
  EXPECT_FALSE(vq::plat::MarcadorInstancia::Existe(vq::TvqUpdExecutor::kClasse));
}

TEST_F(Executor, ASecondExecutorEndsAtOnce) {
  Prepare();
  // Held by an executor of any session or user of this installation.
  vq::plat::MarcadorInstalacao outro(vq::vqConfig().vqDiretorioTrabalho(), vq::TvqUpdExecutor::kClasse);
  ASSERT_TRUE(outro.Adquirido());
  EXPECT_EQ(Execute(), 1);
  EXPECT_EQ(Instantaneo(), antes_);
  // The second executor writes no result file and changes nothing.
  EXPECT_EQ(Resultado(), "(none)");
  EXPECT_TRUE(NoLog("Já existe uma atualização em andamento.")) << log_.Text();
}

// A staged file is taken by what was checked, not by its name: one put in
// its place afterwards (under its name, a rename) is refused.
TEST(JornalAplicacao, AStagedFileSwappedAfterItsCheckIsRefused) {
  vqtest::PastaTemporaria pasta;
  const std::string destino = pasta / "inst/app.dat", preparado = pasta / "preparo/0";
  GraveArquivo(destino, "velho");
  GraveArquivo(preparado, "verificado");
  vq::TvqPassoAplicacao passo;
  passo.destino = destino;
  passo.preparado = preparado;
  passo.backup = pasta / "backup/0";
  // The identity of the staged file is taken at check time.
  passo.identidade = vq::plat::Identidade(preparado, false);
  fs::create_directories(pasta / "backup");
  GraveArquivo(pasta / "trocado", "trocado");
  // A rename puts a different file under the same staged name.
  fs::rename(pasta / "trocado", preparado);
  vq::TvqJornalAplicacao jornal(pasta / "jrn", {});
  jornal.Inicie({passo});
  try {
    // Applying step 0 compares the staged file against the recorded identity and throws before
    // touching the destination.
    jornal.Aplique(0);
    ADD_FAILURE() << "applied";
  } catch (const vq::Excecao& e) {
    EXPECT_NE(std::string(e.what()).find("foi trocado depois de verificado"), std::string::npos) << e.what();
  }
  EXPECT_EQ(LeiaArquivo(destino), "velho");
}

}  // namespace

// Tests of the requirement, change and history tables: versions by field count,
// default field sets, history records and the history lookup.
#include <sys/stat.h>
#include <utime.h>

#include "platform/platform.h"
#include "support/uvqUpdLog.h"
#include "support/uvqUpdTexto.h"
#include "support/uvqUpdUtil.h"
#include "verification/uvqUpdConstante.h"
#include "verification/uvqUpdDadosAlteracoes.h"
#include "verification/uvqUpdDadosHistorico.h"
#include "verification/uvqUpdDadosRequisitos.h"
#include "vqtest.h"

namespace {

using vq::TAcaoUpdate;
using vqtest::GraveArquivo;
using vqtest::PastaTemporaria;

// A text of one line with n values.
std::string Linha(int valores) {
  // Linha(3) gives '0;1;2' followed by CR LF.
  std::string s;
  for (int i = 0; i < valores; ++i) s += (i ? ";" : "") + std::to_string(i);
  return s + "\r\n";
}

// Restores the version file after a test changed it.
struct VersaoDoPrograma {
  // The destructor passes an empty name, going back to the default version file even when an
  // assertion ends the test early.
  explicit VersaoDoPrograma(const std::string& arquivo) { vq::DefinirArquivoVersao(arquivo); }
  ~VersaoDoPrograma() { vq::DefinirArquivoVersao(""); }
};

// Up to 13 values, and the empty text, give the 11 initial fields; exactly 14 give 14 and 15 or
// more give 16. The two FieldExists checks show which set was picked.
TEST(Tabelas, RequirementVersionFollowsTheFieldCount) {
  struct Caso {
    int valores;
    int campos;  // 11 initial, 14 version 3300, 16 version 4030
  } casos[] = {{0, 11}, {1, 11}, {11, 11}, {12, 11}, {13, 11}, {14, 14}, {15, 16}, {16, 16}, {20, 16}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.valores);
    vq::TvqUpdDadosRequisitos r;
    r.Data(c.valores ? Linha(c.valores) : "");
    EXPECT_EQ(static_cast<int>(r.Campos().size()), c.campos);
    EXPECT_EQ(r.FieldExists("flDisponivel2"), c.campos >= 14);
    EXPECT_EQ(r.FieldExists("deLocalUpdate3"), c.campos == 16);
  }
}

// Below 12 values the change table has 9 fields, with exactly 12 it has 12, and with 13 or more it
// has 14.
TEST(Tabelas, ChangeVersionFollowsTheFieldCount) {
  struct Caso {
    int valores;
    int campos;
  } casos[] = {{0, 9}, {9, 9}, {11, 9}, {12, 12}, {13, 14}, {14, 14}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.valores);
    vq::TvqUpdDadosAlteracoes a;
    a.Data(c.valores ? Linha(c.valores) : "");
    EXPECT_EQ(static_cast<int>(a.Campos().size()), c.campos);
  }
}

// Names come back upper-cased, in the order values are read from a line; the 12-value change set
// lacks NMLOCALORIGEM3 and FLDISPONIVEL3.
TEST(Tabelas, FieldOrderOfEveryVersion) {
  vq::TvqUpdDadosRequisitos r;
  r.Data(Linha(14));
  EXPECT_EQ(r.Campos(), (std::vector<std::string>{"CDSISTEMA", "NUSEQOBJETO", "NMOBJETO", "NMLOCALDESTINO",
                                                  "NMLOCALORIGEM", "NUCONTROLE", "CDTIPOOPERACAO", "DELOCALUPDATE",
                                                  "DEUSUARIO", "DESENHA", "NUCRC", "DELOCALUPDATE2", "FLDISPONIVEL1",
                                                  "FLDISPONIVEL2"}));
  vq::TvqUpdDadosAlteracoes a;
  a.Data(Linha(12));
  EXPECT_EQ(a.Campos(), (std::vector<std::string>{"CDSISTEMA", "NUSEQOBJETO", "NMOBJETO", "NMLOCALDESTINO",
                                                  "NMLOCALORIGEM", "NMLOCALORIGEM2", "FLDISPONIVEL1",
                                                  "FLDISPONIVEL2", "NUCONTROLE", "CDTIPOOPERACAO", "DEUSUARIO",
                                                  "DESENHA"}));
  a.Data(Linha(14));
  EXPECT_EQ(a.Campos(), (std::vector<std::string>{"CDSISTEMA", "NUSEQOBJETO", "NMOBJETO", "NMLOCALDESTINO",
                                                  "NMLOCALORIGEM", "NMLOCALORIGEM2", "NMLOCALORIGEM3",
                                                  "FLDISPONIVEL1", "FLDISPONIVEL2", "FLDISPONIVEL3", "NUCONTROLE",
                                                  "CDTIPOOPERACAO", "DEUSUARIO", "DESENHA"}));
}

// Fifteen values pick the 16-field set, so the 15th value 'N' lands in flDisponivel2 and
// flDisponivel3 reads empty.
TEST(Tabelas, FifteenValuesReadAsVersion4030WithTheLastOneEmpty) {
  vq::TvqUpdDadosRequisitos r;
  r.Data("1;2;x;d;o;10;1;l;u;s;0;l2;l3;S;N\r\n");
  r.First();
  EXPECT_EQ(r.GetFieldValue("flDisponivel2"), "N");
  EXPECT_EQ(r.GetFieldValue("flDisponivel3"), "");
}

// The inner block ends the first VersaoDoPrograma before the second starts. Tables built without
// data take their field sets from the program version: 5330 gives the newest sets, a file with no
// version note gives 0 and the initial sets.
TEST(Tabelas, DefaultFieldSetFollowsTheProgramVersion) {
  {
    VersaoDoPrograma v(vq::plat::CaminhoExecutavel());
    EXPECT_EQ(vq::NumeroVersao(), 5330);
    EXPECT_EQ(vq::TvqUpdDadosRequisitos().Campos().size(), 16u);
    EXPECT_EQ(vq::TvqUpdDadosAlteracoes().Campos().size(), 14u);
  }
  PastaTemporaria pasta;
  GraveArquivo(pasta / "sem-nota", "no version note here");
  VersaoDoPrograma v(pasta / "sem-nota");
  EXPECT_EQ(vq::NumeroVersao(), 0);
  EXPECT_EQ(vq::TvqUpdDadosRequisitos().Campos().size(), 11u);
  EXPECT_EQ(vq::TvqUpdDadosAlteracoes().Campos().size(), 9u);
}

// The CRC is the 11th value. Empty, '0' and ' 0 ' turn the check off while '00' and '-1' turn it
// on, so it is the text '0' after trimming, not the number zero, that switches it off.
TEST(Tabelas, SizeAndTimeAreCheckedOnlyWhenACrcIsGiven) {
  struct Caso {
    const char* crc;
    bool verifica;
  } casos[] = {{"", false}, {"0", false}, {" 0 ", false}, {"-1", true}, {"00", true}, {"123", true}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.crc);
    vq::TvqUpdDadosRequisitos r;
    r.Data(std::string("1;2;x;d;o;10;1;l;u;s;") + c.crc + ";l2;l3;S;N;N\r\n");
    r.First();
    EXPECT_EQ(r.DeveVerificarTamanhoDataHora(), c.verifica);
  }
}

// Accepted: signed 32-bit decimals and '$' hex, where '$10' is 16. Refused: empty text, a leading
// blank, trailing letters, decimals and values past the signed range either way. The optional name
// goes into the message in parentheses, and the reported class name is EConvertError.
TEST(Tabelas, IntegerValuesAreWholeSigned32BitNumbers) {
  EXPECT_EQ(vq::InteiroDoTexto("-873187034"), -873187034);
  EXPECT_EQ(vq::InteiroDoTexto("$10"), 16);
  for (const char* ruim : {"", " 1", "1x", "3421780262", "-2147483649", "1.0"}) {
    SCOPED_TRACE(ruim);
    EXPECT_THROW(vq::InteiroDoTexto(ruim, "campo"), vq::EConvertError);
  }
  try {
    vq::InteiroDoTexto("abc", "nuControle of \"x\"");
  } catch (const vq::EConvertError& e) {
    EXPECT_STREQ(e.what(), "'abc' is not a valid integer value (nuControle of \"x\")");
    EXPECT_EQ(vq::NomeClasseExcecao(e), "EConvertError");
  }
}

class Historico : public vqtest::TesteComPasta {
 protected:
  // The upper-cased network name AtualizeArqHistorico writes into each record.
  std::string computador = vq::MaiusculasAnsi(vq::NomeComputadorRede());
  vq::TvqUpdLog log;
  vq::TvqUpdDadosHistorico h;
};

// Re-recording an object rewrites its record with this computer, the new control and the new path,
// clearing the old size and time; a missing file and the execute action both leave them empty, and
// each call adds one log line.
TEST_F(Historico, RecordingTheSameObjectTwiceKeepsOneRecordAtTheEnd) {
  h.Data("7;PC;VQEXEC;1;1;/x;1;d\r\n7;PC;OUTRO;1;2;;;\r\n");
  h.AtualizeArqHistorico("7", "vqExec", "5", TAcaoUpdate::auAtualizar, Arq("nao-existe"), log);
  h.AtualizeArqHistorico("7", "Outro", "9", TAcaoUpdate::auExecutar, Arq("y"), log);
  EXPECT_EQ(h.Data(), "7;" + computador + ";VQEXEC;5;1;" + Arq("nao-existe") + ";;\r\n" + "7;" + computador +
                          ";OUTRO;9;2;" + Arq("y") + ";;\r\n");
  ASSERT_EQ(log.Count(), 2);
  EXPECT_TRUE(log.Value(1).ends_with(" - Arquivo: " + Arq("y") + " - Tamanho:  - Data e hora: "));
}

// Both update actions record size 5 and the UTC modification time, formatted with the separators
// set first, and each action adds its own record.
TEST_F(Historico, UpdateActionsRecordSizeAndUtcTime) {
  vq::plat::DefinaSeparadores('/', ':');
  GraveArquivo(Arq("f.bin"), "12345");
  struct utimbuf tempo {1643637909, 1643637909};  // 31/01/2022 14:05:09 UTC
  ASSERT_EQ(::utime(Arq("f.bin").c_str(), &tempo), 0);
  for (auto acao : {TAcaoUpdate::auAtualizar, TAcaoUpdate::auAtualizarNDG}) {
    h.AtualizeArqHistorico("7", "f.bin", "3", acao, Arq("f.bin"), log);
    h.Last();
    EXPECT_EQ(h.GetFieldValue("tmArquivo"), "5");
    EXPECT_EQ(h.GetFieldValue("dtHrArquivo"), "31/01/2022 14:05:09");
  }
  EXPECT_EQ(h.RecordCount(), 2);  // one record per action
}

// Only the update records of A.DLL, actions 1 and 5 here, take the new path, size and time, one
// log line each; the action 2 record keeps '/velho'. Time 0 prints with the '-' and '.'
// separators.
TEST_F(Historico, PatchListRefreshesEveryMatchingUpdateRecord) {
  vq::plat::DefinaSeparadores('-', '.');
  GraveArquivo(Arq("novo/A.DLL"), "abc");
  struct utimbuf tempo {0, 0};
  ASSERT_EQ(::utime(Arq("novo/A.DLL").c_str(), &tempo), 0);
  h.Data("1;PC;A.DLL;1;1;/velho;9;x\r\n1;PC;A.DLL;1;2;/velho;9;x\r\n2;PC;A.DLL;1;5;/velho;9;x\r\n");
  h.AtualizeListaArquivosPatch({Arq("novo/A.DLL")}, log);
  EXPECT_EQ(log.Count(), 2);
  const std::string novo = Arq("novo/A.DLL");
  EXPECT_EQ(h.Data(), "1;PC;A.DLL;1;1;" + novo + ";3;01-01-1970 00.00.00\r\n1;PC;A.DLL;1;2;/velho;9;x\r\n" +
                          "2;PC;A.DLL;1;5;" + novo + ";3;01-01-1970 00.00.00\r\n");
}

// The first match wins, with the object compared ignoring case and the system as text, so '1' does
// not match '01'. After the Delete, index 0 is the former record 1 with control 20, and the posted
// record is found at 3.
TEST_F(Historico, LookupFindsTheFirstMatchByLowByteOfTheAction) {
  h.Data("1;PC;A;10;1;;;\r\n1;PC;a;20;1;;;\r\n1;PC;A;30;257;;;\r\n01;PC;A;40;5;;;\r\n");
  EXPECT_EQ(h.LocalizeObjeto("1", "a", 1), 0);
  EXPECT_EQ(h.GetFieldValue("nuControle"), "10");
  EXPECT_EQ(h.LocalizeObjeto("1", "A", 5), -1);  // cdSistema compared as text
  EXPECT_EQ(h.LocalizeObjeto("01", "A", 5), 3);
  h.MoveTo(0);
  h.Delete();
  EXPECT_EQ(h.LocalizeObjeto("1", "A", 1), 0);  // the index follows the records
  EXPECT_EQ(h.GetFieldValue("nuControle"), "20");
  h.Insert();
  h.SetFieldValue("cdSistema", "9");
  h.SetFieldValue("nmObjeto", "Z");
  h.SetFieldValue("nuControle", "1");
  h.SetFieldValue("cdTipoOperacao", "3");
  h.Post();
  EXPECT_EQ(h.LocalizeObjeto("9", "z", 3), 3);
}

// Controls are converted as the scan passes them: finding A stops at record 0, while looking for C
// reaches B's 'x1' and raises, as does a name found nowhere.
TEST_F(Historico, LookupRaisesForACorruptRecordOnlyUpToTheMatch) {
  h.Data("1;PC;A;10;1;;;\r\n1;PC;B;x1;1;;;\r\n\x01\xFF;;\r\n1;PC;C;1;2;;;\r\n");
  EXPECT_EQ(h.LocalizeObjeto("1", "A", 1), 0);
  try {
    h.LocalizeObjeto("1", "C", 2);
    FAIL() << "no exception";
  } catch (const vq::EConvertError& e) {
    EXPECT_STREQ(e.what(), "'x1' is not a valid integer value (nuControle of \"B\" in the history)");
  }
  EXPECT_THROW(h.LocalizeObjeto("1", "nenhum", 1), vq::EConvertError);
}

// Size and time go into record B, the one found last, and a new lookup of A still returns 0.
TEST_F(Historico, FillingInSizeAndTimeKeepsTheLookupValid) {
  h.Data("1;PC;A;10;1;;;\r\n1;PC;B;10;1;;;\r\n");
  ASSERT_EQ(h.LocalizeObjeto("1", "B", 1), 1);
  h.GraveTamanhoDataHora("5", "d");
  EXPECT_EQ(h.LocalizeObjeto("1", "A", 1), 0);
  EXPECT_EQ(h.Data(), "1;PC;A;10;1;;;\r\n1;PC;B;10;1;;5;d\r\n");
}

}  // namespace

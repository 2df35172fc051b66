// Tests of the flat-file table: cursor, buffer, editing, field counts, encodings.
#include "verification/uvqUpdDBFlatFile.h"

#include <stdexcept>

#include "platform/platform.h"
#include "support/uvqUpdException.h"
#include "vqtest.h"

namespace {

using vq::TvqUpdDBFlatFile;
using vqtest::GraveArquivo;
using vqtest::LeiaArquivo;
using vqtest::PastaTemporaria;

// A table with three fields, as a subclass would define them.
class Tabela3 : public TvqUpdDBFlatFile {
 public:
  // The three fields are added with no handler set, so each test using Tabela3 reads the first
  // three tokens of a line under these names, whatever the line's width.
  Tabela3() {
    AddCampo("Um");
    AddCampo("Dois");
    AddCampo("Tres");
  }
};

// A table that defines one field per value of the first line, like the
// requirement tables do through their handler.
class TabelaDinamica : public TvqUpdDBFlatFile {
 public:
  TabelaDinamica() {
    // The handler reads FnCamposDisponiveis, the value count of the first line, and adds one field
    // per value named c0, c1 and so on; chamadas counts its runs.
    FOnDefinirCampos = [this](TvqUpdDBFlatFile&) {
      ++chamadas;
      for (int i = 0; i < FnCamposDisponiveis; ++i) AddCampo("c" + std::to_string(i));
    };
  }
  int chamadas = 0;
};

// Mixed-case names, so every comparison through Buffer also checks that lookup ignores case.
std::vector<std::string> Buffer(const TvqUpdDBFlatFile& t) {
  return {t.GetFieldValue("um"), t.GetFieldValue("DOIS"), t.GetFieldValue("Tres")};
}

// One handler call defines c0 to c2, the cursor lands on record 0 with its values in the buffer,
// and Next refills the buffer from record 1.
TEST(FlatFile, LoadsLinesMovesToFirstAndFillsTheBuffer) {
  PastaTemporaria pasta;
  GraveArquivo(pasta / "t.txt", "1;A;B\r\n2;C;D\r\n");
  TabelaDinamica t;
  ASSERT_TRUE(t.LoadFromFile(pasta / "t.txt"));
  EXPECT_EQ(t.CamposDisponiveis(), 3);
  EXPECT_EQ(t.chamadas, 1);
  EXPECT_EQ(t.RecordCount(), 2);
  EXPECT_EQ(t.RecNo(), 0);
  EXPECT_EQ(t.GetFieldValue("C0"), "1");
  EXPECT_EQ(t.GetFieldValue("c1"), "A");
  EXPECT_EQ(t.GetFieldValue("c2"), "B");
  t.Next();
  EXPECT_EQ(t.GetFieldValue("c2"), "D");
}

// Width comes from the first line alone: an empty text has 0 fields, a lone line break 1, a
// trailing ';' adds an empty value, a bare CR ends the line, and 14 separators give 15.
TEST(FlatFile, FieldCountComesFromTheFirstLineOnly) {
  struct Caso {
    std::string texto;
    int campos;
  } casos[] = {
      {"", 0},
      {"\r\n", 1},
      {"a", 1},
      {"a;b;c\r\nd;e;f;g;h\r\n", 3},
      {"a;;\rb", 3},
      {";;;;;;;;;;;;;;\n", 15},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto);
    TabelaDinamica t;
    t.Data(c.texto);
    EXPECT_EQ(t.CamposDisponiveis(), c.campos);
    EXPECT_EQ(static_cast<int>(t.Campos().size()), c.campos);
  }
}

// Tokens past the fields stay in the line and are reached by index, so index 4 of record 1 reads
// '8'; a short line leaves the missing fields empty.
TEST(FlatFile, LaterTokensBeyondTheFieldsAreNeverRead) {
  Tabela3 t;
  t.Data("1;2;3\r\n4;5;6;7;8\r\n9\r\n");
  t.MoveTo(1);
  EXPECT_EQ(Buffer(t), (std::vector<std::string>{"4", "5", "6"}));
  EXPECT_EQ(t.GetFieldValueOnIndex(4), "8");
  t.MoveTo(2);
  EXPECT_EQ(Buffer(t), (std::vector<std::string>{"9", "", ""}));
}

// The separator, the blanks and the tab are stripped, so 'xy' is read back at once and Post writes
// the new line as 'xy;;'.
TEST(FlatFile, StoredValuesLoseSeparatorsAndSurroundingBlanks) {
  Tabela3 t;
  t.Insert();
  t.SetFieldValue("um", " x;y \t");
  EXPECT_EQ(t.GetFieldValue("UM"), "xy");
  t.Post();
  EXPECT_EQ(t.Data(), "xy;;\r\n");
}

// CR LF, a lone CR and a lone LF are all removed, so the record stays one line.
TEST(FlatFile, LineBreaksInsideAValueCannotSplitTheRecord) {
  Tabela3 t;
  t.Insert();
  t.SetFieldValue("um", "a\r\nb\rc\nd");
  t.Post();
  EXPECT_EQ(t.Data(), "abcd;;\r\n");
  EXPECT_EQ(t.RecordCount(), 1);
}

// Post writes one token per field, unset ones included, so a record posted with no values is ';;'.
TEST(FlatFile, PostRebuildsTheWholeLineWithEmptyTokens) {
  Tabela3 t;
  t.Insert();
  t.SetFieldValue("Dois", "b");
  t.SetFieldValue("Tres", "c");
  t.Post();
  t.Insert();
  t.Post();
  EXPECT_EQ(t.Data(), ";b;c\r\n;;\r\n");
}

// For two records the cursor runs from -1 (Bof) to 2 (Eof), with an empty buffer at both ends;
// MoveTo outside that range returns false and keeps RecNo, and MoveBy(2) from -1 reaches record 1.
TEST(FlatFile, CursorLimitsAndBufferAtTheEdges) {
  Tabela3 t;
  t.Data("1;2;3\r\n4;5;6\r\n");
  ASSERT_TRUE(t.MoveTo(0));
  EXPECT_TRUE(t.MoveTo(2));
  EXPECT_TRUE(t.Eof());
  EXPECT_FALSE(t.Bof());
  EXPECT_EQ(Buffer(t), (std::vector<std::string>{"", "", ""}));
  EXPECT_FALSE(t.MoveTo(3));
  EXPECT_FALSE(t.MoveTo(-2));
  EXPECT_EQ(t.RecNo(), 2);
  EXPECT_TRUE(t.MoveTo(-1));
  EXPECT_TRUE(t.Bof());
  t.Prior();  // already before the first record
  EXPECT_EQ(t.RecNo(), -1);
  EXPECT_TRUE(t.MoveBy(2));
  EXPECT_EQ(t.GetFieldValue("um"), "4");
}

// With no records First leaves RecNo at -1 with both Bof and Eof true, and an index read gives an
// empty string.
TEST(FlatFile, EmptyTableRefusesMovesAndFindsNothing) {
  Tabela3 t;
  t.First();
  EXPECT_EQ(t.RecNo(), -1);
  EXPECT_TRUE(t.Eof());
  EXPECT_TRUE(t.Bof());
  EXPECT_FALSE(t.Locate("um", "x"));
  EXPECT_FALSE(t.Locate("nao-existe", "x"));  // no record, so no field is read
  EXPECT_EQ(t.GetFieldValueOnIndex(0), "");
}

// Delete steps back one record and refills the buffer from there: from 2 it lands on 1, from 0 on
// -1 with an empty buffer.
TEST(FlatFile, DeleteMovesToThePreviousRecord) {
  Tabela3 t;
  t.Data("a\r\nb\r\nc\r\n");
  t.MoveTo(2);
  t.Delete();
  EXPECT_EQ(t.RecNo(), 1);
  EXPECT_EQ(t.GetFieldValue("um"), "b");
  t.MoveTo(0);
  t.Delete();  // record 0 of a table that still has records: before the first
  EXPECT_EQ(t.RecNo(), -1);
  EXPECT_EQ(t.GetFieldValue("um"), "");
  t.MoveTo(0);
  EXPECT_EQ(t.GetFieldValue("um"), "b");
  t.Delete();  // the table became empty: cursor and buffer stay
  EXPECT_TRUE(t.IsEmpty());
  EXPECT_EQ(t.RecNo(), 0);
  EXPECT_EQ(t.GetFieldValue("um"), "b");
}

// On position 1 of a one-record table, Post and Delete throw std::out_of_range and the text stays
// 'a'.
TEST(FlatFile, PostAndDeleteOffARecordFailWithTheListIndexError) {
  Tabela3 t;
  t.Data("a\r\n");
  t.MoveTo(1);
  EXPECT_THROW(t.Post(), std::out_of_range);
  EXPECT_THROW(t.Delete(), std::out_of_range);
  EXPECT_EQ(t.Data(), "a\r\n");
  // A failed Post leaves nothing behind for the next one.
  t.MoveTo(0);
  t.SetFieldValue("dois", "z");
  t.Post();
  EXPECT_EQ(t.Data(), "a;z;\r\n");
}

// The missing-field error is a plain std::exception, not a TvqUpdException, quoting the name as
// given; SetFieldValue and Locate throw too, while FieldExists answers false and matches in any
// case.
TEST(FlatFile, UnknownFieldNamesRaiseTheMissingFieldError) {
  Tabela3 t;
  t.Data("a\r\n");
  t.First();
  try {
    t.GetFieldValue("Quatro");
    FAIL() << "no exception";
  } catch (const vq::TvqUpdException&) {
    FAIL() << "a plain exception is expected";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "O campo \"Quatro\" não existe.");
  }
  EXPECT_THROW(t.SetFieldValue("x", "1"), std::exception);
  EXPECT_THROW(t.Locate("x", "1"), std::exception);
  EXPECT_FALSE(t.FieldExists("x"));
  EXPECT_TRUE(t.FieldExists("tRES"));
  EXPECT_TRUE(t.TestarFieldIsNull("dois"));
}

// Positions resolved once serve every record: they read what GetFieldValue
// reads, follow a redefinition of the fields, and the first field of a name wins.
TEST(FlatFile, FieldPositionsResolvedOnceReadWhatTheNamesRead) {
  // In every case a position of -1 goes with FieldExists false; unknown, empty and non-ASCII names
  // find nothing.
  TabelaDinamica t;
  t.Data("a; b ;c\r\nx;;z;extra\r\ny\r\n");
  struct {
    const char* nome;
    int posicao;
  } casos[] = {{"c0", 0}, {"C1", 1}, {"c2", 2}, {"c3", -1}, {"", -1}, {"c\xC3\xA7", -1}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    EXPECT_EQ(t.PosicaoCampo(c.nome), c.posicao);
    EXPECT_EQ(t.FieldExists(c.nome), c.posicao >= 0);
  }
  // p1 is resolved once and still reads the current buffer after the cursor moves and after
  // SetFieldValue, which stores ' m;n ' as 'mn'.
  const int p1 = t.PosicaoCampo("c1");
  // Per record, reading by position must equal reading by name; the first line's ' b ' reads as
  // 'b' both ways.
  for (t.First(); !t.Eof(); t.Next())
    for (const char* nome : {"c0", "c1", "c2"})
      EXPECT_EQ(t.ValorCampo(t.PosicaoCampo(nome)), t.GetFieldValue(nome)) << t.RecNo() << " " << nome;
  t.First();
  EXPECT_EQ(t.ValorCampo(p1), "b");
  t.SetFieldValue("c1", " m;n ");
  EXPECT_EQ(t.ValorCampo(p1), "mn");

  // A text of another width defines the fields anew.
  t.Data("1;2\r\n");
  // The two-value text runs the handler again, so c1 stays at 1 and c2 is gone.
  EXPECT_EQ(t.PosicaoCampo("c1"), 1);
  EXPECT_EQ(t.PosicaoCampo("c2"), -1);

  // Two fields of one name: the first is the one read, as by name.
  Tabela3 d;
  // Tabela3 already has 'Dois', so this adds a second field of that name at position 3; position
  // and name lookups both take position 1.
  d.AddCampo("dois");
  d.Data("u;d;t;x\r\n");
  d.First();
  EXPECT_EQ(d.PosicaoCampo("DOIS"), 1);
  EXPECT_EQ(d.GetFieldValue("Dois"), "d");
  // A name outside ASCII is upper-cased by the locale's rules, as AddCampo does.
  d.AddCampo("a\xC3\xA7\xC3\xA3o");
  EXPECT_EQ(d.PosicaoCampo("A\xC3\x87\xC3\x83O"), 4);
}

// The two-field form needs both values to match, so it skips record 0 ('x') and stops at record 1;
// a search that finds nothing leaves the cursor past the end, at 3.
TEST(FlatFile, LocateIgnoresCaseAndStopsAtTheFirstMatch) {
  Tabela3 t;
  t.Data("1;Ana;x\r\n2;ana;y\r\n3;Bia;y\r\n");
  ASSERT_TRUE(t.Locate("dois", "ANA"));
  EXPECT_EQ(t.RecNo(), 0);
  ASSERT_TRUE(t.Locate("dois", "tres", "ana", "Y"));
  EXPECT_EQ(t.RecNo(), 1);
  EXPECT_FALSE(t.Locate("dois", "Carla"));
  EXPECT_EQ(t.RecNo(), 3);
  EXPECT_TRUE(t.Eof());
}

// Assigning text keeps RecNo and the old buffer, so record 1 still shows '2'; reading Data back
// moves to record 0, refills the buffer and adds the missing final CR LF.
TEST(FlatFile, DataReadMovesToFirstAndAssignmentKeepsTheCursor) {
  Tabela3 t;
  t.Data("1\r\n2\r\n");
  t.MoveTo(1);
  t.Data("7\r\n8\r\n9");
  EXPECT_EQ(t.RecNo(), 1);
  EXPECT_EQ(t.GetFieldValue("um"), "2");  // the buffer is not refilled
  EXPECT_EQ(t.Data(), "7\r\n8\r\n9\r\n");
  EXPECT_EQ(t.RecNo(), 0);
  EXPECT_EQ(t.GetFieldValue("um"), "7");
}

// The value is cleaned as SetFieldValue cleans it and written into the current line's token; index
// 5 is past the last token and changes nothing.
TEST(FlatFile, SetFieldValueOnIndexChangesOnlyThatToken) {
  Tabela3 t;
  t.Data("a;b;c\r\n");
  t.First();
  t.SetFieldValueOnIndex(" x;y ", 1);
  t.SetFieldValueOnIndex("z", 5);  // beyond the tokens: nothing
  EXPECT_EQ(t.GetFieldValue("dois"), "b");  // the buffer is not touched
  EXPECT_EQ(t.Data(), "a;xy;c\r\n");
}

// A failed load returns false, keeps the loaded record and still notes the path asked for.
TEST(FlatFile, MissingFileKeepsTheRecordsButNotesTheName) {
  PastaTemporaria pasta;
  Tabela3 t;
  t.Data("a\r\n");
  EXPECT_FALSE(t.LoadFromFile(pasta / "nada.txt"));
  EXPECT_EQ(t.GetLastFileNameUsed(), pasta / "nada.txt");
  EXPECT_EQ(t.RecordCount(), 1);
}

// Each file is loaded and saved under another name: the bytes keep their encoding and mark, line
// ends become CR LF in that encoding, a missing last line end is added, and values read back in
// UTF-8.
TEST(FlatFile, EncodingsAreWrittenBackAsTheyWereRead) {
  struct Caso {
    const char* nome;
    std::string arquivo;  // bytes on disk
    std::string primeiro;  // first value, UTF-8
    std::string gravado;   // bytes after a save
  } casos[] = {
      {"ansi", "Jos\xE9;1\r\n", "José", "Jos\xE9;1\r\n"},
      {"ansi lone LF and CR", "a\nb\rc", "a", "a\r\nb\r\nc\r\n"},
      {"utf-8 with mark", "\xEF\xBB\xBFJos\xC3\xA9;1\n", "José", "\xEF\xBB\xBFJos\xC3\xA9;1\r\n"},
      {"utf-16 LE with mark", std::string("\xFF\xFE" "a\0;\0\xE9\0\r\0\n\0", 12), "a",
       std::string("\xFF\xFE" "a\0;\0\xE9\0\r\0\n\0", 12)},
      {"utf-16 BE with mark", std::string("\xFE\xFF\0a\0;\0b\0\n", 10), "a",
       std::string("\xFE\xFF\0a\0;\0b\0\r\0\n", 12)},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    PastaTemporaria pasta;
    GraveArquivo(pasta / "t.txt", c.arquivo);
    Tabela3 t;
    ASSERT_TRUE(t.LoadFromFile(pasta / "t.txt"));
    EXPECT_EQ(t.GetFieldValue("um"), c.primeiro);
    t.SaveToFile(pasta / "u.txt");
    EXPECT_EQ(LeiaArquivo(pasta / "u.txt"), c.gravado);
  }
}

// Built in memory, the table is saved without a mark; SaveToDir and LoadFromDir meet at
// nm_default.xxx, and the load accepts the folder with a trailing backslash.
TEST(FlatFile, NewTablesAreWrittenInAnsiWithoutMark) {
  PastaTemporaria pasta;
  Tabela3 t;
  t.Insert();
  t.SetFieldValue("um", "ação");
  t.SetFieldValue("dois", "€");
  t.Post();
  t.SaveToDir(pasta.Caminho());
  EXPECT_EQ(LeiaArquivo(pasta / "nm_default.xxx"), "a\xE7\xE3o;\x80;\r\n");
  Tabela3 u;
  ASSERT_TRUE(u.LoadFromDir(pasta.Caminho() + "\\"));
  EXPECT_EQ(u.GetFieldValue("um"), "ação");
}

// Saving over a read-only file writes the new text; a save into a missing folder throws
// ErroArquivo and leaves only the original file in the folder.
TEST(FlatFile, SavingReplacesAReadOnlyFileAndAFailedSaveLeavesNothing) {
  PastaTemporaria pasta;
  GraveArquivo(pasta / "t.txt", "velho\r\n");
  ASSERT_EQ(vq::plat::DefinaSomenteLeitura(pasta / "t.txt"), 0);
  Tabela3 t;
  t.Data("novo\r\n");
  t.SaveToFile(pasta / "t.txt");
  EXPECT_EQ(LeiaArquivo(pasta / "t.txt"), "novo\r\n");
  EXPECT_THROW(t.SaveToFile(pasta / "falta/t.txt"), vq::plat::ErroArquivo);
  EXPECT_EQ(vq::plat::ListeDiretorio(pasta.Caminho()).size(), 1u);
}

// One line more than kMaximoRegistros throws and the earlier record stays, so the limit is checked
// before the table is replaced.
TEST(FlatFile, HugeTablesAreRefusedWithoutChangingTheTable) {
  Tabela3 t;
  t.Data("a\r\n");
  std::string enorme(TvqUpdDBFlatFile::kMaximoRegistros + 1, '\n');
  EXPECT_THROW(t.Data(enorme), std::exception);
  EXPECT_EQ(t.Data(), "a\r\n");
}

}  // namespace

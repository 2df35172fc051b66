// Tests of the administrators' tool, run as a program.
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/uvqUpdTexto.h"
#include "transfer/uvqUpdCriptografia.h"
#include "vqtest.h"

namespace {

using vqtest::GraveArquivo;
using vqtest::PastaTemporaria;

// Result of one run; status keeps -1 when the program did not end within the wait, so a test
// comparing a status never passes by accident on a hung run.
struct Saida {
  int status = -1;
  std::string texto;  // standard output and error together
};

// Path of the built tool: the build folder baked in at compile time, the tool's subfolder, and the
// platform's program suffix, which may be empty.
std::string Programa() {
  std::string caminho = VQ_BINARY_DIR;
  caminho.append("/tools/vqAdmin/vqAdmin");
  caminho.append(vq::plat::kSufixoPrograma);
  return caminho;
}

// The words of a command line as a POSIX shell splits them: blanks outside
// '...' separate them.
std::vector<std::string> Palavras(const std::string& texto) {
  // Quote characters are dropped and only toggle whether blanks split, so "scramble 'minha senha'"
  // gives ["scramble", "minha senha"]. A quote sets palavra, so '' still yields one empty word.
  // Runs of blanks give no empty words, and there is no escaping inside quotes.
  std::vector<std::string> r;
  std::string atual;
  bool aspas = false, palavra = false;
  for (char c : texto) {
    if (c == '\'') {
      aspas = !aspas;
      palavra = true;
    } else if (c == ' ' && !aspas) {
      if (palavra) r.push_back(atual);
      atual.clear();
      palavra = false;
    } else {
      atual += c;
      palavra = true;
    }
  }
  if (palavra) r.push_back(atual);
  return r;
}

// Runs vqAdmin in a folder; its standard output, then its standard error.
Saida Rode(const std::string& pasta, const std::string& argumentos) {
  // Both streams go to files in a throwaway folder, so large output cannot block the child. If
  // Espere yields no status, the child is stopped and the result keeps status -1 and empty text.
  // Output comes before errors, so tests that search the text need not care which stream a message
  // used.
  Saida s;
  PastaTemporaria saidas;
  vq::plat::ProcessoFilho::Opcoes op;
  op.saida = saidas / "saida.txt";
  op.erros = saidas / "erros.txt";
  op.diretorio = pasta;
  vq::plat::ProcessoFilho p(Programa(), Palavras(argumentos), op);
  const auto status = p.Espere(60000);
  if (!status) {
    p.Termine();
    return s;
  }
  s.status = *status;
  s.texto = vqtest::LeiaArquivo(op.saida) + vqtest::LeiaArquivo(op.erros);
  return s;
}

// Skips instead of failing when the tool was not built. Each test gets a fresh folder with a
// config holding the scrambling key, a nine-byte arq/b.bin and an empty arq/a.txt. pasta is
// constructed with the fixture, before SetUp writes into it.
class VqAdmin : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!vq::plat::ArquivoExiste(Programa())) GTEST_SKIP() << "vqAdmin is not built";
    GraveArquivo(pasta / "vqCFG.ini", "[Seguranca]\r\nChaveSenha=k3y0k3y1k3y2k3y3k3y4\r\n");
    GraveArquivo(pasta / "arq/b.bin", "123456789");
    GraveArquivo(pasta / "arq/a.txt", "");
  }
  PastaTemporaria pasta;
};

// With one file only the bare checksum is printed. With several, each line is "value, two blanks,
// path", and an empty file gives 0. A missing name is reported in quotes and makes the status 1,
// while the existing files are still listed.
TEST_F(VqAdmin, ChecksumsInSignedDecimal) {
  EXPECT_EQ(Rode(pasta.Caminho(), "crc arq/b.bin").texto, "-873187034\n");
  Saida s = Rode(pasta.Caminho(), "crc arq/b.bin arq/a.txt falta");
  EXPECT_EQ(s.status, 1);
  EXPECT_NE(s.texto.find("-873187034  arq/b.bin\n0  arq/a.txt\n"), std::string::npos) << s.texto;
  EXPECT_NE(s.texto.find("\"falta\""), std::string::npos) << s.texto;
}

TEST_F(VqAdmin, ScrambledPasswordsComeBack) {
  Saida s = Rode(pasta.Caminho(), "scramble 'minha senha'");
  ASSERT_EQ(s.status, 0) << s.texto;
  ASSERT_FALSE(s.texto.empty());
  // The scrambled value is the whole output minus its final newline.
  const std::string armazenada = s.texto.substr(0, s.texto.size() - 1);
  // Lower-case section and key names with blanks around '=' are expected to be read like the
  // fixture's config.
  GraveArquivo(pasta / "outro.ini", "[seguranca]\nchavesenha = k3y0k3y1k3y2k3y3k3y4\n");
  PastaTemporaria outra;
  // Run from an empty folder, so the key can come only from the file named by --config.
  Saida volta = Rode(outra.Caminho(), "unscramble '" + armazenada + "' --config '" + (pasta / "outro.ini") + "'");
  EXPECT_EQ(volta.texto, "minha senha\n");
  // The 24-character password must be refused with the usage status 2.
  EXPECT_EQ(Rode(pasta.Caminho(), "scramble 'mais de vinte caracteres'").status, 2);
}

TEST_F(VqAdmin, MissingKeyIsAClearError) {
  GraveArquivo(pasta / "vazio.ini", "[Outra]\r\n");
  // The config has a section but no key line, which must be status 1 naming the missing key, not
  // status 2.
  Saida s = Rode(pasta.Caminho(), "scramble x --config vazio.ini");
  EXPECT_EQ(s.status, 1);
  EXPECT_NE(s.texto.find("ChaveSenha"), std::string::npos) << s.texto;
}

TEST_F(VqAdmin, RequirementRowsForTheFilesOfAFolder) {
  // Rows come out in name order (a.txt before b.bin, though b.bin was written first), with --seq 5
  // numbering them 5 and 6. Each row has 16 ';'-separated values ending in CR LF, and the checksum
  // from the crc test sits in value 10.
  Saida s = Rode(pasta.Caminho(),
                 "requisitos arq --sistema 7 --local-update /upd/ --controle 12 --origem bin/ --seq 5 "
                 "--local-update3=ftp:h");
  ASSERT_EQ(s.status, 0) << s.texto;
  EXPECT_EQ(s.texto,
            "7;5;a.txt;;bin/;12;1;/upd/;;;0;;ftp:h;S;N;S\r\n"
            "7;6;b.bin;;bin/;12;1;/upd/;;;-873187034;;ftp:h;S;N;S\r\n");
}

// The rows are read back by the table reader of the server: decoded the same
// way, every value (the stored password's bytes too) is what was meant.
TEST_F(VqAdmin, RowsAreWrittenAsTheTableReaderDecodesThem) {
  // The file name and user need Windows-1252 characters, and the password has '#' and the euro
  // sign, so every field passes through the encoding both ways.
  GraveArquivo(pasta / "acentos/ação.bin", "x");
  const std::string senha = "çenha#9€";
  for (bool utf8 : {false, true}) {
    SCOPED_TRACE(utf8 ? "--utf8" : "Windows-1252");
    Saida s = Rode(pasta.Caminho(), std::string("requisitos acentos --sistema 7 --local-update FTP:h --controle 1 ") +
                                        "--usuario 'usuário' --senha '" + senha + "'" + (utf8 ? " --utf8" : ""));
    ASSERT_EQ(s.status, 0) << s.texto;
    // Only the --utf8 output may begin with those three bytes; DecodifiqueTexto is then relied on
    // to pick the encoding for each case.
    EXPECT_EQ(s.texto.rfind("\xEF\xBB\xBF", 0) == 0, utf8);
    const vq::TextoDecodificado lido = vq::DecodifiqueTexto(s.texto);
    auto campos = [&] {
      std::vector<std::string> r;
      std::string linha = lido.texto.substr(0, lido.texto.find("\r\n"));
      // Splits the first line on ';'. When find returns npos, substr takes the rest, and the loop
      // ends after pushing that last value.
      for (std::size_t ini = 0, fim;; ini = fim + 1) {
        fim = linha.find(';', ini);
        r.push_back(linha.substr(ini, fim - ini));
        if (fim == std::string::npos) break;
      }
      return r;
    }();
    ASSERT_EQ(campos.size(), 16u) << lido.texto;
    EXPECT_EQ(campos[2], "ação.bin");
    EXPECT_EQ(campos[8], "usuário");
    // The key is process-wide, so it is set just for this check and cleared before the next pass.
    vq::DefinaChaveSenha("k3y0k3y1k3y2k3y3k3y4");
    // Value 9 is the stored password, converted to the single-byte form before unscrambling and
    // back to UTF-8 for comparison.
    EXPECT_EQ(vq::AnsiParaUtf8(vq::DesembaralheSenha(vq::Utf8ParaAnsi(campos[9]))), senha);
    vq::LimpeChaveSenha();
  }
  // A name Windows-1252 cannot hold is refused unless the rows are UTF-8.
  GraveArquivo(pasta / "acentos/日本.bin", "y");
  // The folder now holds a name Windows-1252 cannot hold, so without --utf8 the run must fail with
  // status 1 and point at that option.
  Saida s = Rode(pasta.Caminho(), "requisitos acentos --sistema 7 --local-update FTP:h --controle 1");
  EXPECT_EQ(s.status, 1);
  EXPECT_NE(s.texto.find("--utf8"), std::string::npos) << s.texto;
  s = Rode(pasta.Caminho(), "requisitos acentos --sistema 7 --local-update FTP:h --controle 1 --utf8");
  EXPECT_EQ(s.status, 0) << s.texto;
  EXPECT_NE(s.texto.find(";日本.bin;"), std::string::npos);
}

TEST_F(VqAdmin, RemovalRowsForNamedFiles) {
  // Removal rows take the named files as given, without reading the disk. --destino fills value 3,
  // the action is 3 and the last value is N, and --seq 9 numbers them 9 and 10.
  Saida s = Rode(pasta.Caminho(), "requisitos --remover velho.dll antigo.txt --sistema 7 --controle 4 --destino bin/ "
                                  "--seq 9 --local-update /upd/");
  ASSERT_EQ(s.status, 0) << s.texto;
  EXPECT_EQ(s.texto,
            "7;9;velho.dll;bin/;;4;3;/upd/;;;0;;;S;N;N\r\n"
            "7;10;antigo.txt;bin/;;4;3;/upd/;;;0;;;S;N;N\r\n");
  // A removal name containing a folder is status 1. Combining --acao with --remover, or giving no
  // names, is a usage error.
  EXPECT_EQ(Rode(pasta.Caminho(), "requisitos --remover bin/x --sistema 7 --controle 4").status, 1);
  EXPECT_EQ(Rode(pasta.Caminho(), "requisitos --remover x --sistema 7 --controle 4 --acao 1").status, 2);
  EXPECT_EQ(Rode(pasta.Caminho(), "requisitos --remover --sistema 7 --controle 4").status, 2);
}

// Signing: a key pair, files signed one by one or with their rows, checked
// back with the pinned line.
TEST_F(VqAdmin, KeysSignaturesAndTheirCheck) {
  // The tool writes the private key and prints the public key as a config line.
  Saida chave = Rode(pasta.Caminho(), "chave chave.pem");
  ASSERT_EQ(chave.status, 0) << chave.texto;
  ASSERT_EQ(chave.texto.rfind("ChavePublicaAtualizacao=", 0), 0u) << chave.texto;
  auto info = vq::plat::Examine(pasta / "chave.pem");
  ASSERT_TRUE(info);
#ifndef _WIN32
  // Only the owner may read the private key (Windows files have no such bits).
  EXPECT_EQ(info->modo & 0777, 0600u);
#endif
  const std::string pem = vqtest::LeiaArquivo(pasta / "chave.pem");
  // An existing key is never overwritten.
  EXPECT_EQ(Rode(pasta.Caminho(), "chave chave.pem").status, 1);
  EXPECT_EQ(vqtest::LeiaArquivo(pasta / "chave.pem"), pem);
  // The printed line goes under [Seguranca] so verificar can read it from a file.
  GraveArquivo(pasta / "pino.ini", "[Seguranca]\r\n" + chave.texto);

  Saida s = Rode(pasta.Caminho(), "assinar --chave chave.pem --objeto b.bin --controle 12 arq/b.bin");
  ASSERT_EQ(s.status, 0) << s.texto;
  // Signing writes the signature next to the file with a .sig suffix.
  EXPECT_EQ(vqtest::LeiaArquivo(pasta / "arq/b.bin.sig").rfind("vqsig1 ", 0), 0u);
  const std::string verificar = "verificar --chave-publica pino.ini --objeto b.bin --controle ";
  EXPECT_EQ(Rode(pasta.Caminho(), verificar + "12 arq/b.bin").status, 0);
  // Same file and object with control 11 instead of 12 must fail, so the control number is part of
  // what is signed.
  EXPECT_EQ(Rode(pasta.Caminho(), verificar + "11 arq/b.bin").status, 1);
  // 24 is the length of "ChavePublicaAtualizacao=", so the bare key is passed directly. The object
  // given as B.BIN must still verify the signature made for b.bin.
  const std::string linha = chave.texto.substr(0, chave.texto.size() - 1);
  EXPECT_EQ(Rode(pasta.Caminho(), "verificar --chave-publica '" + linha.substr(24) +
                                      "' --objeto B.BIN --controle 12 arq/b.bin")
                .status,
            0);

  // The rows and a signature of each listed file; old signatures are not rows.
  s = Rode(pasta.Caminho(), "requisitos arq --sistema 7 --local-update /upd/ --controle 3 --assinar chave.pem");
  ASSERT_EQ(s.status, 0) << s.texto;
  // b.bin.sig already exists in arq, yet no row may name a .sig file.
  EXPECT_EQ(s.texto.find(".sig"), std::string::npos) << s.texto;
  for (const char* arquivo : {"a.txt", "b.bin"}) {
    SCOPED_TRACE(arquivo);
    EXPECT_EQ(Rode(pasta.Caminho(), std::string("verificar --chave-publica pino.ini --objeto ") + arquivo +
                                        " --controle 3 arq/" + arquivo)
                  .status,
              0);
  }
  // New contents under the old signature must fail with a "does not match" message.
  GraveArquivo(pasta / "arq/b.bin", "mudado");
  s = Rode(pasta.Caminho(), verificar + "3 arq/b.bin");
  EXPECT_EQ(s.status, 1);
  EXPECT_NE(s.texto.find("does not match"), std::string::npos) << s.texto;
}

// A requirement row of version 4030 (16 values) and a history record.
std::string Req(const std::string& sistema, const std::string& objeto, const std::string& controle,
                const std::string& acao) {
  // Sequence is fixed at 1 and destino and origem are empty, so only system, object, control and
  // action vary between rows.
  return sistema + ";1;" + objeto + ";;;" + controle + ";" + acao + ";/upd/;;;0;;;S;N;N\r\n";
}
std::string Hst(const std::string& objeto, const std::string& controle, const std::string& acao,
                const std::string& computador = "PC1") {
  // History fields in order: system (fixed at 7), computer, object, control, action, then filler.
  return "7;" + computador + ";" + objeto + ";" + controle + ";" + acao + ";x;;\r\n";
}

// The line of one object in the check's output, without its end.
std::string LinhaDe(const std::string& texto, const std::string& objeto) {
  // A match counts only at a line start or after a blank, so looking for "velho.dll" skips the
  // "velho.dll  " inside "ndgvelho.dll  ", where the previous character is 'g'. Returns "" when
  // absent; a last line without '\n' is taken to the end.
  std::size_t inicio = texto.find(objeto + "  ");
  while (inicio != std::string::npos && inicio > 0 && texto[inicio - 1] != '\n' && texto[inicio - 1] != ' ')
    inicio = texto.find(objeto + "  ", inicio + 1);
  if (inicio == std::string::npos) return "";
  return texto.substr(inicio, texto.find('\n', inicio) - inicio);
}

class VqAdminConfira : public VqAdmin {
 protected:
  void SetUp() override {
    VqAdmin::SetUp();
    // Ten system-7 rows and one system-8 row. Each history record is set to exercise one rule
    // checked below: case of names, equal, higher and lower controls, another action, another
    // computer.
    GraveArquivo(pasta / "req.txt", Req("7", "novo.dll", "3", "1") + Req("7", "velho.dll", "5", "1") +
                                        Req("7", "igual.dll", "5", "1") + Req("7", "baixo.dll", "5", "1") +
                                        Req("7", "ndg.dll", "5", "5") + Req("7", "ndgvelho.dll", "5", "5") +
                                        Req("7", "removido.txt", "2", "3") + Req("7", "outro.txt", "3", "3") +
                                        Req("7", "pc.dll", "1", "1") + Req("7", "zip.zip", "4", "9") +
                                        Req("8", "alheio.dll", "1", "1"));
    GraveArquivo(pasta / "vqExec.hst", Hst("VELHO.DLL", "4", "1") + Hst("igual.dll", "5", "1") +
                                           Hst("baixo.dll", "6", "1") + Hst("ndg.dll", "6", "1") +
                                           Hst("ndgvelho.dll", "4", "1") + Hst("removido.txt", "2", "3") +
                                           Hst("outro.txt", "3", "1") + Hst("pc.dll", "1", "1", "PC2") +
                                           Hst("zip.zip", "3", "9"));
  }
};

TEST_F(VqAdminConfira, TellsWhatAWorkstationWouldReceiveByItsHistory) {
  struct Caso {
    const char* objeto;
    const char* esperado;  // the end of its line
  };
  const Caso casos[] = {
      {"novo.dll", "action 1 (update)  control 3  recebe: not in the history"},
      {"velho.dll", "recebe: the history has control 4 (only the same number counts)"},
      {"igual.dll", "atual: the history has control 5"},
      // A plain update goes back to the required number.
      {"baixo.dll", "recebe: the history has control 6 (only the same number counts)"},
      // No downgrade: recorded as a plain update, a newer number is current.
      {"ndg.dll", "action 5 (update, no downgrade)  control 5  atual: the history has control 6"},
      {"ndgvelho.dll", "recebe: the history has control 4 (older)"},
      {"removido.txt", "action 3 (remove file)  control 2  atual: the history has control 2"},
      // Recorded under another action only.
      {"outro.txt", "recebe: not in the history"},
      // Computer names do not count unless one is given.
      {"pc.dll", "atual: the history has control 1"},
      {"zip.zip", "action 9 (copy and unpack)  control 4  recebe: the history has control 3 (only the same number counts)"},
  };
  // With --sistema 7 the system-8 row must not appear. The report only compares the two tables and
  // says it does not look at the disk.
  Saida s = Rode(pasta.Caminho(), "confira --requisitos req.txt --historico vqExec.hst --sistema 7");
  ASSERT_EQ(s.status, 0) << s.texto;
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.objeto);
    const std::string linha = LinhaDe(s.texto, c.objeto);
    EXPECT_TRUE(linha.ends_with(c.esperado)) << linha << "\n" << s.texto;
  }
  EXPECT_EQ(s.texto.find("alheio.dll"), std::string::npos) << s.texto;
  EXPECT_NE(s.texto.find("disk are not looked at"), std::string::npos) << s.texto;

  // pc1 is given in lower case and must match the history's PC1, so pc.dll, recorded only for PC2,
  // now receives. Without --sistema, rows of other systems appear with their system number.
  s = Rode(pasta.Caminho(), "confira --requisitos req.txt --historico vqExec.hst --computador pc1");
  ASSERT_EQ(s.status, 0) << s.texto;
  EXPECT_TRUE(LinhaDe(s.texto, "pc.dll").ends_with("recebe: the history has it for the computer \"PC2\""))
      << s.texto;
  EXPECT_TRUE(LinhaDe(s.texto, "igual.dll").ends_with("atual: the history has control 5")) << s.texto;
  EXPECT_NE(s.texto.find("system 8  alheio.dll  action 1 (update)  control 1  recebe: not in the history"),
            std::string::npos)
      << s.texto;
}

TEST_F(VqAdminConfira, ReadsEveryVersionOfTheRequirementTable) {
  // The initial version (11 values) and version 3300 (14 values).
  for (const char* linha : {"7;1;igual.dll;;;5;1;/upd/;;;0\r\n", "7;1;igual.dll;;;5;1;/upd/;;;0;;S;N\r\n"}) {
    SCOPED_TRACE(linha);
    GraveArquivo(pasta / "antigo.txt", linha);
    Saida s = Rode(pasta.Caminho(), "confira --requisitos antigo.txt --historico vqExec.hst");
    ASSERT_EQ(s.status, 0) << s.texto;
    EXPECT_TRUE(LinhaDe(s.texto, "igual.dll").ends_with("atual: the history has control 5")) << s.texto;
  }
}

TEST_F(VqAdminConfira, MissingFilesAndBadUsage) {
  // Either input missing is status 1, naming the file in quotes.
  for (const char* argumentos : {"confira --requisitos falta.txt --historico vqExec.hst",
                                 "confira --requisitos req.txt --historico falta.hst"}) {
    SCOPED_TRACE(argumentos);
    Saida s = Rode(pasta.Caminho(), argumentos);
    EXPECT_EQ(s.status, 1);
    EXPECT_NE(s.texto.find("\"falta."), std::string::npos) << s.texto;
    EXPECT_NE(s.texto.find("does not exist"), std::string::npos) << s.texto;
  }
  // No inputs, one input only, a non-numeric system, a stray word, or an option confira does not
  // take (--controle) must each be status 2 with the usage text.
  for (const char* argumentos :
       {"confira", "confira --requisitos req.txt", "confira --historico vqExec.hst",
        "confira --requisitos req.txt --historico vqExec.hst --sistema sete",
        "confira --requisitos req.txt --historico vqExec.hst extra",
        "confira --requisitos req.txt --historico vqExec.hst --controle 1"}) {
    SCOPED_TRACE(argumentos);
    Saida s = Rode(pasta.Caminho(), argumentos);
    EXPECT_EQ(s.status, 2);
    EXPECT_NE(s.texto.find("Usage:"), std::string::npos) << s.texto;
  }
}

TEST_F(VqAdmin, BadArgumentsExitWithStatus2AndTheUsage) {
  // An empty command line, an unknown command, and each command missing a required option or given
  // a bad value must exit with 2 and show the usage.
  for (const char* argumentos : {"", "nada", "crc", "requisitos arq --sistema 7 --controle 1",
                                 "requisitos arq --sistema x --local-update /u --controle 1",
                                 "requisitos arq --outra 1", "scramble", "chave", "assinar arq/b.bin",
                                 "assinar --chave k --objeto x --controle 1", "verificar --objeto x arq/b.bin"}) {
    SCOPED_TRACE(argumentos);
    Saida s = Rode(pasta.Caminho(), argumentos);
    EXPECT_EQ(s.status, 2);
    EXPECT_NE(s.texto.find("Usage:"), std::string::npos);
  }
}

}  // namespace

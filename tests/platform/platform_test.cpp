// Tests of the operating-system layer.
#include "platform/platform.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <set>

#include "vqtest.h"

namespace {

using vqtest::PastaTemporaria;

std::string MeuPid() {
#ifdef _WIN32
  return std::to_string(::GetCurrentProcessId());
#else
  return std::to_string(::getpid());
#endif
}

TEST(Platform, PathNormalisedFromItsTextAlone) {
  const std::pair<const char*, const char*> casos[] = {
#ifdef _WIN32
      {"C:\\a\\.\\b\\\\c\\..\\d", "C:\\a\\b\\d"}, {"C:/x/../y", "C:\\y"},  {"C:\\..\\x", "C:\\x"},
      {"\\\\srv\\share\\a\\..\\..\\b", "\\\\srv\\share\\b"},     {"a/../../b", "..\\b"}, {"./a/b/..", "a"},
      {"", ""},                                {"\\opt\\app\\", "\\opt\\app"}};
#else
      {"/a/./b//c/../d", "/a/b/d"}, {"/../x", "/x"},     {"/", "/"},     {"\\opt\\app\\", "/opt/app"},
      {"a/../../b", "../b"},        {"./a/b/..", "a"},   {"", ""},       {"/a/b/../../..", "/"}};
#endif
  for (const auto& [entrada, esperado] : casos) EXPECT_EQ(vq::plat::CaminhoNormalizado(entrada), esperado) << entrada;
}

TEST(Platform, PathRulesOfThisSystem) {
  struct Caso {
    const char* caminho;
    bool absoluto, drive;
    const char *nome, *pasta;
  };
  const Caso casos[] = {
#ifdef _WIN32
      {"C:\\Prog\\vqExec.exe", true, true, "vqExec.exe", "C:\\Prog\\"},
      {"d:/dados/a.ini", true, true, "a.ini", "d:/dados/"},
      {"\\\\srv\\share\\b.txt", true, false, "b.txt", "\\\\srv\\share\\"},
      {"bin\\x", false, false, "x", "bin\\"},
      {"C:rel", false, false, "C:rel", ""},
#else
      {"/opt/app/vqExec", true, false, "vqExec", "/opt/app/"},
      {"C:\\Prog\\vqExec.exe", false, true, "C:\\Prog\\vqExec.exe", ""},  // a drive path, not a root here
      {"bin/x", false, false, "x", "bin/"},
#endif
      {"nome", false, false, "nome", ""}};
  for (const auto& c : casos) {
    EXPECT_EQ(vq::plat::EhCaminhoAbsoluto(c.caminho), c.absoluto) << c.caminho;
    EXPECT_EQ(vq::plat::EhCaminhoDrive(c.caminho), c.drive) << c.caminho;
    EXPECT_EQ(vq::plat::NomeArquivo(c.caminho), c.nome) << c.caminho;
    EXPECT_EQ(vq::plat::PastaDe(c.caminho), c.pasta) << c.caminho;
  }
#ifdef _WIN32
  EXPECT_EQ(vq::plat::LinhaInterpretador("copy a b"), "cmd /c copy a b");
  EXPECT_EQ(vq::plat::kSufixoPrograma, ".exe");
#else
  EXPECT_EQ(vq::plat::LinhaInterpretador("cp a b"), "sh -c cp a b");
#endif
}

TEST(Platform, ErrorsAreTheSystemsOwnAndTellTheirKind) {
  using vq::plat::TipoErro;
  for (TipoErro t : {TipoErro::NaoExiste, TipoErro::JaExiste, TipoErro::AcessoNegado, TipoErro::OutroDispositivo,
                     TipoErro::SemEspaco, TipoErro::NaoEhDiretorio, TipoErro::EntradaSaida,
                     TipoErro::ManipuladorInvalido, TipoErro::LacoLinks, TipoErro::Ocupado}) {
    const int codigo = vq::plat::CodigoErro(t);
    EXPECT_EQ(vq::plat::ClassifiqueErro(codigo), t) << codigo;
    EXPECT_FALSE(vq::plat::TextoErro(codigo).empty()) << codigo;
  }
  PastaTemporaria pasta;
  try {
    vq::plat::LeiaArquivo(pasta / "missing");
    ADD_FAILURE() << "read a missing file";
  } catch (const vq::plat::ErroArquivo& e) {
    EXPECT_EQ(vq::plat::ClassifiqueErro(e.Codigo()), TipoErro::NaoExiste) << e.what();
    EXPECT_NE(std::string(e.what()).find(vq::plat::TextoErro(e.Codigo())), std::string::npos) << e.what();
  }
  vqtest::GraveArquivo(pasta / "a", "x");
  try {
    vq::plat::CrieArquivoNovo(pasta / "a", "y", 0644);
    ADD_FAILURE() << "created over an existing file";
  } catch (const vq::plat::ErroArquivo& e) {
    EXPECT_EQ(vq::plat::ClassifiqueErro(e.Codigo()), TipoErro::JaExiste) << e.what();
  }
  EXPECT_EQ(vq::plat::ClassifiqueErro(vq::plat::Apague(pasta / "missing")), TipoErro::NaoExiste);
}

TEST(Platform, AUtf8NameRoundTripsThroughWriteReadAndList) {
  PastaTemporaria pasta;
  const std::string nome = "a\xc3\xa7\xc3\xa3o \xe2\x82\xac.txt";  // "ação €.txt"
  vq::plat::EscrevaArquivoInteiro(pasta / nome, "conte\xc3\xba" "do");
  EXPECT_EQ(vq::plat::LeiaArquivo(pasta / nome), "conte\xc3\xba" "do");
  EXPECT_TRUE(vq::plat::ArquivoExiste(pasta / nome));
  EXPECT_EQ(vq::plat::ListeDiretorio(pasta.Caminho()), std::vector<std::string>{nome});
  std::FILE* f = vq::plat::AbraFluxo(pasta / nome, "rb");
  ASSERT_NE(f, nullptr);
  char buf[16] = {};
  EXPECT_EQ(std::fread(buf, 1, sizeof buf, f), 9u);
  std::fclose(f);
  ASSERT_EQ(vq::plat::CrieDiretorios(pasta / "pa\xc3\xads/sub"), 0);
  EXPECT_TRUE(vq::plat::DiretorioExiste(pasta / "pa\xc3\xads/sub"));
  EXPECT_EQ(vq::plat::ApagueArvore(pasta / "pa\xc3\xads"), 0);
  EXPECT_FALSE(vq::plat::CaminhoExiste(pasta / "pa\xc3\xads"));
}

TEST(Platform, VersionNoteOfThisProgramAndOfOtherFiles) {
  EXPECT_EQ(vq::plat::VersaoArquivo(vq::plat::CaminhoExecutavel()), "5.3.3.0");
  PastaTemporaria pasta;
  vqtest::GraveArquivo(pasta / "texto", "not a program");
  EXPECT_EQ(vq::plat::VersaoArquivo(pasta / "texto"), "");
  EXPECT_EQ(vq::plat::VersaoArquivo(pasta / "missing"), "");
#ifndef _WIN32
  EXPECT_EQ(vq::plat::VersaoArquivo("/bin/sh"), "");
#endif
}

TEST(Platform, WholeFileWriteReplacesAndKeepsPermissions) {
  PastaTemporaria pasta;
  std::string f = pasta / "a.txt";
  vq::plat::EscrevaArquivoInteiro(f, "one");
#ifdef _WIN32
  // Windows keeps the hidden attribute of the file it replaces.
  ASSERT_TRUE(::SetFileAttributesW(std::filesystem::u8path(f).c_str(), FILE_ATTRIBUTE_HIDDEN));
  vq::plat::EscrevaArquivoInteiro(f, "two");
  EXPECT_TRUE(vq::plat::EhOculto(f));
#else
  ::chmod(f.c_str(), 0640);
  vq::plat::EscrevaArquivoInteiro(f, "two");
  struct stat st {};
  ASSERT_EQ(::stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
#endif
  EXPECT_EQ(vqtest::LeiaArquivo(f), "two");
  EXPECT_EQ(vq::plat::ListeDiretorio(pasta.Caminho()).size(), 1u);  // no temporary left
}

TEST(Platform, FailedWholeFileWriteLeavesNothing) {
  PastaTemporaria pasta;
  EXPECT_THROW(vq::plat::EscrevaArquivoInteiro(pasta / "no/such/dir/a.txt", "x"), vq::plat::ErroArquivo);
  EXPECT_TRUE(vq::plat::ListeDiretorio(pasta.Caminho()).empty());
}

TEST(Platform, BackslashesAreReadAsSlashes) {
  PastaTemporaria pasta;
  ASSERT_EQ(vq::plat::CrieDiretorios(pasta.Caminho() + "\\a\\b"), 0);
  EXPECT_TRUE(vq::plat::DiretorioExiste(pasta / "a/b"));
}

TEST(Platform, ReadOnlyAndHiddenAreAttributesOfTheFile) {
  PastaTemporaria pasta;
  std::string f = pasta / ".hidden";
  vqtest::GraveArquivo(f, "x");
  ASSERT_EQ(vq::plat::DefinaSomenteLeitura(f), 0);
  EXPECT_TRUE(vq::plat::EhSomenteLeitura(f));
  EXPECT_TRUE(vq::plat::Examine(f)->somenteLeitura);
  ASSERT_EQ(vq::plat::RetireSomenteLeitura(f), 0);
  EXPECT_FALSE(vq::plat::EhSomenteLeitura(f));
  ASSERT_EQ(vq::plat::DefinaPermissoes(f, 0444), 0);
  EXPECT_TRUE(vq::plat::EhSomenteLeitura(f));
  ASSERT_EQ(vq::plat::DefinaPermissoes(f, 0644), 0);
  EXPECT_FALSE(vq::plat::EhSomenteLeitura(f));
#ifdef _WIN32
  // Hidden is the attribute (Wine also gives it to names that start with a dot).
  const std::string g = pasta / "visivel.txt";
  vqtest::GraveArquivo(g, "x");
  EXPECT_FALSE(vq::plat::EhOculto(g));
  ASSERT_TRUE(::SetFileAttributesW(std::filesystem::u8path(g).c_str(), FILE_ATTRIBUTE_HIDDEN));
  EXPECT_TRUE(vq::plat::EhOculto(g));
  EXPECT_TRUE(vq::plat::Examine(g)->oculto);
  // A read-only file refuses a delete, and a tree removal clears it first.
  ASSERT_EQ(vq::plat::DefinaSomenteLeitura(f), 0);
  EXPECT_EQ(vq::plat::ClassifiqueErro(vq::plat::Apague(f)), vq::plat::TipoErro::AcessoNegado);
  EXPECT_EQ(vq::plat::ApagueArvore(pasta.Caminho()), 0);
  EXPECT_FALSE(vq::plat::CaminhoExiste(pasta.Caminho()));
#else
  EXPECT_TRUE(vq::plat::EhOculto(f));
#endif
}

TEST(Platform, StartingAMissingProgramReportsTheError) {
  EXPECT_NE(vq::plat::InicieProcesso("/no/such/program", {}), 0);
#ifdef _WIN32
  EXPECT_EQ(vq::plat::InicieProcesso(vq::plat::DiretorioSistema() + "system32\\cmd.exe", {"/c", "exit"}), 0);
#else
  EXPECT_EQ(vq::plat::InicieProcesso("/bin/true", {"a b", "c"}), 0);
#endif
}

TEST(Platform, InstanceMarkerIsExclusive) {
  std::string classe = "TvqTesteMarcador" + MeuPid();
  EXPECT_FALSE(vq::plat::MarcadorInstancia::Existe(classe));
  {
    vq::plat::MarcadorInstancia m(classe);
    ASSERT_TRUE(m.Adquirido());
    EXPECT_TRUE(vq::plat::MarcadorInstancia::Existe(classe));
    vq::plat::MarcadorInstancia segundo(classe);
    EXPECT_FALSE(segundo.Adquirido());
  }
  EXPECT_FALSE(vq::plat::MarcadorInstancia::Existe(classe));
}

[[maybe_unused]] unsigned Modo(const std::string& f) {
  auto info = vq::plat::Examine(f);
  return info ? info->modo : 0u;
}

std::vector<std::string> Nomes(const std::string& pasta) {
  auto n = vq::plat::ListeDiretorio(pasta);
  std::sort(n.begin(), n.end());
  return n;
}

struct CasoLink {
  const char* nome;
  const char* link;      // where the link sits
  const char* aponta;    // what it names (relative to the link's folder, or absolute under the test folder)
  bool absoluto;
  const char* arquivo;   // the file that must receive the bytes
};

void PrintTo(const CasoLink& c, std::ostream* os) { *os << c.nome; }

class EscritaPorLink : public ::testing::TestWithParam<CasoLink> {};

TEST_P(EscritaPorLink, RefusedUnlessAskedThenTheLinkStaysAndItsTargetGetsTheBytes) {
#ifdef _WIN32
  GTEST_SKIP() << "links are written through on POSIX only; making one on Windows needs a privilege";
#else
  const CasoLink& c = GetParam();
  PastaTemporaria pasta;
  std::filesystem::create_directories(pasta / "inst");
  std::filesystem::create_directories(pasta / "comum");
  vqtest::GraveArquivo(pasta / "comum/vqCFG.ini", "antigo");
  ::chmod((pasta / "comum/vqCFG.ini").c_str(), 0600);
  std::filesystem::create_symlink(pasta / "comum/vqCFG.ini", pasta / "comum/outro.ini");
  std::string aponta = c.absoluto ? pasta / c.aponta : c.aponta;
  std::filesystem::create_symlink(aponta, pasta / c.link);

  // A link where a file is written is what another user could have planted.
  const std::string antes = vqtest::Existe(pasta / c.arquivo) ? vqtest::LeiaArquivo(pasta / c.arquivo) : "";
  EXPECT_THROW(vq::plat::EscrevaArquivoInteiro(pasta / c.link, "novo"), vq::plat::ErroArquivo);
  EXPECT_THROW(vq::plat::GravacaoArquivo(pasta / c.link), vq::plat::ErroArquivo);
  EXPECT_EQ(vqtest::Existe(pasta / c.arquivo) ? vqtest::LeiaArquivo(pasta / c.arquivo) : "", antes);

  // A configuration shared through a link is written through it when asked.
  vq::plat::EscrevaArquivoInteiro(pasta / c.link, "novo", std::nullopt, true);

  EXPECT_TRUE(std::filesystem::is_symlink(pasta / c.link));
  EXPECT_EQ(std::filesystem::read_symlink(pasta / c.link).string(), aponta);
  EXPECT_EQ(vqtest::LeiaArquivo(pasta / c.arquivo), "novo");
  if (std::string(c.arquivo) == "comum/vqCFG.ini") {
    EXPECT_EQ(Modo(pasta / c.arquivo), 0600u);
  }
  EXPECT_EQ(Nomes(pasta / "inst"), std::vector<std::string>{"vqCFG.ini"});
  std::set<std::string> esperados{"vqCFG.ini", "outro.ini", std::filesystem::path(c.arquivo).filename().string()};
  auto nomes = Nomes(pasta / "comum");
  EXPECT_EQ(std::set<std::string>(nomes.begin(), nomes.end()), esperados);  // no temporary left
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Casos, EscritaPorLink,
    ::testing::Values(CasoLink{"Relative", "inst/vqCFG.ini", "../comum/vqCFG.ini", false, "comum/vqCFG.ini"},
                      CasoLink{"Absolute", "inst/vqCFG.ini", "comum/vqCFG.ini", true, "comum/vqCFG.ini"},
                      CasoLink{"Chain", "inst/vqCFG.ini", "../comum/outro.ini", false, "comum/vqCFG.ini"},
                      CasoLink{"Dangling", "inst/vqCFG.ini", "../comum/novo.ini", false, "comum/novo.ini"}),
    [](const ::testing::TestParamInfo<CasoLink>& i) { return i.param.nome; });

TEST(Platform, WholeFileWriteWithAGivenModeKeepsTheOwner) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no permission bits nor owners to keep (the read-only case is tested above)";
#else
  PastaTemporaria pasta;
  std::string f = pasta / "copia.txt";
  vqtest::GraveArquivo(f, "um");
  ::chmod(f.c_str(), 0644);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(f.c_str(), 4321, 4322), 0);
  }
  vq::plat::EscrevaArquivoInteiro(f, "dois", 0600u);
  EXPECT_EQ(vqtest::LeiaArquivo(f), "dois");
  EXPECT_EQ(Modo(f), 0600u);
  vq::plat::EscrevaArquivoInteiro(pasta / "novo.txt", "x", 0640u);
  EXPECT_EQ(Modo(pasta / "novo.txt"), 0640u);
  if (!root) GTEST_SKIP() << "giving a file away needs privilege";
  auto info = vq::plat::Examine(f);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->dono, 4321u);
  EXPECT_EQ(info->grupo, 4322u);
#endif
}

#ifdef _WIN32
TEST(Platform, AGivenModeWithoutWriteBitsMakesTheFileReadOnly) {
  PastaTemporaria pasta;
  vq::plat::EscrevaArquivoInteiro(pasta / "novo.txt", "x", 0444u);
  EXPECT_TRUE(vq::plat::EhSomenteLeitura(pasta / "novo.txt"));
  EXPECT_EQ(vqtest::LeiaArquivo(pasta / "novo.txt"), "x");
  EXPECT_EQ(vq::plat::CopieArquivo(pasta / "novo.txt", pasta / "copia.txt"), 0);
  EXPECT_TRUE(vq::plat::EhSomenteLeitura(pasta / "copia.txt"));
  EXPECT_EQ(Nomes(pasta.Caminho()), (std::vector<std::string>{"copia.txt", "novo.txt"}));
}
#endif

TEST(Platform, TemporaryFileIsPrivateAndGoesUnlessConcluded) {
  PastaTemporaria pasta;
  std::string nome;
  {
    vq::plat::ArquivoTemporario t(pasta / "destino.bin");
    nome = t.Caminho();
#ifndef _WIN32
    EXPECT_EQ(Modo(nome), 0600u);
#endif
    // Two temporaries for one destination never share a name.
    vq::plat::ArquivoTemporario outro(pasta / "destino.bin");
    EXPECT_NE(outro.Caminho(), nome);
  }
  EXPECT_FALSE(vqtest::Existe(nome));
  EXPECT_TRUE(vq::plat::ListeDiretorio(pasta.Caminho()).empty());

  vq::plat::ArquivoTemporario t(pasta / "destino.bin");
  std::fputs("velho", t.Fluxo());
  ASSERT_EQ(t.Esvazie(), 0);
  std::fputs("dados", t.Fluxo());
  ASSERT_EQ(t.Conclua(pasta / "destino.bin"), 0);
  EXPECT_EQ(vqtest::LeiaArquivo(pasta / "destino.bin"), "dados");
  EXPECT_EQ(Nomes(pasta.Caminho()), std::vector<std::string>{"destino.bin"});
}

// A process id that is no longer in use.
long ProcessoEncerrado() {
#ifdef _WIN32
  vq::plat::ProcessoFilho p(vq::plat::DiretorioSistema() + "system32\\cmd.exe", {"/c", "exit"});
#else
  vq::plat::ProcessoFilho p("/bin/true", {});
#endif
  EXPECT_TRUE(p.Espere(10000));
  return p.Pid();
}

TEST(Platform, AWriteRemovesOnlyAbandonedTemporaryFilesOfItsOwnPattern) {
  PastaTemporaria pasta;
  const std::string morto = std::to_string(ProcessoEncerrado());
  const std::string vivo = MeuPid();
  const std::string hex = "0123456789abcdef";
  const std::vector<std::string> abandonados = {".vqExec.vqtmp-" + morto + "-" + hex, ".vqExec.hst.tmp" + morto + "_3"};
  const std::vector<std::string> mantidos = {
      ".vivo.vqtmp-" + vivo + "-" + hex,          // its process still runs
      ".travado.vqtmp-" + morto + "-" + hex,      // someone holds it (its lock; open without delete sharing)
      "semponto.vqtmp-" + morto + "-" + hex,      // not our pattern
      ".curto.vqtmp-" + morto + "-0123",          // not our pattern
      ".maiusculo.vqtmp-" + morto + "-0123456789ABCDEF",
      "notas.tmp",
      "vqCFG.ini"};
  for (const auto& n : abandonados) vqtest::GraveArquivo(pasta / n, std::string(1000, 'a'));
  for (const auto& n : mantidos) vqtest::GraveArquivo(pasta / n, "m");
  std::filesystem::create_directory(pasta / (".pasta.vqtmp-" + morto + "-" + hex));
#ifdef _WIN32
  HANDLE h = ::CreateFileW(std::filesystem::u8path(pasta / mantidos[1]).c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
#else
  int fd = ::open((pasta / mantidos[1]).c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
#endif

  // The first write of the run into the folder sweeps it.
  vq::plat::EscrevaArquivoInteiro(pasta / "vqCFG.ini", "novo");
#ifdef _WIN32
  ::CloseHandle(h);
#else
  ::close(fd);
#endif

  auto esperado = mantidos;
  esperado.push_back(".pasta.vqtmp-" + morto + "-" + hex);
  std::sort(esperado.begin(), esperado.end());
  EXPECT_EQ(Nomes(pasta.Caminho()), esperado);
  // The lock released, a later sweep takes that one too.
  EXPECT_EQ(vq::plat::RemovaTemporariosAbandonados(pasta.Caminho()), 1u);
  EXPECT_FALSE(vqtest::Existe(pasta / mantidos[1]));
#ifndef _WIN32
  // An old file whose process id lives again (a reused id) but whose lock no
  // one holds was left behind all the same.
  const std::string reusado = pasta / (".reusado.vqtmp-" + vivo + "-" + hex);
  vqtest::GraveArquivo(reusado, "r");
  std::filesystem::last_write_time(reusado, std::filesystem::file_time_type::clock::now() - std::chrono::hours(2));
  EXPECT_EQ(vq::plat::RemovaTemporariosAbandonados(pasta.Caminho()), 1u);
  EXPECT_FALSE(vqtest::Existe(reusado));
#endif
}

TEST(Platform, APrivateFolderIsClosedToOthersWhateverTheUmaskAndRefusesOneNotOurs) {
  PastaTemporaria pasta;
#ifdef _WIN32
  EXPECT_EQ(vq::plat::CriePastaPrivada(pasta / "a/preparo"), 0);
  EXPECT_TRUE(vq::plat::DiretorioExiste(pasta / "a/preparo"));
  EXPECT_EQ(vq::plat::CriePastaPrivada(pasta / "a/preparo"), 0);  // an own folder is accepted again
  vqtest::GraveArquivo(pasta / "arquivo", "x");
  EXPECT_NE(vq::plat::CriePastaPrivada(pasta / "arquivo"), 0);
#else
  const mode_t antes = ::umask(002);
  EXPECT_EQ(vq::plat::CriePastaPrivada(pasta / "a/preparo"), 0);
  EXPECT_EQ(Modo(pasta / "a/preparo"), 0700u);
  ::chmod((pasta / "a/preparo").c_str(), 0777);
  EXPECT_EQ(vq::plat::CriePastaPrivada(pasta / "a/preparo"), 0);  // an own folder is closed again
  EXPECT_EQ(Modo(pasta / "a/preparo"), 0700u);
  ::umask(antes);
  vqtest::GraveArquivo(pasta / "arquivo", "x");
  std::filesystem::create_directories(pasta / "alvo");
  std::filesystem::create_symlink(pasta / "alvo", pasta / "link");
  std::vector<std::string> recusados = {pasta / "arquivo", pasta / "link"};
  if (::geteuid() == 0) {
    std::filesystem::create_directories(pasta / "alheia");
    ASSERT_EQ(::chown((pasta / "alheia").c_str(), 65534, 65534), 0);
    recusados.push_back(pasta / "alheia");
  }
  for (const auto& r : recusados) EXPECT_NE(vq::plat::CriePastaPrivada(r), 0) << r;
  EXPECT_EQ(Modo(pasta / "alvo"), 0777u & ~static_cast<unsigned>(antes));  // a link is not followed
#endif
}

TEST(Platform, ATrustedFileIsARegularFileOfThisUserOrTheFoldersOwner) {
  PastaTemporaria pasta;
  vqtest::GraveArquivo(pasta / "proprio", "meu");
  EXPECT_EQ(vq::plat::LeiaArquivoConfiavel(pasta / "proprio", pasta.Caminho()), "meu");
  EXPECT_THROW(vq::plat::LeiaArquivoConfiavel(pasta / "falta", pasta.Caminho()), vq::plat::ErroArquivo);
#ifndef _WIN32
  std::filesystem::create_symlink(pasta / "proprio", pasta / "link");
  EXPECT_THROW(vq::plat::LeiaArquivoConfiavel(pasta / "link", pasta.Caminho()), vq::plat::ErroArquivo);
  if (::geteuid() == 0) {
    vqtest::GraveArquivo(pasta / "alheio", "dele");
    ASSERT_EQ(::chown((pasta / "alheio").c_str(), 65534, 65534), 0);
    try {
      vq::plat::LeiaArquivoConfiavel(pasta / "alheio", pasta.Caminho());
      ADD_FAILURE() << "read";
    } catch (const vq::plat::ErroArquivo& e) {
      EXPECT_NE(std::string(e.what()).find("belongs to another user (uid 65534)"), std::string::npos) << e.what();
    }
    // The folder's owner is trusted: a shared installation owned by its administrator.
    ASSERT_EQ(::chown(pasta.Caminho().c_str(), 65534, 65534), 0);
    EXPECT_EQ(vq::plat::LeiaArquivoConfiavel(pasta / "alheio", pasta.Caminho()), "dele");
    ASSERT_EQ(::chown(pasta.Caminho().c_str(), 0, 0), 0);
  }
#endif
}

}  // namespace

// Tests of the run log, its file, the base class and the exceptions.
#include "support/uvqUpdLog.h"

#include <sys/stat.h>

#include <atomic>
#include <set>
#include <thread>


#include "platform/platform.h"
#include "support/uvqUpdClasseBasica.h"
#include "support/uvqUpdException.h"
#include "support/uvqUpdTexto.h"
#include "support/uvqUpdUtil.h"
#include "vqtest.h"

namespace {

using namespace vq;

class LogTest : public vqtest::TesteComPasta {};

// "DD-MM-YYYY HH.MM.SS : " (digits where the pattern has 9) followed by the text.
bool TemCarimbo(const std::string& linha, const std::string& texto) {
  const std::string modelo = "99-99-9999 99.99.99 : ";
  if (linha.size() != modelo.size() + texto.size()) return false;
  for (std::size_t i = 0; i < modelo.size(); ++i) {
    bool digito = linha[i] >= '0' && linha[i] <= '9';
    if (modelo[i] == '9' ? !digito : linha[i] != modelo[i]) return false;
  }
  return linha.substr(modelo.size()) == texto;
}

TEST_F(LogTest, LineShapes) {
  plat::DefinaSeparadores('-', '.');
  TvqUpdLog log;
  log.AddLog("INICIO - Execute...");
  log.AddSubLog("a");
  log.AddSubLog2("b");
  log.AddLogErro("x");
  log.AddLogWithNoDateTime("sem data");
  log.Include("l1\r\nl2\nl3\r");
  log.Include("");
  ASSERT_EQ(log.Count(), 8);
  EXPECT_TRUE(TemCarimbo(log.Value(0), "INICIO - Execute...")) << log.Value(0);
  EXPECT_TRUE(TemCarimbo(log.Value(1), " - a"));
  EXPECT_TRUE(TemCarimbo(log.Value(2), " # b"));
  EXPECT_TRUE(TemCarimbo(log.Value(3), " - Erro: x"));
  EXPECT_EQ(log.Value(4), "sem data");
  EXPECT_EQ(log.Value(7), "l3");
  EXPECT_EQ(log.Text().substr(log.Text().size() - 4), "l3\r\n");
}

TEST_F(LogTest, SavesNewestRunFirstWithDivider) {
  std::string f = Arq("vqVerify.log");
  TvqUpdLog log;
  log.AddLogWithNoDateTime("run1 ação");
  log.SalveLog(f, true);
  EXPECT_EQ(log.Count(), 0);
  EXPECT_EQ(vqtest::LeiaArquivo(f), "run1 a\xE7\xE3o\r\n");  // ANSI, no mark
  log.AddLogWithNoDateTime("run2");
  log.SalveLog(f, true);
  EXPECT_EQ(vqtest::LeiaArquivo(f), "run2\r\n\r\n" + std::string(54, '=') + "\r\n\r\nrun1 a\xE7\xE3o\r\n");
  log.AddLogWithNoDateTime("run3");
  log.SalveLog(f, false);
  EXPECT_EQ(vqtest::LeiaArquivo(f).substr(0, 12), "run3\r\nrun2\r\n");
}

TEST_F(LogTest, ReadOnlyLogFileIsMadeWritableAndKeepsOtherBits) {
  std::string f = Arq("ro.log");
  vqtest::GraveArquivo(f, "\xEF\xBB\xBFold \xC3\xA9\r\n");
  ASSERT_EQ(::chmod(f.c_str(), 0444), 0);
  TvqUpdLog log;
  log.AddLogWithNoDateTime("new");
  log.SalveLog(f, false);
  EXPECT_EQ(vqtest::LeiaArquivo(f), "new\r\nold \xE9\r\n");
  auto info = plat::Examine(f);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->modo & 0777, 0644u);
  EXPECT_EQ(UltimoErro(), "");
}

TEST_F(LogTest, UnwritableTargetKeepsTheLinesAndReports) {
  TvqUpdLog log;
  log.AddLogWithNoDateTime("keep me");
  EXPECT_THROW(log.SalveLog(Arq("no/such/dir/x.log"), true), plat::ErroArquivo);
  EXPECT_EQ(log.Count(), 1);
}

TEST_F(LogTest, ConcurrentSavesKeepEveryRun) {
  // Each writer has its own open lock file, so the writers exclude each other
  // as separate processes do.
  const std::string f = Arq("vqVerify.log");
  constexpr int kEscritores = 4, kRodadas = 25;
  std::vector<std::thread> escritores;
  std::atomic<int> falhas{0};
  for (int t = 0; t < kEscritores; ++t)
    escritores.emplace_back([&, t] {
      for (int r = 0; r < kRodadas; ++r) {
        TvqUpdLog log;
        log.AddLogWithNoDateTime("run " + std::to_string(t) + "-" + std::to_string(r));
        try {
          log.SalveLog(f, true);
        } catch (const std::exception& e) {
          if (++falhas == 1) ADD_FAILURE() << e.what();
        }
      }
    });
  for (auto& e : escritores) e.join();
  EXPECT_EQ(falhas.load(), 0);
  std::set<std::string> runs;
  for (const auto& l : DividaLinhas(vqtest::LeiaArquivo(f)))
    if (l.rfind("run ", 0) == 0) runs.insert(l);
  EXPECT_EQ(runs.size(), static_cast<std::size_t>(kEscritores * kRodadas));
}

class TvqObjetoDeTeste : public TvqUpdClasseBasica {
 public:
  TvqObjetoDeTeste(TvqUpdLog& l, TvqUpdLog& r) : TvqUpdClasseBasica(l, r, 7, "TvqObjetoDeTeste") {}
};

TEST_F(LogTest, BaseClassAndExceptionLogThemselves) {
  TvqUpdLog log, result;
  {
    TvqObjetoDeTeste o(log, result);
    EXPECT_EQ(o.vqCdSistema(), 7);
  }
  try {
    throw EvqLocalUpdateIndisponivel("fora", log);
  } catch (const TvqUpdException& e) {
    EXPECT_STREQ(e.what(), "fora");
    EXPECT_EQ(NomeClasseExcecao(e), "EvqLocalUpdateIndisponivel");
  }
  ASSERT_EQ(log.Count(), 4);
  EXPECT_NE(log.Value(0).find(" : #CREATE# TvqObjetoDeTeste"), std::string::npos);
  EXPECT_NE(log.Value(1).find(" : INICIO - Create..."), std::string::npos);
  EXPECT_NE(log.Value(2).find(" : #DESTROY# TvqObjetoDeTeste"), std::string::npos);
  EXPECT_NE(log.Value(3).find(" : EXCEPTION: fora"), std::string::npos);
  EXPECT_EQ(result.Count(), 0);
  EXPECT_EQ(NomeClasseExcecao(std::runtime_error("x")), "Exception");
}

}  // namespace

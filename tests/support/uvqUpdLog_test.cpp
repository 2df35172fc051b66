// Tests of the run log, its file, the base class and the exceptions.
#include "support/uvqUpdLog.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <deque>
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
  EXPECT_EQ(vqtest::LeiaArquivo(f), "\xEF\xBB\xBFnew\r\nold \xC3\xA9\r\n");  // the file's own encoding
  auto info = plat::Examine(f);
  ASSERT_TRUE(info);
  EXPECT_FALSE(info->somenteLeitura);
#ifndef _WIN32
  EXPECT_EQ(info->modo & 0777, 0644u);  // only the write bit came back
#endif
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

// The bounded file, against a model of what it must hold: the mark, then the
// newest runs that fit whole under the bound, newest first, each with the
// bytes it was first written with.
struct CasoLimite {
  const char* nome;
  std::string inicial;  // the file before the first save; empty: none
  Codificacao codificacao;
};

class LogLimitadoTest : public LogTest, public ::testing::WithParamInterface<CasoLimite> {};

// A run of a size that varies from run to run, some lines with text outside ASCII
// and one character outside the ANSI code page.
void PreenchaRun(TvqUpdLog& log, int run) {
  const int linhas = run == 20 ? 90 : 1 + (run * 7) % 23;
  for (int i = 0; i < linhas; ++i) {
    std::string t = "run " + std::to_string(run) + " linha " + std::to_string(i) + ": verificação do arquivo";
    if ((run + i) % 5 == 0) t += " ação € \u4E2D";
    log.AddSubLog(t + std::string(static_cast<std::size_t>(i % 40), '.'));
  }
}

TEST_P(LogLimitadoTest, OldestRunsGoWholeAndKeptRunsKeepTheirBytes) {
  const CasoLimite& c = GetParam();
  constexpr std::size_t kLimite = 4096;
  const std::string f = Arq("vqVerify.log");
  if (!c.inicial.empty()) vqtest::GraveArquivo(f, c.inicial);
  std::size_t tamanhoMarca = 0;
  CodificacaoPelaMarca(c.inicial, tamanhoMarca);
  const std::string marca = c.inicial.substr(0, tamanhoMarca);
  const std::string divisoria =
      CodifiqueTexto("\r\n" + std::string(54, '=') + "\r\n\r\n", c.codificacao).substr(tamanhoMarca);
  std::deque<std::string> runs;  // newest first, as encoded, without the mark
  if (!c.inicial.empty()) runs.push_back(c.inicial.substr(tamanhoMarca));
  std::size_t maisRunsMantidos = 0;
  for (int r = 0; r < 40; ++r) {
    SCOPED_TRACE("save " + std::to_string(r));
    const std::string anterior = vqtest::Existe(f) ? vqtest::LeiaArquivo(f) : std::string();
    TvqUpdLog log;
    PreenchaRun(log, r);
    const std::string novo = CodifiqueTexto(log.Text(), c.codificacao).substr(tamanhoMarca);
    log.SalveLog(f, true, kLimite);
    runs.push_front(novo);
    std::size_t total = marca.size() + novo.size(), mantidos = 1;
    while (mantidos < runs.size() && total + divisoria.size() + runs[mantidos].size() <= kLimite)
      total += divisoria.size() + runs[mantidos++].size();
    runs.resize(mantidos);
    std::string esperado = marca;
    for (std::size_t i = 0; i < runs.size(); ++i) esperado += (i ? divisoria : "") + runs[i];
    const std::string arquivo = vqtest::LeiaArquivo(f);
    ASSERT_EQ(arquivo, esperado);
    EXPECT_EQ(DecodifiqueTexto(arquivo).codificacao, c.codificacao);
    if (mantidos > 1) {
      EXPECT_LE(arquivo.size(), kLimite);
      // What follows the new run is the previous file's bytes, cut at a divider.
      const std::string antigas = arquivo.substr(marca.size() + novo.size() + divisoria.size());
      EXPECT_EQ(anterior.substr(marca.size(), antigas.size()), antigas);
      EXPECT_TRUE(anterior.size() == marca.size() + antigas.size() ||
                  anterior.compare(marca.size() + antigas.size(), divisoria.size(), divisoria) == 0);
    }
    if (r == 20) {
      EXPECT_GT(arquivo.size(), kLimite) << "the new run alone is over the bound and kept whole";
    }
    maisRunsMantidos = std::max(maisRunsMantidos, mantidos);
  }
  EXPECT_GE(maisRunsMantidos, 4u);
}

INSTANTIATE_TEST_SUITE_P(
    Codificacoes, LogLimitadoTest,
    ::testing::Values(CasoLimite{"NewFileInAnsi", "", Codificacao::Ansi},
                      // One old run without a divider, small enough to stay for a while.
                      CasoLimite{"AnsiOneOldRun", "antiga a\xE7\xE3o 1\r\nantiga 2\r\n", Codificacao::Ansi},
                      // One old run without a divider, over the bound: gone at the first save.
                      CasoLimite{"AnsiOneOldRunOverTheBound", std::string(9000, 'x') + "\r\n", Codificacao::Ansi},
                      CasoLimite{"Utf8WithMark", "\xEF\xBB\xBF" "antiga a\xC3\xA7\xC3\xA3o\r\n", Codificacao::Utf8},
                      CasoLimite{"Utf16LE", CodifiqueTexto("antiga ação\r\n", Codificacao::Utf16LE),
                                 Codificacao::Utf16LE},
                      CasoLimite{"Utf16BE", CodifiqueTexto("antiga \u4E2D\r\n", Codificacao::Utf16BE),
                                 Codificacao::Utf16BE}),
    [](const ::testing::TestParamInfo<CasoLimite>& i) { return std::string(i.param.nome); });

// Without a bound every older run stays, moved as bytes: a file with a mark
// keeps it and its older bytes, whatever they hold.
TEST_F(LogTest, UnboundedSaveMovesOlderBytesUnchanged) {
  const std::string f = Arq("vqVerify.log");
  const std::string antigas = "linha \xC3\xA7\r\nsem fim de linha \xFF";  // not even valid UTF-8
  vqtest::GraveArquivo(f, "\xEF\xBB\xBF" + antigas);
  TvqUpdLog log;
  log.AddLogWithNoDateTime("nova ação");
  log.SalveLog(f, true);
  EXPECT_EQ(vqtest::LeiaArquivo(f),
            "\xEF\xBB\xBFnova a\xC3\xA7\xC3\xA3o\r\n\r\n" + std::string(54, '=') + "\r\n\r\n" + antigas);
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

// The reference server's requirement tables: read once, read again when the file changes.
#include "uvqAppServerObjetos.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/platform.h"
#include "vqtest.h"

namespace vq::appserver {
namespace {

using Tabela = std::shared_ptr<const CacheRequisitos::Tabela>;

TEST(AppServerCacheRequisitos, LeUmaVezERelePorMudancaDoArquivo) {
  vqtest::PastaTemporaria pasta;
  const std::string arquivo = pasta / "7.txt";
  plat::EscrevaArquivoInteiro(arquivo, "a\nb\n");
  CacheRequisitos cache;

  const Tabela primeira = cache.Leia(arquivo);
  ASSERT_TRUE(primeira);
  EXPECT_EQ(primeira->texto, "a\nb\n");
  EXPECT_EQ(primeira->linhas, 2u);
  EXPECT_EQ(cache.Leituras(), 1u);

  struct Caso {
    const char* nome;
    void (*mude)(const std::string&);
    const char* texto;  // nullptr: no table any more
    std::size_t linhas;
  };
  const Caso casos[] = {
      {"unchanged", [](const std::string&) {}, "a\nb\n", 2},
      // A rewrite through a temporary file, of the same size.
      {"replaced, same size", [](const std::string& a) { plat::EscrevaArquivoInteiro(a, "c\nd\n"); }, "c\nd\n", 2},
      {"grown in place",
       [](const std::string& a) { std::ofstream(a, std::ios::binary | std::ios::app) << "e\n"; }, "c\nd\ne\n", 3},
      // UTF-16 with its mark is decoded as before.
      {"UTF-16",
       [](const std::string& a) { plat::EscrevaArquivoInteiro(a, std::string("\xFF\xFEx\0\n\0", 6)); }, "x\n", 1},
      {"removed", [](const std::string& a) { plat::Apague(a); }, nullptr, 0},
      {"back again", [](const std::string& a) { plat::EscrevaArquivoInteiro(a, "f\n"); }, "f\n", 1},
  };
  std::size_t leituras = 1;
  Tabela anterior = primeira;
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    c.mude(arquivo);
    const Tabela t = cache.Leia(arquivo);
    if (c.texto == nullptr) {
      EXPECT_FALSE(t);
      continue;
    }
    ASSERT_TRUE(t);
    EXPECT_EQ(t->texto, c.texto);
    EXPECT_EQ(t->linhas, c.linhas);
    const bool releu = std::string(c.nome) != "unchanged";
    if (releu) ++leituras;
    EXPECT_EQ(cache.Leituras(), leituras);
    // A table handed out stays as it was while the file changes.
    EXPECT_EQ(releu, t != anterior);
    anterior = t;
  }
  EXPECT_EQ(primeira->texto, "a\nb\n");
}

TEST(AppServerCacheRequisitos, PastaOuArquivoInexistenteNaoEhTabela) {
  vqtest::PastaTemporaria pasta;
  CacheRequisitos cache;
  EXPECT_FALSE(cache.Leia(pasta / "1.txt"));
  EXPECT_FALSE(cache.Leia(pasta.Caminho()));
  EXPECT_EQ(cache.Leituras(), 0u);
}

}  // namespace
}  // namespace vq::appserver

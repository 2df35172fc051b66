// Unpacking of ZIP archives: a good archive comes out byte for byte, and every
// refused one leaves the destination and everything around it as it was.
#include "transfer/uvqUpdZip.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include "fixtures/servidores_teste.h"
#include "platform/platform.h"
#include "vqtest.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kSemLimite = 1ull << 40;

// A path as UTF-8 with "/" between its parts, on either system.
std::string Utf8(const fs::path& p) {
  const std::u8string u = p.generic_u8string();
  return std::string(u.begin(), u.end());
}

// Every path under a folder with what it is: a file's bytes, "<dir>", or
// "<link> target" (links are not followed).
std::map<std::string, std::string> Arvore(const std::string& raiz) {
  std::map<std::string, std::string> r;
  if (!fs::exists(fs::symlink_status(raiz))) return r;
  for (auto it = fs::recursive_directory_iterator(raiz); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = Utf8(fs::relative(it->path(), raiz));
    if (it->is_symlink())
      r[rel] = "<link> " + Utf8(fs::read_symlink(it->path()));
    else if (it->is_directory())
      r[rel] = "<dir>";
    else
      r[rel] = vqtest::LeiaArquivo(Utf8(it->path()));
  }
  return r;
}

std::uint64_t BytesDosArquivos(const std::map<std::string, std::string>& arvore) {
  std::uint64_t n = 0;
  for (const auto& [_, v] : arvore)
    if (v != "<dir>") n += v.size();
  return n;
}

class Zip : public ::testing::Test {
 protected:
  // Runs the fixture script that makes an archive of the given kind (a Linux
  // peer: on Windows it runs outside Wine).
  void Gere(const std::string& tipo) {
    vq::plat::ProcessoFilho::Opcoes op;
    op.erros = pasta_ / "gerador.txt";
    vqtest::ProcessoPar p(vqtest::kPython, {vqtest::CaminhoFixture("arquivos_zip.py"), tipo, zip_, esperado_, fora_},
                          op);
    auto status = p.Espere(120000);
    if (status != std::optional<int>(0))
      throw std::runtime_error("arquivos_zip.py " + tipo + " failed: " + vqtest::LeiaArquivo(op.erros));
    fs::remove(op.erros);
  }

  vqtest::PastaTemporaria pasta_;
  const std::string zip_ = pasta_ / "arquivo.zip";
  const std::string esperado_ = pasta_ / "esperado";
  const std::string fora_ = pasta_ / "fora";
  const std::string destino_ = pasta_ / "novo/destino";
};

TEST_F(Zip, GoodArchiveUnpacksByteForByteIntoAFolderItMakes) {
  for (const std::string tipo : {"bom", "bom_zip64"}) {
    SCOPED_TRACE(tipo);
    fs::remove_all(pasta_.Caminho());
    fs::create_directories(pasta_.Caminho());
    Gere(tipo);
    const auto esperado = Arvore(esperado_);
    ASSERT_TRUE(esperado.count("vazia") && esperado.count("zero.bin") &&
                esperado.count("a\u00e7\u00e3o/\u00e9t\u00e9.txt"));
    vq::ExtraiaZip(zip_, destino_, kSemLimite);
    EXPECT_EQ(Arvore(destino_), esperado);
#ifndef _WIN32
    // Execute bits survive, the set-user-id bit does not (Windows files have none).
    EXPECT_EQ(fs::status(destino_ + "/bin/rode.sh").permissions(), static_cast<fs::perms>(0755));
    EXPECT_EQ(fs::status(destino_ + "/binario.bin").permissions(), static_cast<fs::perms>(0644));
#endif
  }
}

TEST_F(Zip, GoodArchiveReplacesItsOwnFilesAndKeepsTheRest) {
  Gere("bom");
  vqtest::GraveArquivo(destino_ + "/zero.bin", "old bytes");
  vqtest::GraveArquivo(destino_ + "/a/outro.txt", "not in the archive");
  vq::ExtraiaZip(zip_, destino_, kSemLimite);
  auto esperado = Arvore(esperado_);
  esperado["a/outro.txt"] = "not in the archive";
  EXPECT_EQ(Arvore(destino_), esperado);
}

// The limit counts the bytes that come out: reaching it is allowed, passing it is not.
TEST_F(Zip, LimitIsTheLargestSizeAllowed) {
  Gere("bom");
  const std::uint64_t total = BytesDosArquivos(Arvore(esperado_));
  vq::ExtraiaZip(zip_, destino_, total);
  EXPECT_EQ(Arvore(destino_), Arvore(esperado_));
  const std::string outro = pasta_ / "outro";
  try {
    vq::ExtraiaZip(zip_, outro, total - 1);
    ADD_FAILURE() << "an archive past its limit was unpacked";
  } catch (const vq::EvqArquivoZip& e) {
    EXPECT_NE(std::string(e.what()).find("limit of " + std::to_string(total - 1) + " bytes"), std::string::npos)
        << e.what();
  }
  EXPECT_TRUE(Arvore(outro).empty());
}

TEST_F(Zip, RefusedArchivesLeaveEverythingAsItWas) {
  struct Caso {
    std::string tipo, motivo, entrada;
  };
  const std::vector<Caso> casos = {
      {"pai", "(\"..\")", "../fora/pai.txt"},
      {"pai_no_meio", "(\"..\")", "sub/../../fora/meio.txt"},
      // The reader hands names with "/" for "\".
      {"barra_invertida", "(\"..\")", "../fora/inv.txt"},
#ifdef _WIN32
      // The script, outside Wine, names the folder by its Linux path.
      {"absoluto", "absolute path", ""},
#else
      {"absoluto", "absolute path", fora_ + "/abs.txt"},
#endif
      {"unc", "absolute path", "//servidor/share/unc.txt"},
      {"drive", "drive", "C:/Windows/drive.txt"},
      {"drive_relativo", "drive", "c:drive.txt"},
      {"link", "symbolic link", "link"},
      {"dispositivo", "neither a regular file nor a folder", "disp"},
      {"arquivo_e_pasta", "a file and a folder of the same name", "ok.txt/dentro.txt"},
      {"link_existente", "resolves outside the destination folder", "atalho/por_link.txt"},
      {"bomba", "passes the limit of 10485760 bytes", "bomba.bin"},
      // Declares 1 KiB for its 200 MiB: the bytes that come out are counted.
      {"bomba_mentirosa", "passes the limit of 10485760 bytes", "bomba.bin"},
      {"cp437", "not ASCII and not marked and valid UTF-8", ""},
      {"utf8_invalido", "not ASCII and not marked and valid UTF-8", ""},
      {"cifrado", "encrypted entry", "segredo.txt"},
      {"metodo_desconhecido", "compression method", "x.bin"},
      {"danificado", "damaged", "dados.bin"},
      {"truncado", "damaged", ""},
      {"nao_zip", "damaged or not a ZIP archive", ""},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.tipo);
    fs::remove_all(pasta_.Caminho());
    fs::create_directories(fora_);
    vqtest::GraveArquivo(fora_ + "/sentinela.txt", "outside");
    // The archive's first entry is a good "ok.txt": it must not land either.
    vqtest::GraveArquivo(destino_ + "/ok.txt", "the old ok.txt");
    std::error_code erroLink;
    fs::create_directory_symlink("../../fora", destino_ + "/atalho", erroLink);
    if (erroLink) {
#ifdef _WIN32
      // Wine makes no symbolic links (Windows only with a privilege): the one
      // case that needs one is left out.
      if (c.tipo == "link_existente") {
        std::cout << "[ SKIPPED  ] link_existente: no symbolic link can be made here (" << erroLink.message()
                  << ")\n";
        continue;
      }
#else
      FAIL() << erroLink.message();
#endif
    }
    Gere(c.tipo);
    const auto antes = Arvore(pasta_.Caminho());
    try {
      vq::ExtraiaZip(zip_, destino_, 10 * 1024 * 1024);
      ADD_FAILURE() << "unpacked";
    } catch (const vq::EvqArquivoZip& e) {
      const std::string m = e.what();
      EXPECT_NE(m.find("ZIP archive \"" + zip_ + "\""), std::string::npos) << m;
      EXPECT_NE(m.find(c.motivo), std::string::npos) << m;
      if (!c.entrada.empty()) {
        EXPECT_NE(m.find("entry \"" + c.entrada + "\""), std::string::npos) << m;
      }
      EXPECT_EQ(e.NomeClasse(), "EvqArquivoZip");
    }
    EXPECT_EQ(Arvore(pasta_.Caminho()), antes);
    EXPECT_FALSE(fs::exists("/servidor")) << "an entry escaped to the root";
  }
}

// A write that fails half-way takes back every file and folder the call made.
TEST_F(Zip, FailedWriteRemovesWhatItMade) {
  Gere("bom");
  vqtest::DiscoPequeno disco(256 * 1024);
  if (!disco.Montado()) GTEST_SKIP() << "no privilege to mount a small file system";
  const std::string destino = disco / "destino";
  vqtest::GraveArquivo(destino + "/antigo.txt", "kept");
  const auto antes = Arvore(disco.Caminho());
  try {
    vq::ExtraiaZip(zip_, destino, kSemLimite);
    ADD_FAILURE() << "a 1 MiB file fitted in 256 KiB";
  } catch (const vq::EvqArquivoZip& e) {
    EXPECT_NE(std::string(e.what()).find("binario.bin"), std::string::npos) << e.what();
  }
  EXPECT_EQ(Arvore(disco.Caminho()), antes);
}

TEST_F(Zip, MissingArchiveIsReported) {
  try {
    vq::ExtraiaZip(zip_, destino_, kSemLimite);
    ADD_FAILURE() << "no exception";
  } catch (const vq::EvqArquivoZip& e) {
    EXPECT_NE(std::string(e.what()).find(zip_), std::string::npos) << e.what();
  }
}

}  // namespace

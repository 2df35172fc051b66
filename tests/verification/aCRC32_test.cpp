// Tests of CRC-32: known answers, zlib as the reference, blocks, streams and files.
#include "verification/aCRC32.h"

#include <zlib.h>

#include <random>
#include <sstream>

#include "platform/platform.h"
#include "vqtest.h"

namespace {

using vqtest::GraveArquivo;
using vqtest::PastaTemporaria;

std::int32_t Referencia(const std::string& dados) {
  return static_cast<std::int32_t>(
      ::crc32(0L, reinterpret_cast<const Bytef*>(dados.data()), static_cast<uInt>(dados.size())));
}

std::string Aleatorio(std::size_t tamanho, unsigned semente) {
  std::mt19937 gerador(semente);
  std::string s(tamanho, '\0');
  for (char& c : s) c = static_cast<char>(gerador() & 0xFF);
  return s;
}

TEST(CRC32, KnownAnswersAsSignedValues) {
  PastaTemporaria pasta;
  GraveArquivo(pasta / "digitos", "123456789");
  EXPECT_EQ(vq::CalculeCRCArquivo(pasta / "digitos"), static_cast<std::int32_t>(0xCBF43926u));
  EXPECT_EQ(vq::CalculeCRCArquivo(pasta / "digitos"), -873187034);
  GraveArquivo(pasta / "vazio", "");
  EXPECT_EQ(vq::CalculeCRCArquivo(pasta / "vazio"), 0);
}

TEST(CRC32, EverySingleByteMatchesTheReference) {
  for (int b = 0; b < 256; ++b) {
    unsigned char byte = static_cast<unsigned char>(b);
    std::uint32_t registro = vq::AtualizeRegistroCRC32(0xFFFFFFFFu, &byte, 1) ^ 0xFFFFFFFFu;
    ASSERT_EQ(registro, ::crc32(0L, &byte, 1)) << b;
  }
}

TEST(CRC32, FilesAroundTheBlockSizeMatchTheReference) {
  PastaTemporaria pasta;
  const std::size_t bloco = vq::kBlocoCRC32;
  for (std::size_t tamanho : {std::size_t{1}, bloco - 1, bloco, bloco + 1, 3 * bloco + 7}) {
    SCOPED_TRACE(tamanho);
    std::string dados = Aleatorio(tamanho, static_cast<unsigned>(tamanho));
    GraveArquivo(pasta / "f", dados);
    EXPECT_EQ(vq::CalculeCRCArquivo(pasta / "f"), Referencia(dados));
  }
}

TEST(CRC32, StreamFromItsPositionWhichIsRestored) {
  std::string dados = Aleatorio(200000, 7);
  std::istringstream in(dados);
  in.seekg(1000);
  EXPECT_EQ(vq::CRC32DoStream(in), Referencia(dados.substr(1000)));
  EXPECT_EQ(in.tellg(), std::streampos(1000));
  EXPECT_TRUE(in.good());
}

TEST(CRC32, UnreadableFilesRaiseThePlatformFileError) {
  PastaTemporaria pasta;
  EXPECT_THROW(vq::CalculeCRCArquivo(pasta / "nao-existe"), vq::plat::ErroArquivo);
  EXPECT_THROW(vq::CalculeCRCArquivo(pasta.Caminho()), vq::plat::ErroArquivo);  // a directory
}

}  // namespace

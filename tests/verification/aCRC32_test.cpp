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

// Big files are checksummed in parts on several cores; the parts must join
// into the checksum of the whole, wherever the part and block edges fall.
TEST(CRC32, BigFilesAroundThePartEdgesMatchTheReference) {
  PastaTemporaria pasta;
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  const std::string dados = Aleatorio(25 * kMiB, 11);
  for (std::size_t tamanho : {8 * kMiB - 1, 8 * kMiB, 8 * kMiB + 1, 12 * kMiB + vq::kBlocoCRC32 + 3, 25 * kMiB}) {
    SCOPED_TRACE(tamanho);
    const std::string parte = dados.substr(0, tamanho);
    GraveArquivo(pasta / "grande", parte);
    EXPECT_EQ(vq::CalculeCRCArquivo(pasta / "grande"), Referencia(parte));
  }
}

TEST(CRC32, CombinedPiecesMatchTheWhole) {
  const std::string dados = Aleatorio(3 * vq::kBlocoCRC32 + 5, 3);
  for (std::size_t corte :
       {std::size_t{0}, std::size_t{1}, std::size_t{4}, vq::kBlocoCRC32, dados.size() - 1, dados.size()}) {
    SCOPED_TRACE(corte);
    const auto a = static_cast<std::uint32_t>(Referencia(dados.substr(0, corte)));
    const auto b = static_cast<std::uint32_t>(Referencia(dados.substr(corte)));
    EXPECT_EQ(static_cast<std::int32_t>(vq::CombineCRC32(a, b, dados.size() - corte)), Referencia(dados));
  }
  // Lengths past 4 GiB, against zlib's own combination (crc32_combine64 on
  // Linux; Windows' zlib has no 64-bit lengths).
  EXPECT_EQ(vq::CombineCRC32(0x12345678u, 0x9ABCDEF0u, std::uint64_t{1} << 32), 0xc47013a8u);
  EXPECT_EQ(vq::CombineCRC32(0x12345678u, 0x9ABCDEF0u, (std::uint64_t{5} << 32) + 12345), 0x4470c5e5u);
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

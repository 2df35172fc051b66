// Fuzz target of ZIP unpacking: any bytes as an archive, unpacked into a
// folder of its own. Accepted or refused, nothing may appear beside that
// folder, and nothing but files and folders inside it.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "transfer/uvqUpdZip.h"

namespace {

namespace fs = std::filesystem;

// The run's own folder, removed when the run ends.
struct PastaDaExecucao {
  PastaDaExecucao() : caminho(vq::plat::NomeTemporarioAoLado("/tmp/vq-zip-fuzz")) { vq::plat::CrieDiretorios(caminho); }
  ~PastaDaExecucao() {
    std::error_code e;
    fs::remove_all(caminho, e);
  }
  std::string caminho;
};

const std::string& Pasta() {
  static const PastaDaExecucao pasta;
  return pasta.caminho;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t tamanho) {
  if (tamanho > 256 * 1024) return 0;
  const std::string arquivo = Pasta() + "/a.zip";
  const std::string destino = Pasta() + "/d";
  vq::plat::EscrevaArquivoInteiro(arquivo, std::string_view(reinterpret_cast<const char*>(dados), tamanho));
  try {
    vq::ExtraiaZip(arquivo, destino, 4 * 1024 * 1024);
  } catch (const vq::EvqArquivoZip&) {
  }
  for (const auto& e : fs::directory_iterator(Pasta()))
    if (e.path().filename() != "a.zip" && e.path().filename() != "d") __builtin_trap();
  for (const auto& e : fs::recursive_directory_iterator(destino)) {
    const auto s = e.symlink_status();
    if (!fs::is_regular_file(s) && !fs::is_directory(s)) __builtin_trap();
  }
  fs::remove_all(destino);
  return 0;
}

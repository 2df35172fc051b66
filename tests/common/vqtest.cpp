// Shared helpers of the tests.
#include "vqtest.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/platform.h"

namespace vqtest {

namespace {
// A UTF-8 path as the file system library takes it on every system.
std::filesystem::path Caminho(const std::string& utf8) {
  // Building the path from a u8string makes the bytes count as UTF-8 on Windows as well, where a
  // plain std::string would be read in the ANSI code page.
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}
}  // namespace

// The executable is placed inside the folder, so every lookup beside the program resolves there.
void TesteComPasta::SetUp() { vq::plat::DefinaCaminhoExecutavel(pasta_ / "vqLoaderQX"); }

void TesteComPasta::TearDown() {
  // Both overrides that tests may set are cleared, so none of them carries over into the next
  // test.
  vq::plat::DefinaCaminhoExecutavel("");
  vq::plat::DefinaSeparadores('\0', '\0');
}

AmbienteTemporario::AmbienteTemporario(std::string nome, const std::string& valor)
    : nome_(std::move(nome)), anterior_(vq::plat::VariavelAmbiente(nome_)) {
  vq::plat::DefinaVariavelAmbiente(nome_, valor);
}

AmbienteTemporario::~AmbienteTemporario() { vq::plat::DefinaVariavelAmbiente(nome_, anterior_); }

void GraveArquivo(const std::string& caminho, std::string_view bytes) {
  std::filesystem::create_directories(Caminho(caminho).parent_path());
  std::ofstream f(Caminho(caminho), std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // The stream is checked only after the write, so a failure to open and a failure to write both
  // end up here.
  if (!f) throw std::runtime_error("cannot write " + caminho);
}

std::string LeiaArquivo(const std::string& caminho) {
  std::ifstream f(Caminho(caminho), std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + caminho);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

bool Existe(const std::string& caminho) { return std::filesystem::exists(Caminho(caminho)); }

std::vector<std::string> Sobras(const std::string& pasta, const std::string& esperado) {
  std::vector<std::string> r;
  std::error_code ec;
  // A folder that is missing or unreadable sets ec instead of throwing, and the result is then an
  // empty list.
  for (auto& e : std::filesystem::directory_iterator(Caminho(pasta), ec)) {
    auto nome = e.path().filename().u8string();
    std::string texto(nome.begin(), nome.end());
    if (texto != esperado) r.push_back(texto);
  }
  return r;
}

bool FechadoPeloServidor(vq::plat::Socket& s, int esperaMs) {
  char buf[64];
  const std::int64_t fim = vq::plat::RelogioMs() + esperaMs;
  while (vq::plat::RelogioMs() < fim) {
    try {
      // Received data is discarded and the wait continues. Only a zero-byte receive (an orderly
      // close) returns true, and the whole wait can overrun esperaMs by up to one 50 ms receive.
      const std::optional<std::size_t> n = s.RecebaAte(buf, sizeof buf, 50);
      if (n && *n == 0) return true;
    } catch (const vq::plat::ErroSocket&) {
      return true;  // reset
    }
  }
  return false;
}

}  // namespace vqtest

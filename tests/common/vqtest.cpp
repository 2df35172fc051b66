// Shared helpers of the tests.
#include "vqtest.h"

#include <sys/mount.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/platform.h"

namespace vqtest {

PastaTemporaria::PastaTemporaria() {
  std::string modelo = (std::filesystem::temp_directory_path() / "vqtest-XXXXXX").string();
  if (!::mkdtemp(modelo.data())) throw std::runtime_error("mkdtemp failed");
  caminho_ = modelo;
}

PastaTemporaria::~PastaTemporaria() {
  std::error_code ec;
  // Read-only entries must not stop the clean-up.
  for (auto& e : std::filesystem::recursive_directory_iterator(caminho_, ec))
    std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(caminho_, ec);
}

DiscoPequeno::DiscoPequeno(std::size_t bytes) : bytes_(bytes) {
  std::string opcoes = "size=" + std::to_string(bytes) + ",mode=0755";
  montado_ = ::mount("tmpfs", pasta_.Caminho().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, opcoes.c_str()) == 0;
}

DiscoPequeno::~DiscoPequeno() {
  if (montado_) ::umount2(pasta_.Caminho().c_str(), MNT_DETACH);
}

void DiscoPequeno::Encha() {
  std::FILE* f = std::fopen((pasta_ / "enchimento").c_str(), "wb");
  if (!f) return;
  std::setvbuf(f, nullptr, _IONBF, 0);
  static const std::string bloco(4096, 'x');
  // Bounded by the size of the disk.
  for (std::size_t escritos = 0; escritos <= bytes_; escritos += bloco.size())
    if (std::fwrite(bloco.data(), 1, bloco.size(), f) != bloco.size()) break;
  std::fclose(f);
}

void TesteComPasta::SetUp() { vq::plat::DefinaCaminhoExecutavel(pasta_ / "vqLoaderQX"); }

void TesteComPasta::TearDown() {
  vq::plat::DefinaCaminhoExecutavel("");
  vq::plat::DefinaSeparadores('\0', '\0');
}

AmbienteTemporario::AmbienteTemporario(std::string nome, const std::string& valor)
    : nome_(std::move(nome)), anterior_(vq::plat::VariavelAmbiente(nome_)) {
  vq::plat::DefinaVariavelAmbiente(nome_, valor);
}

AmbienteTemporario::~AmbienteTemporario() { vq::plat::DefinaVariavelAmbiente(nome_, anterior_); }

void GraveArquivo(const std::string& caminho, std::string_view bytes) {
  std::filesystem::create_directories(std::filesystem::path(caminho).parent_path());
  std::ofstream f(caminho, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw std::runtime_error("cannot write " + caminho);
}

std::string LeiaArquivo(const std::string& caminho) {
  std::ifstream f(caminho, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + caminho);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

bool Existe(const std::string& caminho) { return std::filesystem::exists(caminho); }

std::vector<std::string> Sobras(const std::string& pasta, const std::string& esperado) {
  std::vector<std::string> r;
  std::error_code ec;
  for (auto& e : std::filesystem::directory_iterator(pasta, ec))
    if (e.path().filename() != esperado) r.push_back(e.path().filename().string());
  return r;
}

}  // namespace vqtest

// The Windows programs as they ship: the subsystem each starts in, no DLL of
// their own to carry beside them, and the resources the build gives them.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "vqtest.h"

namespace {

// What the program file's headers say: its subsystem and the DLLs it imports.
struct CabecalhosPE {
  int subsistema = 0;
  std::vector<std::string> dlls;
};

std::uint32_t Le32(const std::string& b, std::size_t pos) {
  if (pos + 4 > b.size()) throw std::runtime_error("truncated PE file");
  std::uint32_t v;
  std::memcpy(&v, b.data() + pos, 4);
  return v;
}

std::uint16_t Le16(const std::string& b, std::size_t pos) {
  if (pos + 2 > b.size()) throw std::runtime_error("truncated PE file");
  std::uint16_t v;
  std::memcpy(&v, b.data() + pos, 2);
  return v;
}

CabecalhosPE LeiaPE(const std::string& caminho) {
  const std::string b = vqtest::LeiaArquivo(caminho);
  if (b.compare(0, 2, "MZ") != 0) throw std::runtime_error(caminho + ": no MZ header");
  const std::size_t pe = Le32(b, 0x3C);
  if (b.compare(pe, 4, std::string("PE\0\0", 4)) != 0) throw std::runtime_error(caminho + ": no PE signature");
  const std::size_t secoes = Le16(b, pe + 6);
  const std::size_t opcional = pe + 24;
  if (Le16(b, opcional) != 0x20B) throw std::runtime_error(caminho + ": not a 64-bit program");
  CabecalhosPE r;
  r.subsistema = Le16(b, opcional + 68);
  // The import directory (data directory 1), found through the section that holds it.
  const std::uint32_t importacoes = Le32(b, opcional + 112 + 8);
  const std::size_t tabela = opcional + Le16(b, pe + 20);
  auto deslocamento = [&](std::uint32_t rva) -> std::size_t {
    for (std::size_t i = 0; i < secoes; ++i) {
      const std::size_t s = tabela + i * 40;
      const std::uint32_t va = Le32(b, s + 12), tamanho = std::max(Le32(b, s + 8), Le32(b, s + 16));
      if (rva >= va && rva < va + tamanho) return rva - va + Le32(b, s + 20);
    }
    throw std::runtime_error(caminho + ": address outside every section");
  };
  for (std::size_t d = deslocamento(importacoes);; d += 20) {
    const std::uint32_t nome = Le32(b, d + 12);
    if (nome == 0) break;
    const std::size_t inicio = deslocamento(nome);
    r.dlls.push_back(b.substr(inicio, b.find('\0', inicio) - inicio));
  }
  return r;
}

std::string DiretorioSistema() {
  wchar_t buf[MAX_PATH];
  const UINT n = ::GetSystemDirectoryW(buf, MAX_PATH);
  std::string r;
  for (UINT i = 0; i < n; ++i) r += static_cast<char>(buf[i]);  // ASCII on every system
  return r;
}

struct Programa {
  const char* caminho;
  int subsistema;  // 2: graphical, 3: console
};

const Programa kProgramas[] = {
    {VQ_PROGRAMA_LOADER, IMAGE_SUBSYSTEM_WINDOWS_GUI},
    {VQ_PROGRAMA_EXEC, IMAGE_SUBSYSTEM_WINDOWS_GUI},
    {VQ_PROGRAMA_ADMIN, IMAGE_SUBSYSTEM_WINDOWS_CUI},
};

TEST(ProgramasWindows, SubsystemAndNoDllBesideThem) {
  const std::string sistema = DiretorioSistema();
  for (const Programa& p : kProgramas) {
    SCOPED_TRACE(p.caminho);
    const CabecalhosPE pe = LeiaPE(p.caminho);
    // The loader and the executor open no console window; the admin tool writes to one.
    EXPECT_EQ(pe.subsistema, p.subsistema);
    ASSERT_FALSE(pe.dlls.empty());
    // Statically linked: every DLL it needs is the system's own.
    for (const std::string& dll : pe.dlls)
      EXPECT_TRUE(vq::plat::Examine(sistema + "\\" + dll).has_value()) << dll << " is not a system DLL";
  }
}

// The program file opened as data, for its resources.
class Recursos {
 public:
  explicit Recursos(const char* caminho) {
    std::wstring largo;
    // ASCII paths; the loader wants backslashes.
    for (const char* c = caminho; *c; ++c) largo += *c == '/' ? L'\\' : static_cast<wchar_t>(*c);
    modulo_ = ::LoadLibraryExW(largo.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  }
  ~Recursos() {
    if (modulo_) ::FreeLibrary(modulo_);
  }
  Recursos(const Recursos&) = delete;
  Recursos& operator=(const Recursos&) = delete;
  bool Aberto() const { return modulo_ != nullptr; }
  // The bytes of a resource; empty when there is none.
  std::string Bytes(const wchar_t* tipo, const wchar_t* nome) const {
    HRSRC r = ::FindResourceW(modulo_, nome, tipo);
    if (!r) return {};
    HGLOBAL g = ::LoadResource(modulo_, r);
    const void* dados = g ? ::LockResource(g) : nullptr;
    return dados ? std::string(static_cast<const char*>(dados), ::SizeofResource(modulo_, r)) : std::string();
  }

 private:
  HMODULE modulo_ = nullptr;
};

TEST(ProgramasWindows, VersionManifestAndBackgroundPicture) {
  for (const Programa& p : kProgramas) {
    SCOPED_TRACE(p.caminho);
    Recursos recursos(p.caminho);
    ASSERT_TRUE(recursos.Aberto());
    const std::string versao = recursos.Bytes(MAKEINTRESOURCEW(16), MAKEINTRESOURCEW(1));  // RT_VERSION
    ASSERT_GE(versao.size(), 40u + sizeof(VS_FIXEDFILEINFO));
    // The fixed part follows the "VS_VERSION_INFO" key, aligned to 4 bytes.
    const std::size_t fixo = versao.find(std::string("\xBD\x04\xEF\xFE", 4));
    ASSERT_NE(fixo, std::string::npos);
    VS_FIXEDFILEINFO info;
    std::memcpy(&info, versao.data() + fixo, sizeof info);
    EXPECT_EQ(HIWORD(info.dwFileVersionMS), 5u);
    EXPECT_EQ(LOWORD(info.dwFileVersionMS), 3u);
    EXPECT_EQ(HIWORD(info.dwFileVersionLS), 3u);
    EXPECT_EQ(LOWORD(info.dwFileVersionLS), 0u);

    const std::string manifesto = recursos.Bytes(MAKEINTRESOURCEW(24), MAKEINTRESOURCEW(1));  // RT_MANIFEST
    EXPECT_NE(manifesto.find("asInvoker"), std::string::npos);
    EXPECT_NE(manifesto.find("Microsoft.Windows.Common-Controls"), std::string::npos);
    EXPECT_NE(manifesto.find("PerMonitorV2"), std::string::npos);

    const std::string fundo = recursos.Bytes(MAKEINTRESOURCEW(10), L"BACKGROUND_IMG");  // RT_RCDATA
    ASSERT_GT(fundo.size(), 3u);
    EXPECT_EQ(fundo.substr(0, 3), "\xFF\xD8\xFF");  // a JPEG
  }
}

}  // namespace

#endif

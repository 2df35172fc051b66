// Shared helpers of the tests: a temporary folder per test and small file helpers.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <memory>
#include <vector>

#include "platform/platform.h"

namespace vqtest {

// A fresh folder under the system's temporary directory, removed with everything
// in it when the object goes away.
class PastaTemporaria {
 public:
  PastaTemporaria();
  ~PastaTemporaria();
  PastaTemporaria(const PastaTemporaria&) = delete;
  PastaTemporaria& operator=(const PastaTemporaria&) = delete;

  const std::string& Caminho() const { return caminho_; }
  // Path of a name inside the folder.
  std::string operator/(std::string_view nome) const { return caminho_ + "/" + std::string(nome); }

 private:
  std::string caminho_;
};

// A small file system of its own (tmpfs) on a fresh folder, so that a test can
// fill it and meet a real full disk. Mounting needs the privilege to do so:
// Montado() is false without it. Unmounted when the object goes away.
class DiscoPequeno {
 public:
  explicit DiscoPequeno(std::size_t bytes);
  ~DiscoPequeno();
  DiscoPequeno(const DiscoPequeno&) = delete;
  DiscoPequeno& operator=(const DiscoPequeno&) = delete;

  bool Montado() const { return montado_; }
  const std::string& Caminho() const { return pasta_.Caminho(); }
  std::string operator/(std::string_view nome) const { return pasta_ / nome; }
  // Takes all free space with one file; the next write that needs a block fails.
  void Encha();

 private:
  PastaTemporaria pasta_;
  std::size_t bytes_;
  bool montado_ = false;
};

// Fixture: a temporary folder, and the running program pretends to live in it,
// so that everything "beside the program" is looked for there.
class TesteComPasta : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::string Arq(std::string_view nome) const { return pasta_ / nome; }

  PastaTemporaria pasta_;
};

// An environment variable set for the object's life; the previous value (or
// its absence) comes back afterwards.
class AmbienteTemporario {
 public:
  AmbienteTemporario(std::string nome, const std::string& valor);
  ~AmbienteTemporario();
  AmbienteTemporario(const AmbienteTemporario&) = delete;
  AmbienteTemporario& operator=(const AmbienteTemporario&) = delete;

 private:
  std::string nome_;
  std::optional<std::string> anterior_;
};

void GraveArquivo(const std::string& caminho, std::string_view bytes);
std::string LeiaArquivo(const std::string& caminho);
bool Existe(const std::string& caminho);
// The names in a folder other than the one expected (leftover temporary files).
std::vector<std::string> Sobras(const std::string& pasta, const std::string& esperado);

// FTP locations always mean port 21. This process moves into a network
// namespace of its own (its loopback up), where a test FTP server can listen on
// port 21 without touching the machine's. Empty when done, else why not.
std::string RedePropria();

// True when the server closed the socket (or reset it) within the wait (bounded).
bool FechadoPeloServidor(vq::plat::Socket& s, int esperaMs);

// A Linux peer of a test: a Python FTP or HTTP(S) server, the reference
// server. On Linux a child process; in the Windows build, which runs under
// Wine, a Linux process started by the launcher outside Wine
// (tests/common/lancador_pares.py, whose port is in VQ_LANCADOR), since a
// Windows process cannot wait for or stop a Linux one. Stopped when the object
// goes, and by the launcher when the test process dies.
class ProcessoPar {
 public:
  ProcessoPar(const std::string& programa, const std::vector<std::string>& argumentos,
              const vq::plat::ProcessoFilho::Opcoes& opcoes = {});
  ~ProcessoPar();
  ProcessoPar(const ProcessoPar&) = delete;
  ProcessoPar& operator=(const ProcessoPar&) = delete;
  // As ProcessoFilho's.
  std::optional<int> Espere(int milissegundos);
  void Termine();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A program of the Linux build tree, e.g. "tools/vqAppServer/vqAppServer"
// (in the Windows build: of the tree named by VQ_LINUX_BINARY_DIR).
std::string ProgramaLinux(std::string_view relativo);
// The Python interpreter that runs the test servers.
inline constexpr const char* kPython = "/usr/bin/python3";

}  // namespace vqtest

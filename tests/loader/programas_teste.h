// The programs the whole-program tests run, and the stand-ins for the client
// and the executor, on both systems.
#pragma once

#include <algorithm>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "../transfer/fixtures/servidores_teste.h"
#include "platform/platform.h"
#include "vqtest.h"

namespace vqtest {

// A program's file name on this system ("vqExec" here, "vqExec.exe" on Windows).
inline std::string Programa(std::string_view nome) { return std::string(nome) + std::string(vq::plat::kSufixoPrograma); }

// A built program of this tree, e.g. ConstruidoAqui("src/vqExec").
inline std::string ConstruidoAqui(std::string_view relativo) {
  return std::string(VQ_BINARY_DIR "/") + Programa(relativo);
}

// A path as the programs log it: with the system's own separator.
inline std::string Nativo(std::string caminho) {
  std::replace(caminho.begin(), caminho.end(), '/', vq::plat::kSeparador);
  return caminho;
}

namespace detail {
inline std::filesystem::path CaminhoFs(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}
}  // namespace detail

// A stand-in that writes "<quem>" and then its arguments, one per line, into
// "<caminho>.args" when started. Here a shell script; on Windows the test
// program vqNota with "quem" appended to its file, so that the text travels
// with the file wherever a location copies it.
inline void Anotador(const std::string& caminho, const std::string& quem) {
#ifdef _WIN32
  std::filesystem::create_directories(detail::CaminhoFs(caminho).parent_path());
  std::filesystem::copy_file(detail::CaminhoFs(ConstruidoAqui("tests/vqNota")), detail::CaminhoFs(caminho),
                             std::filesystem::copy_options::overwrite_existing);
  GraveArquivo(caminho, LeiaArquivo(caminho) + "\n@quem:" + quem + "\n");
#else
  GraveArquivo(caminho, "#!/bin/sh\n{ echo '" + quem + "'; printf '%s\\n' \"$@\"; } > \"$0.args.tmp\"\n"
                        "mv \"$0.args.tmp\" \"$0.args\"\n");
  std::filesystem::permissions(detail::CaminhoFs(caminho), std::filesystem::perms::owner_all);
#endif
}

// A stand-in that sleeps, as sleep(1) does, for the seconds of its first
// argument (a fraction allowed): a copy of sleep here, vqNota on Windows.
// Returns the arguments for a minute.
inline std::vector<std::string> Dorminhoco(const std::string& caminho) {
  std::filesystem::remove(detail::CaminhoFs(caminho));
#ifdef _WIN32
  Anotador(caminho, "espere");
#else
  std::filesystem::create_directories(detail::CaminhoFs(caminho).parent_path());
  std::filesystem::copy_file("/bin/sleep", detail::CaminhoFs(caminho));
#endif
  return {"60"};
}

// An FTP server on port 21, where FTP locations always point. On Linux the
// test first moves into a network namespace of its own; under Wine the server
// runs on the host, so while another test holds the port it waits (bounded).
// Null, with the reason in motivo, when the port cannot be had.
inline std::unique_ptr<ServidorFTPTeste> ServidorFTPNaPorta21(OpcoesFTPTeste opcoes, std::string& motivo) {
  opcoes.porta = 21;
#ifdef _WIN32
  for (int tentativa = 0;; ++tentativa) {  // at most ~60 s
    try {
      return std::make_unique<ServidorFTPTeste>(opcoes);
    } catch (const std::runtime_error& e) {
      // Only a port held by another test is worth the wait.
      if (tentativa == 30 || std::string(e.what()).find("in use") == std::string::npos) {
        motivo = std::string("no FTP server on port 21: ") + e.what();
        return nullptr;
      }
    }
    vq::plat::Durma(2000);
  }
#else
  if (std::string erro = RedePropria(); !erro.empty()) {
    motivo = "no network namespace of our own: " + erro;
    return nullptr;
  }
  return std::make_unique<ServidorFTPTeste>(opcoes);
#endif
}

}  // namespace vqtest

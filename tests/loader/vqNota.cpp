// Stand-in for the client and the executor in the whole-program tests on
// Windows, where a script cannot be started as a program. Who it is comes
// from the "@quem:" line appended last to its own file (so a copy fetched from
// a location keeps it); it writes that and its arguments, one per line, into
// "<itself>.args". "espere" makes it sleep instead, for the seconds of its first argument;
// "copie|<from>|<to>|<status>" makes it copy a file and end with that status.
#include <algorithm>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace {

std::filesystem::path CaminhoFs(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

}  // namespace

int main(int argc, char** argv) {
  const std::string eu = vq::plat::CaminhoExecutavel();
  std::ifstream arquivo(CaminhoFs(eu), std::ios::binary);
  std::ostringstream conteudo;
  conteudo << arquivo.rdbuf();
  const std::string bytes = conteudo.str();
  // The last line of the file, when it is an appended "@quem:<who>".
  const std::string marca = "\n@quem:";
  const auto pos = bytes.rfind(marca);
  if (pos == std::string::npos || bytes.empty() || bytes.back() != '\n' ||
      bytes.find('\n', pos + marca.size()) != bytes.size() - 1)
    return 2;
  const auto inicio = pos + marca.size();
  const std::string quem = bytes.substr(inicio, bytes.size() - 1 - inicio);

  if (quem.rfind("copie|", 0) == 0) {
    // "copie|<from>|<to>|<status>": a program that reads a file of the
    // installation, leaves a copy of it and ends with the given status.
    std::vector<std::string> partes;
    for (std::size_t i = 0, fim; i <= quem.size(); i = fim + 1) {
      fim = std::min(quem.find('|', i), quem.size());
      partes.push_back(quem.substr(i, fim - i));
    }
    if (partes.size() != 4) return 2;
    std::error_code ec;
    std::filesystem::copy_file(CaminhoFs(partes[1]), CaminhoFs(partes[2]),
                               std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) return 5;
    return std::atoi(partes[3].c_str());
  }
  if (quem == "espere") {
    // As sleep(1): the seconds in the first argument, at most a minute; an
    // argument that is no number ends it at once with status 1.
    double segundos = 60;
    try {
      if (argc > 1) segundos = std::stod(argv[1]);
    } catch (const std::exception&) {
      return 1;
    }
    vq::plat::Durma(static_cast<int>(std::min(segundos, 60.0) * 1000));
    return 0;
  }
  std::string texto = quem + "\n";
  for (int i = 1; i < argc; ++i) texto += std::string(argv[i]) + "\n";
  // Written aside and renamed, so a reader never sees half of it.
  const auto tmp = CaminhoFs(eu + ".args.tmp");
  {
    std::ofstream saida(tmp, std::ios::binary | std::ios::trunc);
    saida << texto;
    if (!saida.flush()) return 3;
  }
  std::error_code ec;
  std::filesystem::rename(tmp, CaminhoFs(eu + ".args"), ec);
  return ec ? 4 : 0;
}

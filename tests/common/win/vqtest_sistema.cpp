// The Windows side of the tests' helpers, for runs under Wine: temporary
// folders, no small disk or network namespace, and Linux peers through the
// launcher outside Wine.
#include <cstdlib>
#include <random>
#include <stdexcept>

#include "vqtest.h"

namespace vqtest {

namespace {

std::string Utf8(const std::filesystem::path& p) {
  // The generic form uses '/' separators, matching the "/" joins done by operator/.
  auto u = p.generic_u8string();
  return std::string(u.begin(), u.end());
}

// A JSON string: the launcher reads the request as one JSON line.
std::string Json(std::string_view texto) {
  std::string r = "\"";
  for (unsigned char c : texto) {
    if (c == '"' || c == '\\') {
      r += '\\';
      r += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      r += buf;
    } else {
      r += static_cast<char>(c);
    }
  }
  return r + "\"";
}

std::string JsonLista(const std::vector<std::string>& itens) {
  std::string r = "[";
  // A comma goes before every item except the first, and an empty list gives "[]".
  for (std::size_t i = 0; i < itens.size(); ++i) r += (i ? "," : "") + Json(itens[i]);
  return r + "]";
}

}  // namespace

PastaTemporaria::PastaTemporaria() {
  std::random_device aleatorio;
  const auto base = std::filesystem::temp_directory_path();
  // Bounded: a name taken by another run is simply drawn again.
  for (int tentativa = 0; tentativa < 100; ++tentativa) {
    const auto p = base / ("vqtest-" + std::to_string(aleatorio()));
    std::error_code ec;
    // create_directory returns false when the name already exists, and the loop then draws a new
    // one. After 100 such misses the constructor throws.
    if (std::filesystem::create_directory(p, ec)) {
      caminho_ = Utf8(p);
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary folder");
}

PastaTemporaria::~PastaTemporaria() {
  // The path is rebuilt from the stored UTF-8 bytes the same way Caminho does in vqtest.cpp.
  const std::filesystem::path raiz(std::u8string(caminho_.begin(), caminho_.end()));
  std::error_code ec;
  // Read-only entries must not stop the clean-up.
  for (auto& e : std::filesystem::recursive_directory_iterator(raiz, ec))
    std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(raiz, ec);
}

// Mounting a small file system is a Linux privilege.
DiscoPequeno::DiscoPequeno(std::size_t bytes) : bytes_(bytes) {}
DiscoPequeno::~DiscoPequeno() = default;
void DiscoPequeno::Encha() {}

std::string RedePropria() { return "a network namespace of its own is a Linux feature"; }

struct ProcessoPar::Impl {
  vq::plat::Socket conexao;
  std::optional<int> status;

  std::string Pergunte(const std::string& linha) {
    conexao.EnvieTudo(linha.data(), linha.size());
    std::string resposta;
    char c = 0;
    // One reply line, bounded by the launcher's own answer.
    while (resposta.size() < 4096) {
      if (conexao.Receba(&c, 1) == 0) throw std::runtime_error("the test peer launcher closed the connection");
      if (c == '\n') return resposta;
      resposta += c;
    }
    throw std::runtime_error("reply of the test peer launcher too long");
  }

  static std::optional<int> Status(const std::string& resposta) {
    // The value starts 10 characters after the match, which is the length of the quoted key, its
    // colon and the space. The literal null gives nullopt; otherwise atoi reads the leading
    // digits, so "\"status\": 3}" gives 3.
    const auto pos = resposta.find("\"status\": ");
    if (pos == std::string::npos) throw std::runtime_error("test peer launcher: " + resposta);
    const std::string valor = resposta.substr(pos + 10);
    if (valor.rfind("null", 0) == 0) return std::nullopt;
    return std::atoi(valor.c_str());
  }

  std::optional<int> Espere(int ms) {
    // Once a status is known it is cached, and later calls return it without asking the launcher.
    // A negative wait is sent as 3600000 ms, that is one hour.
    if (!status) status = Status(Pergunte("espere " + std::to_string(ms < 0 ? 3600000 : ms) + "\n"));
    return status;
  }
  void Termine() {
    // Termine does not ask the launcher at all once a status is already cached.
    if (!status) status = Status(Pergunte("termine\n"));
  }
};

ProcessoPar::ProcessoPar(const std::string& programa, const std::vector<std::string>& argumentos,
                         const vq::plat::ProcessoFilho::Opcoes& opcoes)
    : impl_(std::make_unique<Impl>()) {
  const auto porta = vq::plat::VariavelAmbiente("VQ_LANCADOR");
  if (!porta) throw std::runtime_error("VQ_LANCADOR is not set: start the tests with scripts/test-windows");
  // The port comes from the environment and is parsed with stoi, which throws on text that is not
  // a number. The connection attempt waits at most 5000 ms.
  impl_->conexao = vq::plat::ConecteTCP(vq::plat::kIPv4Loopback, static_cast<std::uint16_t>(std::stoi(*porta)), 5000);
  // The whole request is a single line ending in a newline, matching the one JSON line that the
  // launcher reads.
  const std::string pedido = "{\"programa\": " + Json(programa) + ", \"args\": " + JsonLista(argumentos) +
                             ", \"saida\": " + Json(opcoes.saida) + ", \"erros\": " + Json(opcoes.erros) +
                             ", \"diretorio\": " + Json(opcoes.diretorio) + ", \"ambiente\": " +
                             JsonLista(opcoes.ambiente) + ", \"remover\": " + JsonLista(opcoes.remover) + "}\n";
  const std::string resposta = impl_->Pergunte(pedido);
  // The start counts as successful only if the reply contains a "pid" key; any other reply is
  // included in the exception's message.
  if (resposta.find("\"pid\"") == std::string::npos)
    throw std::runtime_error("the launcher could not start " + programa + ": " + resposta);
}

// Closing the connection stops the peer on the launcher's side.
ProcessoPar::~ProcessoPar() = default;
std::optional<int> ProcessoPar::Espere(int milissegundos) { return impl_->Espere(milissegundos); }
void ProcessoPar::Termine() { impl_->Termine(); }

std::string ProgramaLinux(std::string_view relativo) {
  // Unlike the Linux build, the tree is taken from the environment at run time, and the
  // constructor throws when it is missing.
  const auto arvore = vq::plat::VariavelAmbiente("VQ_LINUX_BINARY_DIR");
  if (!arvore) throw std::runtime_error("VQ_LINUX_BINARY_DIR is not set: start the tests with scripts/test-windows");
  return *arvore + "/" + std::string(relativo);
}

}  // namespace vqtest

// Connection kinds, connection events and the prefixed server address list.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vq {

class TvqDispatchConnection;

// The order is part of the contract (stored and compared as numbers elsewhere).
enum class TvqTipoConexao { Socket, HTTP, SocketCriptografado };

enum class TvqTipoEventoProgresso { tepInicio, tepAtualizacao, tepFinal };

// "IP:", "URL:" or "IPS:".
std::string_view PrefixoTipoConexao(TvqTipoConexao peTipoConexao);

// Events are called with the sender first; an empty function means "not set".
using TvqEventoLogConexao = std::function<void(void* Sender, const std::string& psMensagem)>;
using TvqEventoErroConexao = std::function<void(void* Sender, const std::string& psMsg)>;
using TvqEventoProgresso = std::function<void(void* Sender, TvqTipoEventoProgresso peTipoEventoProgresso,
                                              const std::string& psMensagem)>;
using TvqEventoDepoisConectado =
    std::function<void(void* Sender, TvqDispatchConnection& poConexao, TvqTipoConexao peTipoConexao)>;
using TvqEventoDepoisPegarBalanceadoresDisponiveis =
    std::function<void(void* Sender, const std::string& psListaBalanceadores)>;

// A list of server addresses, one per line, each carrying its kind prefix
// (IP:10.1.2.3:211, IPS:10.1.2.3:212, URL:http://host/site/appsrv.dll).
// Unsorted; lines compare without regard to letter case.
class TvqListaEnderecos {
 public:
  // Adds the address with the kind's prefix (unless it already holds it), once.
  // A blank address adds nothing.
  void AddEndereco(const std::string& psEndereco, TvqTipoConexao peTipoConexao);
  void AddIP(const std::string& psEndereco) { AddEndereco(psEndereco, TvqTipoConexao::Socket); }
  void AddIPS(const std::string& psEndereco) { AddEndereco(psEndereco, TvqTipoConexao::SocketCriptografado); }
  void AddURL(const std::string& psEndereco) { AddEndereco(psEndereco, TvqTipoConexao::HTTP); }

  // The lines of one kind, each followed by CR LF; empty when there is none.
  std::string FiltrarListaEnderecosPorIP() const;
  std::string FiltrarListaEnderecosPorIPS() const;
  std::string FiltrarListaEnderecosPorURL() const;

  // The string-list side: every line followed by CR LF; setting splits the
  // text into lines as it stands (no prefixes added, duplicates kept).
  std::string Text() const;
  void SetText(std::string_view psTexto);
  int Count() const { return static_cast<int>(FoLinhas.size()); }
  const std::string& operator[](int pnIndice) const { return FoLinhas.at(static_cast<std::size_t>(pnIndice)); }
  void Add(std::string psLinha) { FoLinhas.push_back(std::move(psLinha)); }
  void Clear() { FoLinhas.clear(); }
  int IndexOf(std::string_view psLinha) const;

 private:
  std::string Filtre(std::string_view psPrefixo) const;

  std::vector<std::string> FoLinhas;
};

}  // namespace vq

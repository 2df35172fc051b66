// FTP transfers of update locations ("FTP:", "FTPPASSIVO:", "FTPNATIVO:").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/uvqUpdException.h"

namespace vq {

class TvqClienteFTP;

// Moves one file between an FTP location and a local path, in either
// direction. False (reason in UltimoErro) or an exception on failure.
// A download is written beside the destination and renamed onto it only when
// complete, so a failed download never leaves a partial destination.
bool TransfiraArquivoFTP(const std::string& psOrigem, const std::string& psDestino,
                         const std::string& psUsuario, const std::string& psSenha);

// "FTPNATIVO:" downloads: passive mode, user and password as given. True only
// when everything succeeded; no reason is left.
bool BaixeArquivoFTPNativo(const std::string& psUsuario, const std::string& psSenha,
                           const std::string& psOrigem, const std::string& psDestino);

// The port of every FTP location (21). Only tests change it.
int PortaFTP();
void DefinaPortaFTP(int pnPorta);

// The e-mail-form password sent for an empty password.
inline constexpr const char* kSenhaAnonimaFTP = "vqloader@vqloader.local";

// Every "\" becomes "/"; a non-empty result gets a trailing "/".
std::string NormalizeDiretorioFTP(std::string_view psDiretorio);

// The text after the first psInicio up to the next psFim; a missing marker
// leaves that side uncut.
std::string ExtraiaTrecho(std::string_view psTexto, std::string_view psInicio, std::string_view psFim);

// An FTP location "FTP:host\dir\...\file" taken apart.
struct TLocalFTP {
  std::string host;       // before the first "\", trimmed
  std::string resto;      // after the first "\", trimmed
  std::string arquivo;    // last element of resto, after its last "\" or ":"
  std::string diretorio;  // the directory part of resto through NormalizeDiretorioFTP
};
// psLocal starts with "FTP:" (the prefix is the first 4 characters).
TLocalFTP DecomponhaLocalFTP(std::string_view psLocal);
// File name and remote directory of a rest ("dir\...\file").
void DecomponhaRestoFTP(std::string_view psResto, std::string& psArquivo, std::string& psDiretorio);

// One entry of a directory listing (LIST).
enum class TTipoEntradaFTP { Arquivo, Diretorio, Link, Outro };
struct TEntradaFTP {
  std::string nome;
  std::int64_t tamanho = -1;
  TTipoEntradaFTP tipo = TTipoEntradaFTP::Outro;
};
// Parses a LIST line in the Unix ("-rw-r--r-- 1 u g 123 Jan 31 14:05 name")
// or Windows ("01-31-22  02:05PM  123 name", "<DIR>") style; empty for any
// other line.
std::optional<TEntradaFTP> AnaliseLinhaListagemFTP(std::string_view psLinha);

// Raised for a file missing from the name list.
class EvqArquivoNaoEncontradoFTP : public Excecao {
 public:
  using Excecao::Excecao;
  std::string NomeClasse() const override { return "EvqArquivoNaoEncontradoFTP"; }
};

// A location that cannot name a remote file (no host, no file name, control
// characters).
class EvqLocalFTPInvalido : public Excecao {
 public:
  using Excecao::Excecao;
  std::string NomeClasse() const override { return "EvqLocalFTPInvalido"; }
};

// Name list (NLST) of the current directory of the transfer in progress
// holds the file, letter case of A-Z ignored. Not found: raises with
// message 17, " ", "FTP:", " " and the host.
bool ExisteNaListaNomes(const std::string& psArquivo);
// The name exactly as the server lists it. Not found: raises with message 17.
std::string PegueNomeNaListaNomes(TvqClienteFTP& pCliente, const std::string& psArquivo);
// Size of the first file entry of LIST whose name equals psArquivo after
// locale-aware upper-casing of both; -1 when there is none.
std::int64_t PegueTamanhoArquivoRemoto(TvqClienteFTP& pCliente, const std::string& psArquivo);

// Receives the progress of a transfer. The loader attaches no display, so it
// shows nothing and never cancels.
class TFTPHandler {
 public:
  bool bCancelaTransf = false;
  bool bTransferindoDados = false;
  double fBytesATransferir = -1;  // expected size, -1 when unknown
  double dTempoAux = 0;           // start of the transfer (ms of a steady clock)
  double fVelocidadeMedia = 0;    // bytes per second
  void OnProgress(void* pSender, std::int64_t pnTotal, std::int64_t pnAtual, bool& pbCancelar);
};

// The lines of one listing, each turned from the server's bytes into text.
class TEventStringList {
 public:
  void OnReceiveItem(void* pSender, std::string_view psLinha);
  const std::vector<std::string>& Linhas() const { return FoLinhas; }

 private:
  std::vector<std::string> FoLinhas;
};

}  // namespace vq

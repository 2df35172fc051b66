// A plain FTP client (no TLS) on the system's transfer library that keeps one control connection and
// makes the reply of every command it sends visible to its caller.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/uvqUpdException.h"

namespace vq {

class TvqArquivoDownload;

// A negative server reply (4xx, 5xx). The message is the server's text
// without the code; Codigo() holds the three-digit code.
class EvqRespostaFTP : public Excecao {
 public:
  EvqRespostaFTP(int pnCodigo, const std::string& psTexto) : Excecao(psTexto), FnCodigo(pnCodigo) {}
  int Codigo() const { return FnCodigo; }
  std::string NomeClasse() const override { return "EvqRespostaFTP"; }

 private:
  int FnCodigo;
};

// Any other failure of the client: connection, time-out, lost connection,
// malformed reply.
class EvqFalhaFTP : public Excecao {
 public:
  using Excecao::Excecao;
  std::string NomeClasse() const override { return "EvqFalhaFTP"; }
};

// A server text, UTF-8 when its bytes are valid UTF-8, otherwise read in the
// ANSI code page (older servers speak Windows-1252).
std::string TextoDoServidorFTP(std::string_view psBytes);
// A control character (below 0x20 or DEL): never sent inside a command.
bool TemCaractereControleFTP(std::string_view psTexto);
// The line starts with a three-digit reply code.
bool ComecaComCodigoFTP(std::string_view psLinha);
// "user:password@host" with the password shown as "***", for messages.
std::string EnderecoFTPSemSenha(const std::string& psEndereco);

// Usage: set the fields, Conecte, then the commands. Every command raises
// EvqRespostaFTP for a negative reply and EvqFalhaFTP for anything else.
// The control connection is never silently replaced: if the server drops it,
// the next command fails instead of running in a fresh session.
class TvqClienteFTP {
 public:
  TvqClienteFTP();
  ~TvqClienteFTP();
  TvqClienteFTP(const TvqClienteFTP&) = delete;
  TvqClienteFTP& operator=(const TvqClienteFTP&) = delete;

  std::string Endereco;  // host name or IPv4/IPv6 address
  int Porta = 21;
  std::string Usuario;
  std::string Senha;
  bool Passivo = false;
  // Waits for replies and for the log-in, and for commands without data.
  int TimeoutSocketMS = 3500;
  // Longest silence of a data transfer.
  int TimeoutTransferenciaMS = 60000;
  // Expected size shown to OnProgress as the total (-1: unknown).
  std::int64_t TamanhoEsperado = -1;
  // Progress of transfers; setting the flag cancels the transfer.
  std::function<void(std::int64_t total, std::int64_t atual, bool& cancelar)> OnProgress;
  // Each line of a listing as the server sent it (bytes, without line end).
  std::function<void(std::string_view linha)> OnLinhaTexto;

  // Opens the control connection and logs in.
  void Conecte();
  bool Conectado() const { return FbConectado; }
  void MudeDiretorio(std::string_view psDiretorio);
  // NLST / LIST of the current directory, lines to OnLinhaTexto.
  void ListeNomes();
  void Liste();
  // Receives the remote file (image mode) into pDestino; the byte count.
  std::uint64_t Receba(std::string_view psArquivo, TvqArquivoDownload& pDestino);
  // Sends pnTamanho bytes of pOrigem (image mode) as the remote file.
  void Envie(std::string_view psArquivo, std::FILE* pOrigem, std::int64_t pnTamanho);
  void Apague(std::string_view psArquivo);

  // The last reply received (code 0 before any).
  int UltimoCodigo() const;
  const std::string& UltimoTexto() const;

  struct Estado;

 private:
  // What the running operation reads, writes or collects; each system's
  // session state carries one.
  struct Transferencia {
    std::string listagem;
    TvqArquivoDownload* destino = nullptr;
    std::FILE* origem = nullptr;
    std::int64_t tamanhoEnvio = 0;
  };
  enum class Operacao { Login, Comando, Nomes, Lista, Recepcao, Envio };
  // Each system's own: runs one operation on the session.
  void Execute(Operacao pOperacao, std::string_view psCaminho, std::string_view psComando);
  Transferencia& Corrente();
  void ListeLinhas(Operacao pOperacao);
  std::string URL(std::string_view psArquivo) const;

  std::unique_ptr<Estado> FoEstado;
  bool FbConectado = false;
};

}  // namespace vq

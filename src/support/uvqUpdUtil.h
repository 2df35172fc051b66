// Shared path, text and identity functions, and the process-wide last-error
// text UltimoErro with the file-operations lock that guards it.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace vq {

// Runs the function when the scope ends, however it ends: puts back state
// borrowed for the length of one operation.
template <typename F>
class AoSair {
 public:
  explicit AoSair(F f) : f_(std::move(f)) {}
  ~AoSair() { f_(); }
  AoSair(const AoSair&) = delete;
  AoSair& operator=(const AoSair&) = delete;

 private:
  F f_;
};

// The re-entrant file-operations lock. Transfers hold it for their whole run;
// the small file operations take it for their own run.
std::recursive_mutex& TravaOperacoesArquivo();

// The process-wide text of the last ordinary failure (program start, read-only
// removal, file transfer). Read and written under the file-operations lock.
std::string UltimoErro();
void DefinaUltimoErro(std::string texto);
void LimpeUltimoErro();

// Process-wide time-outs of our HTTP and FTP layer, in milliseconds (0: the
// library's default). Every libcurl handle the program creates reads them.
struct TimeoutsInternet {
  int conexaoMs = 0;
  int envioMs = 0;
  int recepcaoMs = 0;
};
TimeoutsInternet TimeoutsInternetProcesso();
void DefinaTimeoutsInternetProcesso(const TimeoutsInternet& timeouts);

// The system's text for an error code, then " (", the code, ")".
std::string TextoErroSistema(int codigo);

// Name of the running program, without directory, upper-cased.
std::string NomeAplicacao();
// NomeAplicacao cut before its first ".".
std::string NomeAplicacaoSemExtensao();
// Directory of the running program, ending in the path separator.
std::string DiretorioAplicacao();

// Trimmed, every "\" turned into "/", runs of separators made one, and one
// trailing separator; a leading separator stays (an absolute path).
std::string NormalizeDiretorio(std::string_view texto);
// "DD/MM/YYYY HH:MM:SS" with the workstation's date and time separators.
std::string TextoDataHora(const plat::DataHora& d);
std::string MontePathComando(std::string_view texto);
std::string JunteComandoParametros(std::string_view comando, std::string_view parametros);
std::string ResolvaComando(std::string_view texto, std::string_view parametros);
std::string MonteCaminhoLocalUpdate(std::string_view base, std::string_view pasta, std::string_view arquivo);

// Splits a parameter text into arguments by the Windows command-line rules:
// blanks and tabs outside double quotes separate, double quotes group (and are
// removed); 2n backslashes before a double quote give n backslashes and the
// quote groups, 2n+1 give n backslashes and a literal quote; "" inside quotes
// gives a literal quote; other backslashes are literal.
std::vector<std::string> DividaParametros(std::string_view parametros);
// One argument in double quotes, escaped so that DividaParametros gives it back
// unchanged (quotes and the backslashes before them and before the closing quote).
std::string ArgumentoEntreAspas(std::string_view argumento);
// Starts a program without waiting for it. False with UltimoErro = message 30.
bool ExecutePrograma(std::string_view arquivo, std::string_view parametros);

std::string DiretorioWindows();
bool EhWindows9x();

std::string NomeHost();
std::string IPLocal();
std::string NomeComputadorRede();
std::string UsuarioLogado();
std::string ListaIPsMascaras();
std::string ListaIPMascaraFormatada();
// "major.minor.release.build" of a program file; empty without a version note.
std::string VersaoArquivo(std::string_view arquivo);

}  // namespace vq

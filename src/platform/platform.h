// The operating-system layer: every call into the operating system goes through
// this header. src/platform/posix/ holds the Linux implementation,
// src/platform/win/ the Windows one, with the same file names.
//
// Paths are UTF-8 texts. Every function that opens a local path takes both
// "\" and "/" (CaminhoLocal), so paths built from the server's rows work
// unchanged; on Windows the names reach the system as UTF-16.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vq::plat {

// A system object (open file, lock, socket, event, process) as the system
// names it: a file descriptor on POSIX, a HANDLE or SOCKET on Windows.
using Manipulador = std::intptr_t;
inline constexpr Manipulador kManipuladorNenhum = -1;

// ---------------------------------------------------------------- errors

// Error codes are the system's own: errno on POSIX, GetLastError() on
// Windows. Portable code never compares them with constants: it asks for
// their kind.

// The error code of the last failed call of this thread.
int UltimoCodigoErro();
// Clears it, for calls (buffered C writes) that may fail without setting one.
void LimpeCodigoErro();
// The system's text of an error code, without the code.
std::string TextoErro(int codigo);

enum class TipoErro {
  Outro,
  NaoExiste,            // no such file or folder
  JaExiste,             // the name is taken
  AcessoNegado,         // permission, read-only or sharing
  OutroDispositivo,     // a rename across file systems
  SemEspaco,            // the disk is full
  NaoEhDiretorio,       // a part of the path is not a folder
  EntradaSaida,         // a read or write failed without a better reason
  ManipuladorInvalido,  // the file is not open
  LacoLinks,            // too many links in a row
  Ocupado,              // another holder has it locked
};
TipoErro ClassifiqueErro(int codigo);
// This system's code for a kind of error (for failures the program detects
// itself); Outro gives a generic failure code.
int CodigoErro(TipoErro tipo);

// The platform's file exception: a file that could not be read or written.
class ErroArquivo : public std::runtime_error {
 public:
  ErroArquivo(const std::string& mensagem, int codigo)
      : std::runtime_error(mensagem), codigo_(codigo) {}
  int Codigo() const { return codigo_; }

 private:
  int codigo_;
};

// ---------------------------------------------------------------- paths

// The path separator of this platform and the suffix of programs.
#ifdef _WIN32
inline constexpr char kSeparador = '\\';
inline constexpr std::string_view kSufixoPrograma = ".exe";
#else
inline constexpr char kSeparador = '/';
inline constexpr std::string_view kSufixoPrograma = "";
#endif

// Every separator turned into kSeparador: the form in which a path is handed
// to the operating system ("\" -> "/" on POSIX, "/" -> "\" on Windows).
std::string CaminhoLocal(std::string_view caminho);
// "/a/./b//c/../d" -> "/a/b/d": a local path as the file system resolves it,
// worked out from the text alone (links are not followed), in the local form.
// On Windows the root ("C:\", "\\server\share\") is kept as it is and the
// comparison of names is left to the caller (case is not folded).
std::string CaminhoNormalizado(std::string_view caminho);
// A path in the form in which two names of one file compare equal as text:
// CaminhoNormalizado, and on Windows case folded as the file system folds
// names (every script, not only A-Z). For when a file's identity cannot be read.
std::string ChaveCaminho(std::string_view caminho);
// Whether c separates the parts of a path ("/" and "\" on Windows).
bool EhSeparador(char c);
// Whether a path starts at a root: "/..." on POSIX; a drive path "X:\...",
// a UNC path "\\server\share" or "\..." on Windows.
bool EhCaminhoAbsoluto(std::string_view caminho);
// Whether the text is a drive path "X:\..." (accepted on Windows only).
bool EhCaminhoDrive(std::string_view caminho);
// The position of the last separator, std::string_view::npos when none.
std::size_t UltimoSeparador(std::string_view caminho);
// The name after the last separator (the whole text when there is none).
std::string NomeArquivo(std::string_view caminho);
// The folder part up to and including the last separator ("" when none).
std::string PastaDe(std::string_view caminho);
// A command line run by the system's command interpreter: "sh -c <text>" on
// POSIX, "cmd /c <text>" on Windows.
std::string LinhaInterpretador(std::string_view comando);

// Full path of the running program. Tests may pretend to run from elsewhere.
std::string CaminhoExecutavel();
void DefinaCaminhoExecutavel(std::string caminho);  // empty text: the real one

// The Windows directory on Windows; a documented system directory that
// stands for it on POSIX.
std::string DiretorioSistema();

// ---------------------------------------------------------------- files

struct InfoArquivo {
  bool diretorio = false;
  bool regular = false;
  std::uint64_t tamanho = 0;
  std::int64_t modificacao = 0;  // seconds since 1970, UTC
  // Permission bits on POSIX. Windows has none: 0444 for a read-only file,
  // else 0666 (0777 for folders), and they are ignored when set.
  unsigned modo = 0;
  bool somenteLeitura = false;  // POSIX: no write bit; Windows: the attribute
  bool oculto = false;          // POSIX: a name starting with "."; Windows: the attribute
  // What tells one version of a file from the next: a rewrite through a
  // temporary file changes the inode (Windows: volume serial and file index),
  // an edit in place the time or the size.
  std::int64_t modificacaoNs = 0;  // nanoseconds since 1970
  std::uint64_t dispositivo = 0, inode = 0;
  std::uint32_t dono = 0, grupo = 0;  // POSIX only (0 on Windows)
};

// Information on a path (following links); empty when it does not exist.
std::optional<InfoArquivo> Examine(std::string_view caminho);

// What tells one file from every other on the machine, whatever path names it:
// device and inode on POSIX, volume serial and file index on Windows.
struct IdentidadeArquivo {
  std::uint64_t volume = 0, indice = 0;
  bool operator==(const IdentidadeArquivo&) const = default;
};
// The identity of the file a path names (links followed unless seguirLinks
// is false: then a link, or a Windows reparse point, gives nothing); empty
// when it cannot be read.
std::optional<IdentidadeArquivo> Identidade(std::string_view caminho, bool seguirLinks = true);

// A file of a folder that other users may write into, read only when it can
// be trusted: a regular file (a link is refused, never followed) owned by this
// process's user, by the owner of `pasta` or by the system's administrator
// (root; Windows: SYSTEM or the Administrators group). Throws ErroArquivo
// saying why it is refused.
std::string LeiaArquivoConfiavel(std::string_view caminho, std::string_view pasta);

// Creates a folder (its parents as CrieDiretorios) that only this process's
// user may open: mode 0700 whatever the umask (Windows: a protected DACL
// that grants this user and SYSTEM alone). A folder already there is accepted
// only when it is a real folder of this user, and is then closed to others;
// otherwise the error code of an access denied. 0 or the error code.
int CriePastaPrivada(std::string_view caminho);
bool ArquivoExiste(std::string_view caminho);     // an ordinary file
bool DiretorioExiste(std::string_view caminho);
// Hidden: on POSIX a name starting with "."; on Windows the hidden attribute.
bool EhOculto(std::string_view caminho);
// Read-only: on POSIX no write permission bit at all; on Windows the
// read-only attribute.
bool EhSomenteLeitura(std::string_view caminho);
// POSIX: adds the owner's write bit and keeps the other bits; Windows: clears
// the read-only attribute. 0 or the error code.
int RetireSomenteLeitura(std::string_view caminho);
// POSIX: removes every write bit; Windows: sets the read-only attribute.
int DefinaSomenteLeitura(std::string_view caminho);
// Sets the permission bits (the low 12 bits of modo). 0 or the error code.
// Windows has no permission bits: a mode without any write bit makes the
// file read-only, any other clears that; the rest is ignored.
int DefinaPermissoes(std::string_view caminho, unsigned modo);

// Makes the renames and creations done in a folder durable (POSIX: fsync of
// the folder; Windows: nothing to do, NTFS journals its names). 0 or the error code.
int SincronizePasta(std::string_view caminho);
// Creates the directory with all missing parents. 0 or the error code.
int CrieDiretorios(std::string_view caminho);
int Renomeie(std::string_view de, std::string_view para);
int Apague(std::string_view caminho);
int ApagueDiretorio(std::string_view caminho);
// Removes a file or a directory with everything below it; links are removed,
// never followed. A missing path is no error. 0 or the first error code.
int ApagueArvore(std::string_view caminho);
// Whether the path itself exists (a dangling link too; links not followed).
bool CaminhoExiste(std::string_view caminho);
// Copies the bytes and the permission bits, through a temporary file. 0 or the error code.
int CopieArquivo(std::string_view de, std::string_view para);
// Names of the entries of a directory (without "." and ".."), unsorted.
std::vector<std::string> ListeDiretorio(std::string_view caminho);

// Opens a file as a C stream (fopen modes); null with UltimoCodigoErro set.
std::FILE* AbraFluxo(std::string_view caminho, const char* modo);

// Whole-file reading; throws ErroArquivo.
std::string LeiaArquivo(std::string_view caminho);
// Writes the bytes to a temporary file (ArquivoTemporario) beside the target,
// flushes it and renames it over the target, so the target is either the old
// or the new file, never a half-written one. A target that is a symbolic link
// (Windows: any reparse point) is refused with ErroArquivo naming it, unless
// seguirLinks: then (POSIX) the file the link leads to is replaced and the
// link stays, for a configuration an administrator shares through a link
// (Windows replaces the name itself). The permission bits are `modo` when given, otherwise those of an
// existing target; the owner and group of an existing target are kept where
// the process may set them. Throws ErroArquivo; on failure no temporary file
// is left behind.
void EscrevaArquivoInteiro(std::string_view caminho, std::string_view bytes,
                           std::optional<unsigned> modo = std::nullopt, bool seguirLinks = false);
// Creates a new file with these bytes and permission bits; refuses (throws
// ErroArquivo of kind JaExiste) when anything, a link included, already has the name.
// A file that could not be written whole is removed.
void CrieArquivoNovo(std::string_view caminho, std::string_view bytes, unsigned modo);

// An open file read in pieces at chosen positions, never whole. Throws
// ErroArquivo naming the file.
class LeituraArquivo {
 public:
  explicit LeituraArquivo(std::string_view caminho);
  ~LeituraArquivo();
  LeituraArquivo(const LeituraArquivo&) = delete;
  LeituraArquivo& operator=(const LeituraArquivo&) = delete;

  // The size when it was opened.
  std::uint64_t Tamanho() const { return tamanho_; }
  // Up to `quantos` bytes from `posicao`; fewer only at the end of the file.
  std::size_t Leia(std::uint64_t posicao, char* destino, std::size_t quantos);

 private:
  std::string caminho_;
  Manipulador manipulador_ = kManipuladorNenhum;
  std::uint64_t tamanho_ = 0;
};

// A name for a temporary file beside the given path (not created): the
// pattern of ArquivoTemporario with a fresh unpredictable part.
std::string NomeTemporarioAoLado(std::string_view caminho);

// A temporary file beside a destination, for a file that must appear whole or
// not at all. It is made with exclusive create, so a file or link planted
// under its name makes the creation fail and is never followed, under an
// unpredictable name that carries the process id. It stays locked while the
// object lives (POSIX: a lock; Windows: open without delete sharing until
// Conclua), so that another run can tell it from one that a killed run
// left behind: the first temporary file of a process in a folder removes
// those first (RemovaTemporariosAbandonados). The destructor removes the file
// unless Conclua moved it onto its destination.
class ArquivoTemporario {
 public:
  // Created with no permission for others (0600 on POSIX). Throws ErroArquivo
  // naming the destination.
  explicit ArquivoTemporario(std::string_view destino);
  ~ArquivoTemporario();
  ArquivoTemporario(const ArquivoTemporario&) = delete;
  ArquivoTemporario& operator=(const ArquivoTemporario&) = delete;

  const std::string& Caminho() const { return caminho_; }
  // The open file for buffered writing; null after Conclua.
  std::FILE* Fluxo() const { return fluxo_; }
  // Empties the file for a new attempt. 0 or the error code.
  int Esvazie();
  // Permission bits, and owner and group (kept as they are where the process
  // may not set them). 0 or the error code. Windows: a mode without any
  // write bit makes the file read-only; there is no owner to set.
  int DefinaModo(unsigned modo);
  int DefinaDono(std::uint32_t dono, std::uint32_t grupo);
  // Flushes (through to the disk when asked), renames the file onto the
  // destination and closes it. 0 or the error code; after a failure the
  // destructor removes the file.
  int Conclua(std::string_view destino, bool sincronize = false);

 private:
  std::string caminho_;
  std::FILE* fluxo_ = nullptr;
  bool concluido_ = false;
};

// A whole-file write made piece by piece, for content too large to hold in
// memory at once: the same guarantees as EscrevaArquivoInteiro (a link at the
// target refused, owner and permission bits, flushed to the disk and renamed
// into place). Nothing reaches the target before Conclua; destroyed without it,
// the object leaves the target as it was. Throws ErroArquivo naming the target.
class GravacaoArquivo {
 public:
  explicit GravacaoArquivo(std::string_view caminho, std::optional<unsigned> modo = std::nullopt);
  GravacaoArquivo(const GravacaoArquivo&) = delete;
  GravacaoArquivo& operator=(const GravacaoArquivo&) = delete;

  void Escreva(std::string_view bytes);
  void Conclua();

 private:
  std::string original_, alvo_;
  std::optional<unsigned> modo_;
  ArquivoTemporario temp_;
};

// Removes from a folder the temporary files of ArquivoTemporario (and of the
// earlier "<.name>.tmp<pid>_<n>" pattern) that no live process holds: their
// process has ended and no one holds their lock. Other files are never
// touched. Answers how many were removed.
std::size_t RemovaTemporariosAbandonados(std::string_view pasta);

// ---------------------------------------------------------------- time

struct DataHora {
  int ano = 0, mes = 0, dia = 0, hora = 0, minuto = 0, segundo = 0, milissegundo = 0;
};
DataHora AgoraLocal();
DataHora ParaUtc(std::int64_t segundos);
// Milliseconds of a steady clock, for time-outs.
std::int64_t RelogioMs();
void Durma(int milissegundos);

// The workstation's date and time separators (POSIX: from LC_TIME; Windows:
// the user's regional settings; "/" and ":" when none is named). Tests may set them; "\0" goes back to the locale.
char SeparadorData();
char SeparadorHora();
void DefinaSeparadores(char data, char hora);

// ---------------------------------------------------------------- identity

std::string NomeHost();
struct Resolucao {
  std::string ip;           // first IPv4 address, dotted
  std::string nomeOficial;  // canonical name
};
// Resolves a host name; empty texts when it does not resolve.
Resolucao ResolvaNome(std::string_view host);
std::string UsuarioAtual();
// Where the user keeps documents: the documents folder of the user's folder
// settings when it exists, else the home folder; empty when neither is known.
std::string PastaDocumentos();
struct Adaptador {
  std::string ip;
  std::string mascara;
};
// IPv4 adapters in the system's order, loopback and 0.0.0.0 left out.
std::vector<Adaptador> Adaptadores();

// ---------------------------------------------------------------- programs

// Starts a program without a shell and without waiting for it. 0 or the error code.
int InicieProcesso(std::string_view programa, const std::vector<std::string>& argumentos);
// The program paths of the running processes whose program file can be read
// (others never count): the program file itself, the path the process was
// started by (argument 0, so a symlink or a copy under another name shows),
// and for a script interpreter its script (its first argument that is not an
// option). Relative paths are made absolute against the process's working
// directory, without following links. A process may give several paths.
std::vector<std::string> ProgramasEmExecucao();

// The instance marker of a window class, held while the object lives and
// released by the system when the process dies. On POSIX a lock on a file
// named after the class in the user's runtime directory ($XDG_RUNTIME_DIR when
// it is a folder, else "vq-<uid>" in the temporary folder, which must be a real
// folder of this user closed to others). On Windows a named mutex of the
// session makes taking it atomic, and a hidden top-level window of the class
// itself is what other programs find (FindWindow).
class MarcadorInstancia {
 public:
  // Throws ErroArquivo when the marker cannot be taken for any reason other
  // than another process holding it (unsafe or missing folder, open error).
  explicit MarcadorInstancia(std::string_view classe);
  ~MarcadorInstancia();
  MarcadorInstancia(const MarcadorInstancia&) = delete;
  MarcadorInstancia& operator=(const MarcadorInstancia&) = delete;
  // False only when another process holds the marker of the class.
  bool Adquirido() const { return h_ != kManipuladorNenhum; }
  // Whether any process holds the marker of the class (on Windows: a
  // top-level window of the class exists). Throws ErroArquivo as the
  // constructor does.
  static bool Existe(std::string_view classe);

 private:
  Manipulador h_ = kManipuladorNenhum;       // lock file / mutex
  [[maybe_unused]] Manipulador janela_ = kManipuladorNenhum;  // Windows: the hidden window of the class
  std::string classe_;
};
// Tests: the temporary folder in which "vq-<uid>" is made ("/tmp"; empty text: back to it).
void DefinaPastaTemporariaMarcadores(std::string pasta);

// A marker of one installation, seen by every session and every user of the
// machine: "a loader is at work here", "an executor is at work here". Held
// while the object lives and released by the system when the process dies.
// POSIX: a lock on "<pasta>/<nome>.lock" (a link there is refused). Windows:
// a named mutex in the Global\ namespace whose name is derived from the
// folder's identity (its final path, case folded), so that another path to
// the same folder (a subst drive, other capitals) finds the same marker.
class MarcadorInstalacao {
 public:
  // Tries for at most esperaMs (0: once). Throws ErroArquivo when the marker
  // cannot be opened for any reason other than another holder.
  MarcadorInstalacao(std::string_view pasta, std::string_view nome, int esperaMs = 0);
  ~MarcadorInstalacao();
  MarcadorInstalacao(const MarcadorInstalacao&) = delete;
  MarcadorInstalacao& operator=(const MarcadorInstalacao&) = delete;
  bool Adquirido() const { return h_ != kManipuladorNenhum; }
  // Whether any process holds it. Throws ErroArquivo as the constructor does.
  static bool Existe(std::string_view pasta, std::string_view nome);

 private:
  Manipulador h_ = kManipuladorNenhum;       // lock file / mutex
  [[maybe_unused]] std::wstring nome_;       // Windows: the mutex's name
};

// An exclusive lock on a lock file of its own (made when missing, readable by
// others so that every user of a shared folder can lock it), held while the
// object lives and released by the kernel when the process dies. Files beside
// it may be replaced by rename without disturbing it.
class TravaArquivo {
 public:
  // Tries for at most esperaMs (0: once). Throws ErroArquivo when the lock
  // file cannot be opened or locked for any reason other than another holder.
  TravaArquivo(std::string_view caminho, int esperaMs);
  ~TravaArquivo();
  TravaArquivo(const TravaArquivo&) = delete;
  TravaArquivo& operator=(const TravaArquivo&) = delete;
  // False when another holder kept the lock for the whole wait.
  bool Adquirida() const { return h_ != kManipuladorNenhum; }

 private:
  friend class MarcadorInstalacao;
  Manipulador h_ = kManipuladorNenhum;
};

// ---------------------------------------------------------------- program file

// The version note of a program file as "major.minor.release.build"; empty
// when the file has none.
std::string VersaoArquivo(std::string_view caminho);

// Resources compiled into the program (registered by generated sources).
bool RegistreRecurso(const char* nome, const unsigned char* dados, std::size_t tamanho);
std::optional<std::span<const unsigned char>> PegueRecurso(std::string_view nome);

// ---------------------------------------------------------------- libraries loaded on first use

// The window toolkit's display libraries, the transfer library and the
// cryptographic, checksum and archive libraries are opened only when a run needs them, so a start
// that needs none of them pays nothing for them. Each group is named here.
// Windows links every library at start: every group opens trivially there.
inline constexpr std::string_view kBibliotecasJanela = "janela";
inline constexpr std::string_view kBibliotecasTransferencia = "transferencia";
inline constexpr std::string_view kBibliotecasCriptografia = "criptografia";
inline constexpr std::string_view kBibliotecasCRC = "crc";
inline constexpr std::string_view kBibliotecasArquivo = "arquivo";  // archive reading

// Opens every library of the group (once per process). The reason when one
// cannot be opened (a group that the program does not load lazily opens
// trivially); nothing when all are there.
std::optional<std::string> CarregueBibliotecas(std::string_view grupo);
// As above, throwing std::runtime_error with the reason.
void GarantaBibliotecas(std::string_view grupo);

// ---------------------------------------------------------------- regional patterns (loader)

// The workstation's short date and time patterns (POSIX: LC_TIME; Windows: the
// user's regional settings) in the usual notation: "dd/MM/yyyy", "HH:mm:ss";
// the C locale gives "MM/dd/yy", "HH:mm:ss".
std::string PadraoDataCurta();
std::string PadraoHoraCurta();

// ---------------------------------------------------------------- program files (loader)

// Adds the execute bit wherever the read bit is set, so that a program file
// that arrived by download can be started. 0 or the error code. Windows needs
// no such bit: always 0 there.
int TorneExecutavel(std::string_view caminho);
// Whether the file can be opened for writing now (a running program cannot
// be, on Windows); its bytes are left alone.
bool PodeSerAlterado(std::string_view caminho);
// Whether another program holds the file so that replacing it would leave it
// half done: on Windows a file that cannot be opened for writing because it is
// in use (a running program, a loaded library, a file open without sharing);
// on POSIX always false (a rename there never disturbs a program that runs).
bool PresoPorOutroPrograma(std::string_view caminho);

// ---------------------------------------------------------------- child processes (loader)

// Sets an environment variable of this process, or removes it when valor is empty.
void DefinaVariavelAmbiente(std::string_view nome, std::optional<std::string_view> valor);
std::optional<std::string> VariavelAmbiente(std::string_view nome);

// A process id as the system gives it (pid_t on POSIX, a DWORD on Windows).
using IdProcesso = std::int64_t;

// A program this process starts, waits for and stops (tests, benchmarks, demo
// helpers). The destructor stops a child that still runs, so none outlives its owner.
class ProcessoFilho {
 public:
  struct Opcoes {
    std::vector<std::string> ambiente;  // "NAME=VALUE" set for the child
    std::vector<std::string> remover;   // names taken out of the child's environment
    std::string saida;                  // file for standard output (empty: inherited)
    std::string erros;                  // file for standard error (empty: inherited)
    std::string diretorio;              // working directory (empty: ours)
  };
  // Throws std::runtime_error when the program cannot be started.
  ProcessoFilho(std::string_view programa, const std::vector<std::string>& argumentos, const Opcoes& opcoes);
  ProcessoFilho(std::string_view programa, const std::vector<std::string>& argumentos)
      : ProcessoFilho(programa, argumentos, Opcoes{}) {}
  ~ProcessoFilho();
  ProcessoFilho(const ProcessoFilho&) = delete;
  ProcessoFilho& operator=(const ProcessoFilho&) = delete;

  IdProcesso Pid() const { return pid_; }
  // The exit status once the child ended within the time (128 + signal number
  // when a signal ended it); empty while it still runs.
  std::optional<int> Espere(int milissegundos);
  // Asks the child to end, kills it after a short grace time, and reaps it
  // with its helpers. Windows has no request to end: the child and its
  // helpers end at once, with the status a termination signal gives (128 + 15).
  void Termine();
  // The highest peak resident memory of the child (KiB) seen while Espere
  // waited for it, sampled every few milliseconds.
  long MemoriaPicoKiB() const { return picoKiB_; }

 private:
  void AnoteMemoria();
  IdProcesso pid_ = -1;
  // Windows only: the process, and the job that holds it with the helpers it starts.
  [[maybe_unused]] Manipulador processo_ = kManipuladorNenhum;
  [[maybe_unused]] Manipulador grupo_ = kManipuladorNenhum;
  std::optional<int> status_;
  long picoKiB_ = 0;
};

// ---------------------------------------------------------------- reachability (connection)

// Opens a TCP connection to host:port (name resolved, IPv4) within the time-out
// and closes it at once. False for any failure.
bool TesteConexaoTCP(std::string_view host, std::uint16_t porta, int timeoutMs);

// Servers that run until they are told to stop: call BloqueieSinaisTermino
// before any thread starts, then EspereSinalTermino waits for an interrupt or
// termination request and returns its number.
void BloqueieSinaisTermino();
int EspereSinalTermino();

// ---------------------------------------------------------------- sockets (transport)

// A failed socket call or name look-up: "<what>: <system text> (<code>)".
class ErroSocket : public std::runtime_error {
 public:
  ErroSocket(const std::string& mensagem, int codigo)
      : std::runtime_error(mensagem), codigo_(codigo) {}
  int Codigo() const { return codigo_; }

 private:
  int codigo_;
};

class SinalEspera;

// A blocking IPv4 TCP socket; closed when the object goes. Writes never raise
// SIGPIPE. Connected and accepted sockets send without delay (no Nagle).
// On Windows the system socket is non-blocking and every wait is one on event
// objects, so that Encerre wakes a reader in another thread.
class Socket {
 public:
  Socket() = default;
  ~Socket();
  Socket(Socket&& outro) noexcept;
  Socket& operator=(Socket&& outro) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  bool Aberto() const { return h_ != kManipuladorNenhum; }
  void Feche();
  // Shuts both directions down without closing (wakes a reader elsewhere).
  void Encerre();

  // Writes every byte, repeating short writes. Throws ErroSocket.
  void EnvieTudo(const void* dados, std::size_t n);
  // Waits until data (or the peer's close) can be read: true; false when
  // timeoutMs passed (negative: no limit). Throws ErroSocket.
  bool EspereLeitura(int timeoutMs) const;
  // Reads up to n bytes: the count, 0 when the peer closed. Interrupted
  // reads repeat. Throws ErroSocket.
  std::size_t Receba(void* dados, std::size_t n);
  // The same, waiting at most timeoutMs (negative: no limit) for the first
  // byte: nothing when the time passed.
  std::optional<std::size_t> RecebaAte(void* dados, std::size_t n, int timeoutMs);

  // Serving side: the next connection, or a closed Socket when timeoutMs
  // passed (negative: no limit). Throws ErroSocket.
  Socket Aceite(int timeoutMs);
  std::uint16_t PortaLocal() const;

 private:
  friend Socket ConecteTCP(std::uint32_t, std::uint16_t, int);
  friend Socket EscuteTCP(std::uint32_t, std::uint16_t, int);
  friend std::pair<Socket, Socket> ParDeSockets();
  friend int EspereSocketOuSinal(const Socket*, const SinalEspera*, int);
  friend class Sondagem;
  friend void DefinaTimeoutEnvio(Socket&, int);
  // Takes over a system socket (kManipuladorNenhum: a closed Socket).
  explicit Socket(Manipulador h);
  Manipulador h_ = kManipuladorNenhum;
  // Windows: the event of its own waits, the event Encerre raises, and the
  // send time-out (negative: none).
  [[maybe_unused]] Manipulador evento_ = kManipuladorNenhum;
  [[maybe_unused]] Manipulador encerrado_ = kManipuladorNenhum;
  [[maybe_unused]] int timeoutEnvioMs_ = -1;
};

// Serving side: a write that cannot go on for timeoutMs fails (ErroSocket)
// instead of waiting forever for a peer that does not read.
void DefinaTimeoutEnvio(Socket& socket, int timeoutMs);

// IPv4 addresses are in host byte order: 127.0.0.1 is 0x7F000001.
inline constexpr std::uint32_t kIPv4Loopback = 0x7F000001u;

// The first IPv4 address of a host name. Throws ErroSocket naming the host
// when it does not resolve.
std::uint32_t ResolvaIPv4(std::string_view host);
// Connects within timeoutMs (<= 0: the system's own connect time-out).
// Throws ErroSocket ("connect <ip>:<port>: <text> (<code>)").
Socket ConecteTCP(std::uint32_t ip, std::uint16_t porta, int timeoutMs);
// Listens on ip:porta (port 0 picks a free one; see PortaLocal). Throws ErroSocket.
Socket EscuteTCP(std::uint32_t ip, std::uint16_t porta, int fila = 16);
// Two connected local stream sockets (no network, no port): lets tests and
// fuzz targets feed exact byte streams to a transport. Throws ErroSocket.
std::pair<Socket, Socket> ParDeSockets();

// A signal one thread raises to wake another that waits on it (alone or
// together with a socket). It stays raised until Limpe. An eventfd on Linux,
// a manual-reset event on Windows.
class SinalEspera {
 public:
  SinalEspera();
  ~SinalEspera();
  SinalEspera(const SinalEspera&) = delete;
  SinalEspera& operator=(const SinalEspera&) = delete;
  void Sinalize() const;
  void Limpe() const;

 private:
  friend int EspereSocketOuSinal(const Socket*, const SinalEspera*, int);
  friend class Sondagem;
  Manipulador h_ = kManipuladorNenhum;
};

inline constexpr int kProntoSocket = 1;
inline constexpr int kProntoSinal = 2;
// Waits for the socket to become readable (or closed by the peer) and/or the
// signal: kProntoSocket | kProntoSinal, 0 after timeoutMs (negative: no
// limit). Either may be null. Throws ErroSocket.
int EspereSocketOuSinal(const Socket* socket, const SinalEspera* sinal, int timeoutMs);

// One wait on many sockets (serving side), without a thread per socket. A
// socket is reported once when it becomes readable (or the peer closed),
// then left out until Rearme; Rearme of a socket that already holds data
// reports it again at once. Any thread may Rearme. Signals stay watched.
class Sondagem {
 public:
  Sondagem();  // throws ErroSocket
  ~Sondagem();
  Sondagem(const Sondagem&) = delete;
  Sondagem& operator=(const Sondagem&) = delete;

  void Adicione(const Socket& socket, std::uint64_t chave);
  void Rearme(const Socket& socket, std::uint64_t chave);
  void Remova(const Socket& socket);
  void Adicione(const SinalEspera& sinal, std::uint64_t chave);
  // The keys ready within timeoutMs (negative: no limit), appended to
  // prontas; none when the time passed. Throws ErroSocket.
  void Espere(int timeoutMs, std::vector<std::uint64_t>& prontas);

 private:
  struct Estado;  // epoll on Linux; on Windows see sockets.cpp
  std::unique_ptr<Estado> e_;
};

// Bytes from the system's random source (session names and the like).
std::string BytesAleatorios(std::size_t n);

// ---------------------------------------------------------------- archives (transfer)

// Whether the path itself is a symbolic link (the link is not followed); on
// Windows any reparse point (link or junction).
bool EhLinkSimbolico(std::string_view caminho);

// While it lives, the C library of this thread takes texts as UTF-8 (the
// character type of C.UTF-8), whatever the process's locale, so a library that
// converts names to "the current locale" hands UTF-8 through unchanged.
// Throws std::runtime_error when the system has no UTF-8 locale. Windows: does
// nothing (names are converted to UTF-16 by the layer itself).
class LocalidadeUtf8 {
 public:
  LocalidadeUtf8();
  ~LocalidadeUtf8();
  LocalidadeUtf8(const LocalidadeUtf8&) = delete;
  LocalidadeUtf8& operator=(const LocalidadeUtf8&) = delete;

 private:
  void* propria_ = nullptr;   // the UTF-8 locale
  void* anterior_ = nullptr;  // the thread's locale before
};

// ---------------------------------------------------------------- display

// Whether windows can be shown to a user: on X11 a display is named (DISPLAY);
// on Windows the process runs on an interactive window station with a screen.
bool HaTela();

// ---------------------------------------------------------------- program entry

// The running program's arguments after its name, as UTF-8 (on Windows taken
// from the wide command line: argv is in the ANSI code page there). Also sets
// standard output and error to write bytes as given, so that "\n" stays "\n"
// and "\r\n" in a text stays "\r\n" on every system.
std::vector<std::string> ArgumentosPrograma(int argc, char** argv);

}  // namespace vq::plat

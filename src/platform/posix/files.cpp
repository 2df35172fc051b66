// Files, directories and paths on POSIX.
#include "platform/platform.h"
#include "platform/temporarios.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <climits>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

namespace vq::plat {

using detail::kMarcaTemporario;
using detail::kMaximoNomeBase;
using detail::ParteAleatoria;
using detail::ProcessoDoTemporario;

namespace {

// How old a live process's temporary file must be before its free lock says
// it was left behind (the lock is taken a moment after the file is made).
constexpr long kIdadeMinimaS = 60;

// Closes a file descriptor when it goes.
struct Descritor {
  // The descriptor closed by the destructor. Each use holds it as a const local, so the file is
  // closed on every way out, throws included.
  int fd;
  ~Descritor() { ::close(fd); }
};

// Everything left to read from an open file; `nome` names it in errors.
std::string LeiaAteOFim(int fd, std::string_view nome, std::size_t previsto) {
  // Reads in 64 KiB chunks until read returns 0. `previsto` only reserves capacity, so a file that
  // grows or shrinks after being measured is still read whole.
  std::string dados;
  dados.reserve(previsto);
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // An interrupted read is retried; any other failure throws ErroArquivo carrying the errno
    // code.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int e = errno;
      throw ErroArquivo("Read error on file \"" + std::string(nome) + "\". " + TextoErro(e), e);
    }
    if (n == 0) break;
    dados.append(buf, static_cast<std::size_t>(n));
  }
  return dados;
}

// Guards g_exe_override, which DefinaCaminhoExecutavel writes and CaminhoExecutavel reads,
// possibly from different threads.
std::mutex g_exe_mutex;
// When non-empty, CaminhoExecutavel returns this instead of the /proc/self/exe target.
std::string g_exe_override;

// Text before the last '/': "a/b/c" gives "a/b", "/x" gives "/", and a name without '/' gives ".".
// Nothing is checked on disk.
std::string Diretorio(const std::string& caminho) {
  auto pos = caminho.find_last_of('/');
  if (pos == std::string::npos) return ".";
  if (pos == 0) return "/";
  return caminho.substr(0, pos);
}

// The process's file-creation mask, read without changing it.
unsigned ModoUmask() {
  // Computed once per process by the static initializer. It parses /proc/self/status rather than
  // calling umask(), which can only read the mask by setting it.
  static const unsigned mascara = [] {
    try {
      std::string status = LeiaArquivo("/proc/self/status");
      auto pos = status.find("Umask:");
      // The value is octal, and stoul skips the leading whitespace, so "Umask:\t0027" gives 027.
      if (pos != std::string::npos) return static_cast<unsigned>(std::stoul(status.substr(pos + 6), nullptr, 8));
    } catch (const std::exception&) {
      // No /proc here: fall back to the usual mask below.
    }
    // 022 is used both when /proc cannot be read and when it has no Umask line.
    return 022u;
  }();
  return mascara;
}

}  // namespace

int UltimoCodigoErro() { return errno; }

// Clearing errno first lets a caller tell a real failure from a code left over by an earlier call.
void LimpeCodigoErro() { errno = 0; }

// Several codes share one kind: EACCES, EPERM and EROFS all become AcessoNegado, and any code not
// listed becomes Outro.
TipoErro ClassifiqueErro(int codigo) {
  switch (codigo) {
    case ENOENT: return TipoErro::NaoExiste;
    case EEXIST: return TipoErro::JaExiste;
    case EACCES: case EPERM: case EROFS: return TipoErro::AcessoNegado;
    case EXDEV: return TipoErro::OutroDispositivo;
    case ENOSPC: case EDQUOT: return TipoErro::SemEspaco;
    case ENOTDIR: return TipoErro::NaoEhDiretorio;
    case EIO: return TipoErro::EntradaSaida;
    case EBADF: return TipoErro::ManipuladorInvalido;
    case ELOOP: return TipoErro::LacoLinks;
    case EWOULDBLOCK: case EBUSY: return TipoErro::Ocupado;
    default: return TipoErro::Outro;
  }
}

// The reverse mapping loses detail. AcessoNegado always gives EACCES, Ocupado gives EWOULDBLOCK,
// and Outro falls through to EIO.
int CodigoErro(TipoErro tipo) {
  switch (tipo) {
    case TipoErro::NaoExiste: return ENOENT;
    case TipoErro::JaExiste: return EEXIST;
    case TipoErro::AcessoNegado: return EACCES;
    case TipoErro::OutroDispositivo: return EXDEV;
    case TipoErro::SemEspaco: return ENOSPC;
    case TipoErro::NaoEhDiretorio: return ENOTDIR;
    case TipoErro::EntradaSaida: return EIO;
    case TipoErro::ManipuladorInvalido: return EBADF;
    case TipoErro::LacoLinks: return ELOOP;
    case TipoErro::Ocupado: return EWOULDBLOCK;
    case TipoErro::Outro: break;
  }
  return EIO;
}

std::string TextoErro(int codigo) {
  char buf[256];
  // GNU strerror_r returns the text, possibly not in buf.
  const char* t = ::strerror_r(codigo, buf, sizeof buf);
  // A null result gives an empty text.
  return t ? std::string(t) : std::string();
}

// Backslashes become '/', so "a\b\c" gives "a/b/c"; nothing else in the path is changed.
std::string CaminhoLocal(std::string_view caminho) {
  std::string s(caminho);
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}

// Only '/' counts as a separator here, even though CaminhoLocal turns backslashes into it.
bool EhSeparador(char c) { return c == '/'; }

// Names differ by case here.
std::string ChaveCaminho(std::string_view caminho) { return CaminhoNormalizado(caminho); }

// Only a leading '/' makes a path absolute, so "C:/x" is not absolute here.
bool EhCaminhoAbsoluto(std::string_view caminho) { return !caminho.empty() && caminho.front() == '/'; }

// Matches the drive form by position only, as in "C:\x" or "C:/x"; the first character is not
// checked to be a letter.
bool EhCaminhoDrive(std::string_view caminho) {
  return caminho.size() >= 3 && caminho[1] == ':' && (caminho[2] == '\\' || caminho[2] == '/');
}

std::size_t UltimoSeparador(std::string_view caminho) { return caminho.find_last_of('/'); }

// The command is appended without quoting, so sh receives its words and shell syntax as they are.
std::string LinhaInterpretador(std::string_view comando) { return "sh -c " + std::string(comando); }

// Works on the text alone, with no disk access. "a/./b/../c" gives "a/c", "/../x" gives "/x",
// "../../y" stays "../../y", and "" gives "".
std::string CaminhoNormalizado(std::string_view caminho) {
  const std::string local = CaminhoLocal(caminho);
  const bool absoluto = !local.empty() && local.front() == '/';
  std::vector<std::string> partes;
  std::size_t inicio = 0;
  // `<=` makes the loop read the part after the last '/'. A trailing '/' yields an empty part,
  // which is skipped.
  while (inicio <= local.size()) {
    std::size_t fim = local.find('/', inicio);
    if (fim == std::string::npos) fim = local.size();
    const std::string parte = local.substr(inicio, fim - inicio);
    if (parte == "..") {
      // A ".." removes the previous name unless that is itself a kept "..". At the root of an
      // absolute path it is dropped; in a relative path it is kept.
      if (!partes.empty() && partes.back() != "..")
        partes.pop_back();
      else if (!absoluto)
        partes.push_back(parte);
    } else if (!parte.empty() && parte != ".") {
      partes.push_back(parte);
    }
    inicio = fim + 1;
  }
  // For an absolute path the parts follow a leading '/', so "/" alone stays "/". A relative path
  // made only of "." parts gives "".
  std::string resultado = absoluto ? "/" : "";
  for (std::size_t i = 0; i < partes.size(); ++i) {
    if (i) resultado += '/';
    resultado += partes[i];
  }
  return resultado;
}

std::string CaminhoExecutavel() {
  {
    // The lock covers only the override check and is released before readlink.
    std::lock_guard<std::mutex> lock(g_exe_mutex);
    if (!g_exe_override.empty()) return g_exe_override;
  }
  char buf[PATH_MAX];
  // readlink adds no terminator, so n bounds the copy. A link that cannot be read gives an empty
  // string.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(buf, static_cast<std::size_t>(n));
}

void DefinaCaminhoExecutavel(std::string caminho) {
  std::lock_guard<std::mutex> lock(g_exe_mutex);
  g_exe_override = std::move(caminho);
}

std::string DiretorioSistema() { return "/usr/bin/"; }

// Follows links. On nullopt, errno still holds stat's code; RetireSomenteLeitura and
// DefinaSomenteLeitura return it.
std::optional<InfoArquivo> Examine(std::string_view caminho) {
  struct stat st {};
  if (::stat(CaminhoLocal(caminho).c_str(), &st) != 0) return std::nullopt;
  InfoArquivo info;
  info.diretorio = S_ISDIR(st.st_mode);
  info.regular = S_ISREG(st.st_mode);
  info.tamanho = static_cast<std::uint64_t>(st.st_size);
  info.modificacao = static_cast<std::int64_t>(st.st_mtime);
  // Keeps the permission bits plus the set-id and sticky bits.
  info.modo = static_cast<unsigned>(st.st_mode & 07777);
  // Read-only means no write bit for owner, group or others: 0444 is read-only, 0644 is not.
  info.somenteLeitura = (info.modo & 0222) == 0;
  info.oculto = EhOculto(caminho);
  // Nanosecond modification time: 5 s plus 250 ns gives 5000000250.
  info.modificacaoNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  info.dispositivo = static_cast<std::uint64_t>(st.st_dev);
  info.inode = static_cast<std::uint64_t>(st.st_ino);
  info.dono = static_cast<std::uint32_t>(st.st_uid);
  info.grupo = static_cast<std::uint32_t>(st.st_gid);
  return info;
}

// With seguirLinks false, a symbolic link at the path gives nullopt rather than the link's own
// identity. stat never reports a link, so the link check only matters with lstat.
std::optional<IdentidadeArquivo> Identidade(std::string_view caminho, bool seguirLinks) {
  struct stat st {};
  const std::string local = CaminhoLocal(caminho);
  if ((seguirLinks ? ::stat(local.c_str(), &st) : ::lstat(local.c_str(), &st)) != 0) return std::nullopt;
  if (S_ISLNK(st.st_mode)) return std::nullopt;
  return IdentidadeArquivo{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::string LeiaArquivoConfiavel(std::string_view caminho, std::string_view pasta) {
  const std::string local = CaminhoLocal(caminho);
  // O_NOFOLLOW makes a link in the last component fail with ELOOP. O_NONBLOCK keeps open from
  // waiting on a FIFO before the regular-file check below.
  const int fd = ::open(local.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    if (e == ELOOP)
      throw ErroArquivo("The file \"" + local + "\" is a symbolic link and is not read. " + TextoErro(e), e);
    throw ErroArquivo("Cannot open file \"" + local + "\". " + TextoErro(e), e);
  }
  const Descritor fecha{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int e = errno;
    throw ErroArquivo("Cannot open file \"" + local + "\". " + TextoErro(e), e);
  }
  // Directories, devices and FIFOs are refused with EPERM.
  if (!S_ISREG(st.st_mode)) throw ErroArquivo("The file \"" + local + "\" is not a regular file.", EPERM);
  struct stat dono {};
  // The file is accepted if its owner is the effective user, root, or the owner of `pasta`. A
  // `pasta` that cannot be examined counts as no match.
  const bool donoPasta = ::stat(CaminhoLocal(pasta).c_str(), &dono) == 0 && dono.st_uid == st.st_uid;
  if (st.st_uid != ::geteuid() && st.st_uid != 0 && !donoPasta)
    throw ErroArquivo("The file \"" + local + "\" belongs to another user (uid " + std::to_string(st.st_uid) +
                          ") and is not trusted.",
                      EPERM);
  return LeiaAteOFim(fd, local, static_cast<std::size_t>(st.st_size));
}

int CriePastaPrivada(std::string_view caminho) {
  std::string s = CaminhoLocal(caminho);
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  const auto pos = s.find_last_of('/');
  // Missing parents are made by CrieDiretorios with the ordinary mode; only the last component
  // becomes private.
  if (pos != std::string::npos && pos > 0) {
    if (int r = CrieDiretorios(s.substr(0, pos))) return r;
  }
  // mkdir takes the umask away from 0700 only, so others never get in.
  if (::mkdir(s.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  struct stat st {};
  // lstat, so a link at the name is rejected below rather than followed.
  if (::lstat(s.c_str(), &st) != 0) return errno;
  // Anything that is not a directory, or a directory owned by another user, gives EACCES.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return EACCES;
  // An existing directory of this user with other bits is narrowed to exactly 0700; for example,
  // 0755 becomes 0700.
  if ((st.st_mode & 07777) != 0700 && ::chmod(s.c_str(), 0700) != 0) return errno;
  return 0;
}

bool ArquivoExiste(std::string_view caminho) {
  auto i = Examine(caminho);
  return i && i->regular;
}

bool DiretorioExiste(std::string_view caminho) {
  auto i = Examine(caminho);
  return i && i->diretorio;
}

// Trailing slashes are dropped first, so "/a/.b/" is hidden; "." and ".." are not.
bool EhOculto(std::string_view caminho) {
  std::string s = CaminhoLocal(caminho);
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  auto pos = s.find_last_of('/');
  std::string nome = pos == std::string::npos ? s : s.substr(pos + 1);
  return !nome.empty() && nome[0] == '.' && nome != "." && nome != "..";
}

bool EhSomenteLeitura(std::string_view caminho) {
  auto i = Examine(caminho);
  return i && (i->modo & 0222) == 0;
}

// Adds only the owner's write bit to the current bits: 0444 becomes 0644.
int RetireSomenteLeitura(std::string_view caminho) {
  auto i = Examine(caminho);
  if (!i) return errno;
  if (::chmod(CaminhoLocal(caminho).c_str(), static_cast<mode_t>(i->modo | S_IWUSR)) != 0) return errno;
  return 0;
}

int DefinaPermissoes(std::string_view caminho, unsigned modo) {
  if (::chmod(CaminhoLocal(caminho).c_str(), static_cast<mode_t>(modo & 07777)) != 0) return errno;
  return 0;
}

int DefinaSomenteLeitura(std::string_view caminho) {
  auto i = Examine(caminho);
  if (!i) return errno;
  // Clears all three write bits: 0755 becomes 0555.
  if (::chmod(CaminhoLocal(caminho).c_str(), static_cast<mode_t>(i->modo & ~0222u)) != 0) return errno;
  return 0;
}

// An fsync on the directory makes a create, rename or removal inside it durable.
int SincronizePasta(std::string_view caminho) {
  const int fd = ::open(CaminhoLocal(caminho).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int r = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return r;
}

// Recurses to the parent first, so "a/b/c" creates a, then a/b, then a/b/c. Each new directory
// gets 0777 less the umask.
int CrieDiretorios(std::string_view caminho) {
  std::string s = CaminhoLocal(caminho);
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  // An empty path or an existing directory counts as success.
  if (s.empty() || DiretorioExiste(s)) return 0;
  auto pos = s.find_last_of('/');
  if (pos != std::string::npos && pos > 0) {
    int r = CrieDiretorios(s.substr(0, pos));
    if (r != 0) return r;
  }
  // EEXIST is tolerated when another creator got there first, but the check below still requires a
  // directory; a file of that name gives ENOTDIR.
  if (::mkdir(s.c_str(), 0777) != 0 && errno != EEXIST) return errno;
  if (!DiretorioExiste(s)) return ENOTDIR;
  return 0;
}

// Within one filesystem, rename replaces an existing target in one step. Across devices it fails
// with EXDEV.
int Renomeie(std::string_view de, std::string_view para) {
  if (::rename(CaminhoLocal(de).c_str(), CaminhoLocal(para).c_str()) != 0) return errno;
  return 0;
}

int Apague(std::string_view caminho) {
  if (::unlink(CaminhoLocal(caminho).c_str()) != 0) return errno;
  return 0;
}

int ApagueDiretorio(std::string_view caminho) {
  if (::rmdir(CaminhoLocal(caminho).c_str()) != 0) return errno;
  return 0;
}

namespace {
// The first failure code seen during one nftw walk; later failures do not overwrite it.
int gErroArvore = 0;
// With FTW_DEPTH a directory is reported as FTW_DP after its contents, so it is empty when rmdir
// runs. Returning 0 keeps the walk going past a failed entry.
int ApagueEntrada(const char* caminho, const struct stat*, int tipo, struct FTW*) {
  const int r = (tipo == FTW_DP) ? ::rmdir(caminho) : ::unlink(caminho);
  if (r != 0 && gErroArvore == 0) gErroArvore = errno;
  return 0;
}
std::mutex gTravaArvore;
}  // namespace

int ApagueArvore(std::string_view caminho) {
  const std::string local = CaminhoLocal(caminho);
  struct stat st {};
  // A missing path is success. lstat means a link at the top is unlinked rather than walked.
  if (::lstat(local.c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;
  if (!S_ISDIR(st.st_mode)) return ::unlink(local.c_str()) == 0 ? 0 : errno;
  // nftw's callback has no context: one tree at a time.
  std::lock_guard<std::mutex> trava(gTravaArvore);
  gErroArvore = 0;
  // FTW_PHYS treats links as links and FTW_MOUNT stays on one filesystem. 16 is the most
  // descriptors nftw keeps open. A walk failure is recorded only if no entry failed first.
  if (::nftw(local.c_str(), ApagueEntrada, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT) != 0 && gErroArvore == 0)
    gErroArvore = errno;
  return gErroArvore;
}

// lstat, so a dangling link counts as existing, unlike ArquivoExiste.
bool CaminhoExiste(std::string_view caminho) {
  struct stat st {};
  return ::lstat(CaminhoLocal(caminho).c_str(), &st) == 0;
}

// A directory that cannot be opened gives an empty list, just as an empty directory does. Names
// come in readdir's order.
std::vector<std::string> ListeDiretorio(std::string_view caminho) {
  std::vector<std::string> nomes;
  DIR* d = ::opendir(CaminhoLocal(caminho).c_str());
  if (!d) return nomes;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") nomes.push_back(std::move(n));
  }
  ::closedir(d);
  return nomes;
}

std::FILE* AbraFluxo(std::string_view caminho, const char* modo) {
  return std::fopen(CaminhoLocal(caminho).c_str(), modo);
}

// Follows links, unlike LeiaArquivoConfiavel. A failed fstat or a reported size of 0 reserves
// nothing, yet the file is still read to its end.
std::string LeiaArquivo(std::string_view caminho) {
  std::string local = CaminhoLocal(caminho);
  int fd = ::open(local.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int e = errno;
    throw ErroArquivo("Cannot open file \"" + std::string(caminho) + "\". " + TextoErro(e), e);
  }
  const Descritor fecha{fd};
  struct stat st {};
  const bool medido = ::fstat(fd, &st) == 0 && st.st_size > 0;
  return LeiaAteOFim(fd, caminho, medido ? static_cast<std::size_t>(st.st_size) : 0);
}

namespace {

// Signal 0 only checks that the process exists. EPERM means it exists under another user, so it
// counts as alive. Ids of zero or below never count as alive.
bool ProcessoVivo(long pid) {
  if (pid <= 0) return false;
  if (pid == static_cast<long>(::getpid())) return true;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// Follows a chain of symbolic links to the path it ends in (which may not
// exist yet). Throws ErroArquivo on a loop.
std::string SigaLinks(const std::string& caminho, std::string_view original) {
  std::string atual = caminho;
  // At most 40 hops before giving up with ELOOP.
  for (int salto = 0; salto < 40; ++salto) {
    struct stat st {};
    // Stops at the first path that is not a link, including one that does not exist yet.
    if (::lstat(atual.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return atual;
    char buf[PATH_MAX];
    ssize_t n = ::readlink(atual.c_str(), buf, sizeof buf - 1);
    if (n <= 0) return atual;
    std::string alvo(buf, static_cast<std::size_t>(n));
    // A relative target is taken from the link's own directory: /etc/a pointing to b/c gives
    // /etc/b/c.
    atual = alvo[0] == '/' ? alvo : Diretorio(atual) + "/" + alvo;
  }
  throw ErroArquivo("Cannot write file \"" + std::string(original) + "\". " + TextoErro(ELOOP), ELOOP);
}

// The path itself, refused (ErroArquivo naming it) when a link has its name.
std::string RecuseLink(const std::string& caminho, std::string_view original) {
  struct stat st {};
  if (::lstat(caminho.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
    throw ErroArquivo("Cannot write file \"" + std::string(original) + "\": it is a symbolic link. " + TextoErro(ELOOP),
                      ELOOP);
  return caminho;
}

}  // namespace

// The name is built in the target's own directory and starts with '.'. For "/d/f.txt" it is
// "/d/.f.txt" followed by kMarcaTemporario, the process id, '-' and a random part. The base name
// is cut to kMaximoNomeBase characters.
std::string NomeTemporarioAoLado(std::string_view caminho) {
  std::string local = CaminhoLocal(caminho);
  std::string nome = NomeArquivo(local).substr(0, kMaximoNomeBase);
  return Diretorio(local) + "/." + nome + std::string(kMarcaTemporario) + std::to_string(::getpid()) + "-" +
         ParteAleatoria();
}

// Returns how many files were removed. Failures to open, lock or unlink skip the file silently.
std::size_t RemovaTemporariosAbandonados(std::string_view pasta) {
  std::string dir = CaminhoLocal(pasta);
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  std::size_t removidos = 0;
  for (const std::string& nome : ListeDiretorio(dir)) {
    long pid = ProcessoDoTemporario(nome);
    // A process id of 0 means the name is not a temporary file.
    if (pid == 0) continue;
    // A file of the current pattern is held by its lock; its process id may
    // live again (a zombie, a reused id). The earlier pattern has no lock.
    const bool comTrava = nome.find(kMarcaTemporario) != std::string::npos;
    // Names without the mark are kept while their process lives. Names with it are judged by their
    // lock below.
    if (!comTrava && ProcessoVivo(pid)) continue;
    std::string caminho = dir + "/" + nome;
    // O_NOFOLLOW skips links and O_NONBLOCK avoids waiting on a FIFO; the regular-file check
    // follows.
    int fd = ::open(caminho.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    // Only regular files, and only those whose lock no process holds. A live
    // process's file that is new may not have taken its lock yet.
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    // A live process's file modified within kIdadeMinimaS seconds is spared even with a free lock.
    // At 10 s old it is kept; at 90 s old it is removed if unlocked.
    const bool novo = ProcessoVivo(pid) && ::time(nullptr) - st.st_mtime < kIdadeMinimaS;
    // flock succeeds only when no other open file holds the lock. Closing fd after the unlink
    // releases it.
    const bool abandonado = regular && !novo && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (abandonado && ::unlink(caminho.c_str()) == 0) ++removidos;
    ::close(fd);
  }
  return removidos;
}

ArquivoTemporario::ArquivoTemporario(std::string_view destino) {
  std::string local = CaminhoLocal(destino);
  detail::VarraUmaVez(Diretorio(local));
  int fd = -1;
  int e = 0;
  // A clash with a live name is next to impossible; a few tries cover it.
  for (int tentativa = 0; tentativa < 4 && fd < 0; ++tentativa) {
    caminho_ = NomeTemporarioAoLado(local);
    // O_EXCL makes each try either create a new file or fail, and 0600 keeps the file private
    // until its final mode is set.
    fd = ::open(caminho_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    e = errno;
    // Any error other than a name clash ends the tries at once.
    if (fd < 0 && e != EEXIST) break;
  }
  if (fd < 0) throw ErroArquivo("Cannot create file \"" + std::string(destino) + "\". " + TextoErro(e), e);
  // Held until the file is renamed or removed: a later run sees it is alive.
  ::flock(fd, LOCK_EX | LOCK_NB);
  // On success the FILE owns the descriptor. When fdopen fails, the descriptor is still open, so
  // it is closed by hand below.
  fluxo_ = ::fdopen(fd, "w");
  if (!fluxo_) {
    e = errno;
    ::unlink(caminho_.c_str());
    ::close(fd);
    throw ErroArquivo("Cannot create file \"" + std::string(destino) + "\". " + TextoErro(e), e);
  }
}

ArquivoTemporario::~ArquivoTemporario() {
  // Removed before it is closed, so the lock covers it to the end.
  if (!concluido_) ::unlink(caminho_.c_str());
  // fluxo_ is null after a successful Conclua, which has already closed it.
  if (fluxo_) std::fclose(fluxo_);
}

// Buffered bytes are flushed first so they are not written after the truncation. The rewind then
// makes writing start again at offset 0.
int ArquivoTemporario::Esvazie() {
  if (!fluxo_) return EBADF;
  if (std::fflush(fluxo_) != 0) return errno ? errno : EIO;
  if (::ftruncate(::fileno(fluxo_), 0) != 0) return errno;
  std::rewind(fluxo_);
  return 0;
}

int ArquivoTemporario::DefinaModo(unsigned modo) {
  if (!fluxo_) return EBADF;
  return ::fchmod(::fileno(fluxo_), static_cast<mode_t>(modo & 07777)) == 0 ? 0 : errno;
}

int ArquivoTemporario::DefinaDono(std::uint32_t dono, std::uint32_t grupo) {
  if (!fluxo_) return EBADF;
  // Nothing needs changing when the file already has the process's own user and group.
  if (dono == ::geteuid() && grupo == ::getegid()) return 0;
  if (::fchown(::fileno(fluxo_), static_cast<uid_t>(dono), static_cast<gid_t>(grupo)) == 0) return 0;
  // Only a privileged process may give a file away.
  return errno == EPERM ? 0 : errno;
}

// Steps run as flush, optional fsync, then rename. A failed step leaves concluido_ false, so the
// destructor still removes the temporary file.
int ArquivoTemporario::Conclua(std::string_view destino, bool sincronize) {
  if (!fluxo_ || concluido_) return EBADF;
  // errno is cleared so that a failing fflush that sets no code is reported as EIO.
  errno = 0;
  if (std::fflush(fluxo_) != 0) return errno ? errno : EIO;
  if (sincronize && ::fsync(::fileno(fluxo_)) != 0) return errno;
  // Readers of the target see either the old or the new complete contents, never a partial file.
  if (::rename(caminho_.c_str(), CaminhoLocal(destino).c_str()) != 0) return errno;
  concluido_ = true;
  std::FILE* f = fluxo_;
  fluxo_ = nullptr;
  // The data were flushed before the rename; a late close error still counts.
  return std::fclose(f) == 0 ? 0 : (errno ? errno : EIO);
}

namespace {

// Gives the written temporary file the owner and permission bits of the
// target (or `modo`) and moves it into place; `erro` is the code of a failed
// write before, if any. `original` names the file in error texts.
void ConcluaGravacao(ArquivoTemporario& temp, const std::string& alvo, std::optional<unsigned> modo,
                     std::string_view original, int erro) {
  struct stat st {};
  // Only a regular file at the target supplies owner and mode. A link, a directory or no file at
  // all falls to the new-file rule.
  const bool existe = ::lstat(alvo.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  int e = erro;
  // Owner before mode: a change of owner may clear set-id bits.
  if (e == 0 && existe)
    e = temp.DefinaDono(static_cast<std::uint32_t>(st.st_uid), static_cast<std::uint32_t>(st.st_gid));
  if (e == 0) {
    // Precedence: an explicit modo, then the old file's bits, then 0666 less the umask (umask 022
    // gives 0644).
    if (modo)
      e = temp.DefinaModo(*modo);
    else if (existe)
      e = temp.DefinaModo(static_cast<unsigned>(st.st_mode & 07777));
    else
      // A new file gets what a plain create would give it.
      e = temp.DefinaModo(0666 & ~ModoUmask());
  }
  // Always synced before the rename.
  if (e == 0) e = temp.Conclua(alvo, true);
  // Every failure throws, including a write error passed in as erro; the temporary file is then
  // removed by its destructor.
  if (e != 0) throw ErroArquivo("Cannot write file \"" + std::string(original) + "\". " + TextoErro(e), e);
}

// The whole-file write onto `alvo` (no link is followed there: a link in its
// place is replaced). `original` names the file in error texts.
void GraveInteiro(const std::string& alvo, std::string_view bytes, std::optional<unsigned> modo,
                  std::string_view original) {
  ArquivoTemporario temp(alvo);
  std::FILE* f = temp.Fluxo();
  int e = 0;
  errno = 0;
  // Because errno was cleared above, a short write without a code gives EIO.
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) e = errno ? errno : EIO;
  // A write error is handed on instead of thrown here, so it is reported with the target's name.
  ConcluaGravacao(temp, alvo, modo, original, e);
}

}  // namespace

// RecuseLink runs before temp_ is built, so a link at the path throws before any temporary file
// exists. temp_ is built from alvo_, so alvo_ must be declared before it.
GravacaoArquivo::GravacaoArquivo(std::string_view caminho, std::optional<unsigned> modo)
    : original_(caminho), alvo_(RecuseLink(CaminhoLocal(caminho), caminho)), modo_(modo), temp_(alvo_) {}

// Bytes go only to the temporary file; the target changes only in Conclua. Without Conclua,
// temp_'s destructor discards them.
void GravacaoArquivo::Escreva(std::string_view bytes) {
  std::FILE* f = temp_.Fluxo();
  int e = f ? 0 : EBADF;
  errno = 0;
  if (f && !bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) e = errno ? errno : EIO;
  if (e != 0) throw ErroArquivo("Cannot write file \"" + original_ + "\". " + TextoErro(e), e);
}

// When Fluxo() gives null, EBADF is passed in, so ConcluaGravacao throws instead of renaming.
void GravacaoArquivo::Conclua() { ConcluaGravacao(temp_, alvo_, modo_, original_, temp_.Fluxo() ? 0 : EBADF); }

LeituraArquivo::LeituraArquivo(std::string_view caminho) : caminho_(caminho) {
  const int fd = ::open(CaminhoLocal(caminho).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int e = errno;
    throw ErroArquivo("Cannot open file \"" + caminho_ + "\". " + TextoErro(e), e);
  }
  // Stored before fstat so that the stored handle is set even on the failure path below.
  manipulador_ = fd;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    throw ErroArquivo("Cannot open file \"" + caminho_ + "\". " + TextoErro(e), e);
  }
  // The size is fixed at open; a negative size counts as 0.
  tamanho_ = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

LeituraArquivo::~LeituraArquivo() { ::close(static_cast<int>(manipulador_)); }

// pread uses no shared file offset. Fewer than `quantos` bytes come back only at end of file: a
// 100-byte file read at position 90 for 20 bytes gives 10.
std::size_t LeituraArquivo::Leia(std::uint64_t posicao, char* destino, std::size_t quantos) {
  std::size_t lidos = 0;
  while (lidos < quantos) {
    ssize_t n = ::pread(static_cast<int>(manipulador_), destino + lidos, quantos - lidos, static_cast<off_t>(posicao + lidos));
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      throw ErroArquivo("Read error on file \"" + caminho_ + "\". " + TextoErro(e), e);
    }
    if (n == 0) break;
    lidos += static_cast<std::size_t>(n);
  }
  return lidos;
}

void EscrevaArquivoInteiro(std::string_view caminho, std::string_view bytes, std::optional<unsigned> modo,
                           bool seguirLinks) {
  // A shared configuration is often a link: the file it leads to gets the new
  // bytes. Anywhere else a link is what another user could have planted.
  const std::string local = CaminhoLocal(caminho);
  // With links followed, the end of the chain is written and the links stay. Otherwise a link at
  // the path throws before a temporary file is made.
  GraveInteiro(seguirLinks ? SigaLinks(local, caminho) : RecuseLink(local, caminho), bytes, modo, caminho);
}

// Reports failure as an error code instead of throwing. The source's mode bits go to the copy; if
// the source cannot be examined, the target's rules apply.
int CopieArquivo(std::string_view de, std::string_view para) {
  try {
    std::string dados = LeiaArquivo(de);
    auto info = Examine(de);
    // A copied program replaces whatever lies at the destination, a link included.
    GraveInteiro(CaminhoLocal(para), dados, info ? std::optional<unsigned>(info->modo) : std::nullopt, para);
    return 0;
  } catch (const ErroArquivo& e) {
    // An error carrying code 0 still reports failure, as EIO.
    return e.Codigo() ? e.Codigo() : EIO;
  }
}

void CrieArquivoNovo(std::string_view caminho, std::string_view bytes, unsigned modo) {
  const std::string local = CaminhoLocal(caminho);
  // O_EXCL fails if the name exists; O_NOFOLLOW refuses a link there.
  int fd = ::open(local.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, modo);
  if (fd < 0) {
    const int e = errno;
    throw ErroArquivo("Cannot create file \"" + std::string(caminho) + "\". " + TextoErro(e), e);
  }
  int e = ::fchmod(fd, modo) == 0 ? 0 : errno;  // exactly these bits, whatever the umask
  // write may store fewer bytes than asked, so the loop continues from `feito` until all are
  // written or an error occurs.
  for (std::size_t feito = 0; e == 0 && feito < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + feito, bytes.size() - feito);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      e = errno;
    else
      feito += static_cast<std::size_t>(n);
  }
  if (e == 0 && ::fsync(fd) != 0) e = errno;
  // A close error counts only if nothing failed before.
  if (::close(fd) != 0 && e == 0) e = errno;
  if (e != 0) {
    ::unlink(local.c_str());
    throw ErroArquivo("Cannot write file \"" + std::string(caminho) + "\". " + TextoErro(e), e);
  }
}

}  // namespace vq::plat

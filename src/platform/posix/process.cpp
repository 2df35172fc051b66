// Starting programs, the process list and the instance markers on POSIX.
#include "platform/platform.h"
#include "platform/posix/travas.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

extern char** environ;

namespace vq::plat {

namespace {

std::string& PastaTemporariaMarcadores() {
  static std::string pasta = "/tmp";
  return pasta;
}

// The folder of the instance markers. The fallback in the shared temporary
// folder is trusted only when it is a real folder of this user closed to
// others: anyone who could make or open it could hold or fake the markers.
std::string PastaMarcadores() {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  if (xdg && *xdg) {
    struct stat st {};
    if (::stat(xdg, &st) == 0 && S_ISDIR(st.st_mode)) return xdg;
  }
  const std::string pasta = PastaTemporariaMarcadores() + "/vq-" + std::to_string(::geteuid());
  if (::mkdir(pasta.c_str(), 0700) != 0 && errno != EEXIST) {
    int e = errno;
    throw ErroArquivo("Cannot create the folder of the instance markers \"" + pasta + "\". " + TextoErro(e), e);
  }
  struct stat st {};
  if (::lstat(pasta.c_str(), &st) != 0) {
    int e = errno;
    throw ErroArquivo("Cannot examine the folder of the instance markers \"" + pasta + "\". " + TextoErro(e), e);
  }
  const std::string inseguro = "The folder of the instance markers \"" + pasta + "\" is not safe: ";
  if (!S_ISDIR(st.st_mode)) throw ErroArquivo(inseguro + "it is not a real folder.", ENOTDIR);
  if (st.st_uid != ::geteuid()) throw ErroArquivo(inseguro + "it belongs to another user.", EPERM);
  if ((st.st_mode & 077) != 0) throw ErroArquivo(inseguro + "other users have access to it.", EPERM);
  return pasta;
}

std::string ArquivoMarcador(std::string_view classe) { return PastaMarcadores() + "/" + std::string(classe) + ".lock"; }

// Text of a file of /proc, up to a bound (command lines can be long).
std::string LeiaProc(const std::string& caminho) {
  std::string r;
  int fd = ::open(caminho.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return r;
  char buf[4096];
  for (int i = 0; i < 64; ++i) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    r.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return r;
}

std::string LeiaLink(const std::string& link) {
  char buf[PATH_MAX];
  ssize_t len = ::readlink(link.c_str(), buf, sizeof buf - 1);
  if (len <= 0) return {};
  return std::string(buf, static_cast<std::size_t>(len));
}

// An absolute path without "." and ".." parts or doubled separators; links are
// not followed (the path as the process named it is what counts).
std::string Absoluto(const std::string& caminho, const std::string& diretorio) {
  return CaminhoNormalizado(caminho.empty() || caminho[0] == '/' ? caminho : diretorio + "/" + caminho);
}

// Programs that run a script named among their arguments.
bool EhInterpretador(std::string_view programa) {
  std::string nome(programa.substr(programa.find_last_of('/') + 1));
  // Versioned names: python3.11, perl5.36, tclsh8.6.
  while (!nome.empty() && ((nome.back() >= '0' && nome.back() <= '9') || nome.back() == '.')) nome.pop_back();
  static const char* const kInterpretadores[] = {
      "sh",   "bash", "dash", "ash",  "ksh",    "mksh",  "zsh",   "csh",  "tcsh", "fish", "busybox", "python",
      "pypy", "perl", "ruby", "node", "nodejs", "php",   "lua",   "tclsh", "wish", "java", "mono",    "wine",
      "wine-preloader", "wine64", "wine64-preloader"};
  for (const char* i : kInterpretadores)
    if (nome == i) return true;
  return false;
}

}  // namespace

int InicieProcesso(std::string_view programa, const std::vector<std::string>& argumentos) {
  std::string caminho = CaminhoLocal(programa);
  std::vector<std::string> textos;
  textos.push_back(caminho);
  textos.insert(textos.end(), argumentos.begin(), argumentos.end());
  std::vector<char*> argv;
  for (auto& t : textos) argv.push_back(t.data());
  argv.push_back(nullptr);
  // posix_spawn reports a missing program only through the child's exit, so
  // check what the shell would check first.
  if (caminho.find('/') != std::string::npos) {
    auto info = Examine(caminho);
    if (!info) return ENOENT;
    if (info->diretorio) return EISDIR;
    if (::access(caminho.c_str(), X_OK) != 0) return errno;
  }
  posix_spawn_file_actions_t acoes;
  posix_spawn_file_actions_init(&acoes);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The started program outlives us in its own process group.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = 0;
  int r = ::posix_spawnp(&pid, caminho.c_str(), &acoes, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&acoes);
  return r;
}

std::vector<std::string> ProgramasEmExecucao() {
  std::vector<std::string> lista;
  DIR* d = ::opendir("/proc");
  if (!d) return lista;
  while (dirent* e = ::readdir(d)) {
    const char* n = e->d_name;
    if (*n < '0' || *n > '9') continue;
    const std::string proc = std::string("/proc/") + n;
    // A process whose program file cannot be read (another user's) never counts.
    std::string programa = LeiaLink(proc + "/exe");
    if (programa.empty()) continue;
    // A replaced program file shows as "path (deleted)".
    const std::string apagado = " (deleted)";
    if (programa.size() > apagado.size() &&
        programa.compare(programa.size() - apagado.size(), apagado.size(), apagado) == 0)
      programa.resize(programa.size() - apagado.size());
    lista.push_back(programa);

    const std::string linha = LeiaProc(proc + "/cmdline");
    std::vector<std::string> args;
    for (std::size_t i = 0; i < linha.size();) {
      std::size_t fim = linha.find('\0', i);
      if (fim == std::string::npos) fim = linha.size();
      args.push_back(linha.substr(i, fim - i));
      i = fim + 1;
    }
    if (args.empty()) continue;
    const std::string diretorio = LeiaLink(proc + "/cwd");
    // A bare name was found on PATH, which is not known here.
    if (args[0].find('/') != std::string::npos && (args[0][0] == '/' || !diretorio.empty()))
      lista.push_back(Absoluto(args[0], diretorio));
    if (EhInterpretador(programa)) {
      for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i].empty() || args[i][0] == '-') continue;
        if (args[i][0] == '/' || !diretorio.empty()) lista.push_back(Absoluto(args[i], diretorio));
        break;
      }
    }
  }
  ::closedir(d);
  return lista;
}

MarcadorInstancia::MarcadorInstancia(std::string_view classe) {
  const std::string arquivo = ArquivoMarcador(classe);
  int fd = ::open(arquivo.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    int e = errno;
    throw ErroArquivo("Cannot open the instance marker \"" + arquivo + "\". " + TextoErro(e), e);
  }
  int r = 0;
  while ((r = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (r != 0) {
    int e = errno;
    ::close(fd);
    if (e == EWOULDBLOCK) return;  // another process holds it
    throw ErroArquivo("Cannot lock the instance marker \"" + arquivo + "\". " + TextoErro(e), e);
  }
  h_ = fd;
}

MarcadorInstancia::~MarcadorInstancia() {
  if (h_ != kManipuladorNenhum) ::close(static_cast<int>(h_));
}

bool MarcadorInstancia::Existe(std::string_view classe) {
  return detail::TravaOcupada(ArquivoMarcador(classe), "the instance marker");
}

void DefinaPastaTemporariaMarcadores(std::string pasta) {
  PastaTemporariaMarcadores() = pasta.empty() ? "/tmp" : std::move(pasta);
}

}  // namespace vq::plat

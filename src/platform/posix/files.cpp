// Files, directories and paths on POSIX.
#include "platform/platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>

namespace vq::plat {

namespace {

std::mutex g_exe_mutex;
std::string g_exe_override;

std::string Diretorio(const std::string& caminho) {
  auto pos = caminho.find_last_of('/');
  if (pos == std::string::npos) return ".";
  if (pos == 0) return "/";
  return caminho.substr(0, pos);
}

// Writes all bytes; false with errno set on failure.
bool EscrevaTudo(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t resta = bytes.size();
  while (resta > 0) {
    ssize_t n = ::write(fd, p, resta);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    resta -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

int UltimoCodigoErro() { return errno; }

std::string TextoErro(int codigo) {
  char buf[256];
  // GNU strerror_r returns the text, possibly not in buf.
  const char* t = ::strerror_r(codigo, buf, sizeof buf);
  return t ? std::string(t) : std::string();
}

std::string CaminhoLocal(std::string_view caminho) {
  std::string s(caminho);
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}

std::string CaminhoExecutavel() {
  {
    std::lock_guard<std::mutex> lock(g_exe_mutex);
    if (!g_exe_override.empty()) return g_exe_override;
  }
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(buf, static_cast<std::size_t>(n));
}

void DefinaCaminhoExecutavel(std::string caminho) {
  std::lock_guard<std::mutex> lock(g_exe_mutex);
  g_exe_override = std::move(caminho);
}

std::string DiretorioSistema() { return "/usr/bin/"; }

std::optional<InfoArquivo> Examine(std::string_view caminho) {
  struct stat st {};
  if (::stat(CaminhoLocal(caminho).c_str(), &st) != 0) return std::nullopt;
  InfoArquivo info;
  info.diretorio = S_ISDIR(st.st_mode);
  info.regular = S_ISREG(st.st_mode);
  info.tamanho = static_cast<std::uint64_t>(st.st_size);
  info.modificacao = static_cast<std::int64_t>(st.st_mtime);
  info.modo = static_cast<unsigned>(st.st_mode & 07777);
  return info;
}

bool ArquivoExiste(std::string_view caminho) {
  auto i = Examine(caminho);
  return i && i->regular;
}

bool DiretorioExiste(std::string_view caminho) {
  auto i = Examine(caminho);
  return i && i->diretorio;
}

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

int RetireSomenteLeitura(std::string_view caminho) {
  auto i = Examine(caminho);
  if (!i) return errno;
  if (::chmod(CaminhoLocal(caminho).c_str(), static_cast<mode_t>(i->modo | S_IWUSR)) != 0) return errno;
  return 0;
}

int DefinaSomenteLeitura(std::string_view caminho) {
  auto i = Examine(caminho);
  if (!i) return errno;
  if (::chmod(CaminhoLocal(caminho).c_str(), static_cast<mode_t>(i->modo & ~0222u)) != 0) return errno;
  return 0;
}

int CrieDiretorios(std::string_view caminho) {
  std::string s = CaminhoLocal(caminho);
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  if (s.empty() || DiretorioExiste(s)) return 0;
  auto pos = s.find_last_of('/');
  if (pos != std::string::npos && pos > 0) {
    int r = CrieDiretorios(s.substr(0, pos));
    if (r != 0) return r;
  }
  if (::mkdir(s.c_str(), 0777) != 0 && errno != EEXIST) return errno;
  if (!DiretorioExiste(s)) return ENOTDIR;
  return 0;
}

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

std::string LeiaArquivo(std::string_view caminho) {
  std::string local = CaminhoLocal(caminho);
  int fd = ::open(local.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int e = errno;
    throw ErroArquivo("Cannot open file \"" + std::string(caminho) + "\". " + TextoErro(e), e);
  }
  std::string dados;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > 0) dados.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      throw ErroArquivo("Read error on file \"" + std::string(caminho) + "\". " + TextoErro(e), e);
    }
    if (n == 0) break;
    dados.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return dados;
}

std::string NomeTemporarioAoLado(std::string_view caminho) {
  static std::atomic<unsigned> contador{0};
  std::string local = CaminhoLocal(caminho);
  std::string dir = Diretorio(local);
  auto pos = local.find_last_of('/');
  std::string nome = pos == std::string::npos ? local : local.substr(pos + 1);
  return dir + "/." + nome + ".tmp" + std::to_string(::getpid()) + "_" + std::to_string(contador++);
}

void EscrevaArquivoInteiro(std::string_view caminho, std::string_view bytes) {
  std::string local = CaminhoLocal(caminho);
  std::string temp = NomeTemporarioAoLado(local);
  mode_t modo = 0666;
  struct stat st {};
  bool existe = ::stat(local.c_str(), &st) == 0;
  if (existe) modo = st.st_mode & 07777;
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, existe ? 0600 : 0666);
  if (fd < 0) {
    int e = errno;
    throw ErroArquivo("Cannot create file \"" + std::string(caminho) + "\". " + TextoErro(e), e);
  }
  bool ok = EscrevaTudo(fd, bytes) && ::fsync(fd) == 0;
  int e = errno;
  if (ok && existe && ::fchmod(fd, modo) != 0) {
    ok = false;
    e = errno;
  }
  if (::close(fd) != 0 && ok) {
    ok = false;
    e = errno;
  }
  if (ok && ::rename(temp.c_str(), local.c_str()) != 0) {
    ok = false;
    e = errno;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    throw ErroArquivo("Cannot write file \"" + std::string(caminho) + "\". " + TextoErro(e), e);
  }
}

int CopieArquivo(std::string_view de, std::string_view para) {
  try {
    std::string dados = LeiaArquivo(de);
    auto info = Examine(de);
    std::string local = CaminhoLocal(para);
    EscrevaArquivoInteiro(local, dados);
    if (info) ::chmod(local.c_str(), static_cast<mode_t>(info->modo));
    return 0;
  } catch (const ErroArquivo& e) {
    return e.Codigo() ? e.Codigo() : EIO;
  }
}

}  // namespace vq::plat

// Environment variables, program files and child processes that the starter waits for (POSIX).
#include "platform/platform.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <map>

extern char** environ;

namespace vq::plat {

void DefinaVariavelAmbiente(std::string_view nome, std::optional<std::string_view> valor) {
  std::string n(nome);
  if (valor)
    ::setenv(n.c_str(), std::string(*valor).c_str(), 1);
  else
    ::unsetenv(n.c_str());
}

std::optional<std::string> VariavelAmbiente(std::string_view nome) {
  const char* v = std::getenv(std::string(nome).c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

int TorneExecutavel(std::string_view caminho) {
  auto info = Examine(caminho);
  if (!info) return ENOENT;
  unsigned modo = info->modo | ((info->modo & 0444u) >> 2);
  if (modo == info->modo) return 0;
  if (::chmod(CaminhoLocal(caminho).c_str(), static_cast<mode_t>(modo)) != 0) return errno;
  return 0;
}

namespace {

// Our environment with the changes of the options applied, as NAME=VALUE texts.
std::vector<std::string> AmbienteFilho(const ProcessoFilho::Opcoes& opcoes) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; e && *e; ++e) {
    std::string s(*e);
    auto pos = s.find('=');
    if (pos == std::string::npos) continue;
    vars[s.substr(0, pos)] = s.substr(pos + 1);
  }
  for (const auto& n : opcoes.remover) vars.erase(n);
  for (const auto& s : opcoes.ambiente) {
    auto pos = s.find('=');
    if (pos == std::string::npos) continue;
    vars[s.substr(0, pos)] = s.substr(pos + 1);
  }
  std::vector<std::string> r;
  for (auto& [k, v] : vars) r.push_back(k + "=" + v);
  return r;
}

// Owns the spawn attribute objects so that every exit path frees them.
struct AcoesSpawn {
  posix_spawn_file_actions_t acoes;
  posix_spawnattr_t attr;
  AcoesSpawn() {
    posix_spawn_file_actions_init(&acoes);
    posix_spawnattr_init(&attr);
  }
  ~AcoesSpawn() {
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&acoes);
  }
};

}  // namespace

ProcessoFilho::ProcessoFilho(std::string_view programa, const std::vector<std::string>& argumentos,
                             const Opcoes& opcoes) {
  std::string caminho = CaminhoLocal(programa);
  std::vector<std::string> textos{caminho};
  textos.insert(textos.end(), argumentos.begin(), argumentos.end());
  std::vector<char*> argv;
  for (auto& t : textos) argv.push_back(t.data());
  argv.push_back(nullptr);
  std::vector<std::string> ambiente = AmbienteFilho(opcoes);
  std::vector<char*> envp;
  for (auto& t : ambiente) envp.push_back(t.data());
  envp.push_back(nullptr);

  AcoesSpawn s;
  if (!opcoes.saida.empty())
    posix_spawn_file_actions_addopen(&s.acoes, 1, opcoes.saida.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!opcoes.erros.empty())
    posix_spawn_file_actions_addopen(&s.acoes, 2, opcoes.erros.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!opcoes.diretorio.empty()) posix_spawn_file_actions_addchdir_np(&s.acoes, opcoes.diretorio.c_str());
  // Only the standard descriptors reach the child, even one a library opened
  // without close-on-exec.
  posix_spawn_file_actions_addclosefrom_np(&s.acoes, 3);
  // Its own process group, so that stopping it reaches its helpers too.
  posix_spawnattr_setflags(&s.attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&s.attr, 0);
  pid_t pid = 0;
  int r = ::posix_spawnp(&pid, caminho.c_str(), &s.acoes, &s.attr, argv.data(), envp.data());
  if (r != 0) throw std::runtime_error("cannot start " + caminho + ": " + TextoErro(r));
  pid_ = pid;
}

ProcessoFilho::~ProcessoFilho() { Termine(); }

std::optional<int> ProcessoFilho::Espere(int milissegundos) {
  if (status_ || pid_ < 0) return status_;
  std::int64_t limite = RelogioMs() + milissegundos;
  for (;;) {
    AnoteMemoria();
    int st = 0;
    pid_t r = ::waitpid(static_cast<pid_t>(pid_), &st, WNOHANG);
    if (r == pid_) {
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return status_;
    }
    if (r < 0 && errno != EINTR) {
      status_ = -1;  // not our child any more
      return status_;
    }
    if (RelogioMs() >= limite) return std::nullopt;
    Durma(5);
  }
}

void ProcessoFilho::AnoteMemoria() {
  // The kernel's own peak (ru_maxrss) of a child started by vfork also
  // counts this process's memory, so read the child's VmHWM while it runs.
  int fd = ::open(("/proc/" + std::to_string(pid_) + "/status").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char buf[4096];
  ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return;
  buf[n] = '\0';
  const char* p = std::strstr(buf, "VmHWM:");
  if (p) picoKiB_ = std::max(picoKiB_, std::strtol(p + 6, nullptr, 10));
}

void ProcessoFilho::Termine() {
  if (status_ || pid_ < 0) return;
  const auto pid = static_cast<pid_t>(pid_);
  ::kill(-pid, SIGTERM);
  ::kill(pid, SIGTERM);
  if (Espere(3000)) return;
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  Espere(10000);
}

}  // namespace vq::plat

// Environment variables, program files and child processes that the starter waits for (Windows).
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cstdlib>
#include <cwctype>
#include <map>
#include <stdexcept>
#include <vector>

#include "platform/platform.h"
#include "platform/win/linha_comando.h"
#include "platform/win/texto_win.h"

namespace vq::plat {

void DefinaVariavelAmbiente(std::string_view nome, std::optional<std::string_view> valor) {
  const std::wstring n = Largo(nome);
  // The C runtime's copy and the system's block both change (an empty value removes).
  const std::wstring v = valor ? Largo(*valor) : std::wstring();
  ::_wputenv_s(n.c_str(), v.c_str());
  ::SetEnvironmentVariableW(n.c_str(), valor && !valor->empty() ? v.c_str() : nullptr);
}

std::optional<std::string> VariavelAmbiente(std::string_view nome) {
  const std::wstring n = Largo(nome);
  ::SetLastError(0);
  DWORD tamanho = ::GetEnvironmentVariableW(n.c_str(), nullptr, 0);
  if (tamanho == 0) {
    if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring v(tamanho, L'\0');
  tamanho = ::GetEnvironmentVariableW(n.c_str(), v.data(), tamanho);
  v.resize(tamanho);
  return Estreito(v);
}

// Windows runs any program file by its name: no bit to add.
int TorneExecutavel(std::string_view) { return 0; }

namespace {

// Names of the environment compare without case here.
struct SemCaixa {
  bool operator()(const std::wstring& a, const std::wstring& b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](wchar_t x, wchar_t y) {
      return std::towupper(x) < std::towupper(y);
    });
  }
};

// Our environment with the changes of the options applied, as a block for CreateProcessW.
std::wstring AmbienteFilho(const ProcessoFilho::Opcoes& opcoes) {
  std::map<std::wstring, std::wstring, SemCaixa> vars;
  if (wchar_t* bloco = ::GetEnvironmentStringsW()) {
    for (const wchar_t* e = bloco; *e; e += std::wcslen(e) + 1) {
      const std::wstring s(e);
      // "=C:=C:\dir" entries keep each drive's folder: their name starts with "=".
      const auto pos = s.find(L'=', 1);
      if (pos == std::wstring::npos) continue;
      vars[s.substr(0, pos)] = s.substr(pos + 1);
    }
    ::FreeEnvironmentStringsW(bloco);
  }
  for (const auto& n : opcoes.remover) vars.erase(Largo(n));
  for (const auto& t : opcoes.ambiente) {
    const std::wstring s = Largo(t);
    const auto pos = s.find(L'=');
    if (pos == std::wstring::npos) continue;
    vars[s.substr(0, pos)] = s.substr(pos + 1);
  }
  std::wstring bloco;
  for (const auto& [k, v] : vars) {
    bloco += k + L"=" + v;
    bloco += L'\0';
  }
  bloco += L'\0';
  return bloco;
}

// A file for the child's output, inheritable so that the child gets it.
HANDLE ArquivoSaida(const std::string& caminho) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  const HANDLE h = ::CreateFileW(Largo(CaminhoLocal(caminho)).c_str(), GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD e = ::GetLastError();
    throw std::runtime_error("cannot open " + caminho + ": " + TextoErroWin(e));
  }
  return h;
}

// One of our standard handles, inheritable (the console's may not be).
HANDLE Herdavel(DWORD qual) {
  const HANDLE h = ::GetStdHandle(qual);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return nullptr;
  HANDLE copia = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), h, ::GetCurrentProcess(), &copia, 0, TRUE, DUPLICATE_SAME_ACCESS))
    return nullptr;
  return copia;
}

struct Manipuladores {
  HANDLE h[3] = {nullptr, nullptr, nullptr};
  ~Manipuladores() {
    for (HANDLE x : h)
      if (x) ::CloseHandle(x);
  }
};

// The attribute list naming the only handles a child inherits.
class ListaAtributos {
 public:
  explicit ListaAtributos(std::vector<HANDLE>& herdados) {
    SIZE_T tamanho = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &tamanho);
    memoria_.resize(tamanho);
    auto* lista = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(memoria_.data());
    if (!::InitializeProcThreadAttributeList(lista, 1, 0, &tamanho))
      throw std::runtime_error("cannot prepare a child process: " + TextoErroWin(::GetLastError()));
    lista_ = lista;
    if (!herdados.empty() &&
        !::UpdateProcThreadAttribute(lista_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, herdados.data(),
                                     herdados.size() * sizeof(HANDLE), nullptr, nullptr))
      throw std::runtime_error("cannot prepare a child process: " + TextoErroWin(::GetLastError()));
  }
  ~ListaAtributos() {
    if (lista_) ::DeleteProcThreadAttributeList(lista_);
  }
  ListaAtributos(const ListaAtributos&) = delete;
  ListaAtributos& operator=(const ListaAtributos&) = delete;
  LPPROC_THREAD_ATTRIBUTE_LIST Lista() const { return lista_; }

 private:
  std::vector<unsigned char> memoria_;
  LPPROC_THREAD_ATTRIBUTE_LIST lista_ = nullptr;
};

}  // namespace

ProcessoFilho::ProcessoFilho(std::string_view programa, const std::vector<std::string>& argumentos,
                             const Opcoes& opcoes) {
  const std::string caminho = CaminhoLocal(programa);
  const std::wstring largo = Largo(caminho);
  std::wstring linha = Citado(largo);
  for (const auto& a : argumentos) linha += L" " + Citado(Largo(a));
  std::wstring ambiente = AmbienteFilho(opcoes);

  Manipuladores padrao;
  padrao.h[0] = Herdavel(STD_INPUT_HANDLE);
  padrao.h[1] = opcoes.saida.empty() ? Herdavel(STD_OUTPUT_HANDLE) : ArquivoSaida(opcoes.saida);
  padrao.h[2] = opcoes.erros.empty() ? Herdavel(STD_ERROR_HANDLE) : ArquivoSaida(opcoes.erros);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = padrao.h[0];
  si.hStdOutput = padrao.h[1];
  si.hStdError = padrao.h[2];

  // Only these three reach the child: an inheritable handle of another thread
  // (a socket, another child's output) would otherwise stay open in it.
  std::vector<HANDLE> herdados;
  for (HANDLE x : padrao.h)
    if (x != nullptr) herdados.push_back(x);
  ListaAtributos atributos(herdados);
  STARTUPINFOEXW six{};
  six.StartupInfo = si;
  six.StartupInfo.cb = sizeof six;
  six.lpAttributeList = atributos.Lista();

  const std::wstring pasta = Largo(CaminhoLocal(opcoes.diretorio));
  const bool comPasta = largo.find_first_of(L"\\/") != std::wstring::npos;
  PROCESS_INFORMATION pi{};
  // Suspended until it is in its job, so that no helper it starts escapes.
  if (!::CreateProcessW(comPasta ? largo.c_str() : nullptr, linha.data(), nullptr, nullptr,
                        herdados.empty() ? FALSE : TRUE,
                        CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT,
                        ambiente.data(), pasta.empty() ? nullptr : pasta.c_str(), &six.StartupInfo, &pi)) {
    const DWORD e = ::GetLastError();
    throw std::runtime_error("cannot start " + caminho + ": " + TextoErroWin(e));
  }
  // Stopping the child reaches its helpers through the job, as a process
  // group does on POSIX. A system that refuses the job still runs the child.
  const HANDLE grupo = ::CreateJobObjectW(nullptr, nullptr);
  if (grupo != nullptr && ::AssignProcessToJobObject(grupo, pi.hProcess))
    grupo_ = reinterpret_cast<Manipulador>(grupo);
  else if (grupo != nullptr)
    ::CloseHandle(grupo);
  ::ResumeThread(pi.hThread);
  ::CloseHandle(pi.hThread);
  processo_ = reinterpret_cast<Manipulador>(pi.hProcess);
  pid_ = pi.dwProcessId;
}

ProcessoFilho::~ProcessoFilho() {
  Termine();
  if (processo_ != kManipuladorNenhum) ::CloseHandle(reinterpret_cast<HANDLE>(processo_));
  if (grupo_ != kManipuladorNenhum) ::CloseHandle(reinterpret_cast<HANDLE>(grupo_));
}

std::optional<int> ProcessoFilho::Espere(int milissegundos) {
  if (status_ || processo_ == kManipuladorNenhum) return status_;
  const HANDLE p = reinterpret_cast<HANDLE>(processo_);
  const std::int64_t limite = RelogioMs() + milissegundos;
  for (;;) {
    AnoteMemoria();
    const std::int64_t resta = limite - RelogioMs();
    const DWORD r = ::WaitForSingleObject(p, static_cast<DWORD>(std::clamp<std::int64_t>(resta, 0, 5)));
    if (r == WAIT_OBJECT_0) {
      AnoteMemoria();
      DWORD codigo = 0;
      ::GetExitCodeProcess(p, &codigo);
      status_ = static_cast<int>(codigo);
      return status_;
    }
    if (r == WAIT_FAILED) {
      status_ = -1;
      return status_;
    }
    if (resta <= 0) return std::nullopt;
  }
}

void ProcessoFilho::AnoteMemoria() {
  PROCESS_MEMORY_COUNTERS pmc{};
  pmc.cb = sizeof pmc;
  if (::GetProcessMemoryInfo(reinterpret_cast<HANDLE>(processo_), &pmc, sizeof pmc))
    picoKiB_ = std::max(picoKiB_, static_cast<long>(pmc.PeakWorkingSetSize / 1024));
}

void ProcessoFilho::Termine() {
  if (status_ || processo_ == kManipuladorNenhum) return;
  // The status a termination signal gives on POSIX.
  constexpr UINT kStatusTermino = 128 + 15;
  if (grupo_ != kManipuladorNenhum) ::TerminateJobObject(reinterpret_cast<HANDLE>(grupo_), kStatusTermino);
  ::TerminateProcess(reinterpret_cast<HANDLE>(processo_), kStatusTermino);
  Espere(10000);
}

}  // namespace vq::plat

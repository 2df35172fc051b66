// Starting programs, the process list and the instance markers on Windows.
#include <windows.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <mutex>
#include <set>
#include <string>

#include "platform/platform.h"
#include "platform/win/linha_comando.h"
#include "platform/win/texto_win.h"

namespace vq::plat {

namespace {

std::wstring Argumentos(const std::vector<std::string>& argumentos) {
  std::wstring r;
  for (const auto& a : argumentos) {
    if (!r.empty()) r += L' ';
    r += Citado(Largo(a));
  }
  return r;
}

bool EhPrograma(std::wstring_view caminho) {
  const auto ponto = caminho.find_last_of(L'.');
  const auto barra = caminho.find_last_of(L"\\/");
  if (ponto == std::wstring_view::npos || (barra != std::wstring_view::npos && ponto < barra)) return false;
  std::wstring ext(caminho.substr(ponto));
  for (auto& c : ext) c = static_cast<wchar_t>(::towlower(c));
  return ext == L".exe" || ext == L".com";
}

// Classes whose marker this process holds: the mutex is recursive for its
// owner thread, the marker must not be.
std::mutex& MutexClasses() {
  static std::mutex m;
  return m;
}
std::set<std::wstring>& ClassesTomadas() {
  static std::set<std::wstring> s;
  return s;
}

std::wstring NomeMutex(std::wstring_view classe) { return L"Local\\vq-marker-" + std::wstring(classe); }

std::string& PastaTemporariaMarcadores() {
  static std::string pasta;
  return pasta;
}

}  // namespace

int InicieProcesso(std::string_view programa, const std::vector<std::string>& argumentos) {
  const std::wstring caminho = Largo(CaminhoLocal(programa));
  const std::wstring parametros = Argumentos(argumentos);
  if (EhPrograma(caminho)) {
    // Straight to the program: no shell between, the text of every argument intact.
    std::wstring linha = Citado(caminho);
    if (!parametros.empty()) linha += L" " + parametros;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    const bool comPasta = caminho.find_first_of(L"\\/") != std::wstring::npos;
    if (!::CreateProcessW(comPasta ? caminho.c_str() : nullptr, linha.data(), nullptr, nullptr, FALSE,
                          CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &si, &pi))
      return static_cast<int>(::GetLastError());
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    return 0;
  }
  // Documents and scripts open with the program the shell has for them.
  SHELLEXECUTEINFOW sei{};
  sei.cbSize = sizeof sei;
  sei.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
  sei.lpVerb = L"open";
  sei.lpFile = caminho.c_str();
  sei.lpParameters = parametros.empty() ? nullptr : parametros.c_str();
  sei.nShow = SW_SHOWNORMAL;
  if (!::ShellExecuteExW(&sei)) {
    const DWORD e = ::GetLastError();
    return e != 0 ? static_cast<int>(e) : ERROR_FILE_NOT_FOUND;
  }
  return 0;
}

std::vector<std::string> ProgramasEmExecucao() {
  std::vector<std::string> lista;
  const HANDLE instantaneo = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (instantaneo == INVALID_HANDLE_VALUE) return lista;
  PROCESSENTRY32W pe{};
  pe.dwSize = sizeof pe;
  for (BOOL ok = ::Process32FirstW(instantaneo, &pe); ok; ok = ::Process32NextW(instantaneo, &pe)) {
    // A process whose program file cannot be read (another user's) never counts.
    const HANDLE p = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pe.th32ProcessID);
    if (p == nullptr) continue;
    wchar_t caminho[32768];
    DWORD tamanho = static_cast<DWORD>(std::size(caminho));
    if (::QueryFullProcessImageNameW(p, 0, caminho, &tamanho) && tamanho > 0)
      lista.push_back(Estreito(std::wstring_view(caminho, tamanho)));
    ::CloseHandle(p);
  }
  ::CloseHandle(instantaneo);
  return lista;
}

MarcadorInstancia::MarcadorInstancia(std::string_view classe) {
  const std::wstring nome = Largo(classe);
  std::lock_guard<std::mutex> trava(MutexClasses());
  if (ClassesTomadas().count(nome)) return;  // held in this process already
  const HANDLE m = ::CreateMutexW(nullptr, FALSE, NomeMutex(nome).c_str());
  if (m == nullptr) {
    const DWORD e = ::GetLastError();
    throw ErroArquivo("Cannot open the instance marker \"" + std::string(classe) + "\". " + TextoErroWin(e),
                      static_cast<int>(e));
  }
  const DWORD r = ::WaitForSingleObject(m, 0);
  if (r == WAIT_TIMEOUT) {  // another process holds it
    ::CloseHandle(m);
    return;
  }
  if (r == WAIT_FAILED) {
    const DWORD e = ::GetLastError();
    ::CloseHandle(m);
    throw ErroArquivo("Cannot lock the instance marker \"" + std::string(classe) + "\". " + TextoErroWin(e),
                      static_cast<int>(e));
  }
  // WAIT_ABANDONED too: its holder died, the marker is ours now.
  h_ = reinterpret_cast<Manipulador>(m);
  classe_ = std::string(classe);
  ClassesTomadas().insert(nome);

  // The window other programs look for. The class may exist already (a window
  // of this program registered it): then it is used as it is.
  const HINSTANCE modulo = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  if (!::GetClassInfoExW(modulo, nome.c_str(), &wc)) {
    wc = WNDCLASSEXW{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = ::DefWindowProcW;
    wc.hInstance = modulo;
    wc.lpszClassName = nome.c_str();
    ::RegisterClassExW(&wc);
  }
  // Hidden, never shown. Without a desktop (a service, a session without a
  // display) there is no window: the mutex still keeps out our own programs.
  const HWND janela = ::CreateWindowExW(WS_EX_TOOLWINDOW, nome.c_str(), L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                        modulo, nullptr);
  if (janela != nullptr) janela_ = reinterpret_cast<Manipulador>(janela);
}

MarcadorInstancia::~MarcadorInstancia() {
  if (janela_ != kManipuladorNenhum) {
    const HWND janela = reinterpret_cast<HWND>(janela_);
    // Only the thread that made a window may destroy it; another asks it to close.
    if (!::DestroyWindow(janela)) ::PostMessageW(janela, WM_CLOSE, 0, 0);
  }
  if (h_ == kManipuladorNenhum) return;
  const HANDLE m = reinterpret_cast<HANDLE>(h_);
  ::ReleaseMutex(m);
  ::CloseHandle(m);
  std::lock_guard<std::mutex> trava(MutexClasses());
  ClassesTomadas().erase(Largo(classe_));
}

bool MarcadorInstancia::Existe(std::string_view classe) {
  const std::wstring nome = Largo(classe);
  // Any top-level window of the class, ours or another program's.
  if (::FindWindowW(nome.c_str(), nullptr) != nullptr) return true;
  {
    std::lock_guard<std::mutex> trava(MutexClasses());
    if (ClassesTomadas().count(nome)) return true;
  }
  // A holder that has no window (no desktop).
  const HANDLE m = ::OpenMutexW(SYNCHRONIZE, FALSE, NomeMutex(nome).c_str());
  if (m == nullptr) {
    const DWORD e = ::GetLastError();
    if (e == ERROR_FILE_NOT_FOUND) return false;  // never made: nobody holds it
    throw ErroArquivo("Cannot open the instance marker \"" + std::string(classe) + "\". " + TextoErroWin(e),
                      static_cast<int>(e));
  }
  const DWORD r = ::WaitForSingleObject(m, 0);
  if (r == WAIT_OBJECT_0 || r == WAIT_ABANDONED) ::ReleaseMutex(m);
  ::CloseHandle(m);
  return r == WAIT_TIMEOUT;
}

void DefinaPastaTemporariaMarcadores(std::string pasta) {
  // The markers need no folder here; kept for the tests that set one.
  PastaTemporariaMarcadores() = std::move(pasta);
}

}  // namespace vq::plat

// A small Windows program that the process tests start where POSIX tests use
// /bin/sh: it reports what it was given and holds what it is told to hold.
//   args A B ...          each argument on a line of its own
//   grave ARQUIVO A B ... the same, into a new file (for programs started
//                         without a standard output of ours)
//   ambiente N1 N2 ...    "v1|v2|...|<folder>" (absent: "ausente"), "erro" on
//                         standard error, exit status 3
//   saia N                exit status N
//   durma MS              sleeps
//   filho MS              starts "durma MS" of its own, writes its process id
//   memoria MB            holds MB mebibytes for a moment
//   marcador CLASSE MS    holds the instance marker of the class, writes "ok"
//   trava ARQUIVO MS      holds the lock file, writes "ok"
#include <windows.h>
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace {

std::string Estreito(const wchar_t* w) {
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string r(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w, -1, r.data(), n, nullptr, nullptr);
  return r;
}

void Escreva(const std::string& texto) {
  std::fwrite(texto.data(), 1, texto.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

int main() {
  // The bytes as written: no "\r" before each line end.
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
  int n = 0;
  wchar_t** wargv = ::CommandLineToArgvW(::GetCommandLineW(), &n);
  std::vector<std::string> a;
  for (int i = 0; i < n; ++i) a.push_back(Estreito(wargv[i]));
  ::LocalFree(wargv);
  if (a.size() < 2) return 100;
  const std::string& cmd = a[1];
  auto ms = [&](std::size_t i) { return a.size() > i ? std::atoi(a[i].c_str()) : 0; };
  if (cmd == "args") {
    for (std::size_t i = 2; i < a.size(); ++i) Escreva(a[i] + "\n");
    return 0;
  }
  if (cmd == "grave" && a.size() > 2) {
    std::string texto;
    for (std::size_t i = 3; i < a.size(); ++i) texto += a[i] + "\n";
    // Written whole under another name first: the test waits for the name.
    const std::string temp = a[2] + ".tmp";
    std::FILE* f = vq::plat::AbraFluxo(temp, "wb");
    if (!f) return 102;
    std::fwrite(texto.data(), 1, texto.size(), f);
    std::fclose(f);
    return vq::plat::Renomeie(temp, a[2]) == 0 ? 0 : 103;
  }
  if (cmd == "ambiente") {
    std::string linha;
    for (std::size_t i = 2; i < a.size(); ++i) linha += vq::plat::VariavelAmbiente(a[i]).value_or("ausente") + "|";
    wchar_t pasta[MAX_PATH];
    ::GetCurrentDirectoryW(MAX_PATH, pasta);
    Escreva(linha + Estreito(pasta) + "\n");
    std::fputs("erro\n", stderr);
    return 3;
  }
  if (cmd == "saia") return ms(2);
  if (cmd == "durma") {
    ::Sleep(static_cast<DWORD>(ms(2)));
    return 0;
  }
  if (cmd == "filho") {
    wchar_t eu[MAX_PATH];
    ::GetModuleFileNameW(nullptr, eu, MAX_PATH);
    std::wstring linha = L"\"" + std::wstring(eu) + L"\" durma " + std::to_wstring(ms(2));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(eu, linha.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return 101;
    Escreva(std::to_string(pi.dwProcessId) + "\n");
    ::WaitForSingleObject(pi.hProcess, INFINITE);
    return 0;
  }
  if (cmd == "memoria") {
    std::vector<char> bloco(static_cast<std::size_t>(ms(2)) << 20);
    for (std::size_t i = 0; i < bloco.size(); i += 4096) bloco[i] = 'x';
    ::Sleep(300);
    return bloco[4096] == 'x' ? 0 : 1;
  }
  if (cmd == "marcador") {
    vq::plat::MarcadorInstancia m(a.at(2));
    Escreva(m.Adquirido() ? "ok\n" : "ocupado\n");
    // Pumps messages while it waits, as a program with a window does.
    const DWORD fim = ::GetTickCount() + static_cast<DWORD>(ms(3));
    while (::GetTickCount() < fim) {
      MSG msg;
      while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&msg);
      ::Sleep(10);
    }
    return 0;
  }
  if (cmd == "trava") {
    // Waits for the lock: the test's own probes hold it for moments.
    vq::plat::TravaArquivo t(a.at(2), 20000);
    Escreva(t.Adquirida() ? "ok\n" : "ocupado\n");
    ::Sleep(static_cast<DWORD>(ms(3)));
    return 0;
  }
  return 100;
}

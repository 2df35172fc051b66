// Waiting for an interrupt or termination request (servers run until told to stop), on Windows.
#include <windows.h>

#include <atomic>
#include <csignal>

#include "platform/platform.h"

namespace vq::plat {

namespace {

std::atomic<int> gSinal{0};

HANDLE EventoTermino() {
  static const HANDLE evento = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return evento;
}

// The console's requests, reported with the numbers of the C library's signals.
BOOL WINAPI AoPedido(DWORD tipo) {
  int sinal = SIGTERM;
  if (tipo == CTRL_C_EVENT) sinal = SIGINT;
  if (tipo == CTRL_BREAK_EVENT) sinal = SIGBREAK;
  gSinal = sinal;
  ::SetEvent(EventoTermino());
  // The system ends the process when this returns from a close, log-off or
  // shut-down: give the server its few seconds to stop.
  if (tipo == CTRL_CLOSE_EVENT || tipo == CTRL_LOGOFF_EVENT || tipo == CTRL_SHUTDOWN_EVENT) ::Sleep(5000);
  return TRUE;
}

}  // namespace

void BloqueieSinaisTermino() {
  EventoTermino();
  ::SetConsoleCtrlHandler(AoPedido, TRUE);
}

int EspereSinalTermino() {
  ::WaitForSingleObject(EventoTermino(), INFINITE);
  return gSinal;
}

}  // namespace vq::plat

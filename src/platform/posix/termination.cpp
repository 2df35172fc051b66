// Waiting for an interrupt or termination request (servers run until told to stop).
#include <pthread.h>
#include <signal.h>

#include "platform/platform.h"

namespace vq::plat {

namespace {

sigset_t SinaisTermino() {
  sigset_t sinais;
  sigemptyset(&sinais);
  sigaddset(&sinais, SIGINT);
  sigaddset(&sinais, SIGTERM);
  sigaddset(&sinais, SIGHUP);
  return sinais;
}

}  // namespace

void BloqueieSinaisTermino() {
  const sigset_t sinais = SinaisTermino();
  // Threads started later inherit the mask, so only sigwait sees the signals.
  pthread_sigmask(SIG_BLOCK, &sinais, nullptr);
}

int EspereSinalTermino() {
  const sigset_t sinais = SinaisTermino();
  int sinal = 0;
  while (sigwait(&sinais, &sinal) != 0) {
  }
  return sinal;
}

}  // namespace vq::plat

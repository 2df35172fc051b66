// Libraries opened on first use: the group loader, and the resolver that the
// generated stubs call the first time a function of such a library is called.
#include "platform/posix/lazy_libraries.h"

#include <dlfcn.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>

#include "platform/platform.h"

namespace vq::plat {
namespace {

using detail::kBibliotecasTardias;
using detail::kNumeroBibliotecasTardias;

constexpr int kMaximoBibliotecas = 32;

// Constant-initialised and trivially destroyed: stubs may be called from
// other objects' destructors at exit.
constinit std::mutex gTravaAbertas;
constinit std::array<void*, kMaximoBibliotecas> gAbertas{};

// The handle of library i, opened on first need; null with the reason in erro.
void* Abra(int i, std::string* erro) {
  if (i < 0 || i >= kNumeroBibliotecasTardias || i >= kMaximoBibliotecas) {
    if (erro) *erro = "no such library";
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(gTravaAbertas);
  void*& handle = gAbertas[static_cast<std::size_t>(i)];
  if (handle) return handle;
  // Local binding: the library's own references never land on this program's stubs.
  void* h = dlopen(kBibliotecasTardias[i].soname, RTLD_NOW | RTLD_LOCAL);
  if (!h && erro) {
    const char* e = dlerror();
    *erro = e ? e : std::string("cannot open ") + kBibliotecasTardias[i].soname;
  }
  handle = h;
  return h;
}

}  // namespace

std::optional<std::string> CarregueBibliotecas(std::string_view grupo) {
  for (int i = 0; i < kNumeroBibliotecasTardias; ++i) {
    if (grupo != kBibliotecasTardias[i].grupo) continue;
    std::string erro;
    if (!Abra(i, &erro)) return erro;
  }
  return std::nullopt;
}

void GarantaBibliotecas(std::string_view grupo) {
  if (auto erro = CarregueBibliotecas(grupo)) throw std::runtime_error(*erro);
}

}  // namespace vq::plat

// Called by a stub on its first call with the stub's slot; the slot is followed
// by the library's index (32 bits) and the function's name. Returns the
// function's address after storing it in the slot. A function that cannot be
// found ends the process: the stub has no way to report it to its caller
// (programs open a group with CarregueBibliotecas before they use it).
extern "C" __attribute__((visibility("hidden"))) void* vq_lazy_resolve(void** slot) {
  std::uint32_t indice = 0;
  std::memcpy(&indice, slot + 1, sizeof indice);
  const char* nome = reinterpret_cast<const char*>(slot + 1) + sizeof indice;
  std::string erro;
  void* h = vq::plat::Abra(static_cast<int>(indice), &erro);
  void* f = h ? dlsym(h, nome) : nullptr;
  if (!f) {
    std::fprintf(stderr, "%s: %s\n", nome, h ? "not found in its library" : erro.c_str());
    std::abort();
  }
  __atomic_store_n(slot, f, __ATOMIC_RELEASE);
  return f;
}

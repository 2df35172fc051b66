// What every BCrypt user of the Windows build shares: the status test, an
// algorithm provider opened once, and owners for key and hash objects.
#pragma once

#include <windows.h>
#include <bcrypt.h>

#include <cwchar>
#include <memory>

namespace vq::bcrypt {

inline bool Ok(NTSTATUS s) { return s >= 0; }

// An algorithm provider (with its chaining mode, when one is named); the
// handle is null where the system lacks the algorithm. Handles are safe to
// share between threads, so each is kept in a function-level static.
class Provedor {
 public:
  explicit Provedor(const wchar_t* algoritmo, const wchar_t* modo = nullptr) {
    if (!Ok(BCryptOpenAlgorithmProvider(&FHandle, algoritmo, nullptr, 0))) {
      FHandle = nullptr;
      return;
    }
    if (modo != nullptr &&
        !Ok(BCryptSetProperty(FHandle, BCRYPT_CHAINING_MODE, reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(modo)),
                              static_cast<ULONG>((std::wcslen(modo) + 1) * sizeof(wchar_t)), 0))) {
      BCryptCloseAlgorithmProvider(FHandle, 0);
      FHandle = nullptr;
    }
  }
  ~Provedor() {
    if (FHandle != nullptr) BCryptCloseAlgorithmProvider(FHandle, 0);
  }
  Provedor(const Provedor&) = delete;
  Provedor& operator=(const Provedor&) = delete;
  BCRYPT_ALG_HANDLE Handle() const { return FHandle; }

 private:
  BCRYPT_ALG_HANDLE FHandle = nullptr;
};

struct LiberaChave {
  void operator()(void* k) const { BCryptDestroyKey(static_cast<BCRYPT_KEY_HANDLE>(k)); }
};
struct LiberaHash {
  void operator()(void* h) const { BCryptDestroyHash(static_cast<BCRYPT_HASH_HANDLE>(h)); }
};
using Chave = std::unique_ptr<void, LiberaChave>;
using Hash = std::unique_ptr<void, LiberaHash>;

}  // namespace vq::bcrypt

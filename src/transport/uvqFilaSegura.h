// A thread-safe first-in first-out queue: any thread puts, one thread takes,
// waiting with a time limit. It can also raise a platform signal on every
// put, so a taker can wait for a socket and the queue at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/platform.h"

namespace vq {

template <typename T>
class FilaSegura {
 public:
  // With pbComSinal the queue raises Sinal() whenever it holds an item.
  explicit FilaSegura(bool pbComSinal = false) {
    if (pbComSinal) FpSinal = std::make_unique<plat::SinalEspera>();
  }

  void Ponha(T pItem) {
    {
      std::lock_guard<std::mutex> trava(FMutex);
      FItens.push_back(std::move(pItem));
      if (FpSinal) FpSinal->Sinalize();
    }
    FCondicao.notify_one();
  }

  // The oldest item, or nothing when the queue is empty.
  std::optional<T> Tire() {
    std::lock_guard<std::mutex> trava(FMutex);
    return TireTravado();
  }

  // Waits up to pnTimeoutMs (negative: without limit) for an item.
  std::optional<T> Espere(int pnTimeoutMs) {
    std::unique_lock<std::mutex> trava(FMutex);
    auto haItem = [this] { return !FItens.empty(); };
    if (pnTimeoutMs < 0) {
      FCondicao.wait(trava, haItem);
    } else if (!FCondicao.wait_for(trava, std::chrono::milliseconds(pnTimeoutMs), haItem)) {
      return std::nullopt;
    }
    return TireTravado();
  }

  bool Vazia() const {
    std::lock_guard<std::mutex> trava(FMutex);
    return FItens.empty();
  }

  // The signal raised while the queue holds items (null without one).
  const plat::SinalEspera* Sinal() const { return FpSinal.get(); }

 private:
  std::optional<T> TireTravado() {
    if (FItens.empty()) return std::nullopt;
    T item = std::move(FItens.front());
    FItens.pop_front();
    if (FItens.empty() && FpSinal) FpSinal->Limpe();
    return item;
  }

  mutable std::mutex FMutex;
  std::condition_variable FCondicao;
  std::deque<T> FItens;
  std::unique_ptr<plat::SinalEspera> FpSinal;
};

}  // namespace vq

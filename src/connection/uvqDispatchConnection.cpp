// The wrapper around one established remote connection.
#include "connection/uvqDispatchConnection.h"

#include <functional>
#include <thread>

#include "support/uvqUpdException.h"

namespace vq {

// The ID is the wrapper's own address in decimal, and the thread ID is a hash of the creating
// thread's id.
TvqDispatchConnection::TvqDispatchConnection(std::unique_ptr<TConexaoDespacho> poConnection)
    : FoConnection(std::move(poConnection)),
      FsID(std::to_string(reinterpret_cast<std::uintptr_t>(this))),
      FnThreadID(std::hash<std::thread::id>{}(std::this_thread::get_id())) {}

TvqDispatchConnection::~TvqDispatchConnection() = default;

bool TvqDispatchConnection::Connected() const { return FoConnection && FoConnection->Connected(); }

void TvqDispatchConnection::Connected(bool pbValor) {
  if (!FoConnection) throw Excecao("FoConnection not exists");
  FoConnection->SetConnected(pbValor);
}

// Without a connection this gives an empty Variante.
Variante TvqDispatchConnection::AppServer() const { return FoConnection ? FoConnection->AppServer() : Variante(); }

}  // namespace vq

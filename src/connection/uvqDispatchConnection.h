// The wrapper around one established remote connection (socket or HTTP).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "transport/uvqSCONNECT.h"
#include "transport/uvqVariante.h"

namespace vq {

class TvqDispatchConnection {
 public:
  // Takes ownership of the connection (may be null).
  explicit TvqDispatchConnection(std::unique_ptr<TConexaoDespacho> poConnection);
  ~TvqDispatchConnection();
  TvqDispatchConnection(const TvqDispatchConnection&) = delete;
  TvqDispatchConnection& operator=(const TvqDispatchConnection&) = delete;

  TConexaoDespacho* Connection() const { return FoConnection.get(); }
  // Gives the connection back to the caller; the wrapper is left without one.
  std::unique_ptr<TConexaoDespacho> LibereConnection() { return std::move(FoConnection); }

  // False without a connection; setting it without one raises "FoConnection not exists".
  bool Connected() const;
  void Connected(bool pbValor);
  // The remote server object for late-bound calls; unassigned without a connection.
  Variante AppServer() const;

  // The decimal form of a number unique to this wrapper (its address).
  const std::string& ID() const { return FsID; }
  void ID(std::string psID) { FsID = std::move(psID); }
  std::uint64_t ThreadID() const { return FnThreadID; }

 private:
  std::unique_ptr<TConexaoDespacho> FoConnection;
  std::string FsID;
  std::uint64_t FnThreadID;
};

}  // namespace vq

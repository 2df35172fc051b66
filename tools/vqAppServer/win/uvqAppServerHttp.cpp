// The reference server's HTTP side is built on cpp-httplib, whose
// implementation Debian ships for Linux only: in this build the server
// serves the two socket kinds, and asking for HTTP is refused at start.
#include <memory>
#include <stdexcept>

#include "uvqAppServer.h"

namespace vq::appserver {

struct TvqAppServer::Http {};

void TvqAppServer::ApagueHttp::operator()(Http* p) const { std::default_delete<Http>()(p); }

void TvqAppServer::InicieHttp(std::uint32_t, std::function<void(const std::string&)>) {
  throw std::runtime_error("this build of the server has no HTTP side: use the Linux vqAppServer for --http");
}

void TvqAppServer::PareHttp() { FHttp.reset(); }

std::size_t TvqAppServer::ConexoesHTTP() const { return 0; }
std::size_t TvqAppServer::SessoesHTTP() const { return 0; }

}  // namespace vq::appserver

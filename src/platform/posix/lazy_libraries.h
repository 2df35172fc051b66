// The table of libraries that programs open on first use (generated at
// configure time with the stubs that call into them).
#pragma once

namespace vq::plat::detail {

struct BibliotecaTardia {
  const char* grupo;
  const char* soname;
};

// Empty in builds that link every library at start.
extern const BibliotecaTardia kBibliotecasTardias[];
extern const int kNumeroBibliotecasTardias;

}  // namespace vq::plat::detail

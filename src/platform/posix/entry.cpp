// The program entry's arguments on POSIX: argv is already UTF-8.
#include "platform/platform.h"

namespace vq::plat {

std::vector<std::string> ArgumentosPrograma(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

}  // namespace vq::plat

// The loader program around one run: start-up objects, the run, exit status.
// The shipped program and the test entry share it.
#pragma once

#include <optional>

namespace vq {

// Makes the process-wide objects, runs the loader once with the command line
// and gives the exit status: 0 when the next program was started or another
// loader runs, 1 after an error. ciclosEspera shortens the wait for the
// client; only the test entry passes it.
int ProgramaLoaderQX(int argc, char** argv, std::optional<int> ciclosEspera = std::nullopt);

}  // namespace vq

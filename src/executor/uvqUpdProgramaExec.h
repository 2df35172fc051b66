// The executor program around one run: start-up objects, the run, its log
// (vqExec.log) and the exit status. The shipped program and tests share it.
#pragma once

namespace vq {

// 0 after a completed update, 1 otherwise (see TvqUpdExecutor::Execute).
int ProgramaVqExec(int argc, char** argv);

}  // namespace vq

// The update executor's program entry.
#include "executor/uvqUpdProgramaExec.h"

int main(int argc, char** argv) { return vq::ProgramaVqExec(argc, argv); }

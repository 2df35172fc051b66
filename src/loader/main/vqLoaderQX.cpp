// The loader's program entry.
#include "loader/uvqUpdPrograma.h"

#if defined(__SANITIZE_ADDRESS__)
// Sanitizer builds only: allocations the toolkit's libraries keep for the
// whole process (font configuration, the memory source of the JPEG decoder).
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\nleak:Fl_JPEG_Image\n"; }
#endif

int main(int argc, char** argv) { return vq::ProgramaLoaderQX(argc, argv); }

/* The version note embedded in every program of the build. It is an ELF note
   (name "vqVersion", type 1, four 32-bit numbers: major, minor, release, build)
   that VersaoArquivo reads back from any program file. */
#include <stdint.h>

struct vq_version_note {
  uint32_t namesz;
  uint32_t descsz;
  uint32_t type;
  char name[12];
  uint32_t desc[4];
};

__attribute__((section(".note.vq.version"), used, aligned(4)))
static const struct vq_version_note vq_version = {
    10, 16, 1, "vqVersion",
    {VQ_VERSION_MAJOR, VQ_VERSION_MINOR, VQ_VERSION_PATCH, VQ_VERSION_BUILD}};

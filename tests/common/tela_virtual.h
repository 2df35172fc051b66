// A virtual X display for tests that need one.
#pragma once

#include <memory>
#include <string>

#include "platform/platform.h"
#include "vqtest.h"

namespace vqtest {

// Xvfb on a free display number, stopped with the object; its files live in
// a folder of its own.
class TelaVirtual {
 public:
  TelaVirtual();
  TelaVirtual(const TelaVirtual&) = delete;
  TelaVirtual& operator=(const TelaVirtual&) = delete;

  // ":N", or empty when the server did not start.
  const std::string& Display() const { return display_; }
  // The window tree as xwininfo lists it.
  std::string Janelas() const;
  // What the server wrote about itself.
  std::string Registro() const;

 private:
  PastaTemporaria pasta_;  // outlives the server
  std::unique_ptr<ProcessoPar> xvfb_;  // a Linux program on both builds
  std::string display_;
};

}  // namespace vqtest

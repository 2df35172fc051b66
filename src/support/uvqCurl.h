// The transfer library's process-wide start, shared by every module that uses it.
#pragma once

namespace vq {

// Opens the transfer and cryptographic libraries when they are loaded on first
// use, then starts the transfer library once per process. Throws
// std::runtime_error with the reason when a library cannot be opened. The
// Windows build's transfer library is part of the system: nothing to do.
void InicieCurl();

}  // namespace vq

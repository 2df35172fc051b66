// Lock files tested by processes that do not mean to hold them, on POSIX.
#pragma once

#include <string>
#include <string_view>

namespace vq::plat::detail {

// Whether another process holds the lock on the file (false when the file
// was never made). `oque` names the file in errors ("the lock file").
// Throws ErroArquivo when it cannot be opened or tested.
bool TravaOcupada(const std::string& arquivo, std::string_view oque);

}  // namespace vq::plat::detail

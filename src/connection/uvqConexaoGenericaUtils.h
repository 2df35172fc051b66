// Text helpers of the server connections: list lines, prefixes, one-line lists.
#pragma once

#include <string>
#include <string_view>

namespace vq {

class TvqConexaoGenericaUtils {
 public:
  TvqConexaoGenericaUtils() = delete;

  // Every CR LF pair replaced by "; " (a list on one log line).
  static std::string ReplaceBreakLine(std::string_view psList);
  // The zero-based line of the text; empty for an index outside the lines.
  static std::string GetStringFromList(std::string_view psList, int pnIndex);
  // The address without its "IP:", "IPS:" or "URL:" prefix (any letter case).
  static std::string RetirarPrefixoEndereco(std::string_view psEndereco);
};

}  // namespace vq

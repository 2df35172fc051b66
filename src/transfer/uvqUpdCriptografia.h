// Unscrambling of the stored 20-character form of update-location passwords.
// The key comes from the setting [Seguranca] ChaveSenha of vqCFG.ini.
#pragma once

#include <string>
#include <string_view>

namespace vq {

// Stores CompleteComEspacos(key, 20) as the key.
void DefinaChaveSenha(std::string_view psChave);
// Forgets the key (tests; a process without the setting).
void LimpeChaveSenha();
bool ChaveSenhaDefinida();
// Appends blanks until the text has at least the given length.
std::string CompleteComEspacos(std::string_view psTexto, std::size_t pnTamanho);
// Scrambled text (ANSI bytes) -> clear text (ANSI bytes). An empty or blank
// input gives the empty text. Throws std::runtime_error naming the missing
// setting when a password must be unscrambled and no key was set.
std::string DesembaralheSenha(std::string_view psSenhaEmbaralhada);
// The inverse steps, for the administrator's tool: clear text (ANSI, at most
// 20 characters) -> the stored 20-character form.
std::string EmbaralheSenha(std::string_view psSenha);

}  // namespace vq

// Files, directories and paths on Windows: wide (UTF-16) names throughout.
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include "platform/platform.h"
#include "platform/temporarios.h"
#include "platform/win/texto_win.h"

namespace vq::plat {

using detail::kMarcaTemporario;
using detail::kMaximoNomeBase;
using detail::ParteAleatoria;
using detail::ProcessoDoTemporario;

namespace {

// Path set by DefinaCaminhoExecutavel; while it is empty CaminhoExecutavel asks the system for the
// module's name.
std::mutex g_exe_mutex;
std::string g_exe_override;

// Closes a HANDLE when it goes.
class Handle {
 public:
  // Valido also treats nullptr as no handle, because OpenProcess reports failure with null while
  // CreateFileW uses INVALID_HANDLE_VALUE.
  explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
  ~Handle() {
    if (Valido()) ::CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool Valido() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  HANDLE Get() const { return h_; }
  // The handle held before is closed first, so replacing never leaks it.
  void Troque(HANDLE h) {
    if (Valido()) ::CloseHandle(h_);
    h_ = h;
  }
  // Ownership passes to the caller and nothing is closed; the object is left empty.
  HANDLE Solte() {
    HANDLE h = h_;
    h_ = INVALID_HANDLE_VALUE;
    return h;
  }

 private:
  HANDLE h_;
};

int Erro() {
  const DWORD e = ::GetLastError();
  // Never 0, so a failure whose last error was cleared is still not read as success.
  return e ? static_cast<int>(e) : ERROR_GEN_FAILURE;
}

// Everything left to read from an open file; `nome` names it in errors.
std::string LeiaAteOFim(HANDLE h, std::string_view nome) {
  std::string dados;
  LARGE_INTEGER tamanho{};
  // The size only reserves memory; reading goes on until ReadFile returns 0 bytes, so a file that
  // grows meanwhile is still read to its end.
  if (::GetFileSizeEx(h, &tamanho) && tamanho.QuadPart > 0) dados.reserve(static_cast<std::size_t>(tamanho.QuadPart));
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(h, buf, sizeof buf, &n, nullptr)) {
      const int e = Erro();
      throw ErroArquivo("Read error on file \"" + std::string(nome) + "\". " + TextoErro(e), e);
    }
    if (n == 0) break;
    dados.append(buf, n);
  }
  return dados;
}

std::wstring W(std::string_view caminho) { return Largo(CaminhoLocal(caminho)); }

// The length of the root of a local path: "C:\", "\\server\share\", "\" or none.
std::size_t TamanhoRaiz(const std::string& s) {
  // "C:\x" has a root of 3 and "C:x" a root of 2, since the drive without a backslash is relative
  // to that drive's folder.
  if (s.size() >= 2 && s[1] == ':') return s.size() >= 3 && s[2] == '\\' ? 3 : 2;
  if (s.size() >= 2 && s[0] == '\\' && s[1] == '\\') {
    std::size_t servidor = s.find('\\', 2);
    // For "\\srv\share\dir" the root is "\\srv\share\", length 12; "\\srv" alone is all root.
    if (servidor == std::string::npos) return s.size();
    std::size_t share = s.find('\\', servidor + 1);
    return share == std::string::npos ? s.size() : share + 1;
  }
  return !s.empty() && s[0] == '\\' ? 1 : 0;
}

std::string Diretorio(const std::string& caminho) {
  auto pos = caminho.find_last_of('\\');
  if (pos == std::string::npos) return ".";
  // A separator inside the root is kept: "C:\a" gives "C:\" but "C:\a\b" gives "C:\a"; a name with
  // no backslash gives ".".
  if (pos + 1 <= TamanhoRaiz(caminho)) return caminho.substr(0, pos + 1);
  return caminho.substr(0, pos);
}

std::int64_t NsDesde1970(const FILETIME& ft) {
  const std::int64_t t = (static_cast<std::int64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  // FILETIME counts 100 ns ticks since 1601; the constant is the 1601-to-1970 gap in ticks, and
  // multiplying by 100 gives nanoseconds.
  return (t - 116444736000000000LL) * 100;
}

InfoArquivo DeAtributos(DWORD atributos, std::uint64_t tamanho, const FILETIME& escrita) {
  InfoArquivo info;
  info.diretorio = (atributos & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // Device entries are neither directories nor regular files.
  info.regular = !info.diretorio && (atributos & FILE_ATTRIBUTE_DEVICE) == 0;
  info.tamanho = info.diretorio ? 0 : tamanho;
  info.somenteLeitura = (atributos & FILE_ATTRIBUTE_READONLY) != 0;
  info.oculto = (atributos & FILE_ATTRIBUTE_HIDDEN) != 0;
  // There are no POSIX modes here, so one is made from the read-only attribute: 0444 when
  // read-only, otherwise 0777 for directories and 0666 for files.
  info.modo = info.somenteLeitura ? 0444u : (info.diretorio ? 0777u : 0666u);
  info.modificacaoNs = NsDesde1970(escrita);
  info.modificacao = info.modificacaoNs / 1000000000;
  return info;
}

bool ProcessoVivo(long pid) {
  if (pid <= 0) return false;
  // The process itself counts as alive, so its own temporary files are never swept.
  if (static_cast<DWORD>(pid) == ::GetCurrentProcessId()) return true;
  Handle p(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
  // Access denied means the process exists but cannot be queried, so it counts as alive and its
  // files are kept.
  if (!p.Valido()) return ::GetLastError() == ERROR_ACCESS_DENIED;
  DWORD codigo = 0;
  return ::GetExitCodeProcess(p.Get(), &codigo) && codigo == STILL_ACTIVE;
}

int DefinaAtributo(const std::wstring& caminho, DWORD atributo, bool ligado) {
  const DWORD atuais = ::GetFileAttributesW(caminho.c_str());
  if (atuais == INVALID_FILE_ATTRIBUTES) return Erro();
  DWORD novos = ligado ? (atuais | atributo) : (atuais & ~atributo);
  // An unchanged set of attributes makes no system call.
  if (novos == atuais) return 0;
  // Clearing the last attribute gives 0, which is passed as FILE_ATTRIBUTE_NORMAL.
  if (novos == 0) novos = FILE_ATTRIBUTE_NORMAL;
  return ::SetFileAttributesW(caminho.c_str(), novos) ? 0 : Erro();
}

}  // namespace

// ---------------------------------------------------------------- errors

int UltimoCodigoErro() { return static_cast<int>(::GetLastError()); }

void LimpeCodigoErro() {
  ::SetLastError(0);
  // Both the system's code and errno are cleared, so a later check sees only new failures.
  errno = 0;
}

std::string TextoErro(int codigo) { return TextoErroWin(static_cast<DWORD>(codigo)); }

TipoErro ClassifiqueErro(int codigo) {
  // Several system codes map to one kind, so the round trip through CodigoErro is lossy:
  // ERROR_PATH_NOT_FOUND becomes NaoExiste and then ERROR_FILE_NOT_FOUND.
  switch (static_cast<DWORD>(codigo)) {
    case ERROR_FILE_NOT_FOUND: case ERROR_PATH_NOT_FOUND: case ERROR_INVALID_DRIVE: case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return TipoErro::NaoExiste;
    case ERROR_FILE_EXISTS: case ERROR_ALREADY_EXISTS: return TipoErro::JaExiste;
    case ERROR_ACCESS_DENIED: case ERROR_SHARING_VIOLATION: case ERROR_WRITE_PROTECT:
      return TipoErro::AcessoNegado;
    case ERROR_NOT_SAME_DEVICE: return TipoErro::OutroDispositivo;
    case ERROR_DISK_FULL: case ERROR_HANDLE_DISK_FULL: return TipoErro::SemEspaco;
    case ERROR_DIRECTORY: return TipoErro::NaoEhDiretorio;
    case ERROR_IO_DEVICE: case ERROR_READ_FAULT: case ERROR_WRITE_FAULT: case ERROR_CRC:
      return TipoErro::EntradaSaida;
    case ERROR_INVALID_HANDLE: return TipoErro::ManipuladorInvalido;
    case ERROR_CANT_RESOLVE_FILENAME: return TipoErro::LacoLinks;
    case ERROR_LOCK_VIOLATION: case ERROR_BUSY: return TipoErro::Ocupado;
    default: return TipoErro::Outro;
  }
}

int CodigoErro(TipoErro tipo) {
  switch (tipo) {
    case TipoErro::NaoExiste: return ERROR_FILE_NOT_FOUND;
    case TipoErro::JaExiste: return ERROR_FILE_EXISTS;
    case TipoErro::AcessoNegado: return ERROR_ACCESS_DENIED;
    case TipoErro::OutroDispositivo: return ERROR_NOT_SAME_DEVICE;
    case TipoErro::SemEspaco: return ERROR_DISK_FULL;
    case TipoErro::NaoEhDiretorio: return ERROR_DIRECTORY;
    case TipoErro::EntradaSaida: return ERROR_IO_DEVICE;
    case TipoErro::ManipuladorInvalido: return ERROR_INVALID_HANDLE;
    case TipoErro::LacoLinks: return ERROR_CANT_RESOLVE_FILENAME;
    case TipoErro::Ocupado: return ERROR_LOCK_VIOLATION;
    case TipoErro::Outro: break;
  }
  return ERROR_GEN_FAILURE;
}

// ---------------------------------------------------------------- paths

bool EhSeparador(char c) { return c == '\\' || c == '/'; }

std::string ChaveCaminho(std::string_view caminho) {
  // Normalizing first and then uppercasing with the invariant locale gives "c:/A/./b" and "C:\a\B"
  // one key; if the mapping fails, the key is the normalized path with its case unchanged.
  const std::wstring w = Largo(CaminhoNormalizado(caminho));
  if (w.empty()) return {};
  std::wstring r(w.size(), L'\0');
  if (::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, w.data(), static_cast<int>(w.size()), r.data(),
                      static_cast<int>(r.size()), nullptr, nullptr, 0) <= 0)
    return Estreito(w);
  return Estreito(r);
}

bool EhCaminhoDrive(std::string_view caminho) {
  // "C:\" and "c:/" qualify; "C:x" does not, since it is relative to that drive's current folder.
  return caminho.size() >= 3 && caminho[1] == ':' && EhSeparador(caminho[2]) &&
         ((caminho[0] >= 'A' && caminho[0] <= 'Z') || (caminho[0] >= 'a' && caminho[0] <= 'z'));
}

bool EhCaminhoAbsoluto(std::string_view caminho) {
  // A leading separator counts as absolute, "\foo" on the current drive included.
  return EhCaminhoDrive(caminho) || (!caminho.empty() && EhSeparador(caminho.front()));
}

std::size_t UltimoSeparador(std::string_view caminho) { return caminho.find_last_of("\\/"); }

std::string LinhaInterpretador(std::string_view comando) { return "cmd /c " + std::string(comando); }

std::string CaminhoLocal(std::string_view caminho) {
  std::string s(caminho);
  for (char& c : s)
    if (c == '/') c = '\\';
  return s;
}

// "a/./b/../c" gives "a\c"; doubled separators are dropped, and the loop runs once past the last
// separator so the final part is taken.
std::string CaminhoNormalizado(std::string_view caminho) {
  const std::string local = CaminhoLocal(caminho);
  const std::size_t raiz = TamanhoRaiz(local);
  const bool absoluto = raiz > 0;
  std::vector<std::string> partes;
  std::size_t inicio = raiz;
  while (inicio <= local.size()) {
    std::size_t fim = local.find('\\', inicio);
    if (fim == std::string::npos) fim = local.size();
    const std::string parte = local.substr(inicio, fim - inicio);
    if (parte == "..") {
      // ".." removes the previous real part; with nothing to remove, it is kept in a relative path
      // ("..\x") and dropped at the root of an absolute one ("C:\..\x" gives "C:\x").
      if (!partes.empty() && partes.back() != "..")
        partes.pop_back();
      else if (!absoluto)
        partes.push_back(parte);
    } else if (!parte.empty() && parte != ".") {
      partes.push_back(parte);
    }
    inicio = fim + 1;
  }
  // The root is copied verbatim, so "C:\" keeps its backslash and a UNC share keeps its prefix.
  std::string resultado = local.substr(0, raiz);
  for (std::size_t i = 0; i < partes.size(); ++i) {
    if (i) resultado += '\\';
    resultado += partes[i];
  }
  return resultado;
}

std::string CaminhoExecutavel() {
  {
    std::lock_guard<std::mutex> lock(g_exe_mutex);
    if (!g_exe_override.empty()) return g_exe_override;
  }
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    // A result that fills the whole buffer may be cut short, so the buffer doubles and the call is
    // repeated.
    if (n < buf.size()) return Estreito(std::wstring_view(buf.data(), n));
    buf.resize(buf.size() * 2);
  }
}

void DefinaCaminhoExecutavel(std::string caminho) {
  std::lock_guard<std::mutex> lock(g_exe_mutex);
  g_exe_override = std::move(caminho);
}

std::string DiretorioSistema() {
  wchar_t buf[MAX_PATH + 1] = {};
  const UINT n = ::GetWindowsDirectoryW(buf, MAX_PATH);
  // The fixed folder is used when the call fails or needs more than MAX_PATH.
  if (n == 0 || n > MAX_PATH) return "C:\\Windows\\";
  std::string r = Estreito(std::wstring_view(buf, n));
  // The result always ends in a backslash, ready for a name to be appended.
  if (r.back() != '\\') r += '\\';
  return r;
}

// ---------------------------------------------------------------- files

std::optional<InfoArquivo> Examine(std::string_view caminho) {
  const std::wstring w = W(caminho);
  // Attribute access with full sharing and backup semantics opens directories too and does not
  // block other users of the file.
  Handle h(::CreateFileW(w.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION bh{};
  if (h.Valido() && ::GetFileInformationByHandle(h.Get(), &bh)) {
    InfoArquivo info = DeAtributos(
        bh.dwFileAttributes, (static_cast<std::uint64_t>(bh.nFileSizeHigh) << 32) | bh.nFileSizeLow,
        bh.ftLastWriteTime);
    info.dispositivo = bh.dwVolumeSerialNumber;
    info.inode = (static_cast<std::uint64_t>(bh.nFileIndexHigh) << 32) | bh.nFileIndexLow;
    return info;
  }
  // A file that cannot be opened at all still has attributes.
  WIN32_FILE_ATTRIBUTE_DATA dados{};
  // This fallback leaves dispositivo and inode at their defaults, so they cannot identify the
  // file.
  if (!::GetFileAttributesExW(w.c_str(), GetFileExInfoStandard, &dados)) return std::nullopt;
  return DeAtributos(dados.dwFileAttributes,
                     (static_cast<std::uint64_t>(dados.nFileSizeHigh) << 32) | dados.nFileSizeLow,
                     dados.ftLastWriteTime);
}

std::optional<IdentidadeArquivo> Identidade(std::string_view caminho, bool seguirLinks) {
  // Without following, a link is opened itself and then refused below, so a link never gets an
  // identity.
  const DWORD opcoes = FILE_FLAG_BACKUP_SEMANTICS | (seguirLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  Handle h(::CreateFileW(W(caminho).c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, opcoes,
                         nullptr));
  BY_HANDLE_FILE_INFORMATION bh{};
  if (!h.Valido() || !::GetFileInformationByHandle(h.Get(), &bh)) return std::nullopt;
  if (!seguirLinks && (bh.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) return std::nullopt;
  return IdentidadeArquivo{bh.dwVolumeSerialNumber,
                           (static_cast<std::uint64_t>(bh.nFileIndexHigh) << 32) | bh.nFileIndexLow};
}

namespace {

// A SID of this process's token, in a buffer of its own: its user
// (TokenUser) or the owner it gives what it makes (TokenOwner: the
// Administrators group in an elevated process).
std::vector<unsigned char> SidDoToken(TOKEN_INFORMATION_CLASS classe) {
  HANDLE token = nullptr;
  // On any failure the SID is empty, which callers treat as unknown.
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  Handle t(token);
  DWORD n = 0;
  ::GetTokenInformation(token, classe, nullptr, 0, &n);
  std::vector<unsigned char> buf(n);
  if (n == 0 || !::GetTokenInformation(token, classe, buf.data(), n, &n)) return {};
  const PSID sid = classe == TokenOwner ? reinterpret_cast<TOKEN_OWNER*>(buf.data())->Owner
                                        : reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid;
  const DWORD tamanho = ::GetLengthSid(sid);
  std::vector<unsigned char> r(tamanho);
  ::CopySid(tamanho, r.data(), sid);
  return r;
}

std::vector<unsigned char> SidUsuario() { return SidDoToken(TokenUser); }

bool EhSidConhecido(PSID sid, WELL_KNOWN_SID_TYPE tipo) { return ::IsWellKnownSid(sid, tipo) != FALSE; }

// A folder already there, closed to others like a new one when it is a real
// folder (no reparse point) that this user owns: its owner could open it
// again at any time. All on one handle, so that nothing put in its place
// between the checks and the change is touched. 0 or the error code.
int FechePastaExistente(const std::wstring& caminho, PSECURITY_DESCRIPTOR sd, const std::vector<unsigned char>& eu) {
  // WRITE_DAC with the reparse-point flag opens a junction itself, which the attribute check then
  // refuses rather than following it.
  Handle h(::CreateFileW(caminho.c_str(), READ_CONTROL | WRITE_DAC,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h.Valido()) return Erro();
  BY_HANDLE_FILE_INFORMATION bh{};
  if (!::GetFileInformationByHandle(h.Get(), &bh)) return Erro();
  if (!(bh.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || (bh.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return ERROR_ACCESS_DENIED;
  PSID dono = nullptr;
  PSECURITY_DESCRIPTOR atual = nullptr;
  if (DWORD e = ::GetSecurityInfo(h.Get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &dono, nullptr, nullptr,
                                  nullptr, &atual))
    return static_cast<int>(e);
  // An elevated process's owner for new objects can be the Administrators group, so a folder it
  // made earlier is accepted as ours too.
  const std::vector<unsigned char> donoDoQueFaz = SidDoToken(TokenOwner);
  const bool nossa =
      dono != nullptr && (::EqualSid(dono, const_cast<unsigned char*>(eu.data())) ||
                          (!donoDoQueFaz.empty() && ::EqualSid(dono, const_cast<unsigned char*>(donoDoQueFaz.data()))));
  ::LocalFree(atual);
  if (!nossa) return ERROR_ACCESS_DENIED;
  BOOL presente = FALSE, padrao = FALSE;
  PACL dacl = nullptr;
  if (!::GetSecurityDescriptorDacl(sd, &presente, &dacl, &padrao)) return Erro();
  // The DACL comes from the new descriptor; the protected flag drops inherited entries, so the
  // folder ends with the same access a new one would get.
  return static_cast<int>(::SetSecurityInfo(h.Get(), SE_FILE_OBJECT,
                                            DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                            nullptr, dacl, nullptr));
}

}  // namespace

std::string LeiaArquivoConfiavel(std::string_view caminho, std::string_view pasta) {
  const std::string local = CaminhoLocal(caminho);
  // Without write sharing, the open fails while someone has the file open for writing, and no
  // writer can open it while it is being read.
  Handle h(::CreateFileW(W(caminho).c_str(), GENERIC_READ | READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h.Valido()) {
    const int e = Erro();
    throw ErroArquivo("Cannot open file \"" + local + "\". " + TextoErro(e), e);
  }
  BY_HANDLE_FILE_INFORMATION bh{};
  if (!::GetFileInformationByHandle(h.Get(), &bh)) {
    const int e = Erro();
    throw ErroArquivo("Cannot open file \"" + local + "\". " + TextoErro(e), e);
  }
  if (bh.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
    throw ErroArquivo("The file \"" + local + "\" is a link and is not read.", ERROR_CANT_ACCESS_FILE);
  if (bh.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
    throw ErroArquivo("The file \"" + local + "\" is not a regular file.", ERROR_ACCESS_DENIED);
  PSID dono = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (DWORD e = ::GetSecurityInfo(h.Get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &dono, nullptr, nullptr,
                                  nullptr, &sd))
    throw ErroArquivo("Cannot read the owner of \"" + local + "\". " + TextoErroWin(e), static_cast<int>(e));
  // The file is accepted when its owner is LocalSystem, Administrators, this user, or the owner of
  // `pasta`.
  bool confiavel = dono != nullptr && (EhSidConhecido(dono, WinLocalSystemSid) ||
                                       EhSidConhecido(dono, WinBuiltinAdministratorsSid));
  const std::vector<unsigned char> eu = SidUsuario();
  if (!confiavel && dono && !eu.empty()) confiavel = ::EqualSid(dono, const_cast<unsigned char*>(eu.data()));
  if (!confiavel && dono) {
    PSID donoPasta = nullptr;
    PSECURITY_DESCRIPTOR sdPasta = nullptr;
    // A failure to read the folder's owner leaves the file untrusted.
    if (::GetNamedSecurityInfoW(W(pasta).c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &donoPasta, nullptr,
                                nullptr, nullptr, &sdPasta) == ERROR_SUCCESS) {
      confiavel = donoPasta && ::EqualSid(dono, donoPasta);
      ::LocalFree(sdPasta);
    }
  }
  std::string nome;
  if (dono) {
    // The SID text is used only in the error message.
    LPWSTR texto = nullptr;
    if (::ConvertSidToStringSidW(dono, &texto)) {
      nome = Estreito(texto);
      ::LocalFree(texto);
    }
  }
  ::LocalFree(sd);
  if (!confiavel)
    throw ErroArquivo("The file \"" + local + "\" belongs to another user (" + nome + ") and is not trusted.",
                      ERROR_ACCESS_DENIED);
  // The data is read from the same handle that was checked, so the file checked is the file read.
  return LeiaAteOFim(h.Get(), local);
}

int CriePastaPrivada(std::string_view caminho) {
  std::string s = CaminhoLocal(caminho);
  while (s.size() > TamanhoRaiz(s) && s.back() == '\\') s.pop_back();
  const auto pos = s.find_last_of('\\');
  // Parent folders are made with default security; only the last level is private.
  if (pos != std::string::npos && pos >= TamanhoRaiz(s)) {
    if (int r = CrieDiretorios(s.substr(0, pos))) return r;
  }
  // This user and the system alone, inherited by everything made inside.
  const std::vector<unsigned char> eu = SidUsuario();
  if (eu.empty()) return Erro();
  LPWSTR sidTexto = nullptr;
  if (!::ConvertSidToStringSidW(const_cast<unsigned char*>(eu.data()), &sidTexto)) return Erro();
  // A protected DACL (P) giving full access (FA) to this user and to SYSTEM, inherited by files
  // and subfolders (OICI).
  const std::wstring sddl = L"D:P(A;OICI;FA;;;" + std::wstring(sidTexto) + L")(A;OICI;FA;;;SY)";
  ::LocalFree(sidTexto);
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr))
    return Erro();
  SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
  const std::wstring w = Largo(s);
  int r = 0;
  if (!::CreateDirectoryW(w.c_str(), &sa)) {
    r = Erro();
    // An existing folder is closed only if it passes the ownership checks; otherwise the error is
    // returned.
    if (r == ERROR_ALREADY_EXISTS) r = FechePastaExistente(w, sd, eu);
  }
  ::LocalFree(sd);
  return r;
}

bool ArquivoExiste(std::string_view caminho) {
  const DWORD a = ::GetFileAttributesW(W(caminho).c_str());
  // A device name, which has attributes, is not reported as a file.
  return a != INVALID_FILE_ATTRIBUTES && (a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}

bool DiretorioExiste(std::string_view caminho) {
  const DWORD a = ::GetFileAttributesW(W(caminho).c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool EhOculto(std::string_view caminho) {
  const DWORD a = ::GetFileAttributesW(W(caminho).c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_HIDDEN) != 0;
}

bool EhSomenteLeitura(std::string_view caminho) {
  const DWORD a = ::GetFileAttributesW(W(caminho).c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY) != 0;
}

int RetireSomenteLeitura(std::string_view caminho) { return DefinaAtributo(W(caminho), FILE_ATTRIBUTE_READONLY, false); }

int DefinaSomenteLeitura(std::string_view caminho) { return DefinaAtributo(W(caminho), FILE_ATTRIBUTE_READONLY, true); }

int DefinaPermissoes(std::string_view caminho, unsigned modo) {
  // Only the write bits decide: 0444 makes the file read-only, while 0644 or 0200 keeps it
  // writable.
  return DefinaAtributo(W(caminho), FILE_ATTRIBUTE_READONLY, (modo & 0222) == 0);
}

// Always reports success.
int SincronizePasta(std::string_view) { return 0; }

int CrieDiretorios(std::string_view caminho) {
  std::string s = CaminhoLocal(caminho);
  while (s.size() > TamanhoRaiz(s) && s.size() > 1 && s.back() == '\\') s.pop_back();
  // An empty path or an existing directory needs nothing made and reports success.
  if (s.empty() || DiretorioExiste(s)) return 0;
  auto pos = s.find_last_of('\\');
  if (pos != std::string::npos && pos >= TamanhoRaiz(s)) {
    int r = CrieDiretorios(s.substr(0, pos));
    if (r != 0) return r;
  }
  // Another creator may get there first, so ERROR_ALREADY_EXISTS is accepted and the check below
  // decides; a file in the way gives ERROR_DIRECTORY.
  if (!::CreateDirectoryW(Largo(s).c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) return Erro();
  if (!DiretorioExiste(s)) return ERROR_DIRECTORY;
  return 0;
}

int Renomeie(std::string_view de, std::string_view para) {
  // Replaces an existing target, as rename does on POSIX.
  if (!::MoveFileExW(W(de).c_str(), W(para).c_str(), MOVEFILE_REPLACE_EXISTING)) return Erro();
  return 0;
}

int Apague(std::string_view caminho) { return ::DeleteFileW(W(caminho).c_str()) ? 0 : Erro(); }

int ApagueDiretorio(std::string_view caminho) { return ::RemoveDirectoryW(W(caminho).c_str()) ? 0 : Erro(); }

namespace {

// Removes a path (links and junctions themselves, never what they lead to);
// read-only files go too. Keeps the first error in erro.
void ApagueRecursivo(const std::wstring& caminho, DWORD atributos, int& erro) {
  // Only the first failure is kept; later ones do not overwrite it.
  auto anote = [&erro] {
    if (erro == 0) erro = Erro();
  };
  // Read-only is cleared first because both DeleteFileW and RemoveDirectoryW refuse a read-only
  // entry.
  if (atributos & FILE_ATTRIBUTE_READONLY) ::SetFileAttributesW(caminho.c_str(), atributos & ~FILE_ATTRIBUTE_READONLY);
  const bool pasta = (atributos & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // Junctions and directory links are not entered, so only the link goes and never what it points
  // to.
  if (pasta && (atributos & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    WIN32_FIND_DATAW d{};
    HANDLE f = ::FindFirstFileW((caminho + L"\\*").c_str(), &d);
    if (f != INVALID_HANDLE_VALUE) {
      do {
        const std::wstring nome = d.cFileName;
        if (nome == L"." || nome == L"..") continue;
        // Each child's attributes come from the find data, with no extra query.
        ApagueRecursivo(caminho + L"\\" + nome, d.dwFileAttributes, erro);
      } while (::FindNextFileW(f, &d));
      ::FindClose(f);
    }
  }
  // A failed child does not stop its siblings; the parent's removal then fails too, but the
  // child's error stays the one reported.
  if (pasta ? !::RemoveDirectoryW(caminho.c_str()) : !::DeleteFileW(caminho.c_str())) anote();
}

}  // namespace

int ApagueArvore(std::string_view caminho) {
  const std::wstring w = W(caminho);
  const DWORD a = ::GetFileAttributesW(w.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) {
    const DWORD e = ::GetLastError();
    // A path that is already gone counts as removed.
    return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? 0 : static_cast<int>(e);
  }
  int erro = 0;
  ApagueRecursivo(w, a, erro);
  return erro;
}

bool CaminhoExiste(std::string_view caminho) {
  return ::GetFileAttributesW(W(caminho).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::vector<std::string> ListeDiretorio(std::string_view caminho) {
  std::vector<std::string> nomes;
  std::wstring padrao = W(caminho);
  // "C:\d" becomes "C:\d\*"; an empty path becomes "*", the current folder.
  if (!padrao.empty() && padrao.back() != L'\\') padrao += L'\\';
  padrao += L'*';
  WIN32_FIND_DATAW d{};
  HANDLE f = ::FindFirstFileW(padrao.c_str(), &d);
  // A missing or unreadable directory gives an empty list, the same as an empty one.
  if (f == INVALID_HANDLE_VALUE) return nomes;
  do {
    const std::wstring nome = d.cFileName;
    if (nome != L"." && nome != L"..") nomes.push_back(Estreito(nome));
  } while (::FindNextFileW(f, &d));
  ::FindClose(f);
  return nomes;
}

std::FILE* AbraFluxo(std::string_view caminho, const char* modo) {
  std::FILE* f = ::_wfopen(W(caminho).c_str(), Largo(modo).c_str());
  if (!f) {
    // The C library keeps the system's own code aside.
    const unsigned long codigo = _doserrno;
    ::SetLastError(codigo ? static_cast<DWORD>(codigo) : ERROR_GEN_FAILURE);
  }
  return f;
}

std::string LeiaArquivo(std::string_view caminho) {
  // Full sharing and no ownership check, unlike LeiaArquivoConfiavel.
  Handle h(::CreateFileW(W(caminho).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.Valido()) {
    const int e = Erro();
    throw ErroArquivo("Cannot open file \"" + std::string(caminho) + "\". " + TextoErro(e), e);
  }
  return LeiaAteOFim(h.Get(), caminho);
}

namespace {

// The handle still belongs to the stream and must not be closed here.
HANDLE HandleDoFluxo(std::FILE* f) { return reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(f))); }

}  // namespace

std::string NomeTemporarioAoLado(std::string_view caminho) {
  std::string local = CaminhoLocal(caminho);
  std::string nome = NomeArquivo(local).substr(0, kMaximoNomeBase);
  std::string pasta = Diretorio(local);
  if (pasta.back() != '\\') pasta += '\\';
  // "C:\d\f.txt" in process 42 gives "C:\d\.f.txt.vqtmp-42-" followed by 16 hex digits, the form
  // ProcessoDoTemporario reads back.
  return pasta + "." + nome + std::string(kMarcaTemporario) + std::to_string(::GetCurrentProcessId()) + "-" +
         ParteAleatoria();
}

std::size_t RemovaTemporariosAbandonados(std::string_view pasta) {
  std::string dir = CaminhoLocal(pasta);
  while (dir.size() > TamanhoRaiz(dir) && dir.back() == '\\') dir.pop_back();
  // Trailing backslashes are stripped except at a root, and an empty path means the current
  // folder.
  if (dir.empty()) dir = ".";
  std::size_t removidos = 0;
  for (const std::string& nome : ListeDiretorio(dir)) {
    long pid = ProcessoDoTemporario(nome);
    // Names not of our patterns (pid 0) and files of running processes are left alone.
    if (pid == 0 || ProcessoVivo(pid)) continue;
    const std::wstring caminho = Largo(dir + (dir.back() == '\\' ? "" : "\\") + nome);
    const DWORD a = ::GetFileAttributesW(caminho.c_str());
    // Only plain files; one still open by its writer refuses the delete.
    if (a == INVALID_FILE_ATTRIBUTES || (a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) continue;
    // Read-only is cleared only to allow the delete and is put back if the delete fails.
    if (a & FILE_ATTRIBUTE_READONLY) ::SetFileAttributesW(caminho.c_str(), a & ~FILE_ATTRIBUTE_READONLY);
    if (::DeleteFileW(caminho.c_str()))
      ++removidos;
    else if (a & FILE_ATTRIBUTE_READONLY)
      ::SetFileAttributesW(caminho.c_str(), a);
  }
  return removidos;
}

ArquivoTemporario::ArquivoTemporario(std::string_view destino) {
  std::string local = CaminhoLocal(destino);
  // The target's folder is swept of abandoned files the first time this process writes there.
  detail::VarraUmaVez(Diretorio(local));
  Handle h;
  int e = 0;
  // A clash with a live name is next to impossible; a few tries cover it.
  for (int tentativa = 0; tentativa < 4 && !h.Valido(); ++tentativa) {
    caminho_ = NomeTemporarioAoLado(local);
    // No delete sharing: while it is open, no sweep of another run removes it.
    Handle novo(::CreateFileW(Largo(caminho_).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (novo.Valido()) {
      // h takes the handle, and novo is left empty so its destructor closes nothing.
      h.Troque(novo.Solte());
      break;
    }
    e = Erro();
    if (::GetLastError() != ERROR_FILE_EXISTS && ::GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  if (!h.Valido()) throw ErroArquivo("Cannot create file \"" + std::string(destino) + "\". " + TextoErro(e), e);
  // A successful _open_osfhandle owns the handle from then on, so h lets it go; on failure h keeps
  // it and closes it.
  const int fd = ::_open_osfhandle(reinterpret_cast<std::intptr_t>(h.Get()), _O_RDWR | _O_BINARY);
  if (fd >= 0) h.Solte();
  fluxo_ = fd >= 0 ? ::_fdopen(fd, "w+b") : nullptr;
  if (!fluxo_) {
    // A failed _open_osfhandle or _fdopen is reported as too many open files.
    e = ERROR_TOO_MANY_OPEN_FILES;
    if (fd >= 0) ::_close(fd);
    // The handle is closed through the descriptor when there is one, or by h otherwise, before the
    // file is deleted.
    h.Troque(INVALID_HANDLE_VALUE);
    ::DeleteFileW(Largo(caminho_).c_str());
    throw ErroArquivo("Cannot create file \"" + std::string(destino) + "\". " + TextoErro(e), e);
  }
}

ArquivoTemporario::~ArquivoTemporario() {
  if (fluxo_) std::fclose(fluxo_);
  // A file never moved into place is deleted; read-only is cleared first, or DeleteFileW would
  // refuse it.
  if (!concluido_) {
    const std::wstring w = Largo(caminho_);
    DefinaAtributo(w, FILE_ATTRIBUTE_READONLY, false);
    ::DeleteFileW(w.c_str());
  }
}

int ArquivoTemporario::Esvazie() {
  if (!fluxo_) return ERROR_INVALID_HANDLE;
  // Buffered data is flushed before truncating, so nothing from before is written past the cut.
  if (std::fflush(fluxo_) != 0) return ERROR_WRITE_FAULT;
  HANDLE h = HandleDoFluxo(fluxo_);
  LARGE_INTEGER zero{};
  if (!::SetFilePointerEx(h, zero, nullptr, FILE_BEGIN) || !::SetEndOfFile(h)) return Erro();
  // rewind puts the stream's position back at 0 to match the truncated file.
  std::rewind(fluxo_);
  return 0;
}

int ArquivoTemporario::DefinaModo(unsigned modo) {
  if (!fluxo_) return ERROR_INVALID_HANDLE;
  FILE_BASIC_INFO basico{};
  HANDLE h = HandleDoFluxo(fluxo_);
  if (!::GetFileInformationByHandleEx(h, FileBasicInfo, &basico, sizeof basico)) return Erro();
  // Only the read-only bit changes and the other attributes stay; none at all is written as
  // FILE_ATTRIBUTE_NORMAL.
  DWORD a = basico.FileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  if ((modo & 0222) == 0) a |= FILE_ATTRIBUTE_READONLY;
  basico.FileAttributes = a ? a : FILE_ATTRIBUTE_NORMAL;
  return ::SetFileInformationByHandle(h, FileBasicInfo, &basico, sizeof basico) ? 0 : Erro();
}

// Owner ids are ignored; the result only reflects whether the stream is open.
int ArquivoTemporario::DefinaDono(std::uint32_t, std::uint32_t) { return fluxo_ ? 0 : ERROR_INVALID_HANDLE; }

int ArquivoTemporario::Conclua(std::string_view destino, bool sincronize) {
  if (!fluxo_ || concluido_) return ERROR_INVALID_HANDLE;
  ::SetLastError(0);
  // The last error was cleared before the flush, so a failure without a system code becomes
  // ERROR_WRITE_FAULT.
  if (std::fflush(fluxo_) != 0) return ::GetLastError() ? Erro() : ERROR_WRITE_FAULT;
  if (sincronize && !::FlushFileBuffers(HandleDoFluxo(fluxo_))) return Erro();
  // An open file without delete sharing cannot be moved: close it first.
  std::FILE* f = fluxo_;
  // fluxo_ is cleared before fclose, so the destructor never closes the stream twice, even when
  // fclose fails.
  fluxo_ = nullptr;
  if (std::fclose(f) != 0) return ERROR_WRITE_FAULT;
  // MOVEFILE_WRITE_THROUGH makes the call return only once the move has been flushed to disk.
  if (!::MoveFileExW(Largo(caminho_).c_str(), W(destino).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return Erro();
  // Set only after the move, so any earlier failure leaves the temporary file for the destructor
  // to delete.
  concluido_ = true;
  return 0;
}

namespace {

// Gives the written temporary file the attributes asked for (or the target's
// hidden attribute) and moves it into place; `erro` is the code of a failed
// write before, if any. `original` names the file in error texts.
void ConcluaGravacao(ArquivoTemporario& temp, const std::string& alvo, std::optional<unsigned> modo,
                     std::string_view original, int erro) {
  // The target's hidden attribute is read before the replacement, because the moved file keeps the
  // temporary file's attributes; it is set again afterwards.
  const DWORD antes = ::GetFileAttributesW(Largo(alvo).c_str());
  const bool oculto = antes != INVALID_FILE_ATTRIBUTES && (antes & FILE_ATTRIBUTE_HIDDEN);
  int e = erro;
  // An earlier error skips every step and is thrown at the end.
  if (e == 0 && modo) e = temp.DefinaModo(*modo);
  if (e == 0) e = temp.Conclua(alvo, true);
  if (e == 0 && oculto) DefinaAtributo(Largo(alvo), FILE_ATTRIBUTE_HIDDEN, true);
  if (e != 0) throw ErroArquivo("Cannot write file \"" + std::string(original) + "\". " + TextoErro(e), e);
}

void GraveInteiro(const std::string& alvo, std::string_view bytes, std::optional<unsigned> modo,
                  std::string_view original) {
  ArquivoTemporario temp(alvo);
  std::FILE* f = temp.Fluxo();
  int e = 0;
  ::SetLastError(0);
  // Empty data writes nothing but still replaces the target with an empty file.
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size())
    e = ::GetLastError() ? Erro() : ERROR_WRITE_FAULT;
  ConcluaGravacao(temp, alvo, modo, original, e);
}

}  // namespace

namespace {

// A link (any reparse point) at a name written here is what another user
// could have planted: refused, naming it.
std::string RecuseLink(std::string_view caminho) {
  const std::string local = CaminhoLocal(caminho);
  const DWORD a = ::GetFileAttributesW(Largo(local).c_str());
  // Only a name that is a reparse point now is refused; a missing name passes.
  if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT))
    throw ErroArquivo("Cannot write file \"" + std::string(caminho) + "\": it is a link. " +
                          TextoErroWin(ERROR_CANT_ACCESS_FILE),
                      ERROR_CANT_ACCESS_FILE);
  return local;
}

}  // namespace

GravacaoArquivo::GravacaoArquivo(std::string_view caminho, std::optional<unsigned> modo)
    : original_(caminho), alvo_(RecuseLink(caminho)), modo_(modo), temp_(alvo_) {}

void GravacaoArquivo::Escreva(std::string_view bytes) {
  std::FILE* f = temp_.Fluxo();
  int e = f ? 0 : ERROR_INVALID_HANDLE;
  ::SetLastError(0);
  if (f && !bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size())
    e = ::GetLastError() ? Erro() : ERROR_WRITE_FAULT;
  if (e != 0) throw ErroArquivo("Cannot write file \"" + original_ + "\". " + TextoErro(e), e);
}

void GravacaoArquivo::Conclua() {
  // Without a stream, ERROR_INVALID_HANDLE is passed in, and ConcluaGravacao throws it.
  ConcluaGravacao(temp_, alvo_, modo_, original_, temp_.Fluxo() ? 0 : ERROR_INVALID_HANDLE);
}

LeituraArquivo::LeituraArquivo(std::string_view caminho) : caminho_(caminho) {
  Handle h(::CreateFileW(W(caminho).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.Valido()) {
    const int e = Erro();
    throw ErroArquivo("Cannot open file \"" + caminho_ + "\". " + TextoErro(e), e);
  }
  LARGE_INTEGER tamanho{};
  if (!::GetFileSizeEx(h.Get(), &tamanho)) {
    const int e = Erro();
    throw ErroArquivo("Cannot open file \"" + caminho_ + "\". " + TextoErro(e), e);
  }
  // The size is 0 whenever the reported size is not positive.
  tamanho_ = tamanho.QuadPart > 0 ? static_cast<std::uint64_t>(tamanho.QuadPart) : 0;
  // The handle passes to manipulador_, which the destructor closes.
  manipulador_ = reinterpret_cast<Manipulador>(h.Solte());
}

LeituraArquivo::~LeituraArquivo() { ::CloseHandle(reinterpret_cast<HANDLE>(manipulador_)); }

std::size_t LeituraArquivo::Leia(std::uint64_t posicao, char* destino, std::size_t quantos) {
  std::size_t lidos = 0;
  while (lidos < quantos) {
    OVERLAPPED em{};
    const std::uint64_t pos = posicao + lidos;
    // Every read gives its own offset, so the handle's file pointer is never relied on.
    em.Offset = static_cast<DWORD>(pos);
    em.OffsetHigh = static_cast<DWORD>(pos >> 32);
    // Reads go in pieces of at most 1 GiB so the count fits a DWORD: a 3 GiB request takes three
    // reads.
    const DWORD pedir = static_cast<DWORD>(std::min<std::size_t>(quantos - lidos, 1u << 30));
    DWORD n = 0;
    if (!::ReadFile(reinterpret_cast<HANDLE>(manipulador_), destino + lidos, pedir, &n, &em)) {
      // Reading past the end stops with a short count instead of throwing.
      if (::GetLastError() == ERROR_HANDLE_EOF) break;
      const int e = Erro();
      throw ErroArquivo("Read error on file \"" + caminho_ + "\". " + TextoErro(e), e);
    }
    if (n == 0) break;
    lidos += n;
  }
  return lidos;
}

void EscrevaArquivoInteiro(std::string_view caminho, std::string_view bytes, std::optional<unsigned> modo,
                           bool seguirLinks) {
  // No link is followed here: with seguirLinks the name itself is replaced.
  GraveInteiro(seguirLinks ? CaminhoLocal(caminho) : RecuseLink(caminho), bytes, modo, caminho);
}

int CopieArquivo(std::string_view de, std::string_view para) {
  try {
    std::string dados = LeiaArquivo(de);
    auto info = Examine(de);
    // The source's mode goes with the data, so a read-only source gives a read-only copy (0444).
    GraveInteiro(CaminhoLocal(para), dados, info ? std::optional<unsigned>(info->modo) : std::nullopt, para);
    return 0;
  } catch (const ErroArquivo& e) {
    // An exception carrying code 0 becomes ERROR_IO_DEVICE, so a failure is never returned as 0.
    return e.Codigo() ? e.Codigo() : ERROR_IO_DEVICE;
  }
}

void CrieArquivoNovo(std::string_view caminho, std::string_view bytes, unsigned modo) {
  const std::wstring w = W(caminho);
  // CREATE_NEW fails on any existing name, a link included, and never follows one.
  const DWORD atributos = (modo & 0222) == 0 ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
  // Share mode 0 keeps the file closed to others while it is written; the read-only attribute
  // applies to the new file, not to this handle.
  Handle h(::CreateFileW(w.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, atributos, nullptr));
  if (!h.Valido()) {
    const int e = Erro();
    throw ErroArquivo("Cannot create file \"" + std::string(caminho) + "\". " + TextoErro(e), e);
  }
  int e = 0;
  // The data goes in pieces of at most 1 GiB until all is written or a write fails.
  for (std::size_t feito = 0; e == 0 && feito < bytes.size();) {
    const DWORD pedir = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - feito, 1u << 30));
    DWORD n = 0;
    if (!::WriteFile(h.Get(), bytes.data() + feito, pedir, &n, nullptr))
      e = Erro();
    else
      feito += n;
  }
  if (e == 0 && !::FlushFileBuffers(h.Get())) e = Erro();
  // Solte makes this the only close, so a failure to close is reported too.
  if (!::CloseHandle(h.Solte()) && e == 0) e = Erro();
  if (e != 0) {
    // Read-only is cleared so the partly written file can be deleted.
    DefinaAtributo(w, FILE_ATTRIBUTE_READONLY, false);
    ::DeleteFileW(w.c_str());
    throw ErroArquivo("Cannot write file \"" + std::string(caminho) + "\". " + TextoErro(e), e);
  }
}

}  // namespace vq::plat

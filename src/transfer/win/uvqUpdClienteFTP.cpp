// The FTP client on WinINet: one control connection (the connect handle),
// and the server's reply shown to the caller after every command.
//
// WinINet gives no raw listing: the entries it parses are written back as
// lines in the Unix listing form, which the listing reader understands.
#include "transfer/uvqUpdClienteFTP.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cstring>
#include <vector>

#include "platform/platform.h"
#include "support/uvqCurl.h"
#include "support/uvqUpdTexto.h"
#include "support/uvqUpdUtil.h"
#include "support/win/uvqCurl.h"
#include "transfer/uvqUpdArquivoDownload.h"

namespace vq {

namespace {

// A reply text longer than this is cut (it only goes into messages).
constexpr std::size_t kMaximoTextoResposta = 4096;
constexpr DWORD kBufferRede = 512 * 1024;

// The last reply WinINet kept for this thread, as (code, text); code 0 when
// there is none.
std::pair<int, std::string> UltimaResposta() {
  DWORD erro = 0, tamanho = 0;
  InternetGetLastResponseInfoW(&erro, nullptr, &tamanho);
  if (tamanho == 0) return {0, {}};
  std::wstring texto(tamanho + 1, L'\0');
  DWORD n = tamanho + 1;
  if (!InternetGetLastResponseInfoW(&erro, texto.data(), &n)) return {0, {}};
  texto.resize(std::min<DWORD>(n, tamanho));
  std::string bytes = inet::Estreita(texto);
  // Multi-line replies: the code of the last complete line, the text of all.
  std::vector<std::string> linhas = DividaLinhas(bytes);
  int codigo = 0;
  std::string resultado;
  for (const std::string& linha : linhas) {
    if (linha.empty()) continue;
    bool comCodigo = ComecaComCodigoFTP(linha);
    if (comCodigo) codigo = std::stoi(linha.substr(0, 3));
    std::string resto = comCodigo ? (linha.size() > 4 ? linha.substr(4) : std::string()) : linha;
    if (!resultado.empty()) resultado += "\r\n";
    resultado += resto;
  }
  if (resultado.size() > kMaximoTextoResposta) resultado.resize(kMaximoTextoResposta);
  return {codigo, TextoDoServidorFTP(resultado)};
}

const char* kMeses[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string LinhaUnix(const WIN32_FIND_DATAW& d) {
  const bool pasta = (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const std::uint64_t tamanho = (static_cast<std::uint64_t>(d.nFileSizeHigh) << 32) | d.nFileSizeLow;
  SYSTEMTIME st{};
  FileTimeToSystemTime(&d.ftLastWriteTime, &st);
  char data[32];
  std::snprintf(data, sizeof data, "%s %2u %4u", kMeses[(st.wMonth >= 1 && st.wMonth <= 12) ? st.wMonth - 1 : 0],
                static_cast<unsigned>(st.wDay ? st.wDay : 1), static_cast<unsigned>(st.wYear ? st.wYear : 1970));
  return std::string(pasta ? "drwxr-xr-x" : "-rw-r--r--") + " 1 ftp ftp " + std::to_string(tamanho) + " " + data +
         " " + inet::Estreita(d.cFileName);
}

}  // namespace

struct TvqClienteFTP::Estado : Transferencia {
  inet::Handle internet;
  inet::Handle conexao;
  int codigo = 0;
  std::string texto;
  std::uint64_t recebidos = 0;
};

TvqClienteFTP::TvqClienteFTP() : FoEstado(std::make_unique<Estado>()) {}

TvqClienteFTP::~TvqClienteFTP() = default;

int TvqClienteFTP::UltimoCodigo() const { return FoEstado->codigo; }
const std::string& TvqClienteFTP::UltimoTexto() const { return FoEstado->texto; }

std::string TvqClienteFTP::URL(std::string_view psArquivo) const {
  return "ftp://" + Endereco + ":" + std::to_string(Porta) + "/" + std::string(psArquivo);
}

void TvqClienteFTP::Execute(Operacao pOperacao, std::string_view psCaminho, std::string_view psComando) {
  Estado& e = *FoEstado;
  if (pOperacao != Operacao::Login && !FbConectado) throw EvqFalhaFTP("O cliente de FTP não está conectado.");
  if (TemCaractereControleFTP(psCaminho) || TemCaractereControleFTP(psComando))
    throw EvqFalhaFTP("Caractere de controle em um comando de FTP.");

  // A refusal shows the server's reply; anything else the system's text.
  auto falhe = [&](DWORD erro) {
    auto [codigo, texto] = UltimaResposta();
    if (codigo != 0) {
      e.codigo = codigo;
      e.texto = texto;
    }
    if (pOperacao != Operacao::Login &&
        (erro == ERROR_INTERNET_CONNECTION_ABORTED || erro == ERROR_INTERNET_CONNECTION_RESET ||
         erro == ERROR_FTP_DROPPED || erro == ERROR_FTP_TRANSFER_IN_PROGRESS)) {
      // (A transfer still "in progress" is one whose end the server never
      // confirmed: every file handle is closed before the next command.)
      // WinINet never logs in again by itself: the session is over.
      FbConectado = false;
      throw EvqFalhaFTP("A conexão com o servidor de FTP " + Endereco + " foi perdida.");
    }
    if (erro == ERROR_INTERNET_TIMEOUT || erro == ERROR_INTERNET_CANNOT_CONNECT) throw EvqFalhaFTP(inet::TextoErro(erro));
    if (codigo >= 400) throw EvqRespostaFTP(codigo, texto);
    throw EvqFalhaFTP(inet::TextoErro(erro));
  };
  auto guardeResposta = [&] {
    auto [codigo, texto] = UltimaResposta();
    if (codigo != 0) {
      e.codigo = codigo;
      e.texto = texto;
    }
  };

  const int socket = std::max(1, TimeoutSocketMS);
  const int transf = std::max(1, TimeoutTransferenciaMS);
  switch (pOperacao) {
    case Operacao::Login: {
      e.conexao.Feche();
      e.internet = inet::Handle(InternetOpenW(L"vqLoaderQX", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0));
      if (!e.internet) throw EvqFalhaFTP("Não foi possível criar o cliente de FTP.");
      inet::DefinaTimeouts(e.internet.get(), socket, socket, socket);
      // An empty user name is the anonymous login.
      std::wstring usuario = inet::Larga(Usuario.empty() ? std::string("anonymous") : Usuario);
      std::wstring senha = inet::Larga(Senha);
      std::wstring host = inet::Larga(Endereco);
      e.conexao = inet::Handle(InternetConnectW(e.internet.get(), host.c_str(), static_cast<INTERNET_PORT>(Porta),
                                                usuario.c_str(), senha.c_str(), INTERNET_SERVICE_FTP,
                                                Passivo ? INTERNET_FLAG_PASSIVE : 0, 0));
      if (!e.conexao) {
        DWORD erro = GetLastError();
        e.internet.Feche();
        falhe(erro);
      }
      FbConectado = true;
      guardeResposta();
      return;
    }
    case Operacao::Comando: {
      std::string comando(psComando);
      std::string verbo = MaiusculasAscii(comando.substr(0, comando.find(' ')));
      std::wstring argumento = inet::Larga(comando.find(' ') == std::string::npos ? std::string()
                                                                                : comando.substr(comando.find(' ') + 1));
      BOOL ok = FALSE;
      if (verbo == "CWD")
        ok = FtpSetCurrentDirectoryW(e.conexao.get(), argumento.c_str());
      else if (verbo == "DELE")
        ok = FtpDeleteFileW(e.conexao.get(), argumento.c_str());
      else
        throw EvqFalhaFTP("Comando de FTP não suportado: \"" + verbo + "\"");
      if (!ok) falhe(GetLastError());
      guardeResposta();
      return;
    }
    case Operacao::Nomes:
    case Operacao::Lista: {
      e.listagem.clear();
      WIN32_FIND_DATAW d{};
      inet::Handle busca(FtpFindFirstFileW(e.conexao.get(), nullptr, &d, INTERNET_FLAG_RELOAD, 0));
      if (!busca) {
        DWORD erro = GetLastError();
        // An empty directory, or a listing without an entry WinINet can read.
        if (erro == ERROR_NO_MORE_FILES || erro == ERROR_SUCCESS) return;
        falhe(erro);
      }
      do {
        std::string nome = inet::Estreita(d.cFileName);
        if (nome == "." || nome == "..") continue;
        e.listagem += (pOperacao == Operacao::Nomes ? nome : LinhaUnix(d)) + "\n";
      } while (InternetFindNextFileW(busca.get(), &d));
      DWORD erro = GetLastError();
      busca.Feche();
      if (erro != ERROR_NO_MORE_FILES) falhe(erro);
      guardeResposta();
      return;
    }
    case Operacao::Recepcao:
    case Operacao::Envio: {
      const bool recepcao = pOperacao == Operacao::Recepcao;
      std::wstring nome = inet::Larga(psCaminho);
      inet::Handle arquivo(FtpOpenFileW(e.conexao.get(), nome.c_str(), recepcao ? GENERIC_READ : GENERIC_WRITE,
                                        FTP_TRANSFER_TYPE_BINARY | INTERNET_FLAG_RELOAD, 0));
      if (!arquivo) falhe(GetLastError());
      inet::DefinaTimeouts(arquivo.get(), socket, transf, transf);
      // Not every WinINet honours a time-out on an FTP data connection: a
      // watcher closes the file handle after that much silence, which ends
      // the blocked read or write.
      std::mutex trava;
      std::condition_variable fim;
      bool acabou = false, esgotou = false;
      std::int64_t ultimoMovimento = plat::RelogioMs();
      std::thread vigia([&] {
        std::unique_lock<std::mutex> t(trava);
        while (!acabou) {
          const std::int64_t resta = ultimoMovimento + transf - plat::RelogioMs();
          if (resta <= 0) {
            esgotou = true;
            InternetCloseHandle(arquivo.get());
            return;
          }
          fim.wait_for(t, std::chrono::milliseconds(std::min<std::int64_t>(resta, 1000)));
        }
      });
      auto pareVigia = [&] {
        {
          std::lock_guard<std::mutex> t(trava);
          acabou = true;
        }
        fim.notify_all();
        if (vigia.joinable()) vigia.join();
        // The watcher already closed it: the owner must not close it again.
        if (esgotou) (void)arquivo.Solte();
      };
      AoSair paraVigia(pareVigia);
      auto movimento = [&] {
        std::lock_guard<std::mutex> t(trava);
        ultimoMovimento = plat::RelogioMs();
        return !esgotou;
      };
      auto falheTransferencia = [&](DWORD erro) {
        pareVigia();
        if (esgotou) {
          FbConectado = false;
          throw EvqFalhaFTP(inet::TextoErro(ERROR_INTERNET_TIMEOUT));
        }
        falhe(erro);
      };
      std::vector<char> buffer(kBufferRede);
      std::int64_t atual = 0;
      bool cancelado = false;
      for (;;) {
        DWORD n = 0;
        if (recepcao) {
          if (!InternetReadFile(arquivo.get(), buffer.data(), kBufferRede, &n)) falheTransferencia(GetLastError());
          if (!movimento()) falheTransferencia(ERROR_INTERNET_TIMEOUT);
          if (n == 0) break;
          if (!e.destino->Escreva(buffer.data(), n)) break;
        } else {
          std::size_t lidos = std::fread(buffer.data(), 1, kBufferRede, e.origem);
          if (lidos == 0 && std::ferror(e.origem)) {
            int codigo = errno ? errno : EIO;
            throw EvqFalhaFTP("Erro ao ler o arquivo local: " + std::string(std::strerror(codigo)));
          }
          if (lidos == 0) break;
          DWORD escritos = 0;
          if (!InternetWriteFile(arquivo.get(), buffer.data(), static_cast<DWORD>(lidos), &escritos))
            falheTransferencia(GetLastError());
          if (!movimento()) falheTransferencia(ERROR_INTERNET_TIMEOUT);
          n = static_cast<DWORD>(lidos);
        }
        atual += n;
        if (OnProgress) {
          std::int64_t total = TamanhoEsperado >= 0 ? TamanhoEsperado : (recepcao ? -1 : e.tamanhoEnvio);
          OnProgress(total, atual, cancelado);
          if (cancelado) break;
        }
      }
      pareVigia();
      if (esgotou) {
        FbConectado = false;
        throw EvqFalhaFTP(inet::TextoErro(ERROR_INTERNET_TIMEOUT));
      }
      if (recepcao) e.destino->VerifiqueErro();
      if (cancelado) {
        // The server's end of the aborted transfer is not awaited.
        arquivo.Feche();
        throw EvqFalhaFTP("Operation was aborted by an application callback");
      }
      // Closing the file handle reads the server's final reply.
      arquivo.Feche();
      guardeResposta();
      return;
    }
  }
}

void TvqClienteFTP::Conecte() {
  if (Endereco.empty() || TemCaractereControleFTP(Endereco) ||
      Endereco.find_first_of(" /\\@?#%") != std::string::npos)
    throw EvqFalhaFTP("Endereço de servidor de FTP inválido: \"" + EnderecoFTPSemSenha(Endereco) + "\"");
  FbConectado = false;
  Execute(Operacao::Login, "", "");
}

TvqClienteFTP::Transferencia& TvqClienteFTP::Corrente() { return *FoEstado; }

}  // namespace vq

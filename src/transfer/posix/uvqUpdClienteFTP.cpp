// The FTP client on libcurl: one control connection, and the reply of every
// command shown to its caller.
//
// Every step is one libcurl transfer on the same easy handle, so the control
// connection is reused. Paths are always relative with the "no CWD" method, so
// libcurl itself never changes the directory: the caller's CWD commands stay in
// force. Replies are read from the debug stream (commands out, replies in).
#include "transfer/uvqUpdClienteFTP.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "support/uvqCurl.h"
#include "support/uvqUpdTexto.h"
#include "support/uvqUpdUtil.h"
#include "transfer/uvqUpdArquivoDownload.h"

namespace vq {

namespace {

// A directory listing larger than this is not a listing we can use.
constexpr std::size_t kMaximoListagem = 32u << 20;
// A reply text longer than this is cut (it only goes into messages).
constexpr std::size_t kMaximoTextoResposta = 4096;
constexpr long kBufferRede = 512 * 1024;


}  // namespace

struct TvqClienteFTP::Estado : Transferencia {
  CURL* h = nullptr;
  curl_slist* comandos = nullptr;
  char erro[CURL_ERROR_SIZE] = {};
  std::string base;  // ftp://host:port/

  // Reply reading.
  std::string linhaParcial;
  bool emMultilinha = false;
  int codigoMultilinha = 0;
  std::string textoMultilinha;
  bool temResposta = false;  // a complete reply after the last command
  int codigo = 0;
  std::string texto;

  // The running transfer.
  bool transferindoArquivo = false;
  bool login = false;  // a USER command went out in this transfer
  bool listagemGrande = false;
  int erroLeitura = 0;
  TvqClienteFTP* dono = nullptr;

  ~Estado() {
    if (h) curl_easy_cleanup(h);
    if (comandos) curl_slist_free_all(comandos);
  }

  void ComandoEnviado() {
    temResposta = false;
    linhaParcial.clear();
    emMultilinha = false;
  }

  void Resposta(int pnCodigo, std::string psTexto) {
    temResposta = true;
    codigo = pnCodigo;
    if (psTexto.size() > kMaximoTextoResposta) psTexto.resize(kMaximoTextoResposta);
    texto = TextoDoServidorFTP(psTexto);
  }

  void Linha(std::string linha) {
    while (!linha.empty() && (linha.back() == '\r' || linha.back() == '\n')) linha.pop_back();
    bool digitos = ComecaComCodigoFTP(linha);
    int cod = digitos ? std::stoi(linha.substr(0, 3)) : 0;
    bool fim = digitos && (linha.size() == 3 || linha[3] == ' ');
    std::string resto = linha.size() > 4 ? linha.substr(4) : std::string();
    if (!emMultilinha) {
      if (digitos && linha.size() > 3 && linha[3] == '-') {
        emMultilinha = true;
        codigoMultilinha = cod;
        textoMultilinha = resto;
      } else if (fim) {
        Resposta(cod, resto);
      }
      return;
    }
    if (fim && cod == codigoMultilinha) {
      emMultilinha = false;
      if (!resto.empty()) textoMultilinha += "\r\n" + resto;
      Resposta(cod, textoMultilinha);
      return;
    }
    if (textoMultilinha.size() < kMaximoTextoResposta)
      textoMultilinha += "\r\n" + (digitos && cod == codigoMultilinha && linha.size() > 3 ? resto : linha);
  }

  void Recebido(const char* dados, std::size_t n) {
    linhaParcial.append(dados, n);
    std::size_t pos;
    while ((pos = linhaParcial.find('\n')) != std::string::npos) {
      std::string linha = linhaParcial.substr(0, pos + 1);
      linhaParcial.erase(0, pos + 1);
      Linha(std::move(linha));
    }
  }
};

namespace {

int Depuracao(CURL*, curl_infotype tipo, char* dados, std::size_t n, void* p) {
  auto* e = static_cast<TvqClienteFTP::Estado*>(p);
  if (tipo == CURLINFO_HEADER_OUT) {
    e->ComandoEnviado();
    if (n >= 5 && std::memcmp(dados, "USER ", 5) == 0) e->login = true;
  }
  else if (tipo == CURLINFO_HEADER_IN)
    e->Recebido(dados, n);
  return 0;
}

}  // namespace

// Callbacks need the private parts; they live in this file only.
struct RetornosFTP {
  static std::size_t Escrita(char* dados, std::size_t tam, std::size_t n, void* p) {
    auto* e = static_cast<TvqClienteFTP::Estado*>(p);
    std::size_t total = tam * n;
    if (e->destino) return e->destino->Escreva(dados, total) ? total : 0;
    if (e->listagem.size() + total > kMaximoListagem) {
      e->listagemGrande = true;
      return 0;
    }
    e->listagem.append(dados, total);
    return total;
  }

  static std::size_t Leitura(char* dados, std::size_t tam, std::size_t n, void* p) {
    auto* e = static_cast<TvqClienteFTP::Estado*>(p);
    if (!e->origem) return 0;
    std::size_t lidos = std::fread(dados, 1, tam * n, e->origem);
    if (lidos == 0 && std::ferror(e->origem)) {
      e->erroLeitura = errno ? errno : EIO;
      return CURL_READFUNC_ABORT;
    }
    return lidos;
  }

  static int Progresso(void* p, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow) {
    auto* e = static_cast<TvqClienteFTP::Estado*>(p);
    TvqClienteFTP* c = e->dono;
    if (!c->OnProgress || !e->transferindoArquivo) return 0;
    std::int64_t total = c->TamanhoEsperado >= 0 ? c->TamanhoEsperado : std::max<std::int64_t>(dltotal, ultotal);
    bool cancelar = false;
    c->OnProgress(total, dlnow + ulnow, cancelar);
    return cancelar ? 1 : 0;
  }
};

TvqClienteFTP::TvqClienteFTP() : FoEstado(std::make_unique<Estado>()) {
  InicieCurl();
  FoEstado->dono = this;
  FoEstado->h = curl_easy_init();
  if (!FoEstado->h) throw EvqFalhaFTP("Não foi possível criar o cliente de FTP.");
}

TvqClienteFTP::~TvqClienteFTP() = default;

int TvqClienteFTP::UltimoCodigo() const { return FoEstado->codigo; }
const std::string& TvqClienteFTP::UltimoTexto() const { return FoEstado->texto; }

std::string TvqClienteFTP::URL(std::string_view psArquivo) const {
  std::string url = FoEstado->base;
  if (!psArquivo.empty()) {
    char* escapado = curl_easy_escape(FoEstado->h, psArquivo.data(), static_cast<int>(psArquivo.size()));
    if (!escapado) throw EvqFalhaFTP("Nome de arquivo inválido para FTP: \"" + std::string(psArquivo) + "\"");
    url += escapado;
    curl_free(escapado);
  }
  return url;
}

void TvqClienteFTP::Execute(Operacao pOperacao, std::string_view psCaminho, std::string_view psComando) {
  Estado& e = *FoEstado;
  CURL* h = e.h;
  if (pOperacao != Operacao::Login && !FbConectado) throw EvqFalhaFTP("O cliente de FTP não está conectado.");
  if (TemCaractereControleFTP(psCaminho) || TemCaractereControleFTP(psComando))
    throw EvqFalhaFTP("Caractere de controle em um comando de FTP.");

  bool transferencia = pOperacao == Operacao::Nomes || pOperacao == Operacao::Lista ||
                       pOperacao == Operacao::Recepcao || pOperacao == Operacao::Envio;
  std::string url = URL(psCaminho);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_NOBODY, transferencia ? 0L : 1L);
  curl_easy_setopt(h, CURLOPT_DIRLISTONLY, pOperacao == Operacao::Nomes ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_UPLOAD, pOperacao == Operacao::Envio ? 1L : 0L);
  if (pOperacao == Operacao::Envio)
    curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(e.tamanhoEnvio));
  if (e.comandos) {
    curl_slist_free_all(e.comandos);
    e.comandos = nullptr;
  }
  if (!psComando.empty()) {
    // "*": libcurl goes on after a refusal; the reply is judged here. Appended,
    // not "*" + std::string: GCC 12 at -O3 warns (-Wrestrict) on that form.
    std::string comando = "*";
    comando += psComando;
    e.comandos = curl_slist_append(nullptr, comando.c_str());
    if (!e.comandos) throw EvqFalhaFTP("Memória insuficiente.");
  }
  curl_easy_setopt(h, CURLOPT_QUOTE, e.comandos);

  long socket = std::max(1, TimeoutSocketMS);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, socket);  // also the passive data connection
  if (transferencia) {
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 0L);
    curl_easy_setopt(h, CURLOPT_FTP_RESPONSE_TIMEOUT, (socket + 999) / 1000);
  } else {
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, socket);
  }
  long transf = std::max(1, TimeoutTransferenciaMS);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, (transf + 999) / 1000);
  curl_easy_setopt(h, CURLOPT_ACCEPTTIMEOUT_MS, transf);
  curl_easy_setopt(h, CURLOPT_FTPPORT, Passivo ? nullptr : "-");

  e.transferindoArquivo = pOperacao == Operacao::Recepcao || pOperacao == Operacao::Envio;
  e.listagem.clear();
  e.listagemGrande = false;
  e.erroLeitura = 0;
  e.temResposta = false;
  e.login = false;
  e.erro[0] = '\0';

  CURLcode rc = curl_easy_perform(h);

  if (pOperacao == Operacao::Login) {
    FbConectado = rc == CURLE_OK;
  } else if (e.login) {
    // libcurl opened a new session: the server had dropped ours, and with it
    // the working directory. Nothing done in the new session counts.
    FbConectado = false;
    throw EvqFalhaFTP("A conexão com o servidor de FTP " + Endereco + " foi perdida.");
  }
  if (e.destino) e.destino->VerifiqueErro();
  if (e.listagemGrande) throw EvqFalhaFTP("A listagem do servidor de FTP é grande demais.");
  if (e.erroLeitura)
    throw EvqFalhaFTP("Erro ao ler o arquivo local: " + std::string(std::strerror(e.erroLeitura)));
  if (rc != CURLE_OK) {
    if (e.temResposta && e.codigo >= 400) throw EvqRespostaFTP(e.codigo, e.texto);
    std::string texto = e.erro[0] ? std::string(e.erro) : std::string(curl_easy_strerror(rc));
    throw EvqFalhaFTP(texto);
  }
  if (pOperacao == Operacao::Comando) {
    if (!e.temResposta) throw EvqFalhaFTP("O servidor de FTP não respondeu a \"" + std::string(psComando) + "\".");
    if (e.codigo >= 400) throw EvqRespostaFTP(e.codigo, e.texto);
  }
}

void TvqClienteFTP::Conecte() {
  Estado& e = *FoEstado;
  if (Endereco.empty() || TemCaractereControleFTP(Endereco) ||
      Endereco.find_first_of(" /\\@?#%") != std::string::npos)
    throw EvqFalhaFTP("Endereço de servidor de FTP inválido: \"" + EnderecoFTPSemSenha(Endereco) + "\"");
  CURLU* u = curl_url();
  if (!u) throw EvqFalhaFTP("Memória insuficiente.");
  std::string porta = std::to_string(Porta);
  bool ok = curl_url_set(u, CURLUPART_SCHEME, "ftp", 0) == CURLUE_OK &&
            curl_url_set(u, CURLUPART_HOST, Endereco.c_str(), 0) == CURLUE_OK &&
            curl_url_set(u, CURLUPART_PORT, porta.c_str(), 0) == CURLUE_OK &&
            curl_url_set(u, CURLUPART_PATH, "/", 0) == CURLUE_OK;
  char* texto = nullptr;
  if (ok) ok = curl_url_get(u, CURLUPART_URL, &texto, 0) == CURLUE_OK;
  if (ok) e.base = texto;
  curl_free(texto);
  curl_url_cleanup(u);
  if (!ok) throw EvqFalhaFTP("Endereço de servidor de FTP inválido: \"" + Endereco + "\"");

  CURL* h = e.h;
  curl_easy_reset(h);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "ftp");
  // FTP locations are reached directly: the environment's proxy variables
  // (ftp_proxy, all_proxy, ...) must not turn the session into a proxied one.
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, e.erro);
  curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);
  curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, Depuracao);
  curl_easy_setopt(h, CURLOPT_DEBUGDATA, &e);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, RetornosFTP::Escrita);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &e);
  curl_easy_setopt(h, CURLOPT_READFUNCTION, RetornosFTP::Leitura);
  curl_easy_setopt(h, CURLOPT_READDATA, &e);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, RetornosFTP::Progresso);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &e);
  curl_easy_setopt(h, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
  // The expected size comes from the listing; libcurl must not trust or ask
  // for another one, so every byte the server sends is counted.
  curl_easy_setopt(h, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
  curl_easy_setopt(h, CURLOPT_TRANSFERTEXT, 0L);
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kBufferRede);
  curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, kBufferRede);
  // An empty user name is the anonymous login.
  std::string usuario = Usuario.empty() ? std::string("anonymous") : Usuario;
  curl_easy_setopt(h, CURLOPT_USERNAME, usuario.c_str());
  curl_easy_setopt(h, CURLOPT_PASSWORD, Senha.c_str());
  FbConectado = false;
  Execute(Operacao::Login, "", "");
}

TvqClienteFTP::Transferencia& TvqClienteFTP::Corrente() { return *FoEstado; }

}  // namespace vq

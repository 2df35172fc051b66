// FTP transfers of update locations: decomposition, listings, and the
// transfer with its messages.
#include "transfer/uvqUpdFTP.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <memory>
#include <mutex>

#include "platform/platform.h"
#include "support/uvqUpdTexto.h"
#include "support/uvqUpdTranslator.h"
#include "support/uvqUpdUtil.h"
#include "transfer/uvqUpdArquivoDownload.h"
#include "transfer/uvqUpdClienteFTP.h"
#include "transfer/uvqUpdCopieArquivo.h"
#include "transfer/uvqUpdFileUtil.h"

namespace vq {

namespace {

std::atomic<int> gnPortaFTP{21};

// The client of the transfer in progress (guarded by the file-operations lock).
TvqClienteFTP* gpClienteAtual = nullptr;

class ClienteEmAndamento {
 public:
  explicit ClienteEmAndamento(TvqClienteFTP& c) { gpClienteAtual = &c; }
  ~ClienteEmAndamento() { gpClienteAtual = nullptr; }
  ClienteEmAndamento(const ClienteEmAndamento&) = delete;
  ClienteEmAndamento& operator=(const ClienteEmAndamento&) = delete;
};

// Replaces the first occurrence of psPrefixo (ASCII letters without case) by
// "FTP:". True when there was one.
bool TroquePrefixo(std::string& psLocal, std::string_view psPrefixo) {
  auto pos = MaiusculasAscii(psLocal).find(psPrefixo);
  if (pos == std::string::npos) return false;
  psLocal.replace(pos, psPrefixo.size(), "FTP:");
  return true;
}

bool TemControle(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

void ValideLocal(const TLocalFTP& loc, const std::string& psLocal) {
  const std::string local = LocalSemSenha(psLocal);
  if (loc.host.empty()) throw EvqLocalFTPInvalido("Local de FTP sem servidor: \"" + local + "\"");
  if (loc.arquivo.empty()) throw EvqLocalFTPInvalido("Local de FTP sem nome de arquivo: \"" + local + "\"");
  // A line break in a name would smuggle another command to the server.
  if (TemControle(loc.host) || TemControle(loc.resto))
    throw EvqLocalFTPInvalido("Local de FTP com caracteres de controle: \"" + local + "\"");
}

// The text lines a listing command of the client answers.
std::vector<std::string> LinhasDaListagem(TvqClienteFTP& c, void (TvqClienteFTP::*pComando)()) {
  TEventStringList lista;
  c.OnLinhaTexto = [&](std::string_view linha) { lista.OnReceiveItem(&c, linha); };
  AoSair esqueca([&c] { c.OnLinhaTexto = nullptr; });
  (c.*pComando)();
  return lista.Linhas();
}

// The name list of the current directory, lines as text.
std::vector<std::string> ListaNomes(TvqClienteFTP& c) { return LinhasDaListagem(c, &TvqClienteFTP::ListeNomes); }

// The entry of the name list that matches, as the server wrote it; empty when none.
std::optional<std::string> ProcureNaListaNomes(TvqClienteFTP& c, const std::string& psArquivo) {
  std::string procurado = MaiusculasAscii(psArquivo);
  for (const auto& linha : ListaNomes(c))
    if (MaiusculasAscii(linha) == procurado) return linha;
  return std::nullopt;
}

// The listed name; not found: raises with message 17, " ", "FTP:", " " and the host.
std::string NomeNaListaComHost(TvqClienteFTP& c, const std::string& psArquivo) {
  auto nome = ProcureNaListaNomes(c, psArquivo);
  if (!nome) throw EvqArquivoNaoEncontradoFTP(Mensagem(17, {psArquivo}) + " " + "FTP:" + " " + c.Endereco);
  return *nome;
}

std::string MensagemConexao(const EvqRespostaFTP& e, const std::string& psHost) {
  std::string texto;
  if (e.Codigo() == 421)
    texto = Mensagem(19, {psHost, e.what()});
  else if (e.Codigo() == 530)
    texto = Mensagem(20, {psHost, e.what()});
  else
    texto = Mensagem(21, {psHost, TextoErroSistema(e.Codigo()), e.what()});
  return texto + "\r\nExceptionClass=" + e.NomeClasse();
}

// Receives the remote file into the local one, through a temporary file.
void RecebaArquivo(TvqClienteFTP& c, const std::string& psArquivo, const std::string& psLocal,
                   std::int64_t pnTamanho) {
  TvqArquivoDownload arquivo(psLocal);
  std::uint64_t recebidos = c.Receba(psArquivo, arquivo);
  // The listing announced the size: a different count is a damaged transfer.
  if (pnTamanho >= 0 && recebidos != static_cast<std::uint64_t>(pnTamanho))
    throw EvqFalhaFTP("O servidor enviou " + std::to_string(recebidos) + " bytes de \"" + psArquivo +
                      "\", mas a listagem anunciou " + std::to_string(pnTamanho) + ".");
  arquivo.Conclua();
}

struct FecheArquivo {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

void EnvieArquivo(TvqClienteFTP& c, const std::string& psArquivo, const std::string& psLocal) {
  auto info = plat::Examine(psLocal);
  if (!info || !info->regular) throw EvqFalhaFTP("O arquivo local \"" + psLocal + "\" não existe.");
  std::unique_ptr<std::FILE, FecheArquivo> f(plat::AbraFluxo(psLocal, "rb"));
  if (!f)
    throw EvqFalhaFTP("Não foi possível abrir o arquivo local \"" + psLocal + "\": " + TextoErroSistema(plat::UltimoCodigoErro()));
  c.TamanhoEsperado = static_cast<std::int64_t>(info->tamanho);
  c.Envie(psArquivo, f.get(), static_cast<std::int64_t>(info->tamanho));
}

}  // namespace

int PortaFTP() { return gnPortaFTP.load(); }
void DefinaPortaFTP(int pnPorta) { gnPortaFTP.store(pnPorta); }

std::string NormalizeDiretorioFTP(std::string_view psDiretorio) {
  std::string r(psDiretorio);
  std::replace(r.begin(), r.end(), '\\', '/');
  if (!r.empty() && r.back() != '/') r += '/';
  return r;
}

std::string ExtraiaTrecho(std::string_view psTexto, std::string_view psInicio, std::string_view psFim) {
  std::size_t inicio = psTexto.find(psInicio);
  inicio = inicio == std::string_view::npos ? 0 : inicio + psInicio.size();
  std::size_t fim = psTexto.find(psFim, inicio);
  if (fim == std::string_view::npos) fim = psTexto.size();
  return std::string(psTexto.substr(inicio, fim - inicio));
}

void DecomponhaRestoFTP(std::string_view psResto, std::string& psArquivo, std::string& psDiretorio) {
  auto pos = psResto.find_last_of("\\:");
  if (pos == std::string_view::npos) {
    psArquivo = std::string(psResto);
    psDiretorio.clear();
    return;
  }
  psArquivo = std::string(psResto.substr(pos + 1));
  psDiretorio = NormalizeDiretorioFTP(psResto.substr(0, pos + 1));
}

TLocalFTP DecomponhaLocalFTP(std::string_view psLocal) {
  TLocalFTP r;
  std::string_view remoto = psLocal.size() > 4 ? psLocal.substr(4) : std::string_view();
  auto barra = remoto.find('\\');
  if (barra == std::string_view::npos) {
    r.host = Apare(remoto);
  } else {
    r.host = Apare(remoto.substr(0, barra));
    r.resto = Apare(remoto.substr(barra + 1));
  }
  DecomponhaRestoFTP(r.resto, r.arquivo, r.diretorio);
  return r;
}

namespace {

struct Token {
  std::string_view texto;
  std::size_t fim;  // offset just past the token
};

std::vector<Token> Tokens(std::string_view s, std::size_t maximo) {
  std::vector<Token> r;
  std::size_t i = 0;
  while (i < s.size() && r.size() < maximo) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    if (i >= s.size()) break;
    std::size_t j = i;
    while (j < s.size() && s[j] != ' ' && s[j] != '\t') ++j;
    r.push_back({s.substr(i, j - i), j});
    i = j;
  }
  return r;
}

bool SoDigitos(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool Tamanho(std::string_view s, std::int64_t& valor) {
  if (!SoDigitos(s) || s.size() > 18) return false;
  valor = 0;
  for (char c : s) valor = valor * 10 + (c - '0');
  return true;
}

bool EhMes(std::string_view s) {
  static constexpr std::string_view meses[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                               "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  if (s.size() != 3) return false;
  std::string m = MaiusculasAscii(s);
  return std::find(std::begin(meses), std::end(meses), m) != std::end(meses);
}

// "14:05" or "2022".
bool EhHoraOuAno(std::string_view s) {
  if (s.size() == 4) return SoDigitos(s);
  auto p = s.find(':');
  return p != std::string_view::npos && p > 0 && SoDigitos(s.substr(0, p)) && SoDigitos(s.substr(p + 1));
}

// The name after the date: one blank separates it, further blanks belong to it.
std::string NomeApos(std::string_view linha, std::size_t fim) {
  if (fim < linha.size() && (linha[fim] == ' ' || linha[fim] == '\t')) ++fim;
  return std::string(linha.substr(std::min(fim, linha.size())));
}

std::optional<TEntradaFTP> LinhaUnix(std::string_view linha) {
  auto t = Tokens(linha, 12);
  if (t.size() < 6) return std::nullopt;
  std::string_view perm = t[0].texto;
  if (perm.size() < 10 || std::string_view("-dlbcpsD").find(perm[0]) == std::string_view::npos) return std::nullopt;
  for (std::size_t i = 1; i < 10; ++i)
    if (std::string_view("rwxsStTlL-").find(perm[i]) == std::string_view::npos) return std::nullopt;
  // Owner and group columns vary between servers: find the date, the size is before it.
  for (std::size_t m = 2; m + 2 < t.size(); ++m) {
    if (!EhMes(t[m].texto)) continue;
    std::string_view dia = t[m + 1].texto;
    if (dia.empty() || dia.size() > 2 || !SoDigitos(dia) || !EhHoraOuAno(t[m + 2].texto)) continue;
    TEntradaFTP e;
    if (!Tamanho(t[m - 1].texto, e.tamanho)) continue;
    e.nome = NomeApos(linha, t[m + 2].fim);
    switch (perm[0]) {
      case '-': e.tipo = TTipoEntradaFTP::Arquivo; break;
      case 'd': e.tipo = TTipoEntradaFTP::Diretorio; break;
      case 'l': {
        e.tipo = TTipoEntradaFTP::Link;
        auto seta = e.nome.find(" -> ");
        if (seta != std::string::npos) e.nome.resize(seta);
        break;
      }
      default: e.tipo = TTipoEntradaFTP::Outro; break;
    }
    if (e.nome.empty()) return std::nullopt;
    return e;
  }
  return std::nullopt;
}

// "01-31-22" or "01-31-2022".
bool EhDataDos(std::string_view s) {
  if (s.size() != 8 && s.size() != 10) return false;
  return SoDigitos(s.substr(0, 2)) && s[2] == '-' && SoDigitos(s.substr(3, 2)) && s[5] == '-' &&
         SoDigitos(s.substr(6));
}

// "02:05PM", "14:05".
bool EhHoraDos(std::string_view s) {
  std::string h = MaiusculasAscii(s);
  if (h.size() >= 2 && (h.ends_with("AM") || h.ends_with("PM"))) h.resize(h.size() - 2);
  auto p = h.find(':');
  return p != std::string::npos && p > 0 && p <= 2 && SoDigitos(h.substr(0, p)) && h.size() - p - 1 == 2 &&
         SoDigitos(h.substr(p + 1));
}

std::optional<TEntradaFTP> LinhaWindows(std::string_view linha) {
  auto t = Tokens(linha, 3);
  if (t.size() < 3 || !EhDataDos(t[0].texto) || !EhHoraDos(t[1].texto)) return std::nullopt;
  TEntradaFTP e;
  if (MaiusculasAscii(t[2].texto) == "<DIR>") {
    e.tipo = TTipoEntradaFTP::Diretorio;
  } else if (Tamanho(t[2].texto, e.tamanho)) {
    e.tipo = TTipoEntradaFTP::Arquivo;
  } else {
    return std::nullopt;
  }
  std::size_t fim = t[2].fim;
  while (fim < linha.size() && linha[fim] == ' ') ++fim;
  e.nome = std::string(linha.substr(fim));
  if (e.nome.empty()) return std::nullopt;
  return e;
}

}  // namespace

std::optional<TEntradaFTP> AnaliseLinhaListagemFTP(std::string_view psLinha) {
  while (!psLinha.empty() && (psLinha.back() == '\r' || psLinha.back() == '\n')) psLinha.remove_suffix(1);
  if (auto e = LinhaUnix(psLinha)) return e;
  return LinhaWindows(psLinha);
}

bool ExisteNaListaNomes(const std::string& psArquivo) {
  if (!gpClienteAtual) throw Excecao("Nenhuma transferência de FTP em andamento.");
  NomeNaListaComHost(*gpClienteAtual, psArquivo);
  return true;
}

std::string PegueNomeNaListaNomes(TvqClienteFTP& pCliente, const std::string& psArquivo) {
  auto nome = ProcureNaListaNomes(pCliente, psArquivo);
  if (!nome) throw EvqArquivoNaoEncontradoFTP(Mensagem(17, {psArquivo}));
  return *nome;
}

std::int64_t PegueTamanhoArquivoRemoto(TvqClienteFTP& pCliente, const std::string& psArquivo) {
  std::string procurado = MaiusculasAnsi(psArquivo);
  for (const auto& linha : LinhasDaListagem(pCliente, &TvqClienteFTP::Liste)) {
    auto e = AnaliseLinhaListagemFTP(linha);
    if (e && e->tipo == TTipoEntradaFTP::Arquivo && MaiusculasAnsi(e->nome) == procurado) return e->tamanho;
  }
  return -1;
}

void TFTPHandler::OnProgress(void*, std::int64_t pnTotal, std::int64_t pnAtual, bool& pbCancelar) {
  if (!bTransferindoDados) {
    bTransferindoDados = true;
    dTempoAux = static_cast<double>(plat::RelogioMs());
  }
  if (pnTotal >= 0) fBytesATransferir = static_cast<double>(pnTotal);
  double decorrido = (static_cast<double>(plat::RelogioMs()) - dTempoAux) / 1000.0;
  if (decorrido > 0) fVelocidadeMedia = static_cast<double>(pnAtual) / decorrido;
  pbCancelar = bCancelaTransf;
}

void TEventStringList::OnReceiveItem(void*, std::string_view psLinha) {
  FoLinhas.push_back(TextoDoServidorFTP(psLinha));
}

bool BaixeArquivoFTPNativo(const std::string& psUsuario, const std::string& psSenha, const std::string& psOrigem,
                           const std::string& psDestino) {
  std::lock_guard<std::recursive_mutex> trava(TravaOperacoesArquivo());
  LimpeUltimoErro();
  try {
    std::string host = ExtraiaTrecho(psOrigem, ":", "\\");
    auto barra = psOrigem.find('\\');
    std::string resto = barra == std::string::npos ? std::string() : Apare(psOrigem.substr(barra + 1));
    std::string arquivo, diretorio;
    DecomponhaRestoFTP(resto, arquivo, diretorio);
    if (!EhLocalFTP(psOrigem)) return false;
    if (arquivo.empty() || TemControle(resto)) return false;
    if (!CrieDiretorioDestino(psDestino)) return false;
    TvqClienteFTP cliente;
    cliente.Endereco = host;
    cliente.Porta = PortaFTP();
    cliente.Passivo = true;
    cliente.Usuario = psUsuario;
    cliente.Senha = psSenha;
    cliente.TimeoutSocketMS = TimeoutTransferenciaMS();
    cliente.TimeoutTransferenciaMS = TimeoutTransferenciaMS();
    cliente.Conecte();
    TvqArquivoDownload local(psDestino);
    cliente.Receba(diretorio + arquivo, local);
    local.Conclua();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool TransfiraArquivoFTP(const std::string& psOrigem, const std::string& psDestino, const std::string& psUsuario,
                         const std::string& psSenha) {
  std::lock_guard<std::recursive_mutex> trava(TravaOperacoesArquivo());
  std::string origem = psOrigem;
  std::string destino = psDestino;
  bool passivoOrigem = TroquePrefixo(origem, "FTPPASSIVO:");
  bool passivoDestino = TroquePrefixo(destino, "FTPPASSIVO:");
  bool nativo = TroquePrefixo(origem, "FTPNATIVO:");
  LimpeUltimoErro();
  bool resultado = true;

  if (nativo) {
    resultado = BaixeArquivoFTPNativo(psUsuario, psSenha, origem, destino);
    if (!resultado) DefinaUltimoErro("Erro durante a copia dos arquivos via FTP nativo.");
    return resultado;
  }

  std::string arquivo;
  try {
    TFTPHandler handler;
    TvqClienteFTP cliente;
    ClienteEmAndamento andamento(cliente);
    cliente.OnProgress = [&](std::int64_t total, std::int64_t atual, bool& cancelar) {
      handler.OnProgress(&cliente, total, atual, cancelar);
    };
    cliente.TimeoutTransferenciaMS = TimeoutTransferenciaMS();

    bool download = EhLocalFTP(origem);
    if (!download && !EhLocalFTP(destino))
      throw EvqLocalFTPInvalido("Nenhum dos locais é de FTP: \"" + LocalSemSenha(psOrigem) + "\", \"" +
                                LocalSemSenha(psDestino) + "\"");
    const std::string& remoto = download ? origem : destino;
    const std::string& local = download ? destino : origem;
    TLocalFTP loc = DecomponhaLocalFTP(remoto);
    arquivo = loc.arquivo;
    ValideLocal(loc, remoto);

    cliente.Passivo = passivoOrigem || passivoDestino;
    cliente.Endereco = loc.host;
    cliente.Porta = PortaFTP();
    cliente.Usuario = psUsuario;
    cliente.Senha = psSenha.empty() ? std::string(kSenhaAnonimaFTP) : psSenha;

    cliente.TimeoutSocketMS = 3500;
    try {
      cliente.Conecte();
    } catch (const EvqRespostaFTP& e) {
      DefinaUltimoErro(MensagemConexao(e, loc.host));
      return false;
    }
    cliente.TimeoutSocketMS = 60000;

    if (!loc.diretorio.empty()) {
      try {
        try {
          cliente.MudeDiretorio("~");
        } catch (const std::exception&) {
          cliente.MudeDiretorio("/");
        }
        cliente.MudeDiretorio(loc.diretorio);
      } catch (const EvqRespostaFTP& e) {
        resultado = false;
        DefinaUltimoErro(Mensagem(e.Codigo() == 550 ? 22 : 23, {loc.diretorio, e.what()}) +
                         "\r\nExceptionClass=" + e.NomeClasse());
      }
    }

    std::string nomeListado = arquivo;
    if (download) {
      try {
        nomeListado = NomeNaListaComHost(cliente, arquivo);
        resultado = true;
      } catch (const std::exception& e) {
        DefinaUltimoErro(e.what());
        throw;
      }
    }

    if (!UltimoErro().empty()) return false;
    if (!CrieDiretorioDestino(local)) return false;

    if (download) {
      std::int64_t tamanho = -1;
      try {
        try {
          tamanho = PegueTamanhoArquivoRemoto(cliente, arquivo);
        } catch (const EvqRespostaFTP&) {
          tamanho = -1;  // no usable listing: as if it named no size
        }
        handler.fBytesATransferir = static_cast<double>(tamanho);
        cliente.TamanhoEsperado = tamanho;
        RecebaArquivo(cliente, arquivo, local, tamanho);
      } catch (const EvqRespostaFTP& e) {
        // A server that tells names apart by letter case refuses the name as
        // asked; the name as listed is tried too, size known or not.
        bool outraCaixa = nomeListado != arquivo;
        if (tamanho != -1 && !outraCaixa) {
          DefinaUltimoErro(Mensagem(24, {arquivo, TextoErroSistema(e.Codigo()), e.what()}));
          return false;
        }
        try {
          arquivo = PegueNomeNaListaNomes(cliente, arquivo);
          tamanho = PegueTamanhoArquivoRemoto(cliente, arquivo);
          handler.fBytesATransferir = static_cast<double>(tamanho);
          cliente.TamanhoEsperado = tamanho;
          RecebaArquivo(cliente, arquivo, local, tamanho);
        } catch (const std::exception& e2) {
          DefinaUltimoErro(Mensagem(25, {arquivo, e2.what()}));
          return false;
        }
      }
    } else {
      try {
        try {
          cliente.Apague(arquivo);
        } catch (const EvqRespostaFTP& e) {
          if (e.Codigo() != 550) throw;  // 550: nothing to replace yet
        }
        EnvieArquivo(cliente, arquivo, local);
      } catch (const EvqRespostaFTP& e) {
        DefinaUltimoErro(Mensagem(24, {arquivo, TextoErroSistema(e.Codigo()), e.what()}));
        return false;
      }
    }
    return resultado;
  } catch (const EvqGravacaoArquivo& e) {
    DefinaUltimoErro(Mensagem(27, {arquivo, e.what()}));
    return false;
  } catch (const EvqRenomeacaoArquivo& e) {
    DefinaUltimoErro(e.what());
    return false;
  } catch (const std::exception& e) {
    if (!UltimoErro().empty()) throw;
    DefinaUltimoErro(Mensagem(15, {e.what()}));
    return false;
  }
}

}  // namespace vq

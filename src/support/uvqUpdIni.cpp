// Cached settings of the configuration file and the sections written back.
#include "support/uvqUpdIni.h"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/platform.h"
#include "support/uvqUpdConfig.h"
#include "support/uvqUpdTexto.h"
#include "support/uvqUpdUtil.h"

namespace vq {

namespace {

constexpr std::string_view kVqUpdate = "VQUPDATE";
constexpr std::string_view kServidor = "Servidor";
// TIniFile compares names without regard to case, so this names the same section as kServidor; the
// first of the two in the file is the one read.
constexpr std::string_view kServidorLocal = "SERVIDOR";
constexpr std::string_view kBalanceador = "vqBalanceador";
constexpr std::string_view kSeguranca = "Seguranca";
// Highest number tried for the Endereco, EnderecoIP and EnderecoURL keys; keys numbered above it
// are never read.
constexpr int kMaximoEnderecos = 500;
// A balancer list that holds this exact text anywhere is written as key=value pairs rather than as
// numbered addresses.
constexpr std::string_view kGuidServicoBalanceador = "GUID={28B2C08A-2AAC-4ECC-8E8E-0DEF8BF8A5D5}";

// Splits at the last slash or backslash, so "C:\app\vqCFG.ini" and "/opt/app/vqCFG.ini" both give
// "vqCFG.ini"; a path ending in a separator gives "".
std::string NomeSemDiretorio(const std::string& caminho) {
  auto pos = caminho.find_last_of("/\\");
  return pos == std::string::npos ? caminho : caminho.substr(pos + 1);
}

// Writes the lines as GraveLinhasAnsi does, unless the file already holds
// exactly those bytes (and the permission bits asked for): a rewrite with its
// flush at every start would change nothing.
void GraveLinhasSeMudou(const std::string& caminho, const std::vector<std::string>& linhas,
                        std::optional<unsigned> modo = std::nullopt, bool seguirLinks = false) {
  // The comparison uses the exact bytes the write would receive, so an unchanged file is
  // recognised byte for byte.
  const std::string bytes = Utf8ParaAnsi(JunteLinhasCRLF(linhas));
  // The size is checked before the content, so a file of another length is never read; a missing
  // or non-regular file, or other permission bits, falls through to the write.
  if (auto info = plat::Examine(caminho);
      info && info->regular && info->tamanho == bytes.size() && (!modo || info->modo == *modo) &&
      plat::LeiaArquivo(caminho) == bytes)
    return;
  plat::EscrevaArquivoInteiro(caminho, bytes, modo, seguirLinks);
}

}  // namespace

// The path is chosen once, here, and may rename "_vqCFG.ini" into place; it is kept for the
// object's life.
TvqUpdIni::TvqUpdIni(TvqUpdLog* pLog) : FINI(vqConfig().GetLocalArquivoVqCfgIni()), FLog(pLog) {}

// With the file "/opt/app/vqCFG.ini", the label "X: " and the value "1", gives: vqCFG.ini -> X:
// "1".
std::string TvqUpdIni::TextoRastro(std::string_view rotulo, std::string_view valor) const {
  return NomeSemDiretorio(FINI.FileName()) + " -> " + std::string(rotulo) + "\"" + std::string(valor) + "\"";
}

void TvqUpdIni::Trace(std::string_view rotulo, std::string_view valor) {
  // Without a log only the trace is skipped; the value is still read and cached.
  if (!FLog) return;
  FLog->AddSubLog(TextoRastro(rotulo, valor));
}

std::string TvqUpdIni::LeiaTexto(std::string& slot, std::string_view secao, std::string_view chave,
                                 std::string_view padrao) {
  // An empty slot means the key has not been read yet. A key that reads as empty is therefore read
  // again on every call, while a non-empty value is kept and later changes to the file are not
  // seen.
  if (slot.empty()) slot = FINI.ReadString(secao, chave, padrao);
  return slot;
}

// The slot holds `vazio` until a value is read; a text that is not a whole
// number, the empty text included, gives the default.
int TvqUpdIni::LeiaInteiro(int& slot, int vazio, std::string_view secao, std::string_view chave, int padrao) {
  // A value that equals the marker is read again on each call; for example, TimeoutConexaoMS=0
  // with marker 0 returns 0 but rereads the file every time.
  if (slot == vazio) {
    int valor = 0;
    // For example, "abc" or a missing key gives padrao; "5" gives 5.
    slot = TextoParaInt32(FINI.ReadString(secao, chave, ""), valor) ? valor : padrao;
  }
  return slot;
}

// "S"/"N" flags: true unless the value is N. The value read is kept in the
// slot; a cached value gives the same answer as the first read did.
bool TvqUpdIni::LeiaSN(std::string& slot, std::string_view chave) {
  if (slot.empty()) slot = FINI.ReadString(kVqUpdate, chave, "S");
  // The comparison ignores case: "n" gives false, while "S", "X" or "sim" give true.
  return MaiusculasAnsi(slot) != "N";
}

std::string TvqUpdIni::getLocalUpdate() {
  std::string v = LeiaTexto(FsLocalUpdate, kVqUpdate, "LocalUpdate", "");
  Trace("LocalUpdate (VQUPDATE,LocalUpdate): ", v);
  return v;
}

std::string TvqUpdIni::getCdSistema() {
  std::string v = LeiaTexto(FsCdSistema, kVqUpdate, "CdSistema", "");
  Trace("CdSistema (VQUPDATE,CdSistema): ", v);
  return v;
}

bool TvqUpdIni::getPodeAtualizar() {
  bool r = LeiaSN(FsPodeAtualizar, "PodeAtualizar");
  // The trace shows the stored text, not the boolean derived from it.
  Trace("PodeAtualizar (VQUPDATE,PodeAtualizar): ", FsPodeAtualizar);
  return r;
}

constexpr std::string_view kRotuloUsaNomeComputador = "UsaNomeComputador (VQUPDATE,UsaNomeComputador): ";

bool TvqUpdIni::getUsaNomeComputador() {
  bool r = UsaNomeComputadorSemRastro();
  Trace(kRotuloUsaNomeComputador, FsUsaNomeComputador);
  return r;
}

// Reads the flag without a trace line, so a caller can log it later through
// RastroUsaNomeComputador.
bool TvqUpdIni::UsaNomeComputadorSemRastro() { return LeiaSN(FsUsaNomeComputador, "UsaNomeComputador"); }

std::string TvqUpdIni::RastroUsaNomeComputador() const {
  // Uses only the cached slot: called before any read, it shows an empty value.
  return TextoRastro(kRotuloUsaNomeComputador, FsUsaNomeComputador);
}

int TvqUpdIni::GetMaximoTentativasDownload() {
  // -1 marks the slot as unread, so a configured -1 is read again on each call; the default is 1.
  return LeiaInteiro(FnMaximoTentativasDownload, -1, kVqUpdate, "MaximoTentativasDownload", 1);
}

int TvqUpdIni::GetTempoEsperaSegundosNovaTentativaDownload() {
  // The clamp runs only on the call that reads the key. For example, a value above
  // kTempoEsperaSegundosMaximo is stored as the maximum and traced with both numbers.
  if (FnTempoEsperaSegundos == -1) {
    const int lido = LeiaInteiro(FnTempoEsperaSegundos, -1, kVqUpdate, "TempoEsperaSegundosNovaTentativaDownload", 1);
    // The user waits for every pause at the start of the day.
    if (lido > kTempoEsperaSegundosMaximo) {
      FnTempoEsperaSegundos = kTempoEsperaSegundosMaximo;
      Trace("TempoEsperaSegundosNovaTentativaDownload (VQUPDATE,TempoEsperaSegundosNovaTentativaDownload): ",
            std::to_string(lido) + " segundos; limitado a " + std::to_string(kTempoEsperaSegundosMaximo) + " segundos");
    } else if (lido < 0) {
      // Storing 0 also keeps a read -1 out of the slot, where it would mean unread.
      FnTempoEsperaSegundos = 0;
    }
  }
  return FnTempoEsperaSegundos;
}

std::string TvqUpdIni::GetProxyHost() { return LeiaTexto(FsProxyHost, kVqUpdate, "EnderecoProxy", ""); }

int TvqUpdIni::GetProxyPort() { return LeiaInteiro(FnPortaProxy, -1, kVqUpdate, "PortaProxy", 0); }

std::string TvqUpdIni::GetFakeLocalIP() { return LeiaTexto(FsFakeLocalIP, kVqUpdate, "FakeLocalIP", ""); }

std::string TvqUpdIni::GetFakeNomeMaquina() {
  return LeiaTexto(FsFakeNomeMaquina, kVqUpdate, "FakeNomeMaquina", "");
}

std::string TvqUpdIni::GetFakeUsuarioMaquina() {
  return LeiaTexto(FsFakeUsuarioMaquina, kVqUpdate, "FakeUsuarioMaquina", "");
}

int TvqUpdIni::GetTamanhoMaximoLogKB() {
  // Only positive values are stored, so after the first call the slot never goes back to the
  // unread marker 0.
  if (FnTamanhoMaximoLogKB == 0) {
    const std::string v = FINI.ReadString(kVqUpdate, "TamanhoMaximoLogKB", "");
    int kb = 0;
    if (TextoParaInt32(v, kb) && kb > 0) {
      FnTamanhoMaximoLogKB = kb;
    } else {
      FnTamanhoMaximoLogKB = kTamanhoMaximoLogKBPadrao;
      // A missing key falls back silently; only a present but invalid text, such as "abc" or "0",
      // is logged before the default is used.
      if (!v.empty() && FLog)
        FLog->AddSubLog("Valor inválido em " + NomeSemDiretorio(FINI.FileName()) +
                        " (VQUPDATE,TamanhoMaximoLogKB): \"" + v +
                        "\". Usando o padrão: " + std::to_string(kTamanhoMaximoLogKBPadrao) + " KB.");
    }
  }
  return FnTamanhoMaximoLogKB;
}

int TvqUpdIni::GetTempoMaximoExecucaoSegundos() {
  if (FnTempoMaximoExecucaoSegundos == 0) {
    const std::string v = FINI.ReadString(kVqUpdate, "TempoMaximoExecucaoSegundos", "");
    int s = 0;
    // Zero, negative or invalid text gives the default; the trace is written only on the call that
    // reads.
    FnTempoMaximoExecucaoSegundos = (TextoParaInt32(v, s) && s > 0) ? s : kTempoMaximoExecucaoSegundosPadrao;
    Trace("TempoMaximoExecucaoSegundos (VQUPDATE,TempoMaximoExecucaoSegundos): ",
          std::to_string(FnTempoMaximoExecucaoSegundos));
  }
  return FnTempoMaximoExecucaoSegundos;
}

int TvqUpdIni::GetTempoEsperaEmUsoSegundos() {
  if (FnTempoEsperaEmUsoSegundos < 0) {
    const std::string v = FINI.ReadString(kVqUpdate, "TempoEsperaEmUsoSegundos", "");
    int s = 0;
    // A negative slot means unread. 0 is accepted, values above 3600 become 3600 (7200 gives
    // 3600), and negative or invalid text gives the default.
    FnTempoEsperaEmUsoSegundos = (TextoParaInt32(v, s) && s >= 0) ? std::min(s, 3600) : kTempoEsperaEmUsoSegundosPadrao;
    Trace("TempoEsperaEmUsoSegundos (VQUPDATE,TempoEsperaEmUsoSegundos): ", std::to_string(FnTempoEsperaEmUsoSegundos));
  }
  return FnTempoEsperaEmUsoSegundos;
}

int TvqUpdIni::GetTamanhoMaximoZipMB() {
  if (FnTamanhoMaximoZipMB == 0) {
    const std::string v = FINI.ReadString(kVqUpdate, "TamanhoMaximoZipMB", "");
    int mb = 0;
    // Zero, negative or invalid text gives the default, so the slot never returns to the unread
    // marker 0.
    FnTamanhoMaximoZipMB = (TextoParaInt32(v, mb) && mb > 0) ? mb : kTamanhoMaximoZipMBPadrao;
    Trace("TamanhoMaximoZipMB (VQUPDATE,TamanhoMaximoZipMB): ", std::to_string(FnTamanhoMaximoZipMB));
  }
  return FnTamanhoMaximoZipMB;
}

bool TvqUpdIni::GetIgnorarAcoesNaoSuportadas() {
  if (FsIgnorarAcoesNaoSuportadas.empty())
    FsIgnorarAcoesNaoSuportadas = FINI.ReadString(kVqUpdate, "IgnorarAcoesNaoSuportadas", "N");
  Trace("IgnorarAcoesNaoSuportadas (VQUPDATE,IgnorarAcoesNaoSuportadas): ", FsIgnorarAcoesNaoSuportadas);
  // Unlike the S/N flags above, this is false unless the value is S: a missing key (default N) or
  // any other text gives false.
  return MaiusculasAnsi(FsIgnorarAcoesNaoSuportadas) == "S";
}

std::string TvqUpdIni::getNomeServidorZe4() {
  std::string v = LeiaTexto(FsNomeServidor, kServidor, "nomeServidor", "");
  Trace("NomeServidorZe4 (Servidor,nomeServidor): ", v);
  return v;
}

std::string TvqUpdIni::getGuidServidorZe4() {
  std::string v = LeiaTexto(FsGuidServidor, kServidor, "GUIDServidor", "");
  Trace("GuidServidorZe4 (Servidor,GUIDServidor): ", v);
  return v;
}

std::string TvqUpdIni::getEnderecoIPZe4() {
  std::string v = LeiaTexto(FsEnderecoIP, kServidor, "enderecoIP", "");
  Trace("EnderecoIPZe4 (Servidor,enderecoIP): ", v);
  return v;
}

std::string TvqUpdIni::getEnderecoIPSZe4() {
  std::string v = LeiaTexto(FsEnderecoIPS, kServidor, "enderecoIPS", "");
  Trace("EnderecoIPSZe4 (Servidor,enderecoIPS): ", v);
  return v;
}

std::string TvqUpdIni::getEnderecoURLZe4() {
  std::string v = LeiaTexto(FsEnderecoURL, kServidor, "enderecoURL", "");
  Trace("EnderecoURLZe4 (Servidor,enderecoURL): ", v);
  return v;
}

std::string TvqUpdIni::getPodeBalancearZE4() {
  // Returned as text with default "S"; no S/N meaning is applied here.
  std::string v = LeiaTexto(FsPodeBalancear, kServidor, "PodeBalancear", "S");
  Trace("PodeBalancearZE4 (Servidor,PodeBalancear): ", v);
  return v;
}

int TvqUpdIni::GetTimeoutConexaoMs() {
  // A missing key or invalid text gives 2000; the trace is written on every call, cached or not.
  int v = LeiaInteiro(FnTimeoutConexaoMS, 0, kServidor, "TimeoutConexaoMS", 2000);
  Trace("TimeOutConexaoMs (Servidor,TimeoutConexaoMS): ", std::to_string(v));
  return v;
}

int TvqUpdIni::GetTimeoutInternetMs() {
  int v = LeiaInteiro(FnTimeoutInternetMs, 0, kServidor, "TimeoutInternetMs", 60000);
  Trace("TimeOutInternetMS (Servidor,TimeoutInternetMs): ", std::to_string(v));
  return v;
}

int TvqUpdIni::GetTimeoutServidorTravadoMS() {
  return LeiaInteiro(FnTimeoutServidorTravadoMS, 0, kServidor, "TimeoutServidorTravadoMS", 60000);
}

// Uses -1 as the marker, so PORTA=0 is kept; a missing key gives 345.
int TvqUpdIni::GetPortaServidorLocalUpdate() { return LeiaInteiro(FnPorta, -1, kServidorLocal, "PORTA", 345); }

std::string TvqUpdIni::GetIPServidorLocalUpdate() {
  return LeiaTexto(FsIPServidorLocalUpdate, kServidorLocal, "IP", "");
}

std::string TvqUpdIni::GetPastaDownload() { return LeiaTexto(FsPastaDownload, kServidorLocal, "PASTADOWNLOAD", ""); }

std::string TvqUpdIni::getGuidVQBalanceadorZE4() {
  std::string v = LeiaTexto(FsGuidBalanceador, kBalanceador, "GUID", "");
  Trace("GUIDVQBalanceadorZE4 (vqBalanceador,GUID): ", v);
  return v;
}

std::string TvqUpdIni::getEnderecoVQBalanceadorZE4() {
  // Built once; an empty result, with no addresses found, is rebuilt on every call.
  if (FsEnderecoBalanceador.empty()) {
    // The GUID key selects the layout: with it, EnderecoIPn and EnderecoURLn pairs are read;
    // without it, plain Enderecon keys are read.
    const bool comGuid = !getGuidVQBalanceadorZE4().empty();
    // One reading of the section serves the 500 (or 1000) keys; the first
    // entry of a key wins, as with single reads.
    std::unordered_map<std::string, std::string> valores;
    for (auto& [chave, valor] : FINI.ReadSectionValues(kBalanceador))
      valores.emplace(MaiusculasAnsi(chave), std::move(valor));
    auto leia = [&](const std::string& chave) -> std::string {
      auto it = valores.find(MaiusculasAnsi(chave));
      return it == valores.end() ? std::string() : it->second;
    };
    std::string lista;
    std::unordered_set<std::string> vistos;
    auto adicione = [&](const std::string& endereco) {
      // Duplicates are dropped without regard to case, and each kept address ends in CR LF;
      // Endereco1=a.b and Endereco2=A.B give "a.b\r\n" once.
      if (vistos.insert(MaiusculasAnsi(endereco)).second) lista += endereco + "\r\n";
    };
    // There is no stop at a gap: with Endereco1 missing and Endereco2 present, Endereco2 is still
    // listed.
    for (int i = 1; i <= kMaximoEnderecos; ++i) {
      const std::string n = std::to_string(i);
      if (comGuid) {
        // For each number the IP comes before the URL. The duplicate check includes the prefix, so
        // the same text as IP and as URL both stay.
        if (std::string ip = leia("EnderecoIP" + n); !ip.empty()) adicione("IP:" + ip);
        if (std::string url = leia("EnderecoURL" + n); !url.empty()) adicione("URL:" + url);
      } else if (std::string e = leia("Endereco" + n); !e.empty()) {
        adicione(e);
      }
    }
    FsEnderecoBalanceador = lista;
  }
  // Traced on every call, cached or not.
  Trace("EnderecoVQBalanceadorZE4 (vqBalanceador,Endereco): ", FsEnderecoBalanceador);
  return FsEnderecoBalanceador;
}

std::string TvqUpdIni::GetChaveSenha() { return LeiaTexto(FsChaveSenha, kSeguranca, "ChaveSenha", ""); }

std::string TvqUpdIni::GetFraseCriptografia() {
  return LeiaTexto(FsFraseCriptografia, kSeguranca, "FraseCriptografia", "");
}

std::string TvqUpdIni::GetChavePublicaAtualizacao() {
  return LeiaTexto(FsChavePublicaAtualizacao, kSeguranca, "ChavePublicaAtualizacao", "");
}

// Removes every section of that name, while the reads see only the first one.
void TvqUpdIni::ApagarSecaoBalanceador() { FINI.EraseSection(kBalanceador); }

namespace {

// The keys and values that a balancer list puts into the section.
std::vector<std::pair<std::string, std::string>> EscritasBalanceador(std::string_view psBalanceadores) {
  // The format is chosen by whether the marker text appears anywhere in the list, not on a
  // particular line.
  const bool pares = psBalanceadores.find(kGuidServicoBalanceador) != std::string_view::npos;
  std::vector<std::pair<std::string, std::string>> escritas;
  std::vector<std::string> linhas = DividaLinhas(psBalanceadores);
  // The number comes from the line's position: the lines "[vqBalanceador]", "a", "b" give
  // Endereco2=a and Endereco3=b.
  for (std::size_t i = 0; i < linhas.size(); ++i) {
    const std::string& linha = linhas[i];
    // A "[vqBalanceador]" header in any case is dropped in both formats, so a section copied whole
    // from a file can be passed.
    if (MaiusculasAnsi(linha).find("[VQBALANCEADOR]") != std::string::npos) continue;
    if (pares) {
      // A line without "=" or without a key is no pair: nothing to write. Nor is
      // a key that would read back as a section header or a comment: the file
      // cannot hold it, and the rest of the list must still be written.
      auto igual = linha.find('=');
      if (igual == std::string::npos) continue;
      const std::string chave = Apare(linha.substr(0, igual));
      if (chave.empty() || chave[0] == '[' || chave[0] == ';') continue;
      // Split at the first "=", untrimmed: "Endereco1=a=b" writes key "Endereco1" with value
      // "a=b".
      escritas.emplace_back(linha.substr(0, igual), linha.substr(igual + 1));
    } else {
      // A skipped header still uses up its number.
      escritas.emplace_back("Endereco" + std::to_string(i + 1), linha);
    }
  }
  return escritas;
}

}  // namespace

void TvqUpdIni::AtualizarSecaoBalanceador(std::string_view psBalanceadores) {
  const auto escritas = EscritasBalanceador(psBalanceadores);
  // An empty list leaves the file untouched, so no empty section is created; keys not in the list
  // stay as they were.
  if (!escritas.empty()) FINI.WriteStrings(kBalanceador, escritas);
}

void TvqUpdIni::SubstituaSecaoBalanceador(std::string_view psBalanceadores) {
  // Unlike the update, an empty list still erases the section, in a single write of the file.
  FINI.ReplaceSection(kBalanceador, EscritasBalanceador(psBalanceadores));
}

void TvqUpdIni::AtualizarINIRPC(bool pbReconexao, bool pbDispID) {
  if (FLog) FLog->AddSubLog("Escrevendo configurações de RPC no vqCFG.ini");
  // Both keys go in one write, so the file never holds just one of them.
  FINI.WriteStrings("RPC", {{"ControlarReconexao", pbReconexao ? "1" : "0"},
                            {"ConsultarDispIDLocal", pbDispID ? "1" : "0"}});
  if (FLog) FLog->AddSubLog("Concluída configurações de RPC no vqCFG.ini");
}

bool TvqUpdIni::EstaNoServidor() const {
  // Decided by the file's name alone: ServidorLocalUpdate.ini gives true and vqCFG.ini gives
  // false.
  return MaiusculasAnsi(NomeSemDiretorio(FINI.FileName())).find("SERVIDORLOCALUPDATE") != std::string::npos;
}

void TvqUpdIni::AvaliarIntegridadeArquivoConfiguracao() {
  // Always the vqCFG.ini beside the program, even when this object reads ServidorLocalUpdate.ini.
  const std::string cfg = LocalArquivoVqCfgIniPadrao();
  const std::string copia = DiretorioAplicacao() + "CopiaSeguranca.txt";
  // The GUIDServidor key decides. When it is present, the configuration is sound and is copied to
  // the backup; when it is absent, the backup, if any, is written over the configuration.
  if (auto info = plat::Examine(cfg); info && info->regular) {
    // Read first: a file that exists but cannot be read must not be replaced.
    // The reader refuses an oversized file by its size, before reading it.
    const bool temGuid = !TIniFile(cfg).ReadString(kServidor, "GUIDServidor", "").empty();
    std::vector<std::string> linhas = LeiaLinhasArquivo(cfg);
    if (temGuid) {
      // The copy holds the same secrets: it gets the configuration's permission bits.
      GraveLinhasSeMudou(copia, linhas, info->modo);
      return;
    }
    // Put back over an unsound file, which keeps its own permission bits.
    if (plat::ArquivoExiste(copia)) GraveLinhasSeMudou(cfg, LeiaLinhasArquivo(copia), std::nullopt, true);
    return;
  }
  // A missing or non-regular configuration is rebuilt from a regular backup, taking the backup's
  // permission bits; with neither file, nothing is written.
  if (auto info = plat::Examine(copia); info && info->regular)
    GraveLinhasSeMudou(cfg, LeiaLinhasArquivo(copia), info->modo, true);
}

}  // namespace vq

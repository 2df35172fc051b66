// vqAdmin: the administrators' tool. Prints the signed CRC-32 that goes into
// nuCRC, scrambles and unscrambles stored passwords, writes requirement rows
// (version 4030) for the files of a folder, makes keys and signatures of
// signed updates, and tells what a workstation would receive from a
// requirement table, by its history.
#include <algorithm>
#include <exception>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/uvqIniFile.h"
#include "support/uvqUpdConfig.h"
#include "support/uvqUpdTexto.h"
#include "transfer/uvqUpdCriptografia.h"
#include "verification/aCRC32.h"
#include "verification/uvqUpdAssinatura.h"
#include "verification/uvqUpdConstante.h"
#include "verification/uvqUpdDadosHistorico.h"
#include "verification/uvqUpdDadosRequisitos.h"

namespace {

// Exit status for bad arguments. main returns it when an ErroUso reaches it, and Execute returns
// it when there are no arguments at all.
constexpr int kErroUso = 2;
// Exit status for any other failure. Crc also returns it when at least one of its files could not
// be read.
constexpr int kErro = 1;

// Execute prints this to standard output for a help request and to standard error when no
// arguments are given. main appends it to every ErroUso message.
constexpr const char* kUso =
    "Usage:\n"
    "  vqAdmin crc FILE...\n"
    "      The CRC-32 of each file in signed decimal, as nuCRC holds it. One file:\n"
    "      the number alone; several: the number and the file on each line.\n"
    "  vqAdmin scramble TEXT [--config FILE]\n"
    "      The 20-character stored form of a password of at most 20 characters.\n"
    "  vqAdmin unscramble TEXT [--config FILE]\n"
    "      The clear password of a stored form.\n"
    "  vqAdmin requisitos DIR --sistema N --local-update LOC --controle N [options]\n"
    "      One requirement row (16 values) for every file of DIR, by name:\n"
    "        --destino DIR         nmLocalDestino (default: empty, the loader's folder)\n"
    "        --origem PATH         nmLocalOrigem below the update locations (default: empty)\n"
    "        --acao N              cdTipoOperacao (default: 1, install or replace)\n"
    "        --seq N               nuSeqObjeto of the first file, counting up (default: 1)\n"
    "        --usuario USER        deUsuario\n"
    "        --senha PASSWORD      deSenha, written in its stored form (needs the key)\n"
    "        --local-update2 LOC   second location (flDisponivel2 = S)\n"
    "        --local-update3 LOC   third location (flDisponivel3 = S)\n"
    "        --utf8                UTF-8 with a byte-order mark instead of Windows-1252\n"
    "        --assinar KEY         also write FILE.sig beside every listed file, signed with\n"
    "                              the private key KEY for its name and --controle (files\n"
    "                              ending in .sig are then not listed)\n"
    "      The rows are written in Windows-1252 without a byte-order mark, the way the\n"
    "      loader's own tables are; a text that code page cannot hold needs --utf8.\n"
    "  vqAdmin requisitos --remover NAME... --sistema N --controle N [options]\n"
    "      One row per name that makes the executor remove that file (cdTipoOperacao 3)\n"
    "      from --destino (default: the loader's folder); --local-update, --seq and\n"
    "      --utf8 as above. The names need not exist here.\n"
    "  vqAdmin confira --requisitos FILE --historico FILE [--sistema N] [--computador NAME]\n"
    "      What a workstation whose history is FILE (vqExec.hst) would receive from the\n"
    "      requirement table FILE (any version of the loader's format), by the loader's\n"
    "      own history rules: one line per requirement of system N (default: every\n"
    "      system), \"recebe\" with the reason, or \"atual\". With --computador the\n"
    "      history counts only for that computer (UsaNomeComputador), else for any.\n"
    "      Files on the workstation's disk are not looked at.\n"
    "  vqAdmin chave NAME\n"
    "      Makes a signing key pair: the private key goes to the new file NAME (PEM,\n"
    "      mode 0600; an existing file is never overwritten), and the line that pins\n"
    "      the public key in the section [Seguranca] of vqCFG.ini is printed.\n"
    "  vqAdmin assinar --chave KEY --objeto NAME --controle N FILE\n"
    "      Writes FILE.sig: FILE signed as version N of the object NAME.\n"
    "  vqAdmin verificar --chave-publica KEY --objeto NAME --controle N FILE\n"
    "      Checks FILE.sig (or --assinatura SIG) against FILE. KEY is the pinned\n"
    "      text, or a file holding it (a vqCFG.ini or the text alone).\n"
    "\n"
    "The password key is the setting ChaveSenha of the section [Seguranca] in the\n"
    "configuration file: --config FILE, else vqCFG.ini in the current folder, else\n"
    "vqCFG.ini beside this program.\n"
    "Exit status: 0 done, 1 failed, 2 bad arguments.\n";

// Marks bad arguments apart from other failures. main must catch it before std::exception, because
// it derives from std::runtime_error; otherwise it would get status 1 and no usage text.
class ErroUso : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The result of Analise: positional arguments in their given order, and options keyed by name
// without the leading dashes.
struct Argumentos {
  std::vector<std::string> posicionais;
  // The keys are unique, so a repeated option is rejected rather than overwritten. A flag is
  // stored with an empty value, so only its presence counts.
  std::map<std::string, std::string> opcoes;
};

// Options take a value ("--name value" or "--name=value"), except the flags.
Argumentos Analise(const std::vector<std::string>& args, const std::vector<std::string>& aceitas,
                   const std::vector<std::string>& flags = {}) {
  // Example with flags {"utf8"}: {"a","--seq=3","--utf8","b"} gives posicionais {a,b} and opcoes
  // {seq:"3", utf8:""}.
  Argumentos r;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (!a.starts_with("--")) {
      r.posicionais.push_back(a);
      continue;
    }
    std::string nome = a.substr(2), valor;
    // Flags are matched before any "=" split and are not checked against aceitas. So "--utf8=x" is
    // split like a valued option and then fails as unknown when utf8 is not in aceitas.
    if (std::find(flags.begin(), flags.end(), nome) != flags.end()) {
      if (!r.opcoes.emplace(nome, "").second) throw ErroUso("the option --" + nome + " is given twice");
      continue;
    }
    if (auto igual = nome.find('='); igual != std::string::npos) {
      valor = nome.substr(igual + 1);
      nome.resize(igual);
    } else {
      // The next argument is taken as the value even when it begins with "--", so "--destino
      // --seq" sets destino to "--seq". A valued option at the very end reports "needs a value"
      // before its name is checked.
      if (i + 1 >= args.size()) throw ErroUso("the option --" + nome + " needs a value");
      valor = args[++i];
    }
    if (std::find(aceitas.begin(), aceitas.end(), nome) == aceitas.end())
      throw ErroUso("unknown option --" + nome);
    if (!r.opcoes.emplace(nome, valor).second) throw ErroUso("the option --" + nome + " is given twice");
  }
  return r;
}

// An option that is absent gives nullopt, while one given with an empty value gives "".
// Obrigatoria treats both as missing; this function does not.
std::optional<std::string> Opcao(const Argumentos& a, const std::string& nome) {
  auto achado = a.opcoes.find(nome);
  if (achado == a.opcoes.end()) return std::nullopt;
  return achado->second;
}

// With padrao empty the option is required. For example, an absent --seq with padrao 1 gives 1,
// while "--controle abc" throws ErroUso and main returns status 2.
int Inteiro(const Argumentos& a, const std::string& nome, std::optional<int> padrao) {
  auto valor = Opcao(a, nome);
  if (!valor) {
    if (!padrao) throw ErroUso("the option --" + nome + " is required");
    return *padrao;
  }
  int n = 0;
  if (!vq::TextoParaInt32(*valor, n)) throw ErroUso("--" + nome + " must be an integer, not \"" + *valor + "\"");
  return n;
}

// A value that a table row can hold as it is.
std::string Valor(const std::string& texto, const std::string& oQue) {
  // Rows are built by joining fields with ";" and ending them with "\r\n", so a value holding
  // either would split the row. A value whose ends Apare would trim is also refused. An empty text
  // passes. The text is returned unchanged so callers can check and assign in one step.
  if (texto.find_first_of(";\r\n") != std::string::npos || vq::Apare(texto) != texto)
    throw std::runtime_error(oQue + " \"" + texto +
                             "\" cannot be stored in a requirement row (\";\", a line break or blanks at its ends)");
  return texto;
}

// Search order: --config, which must exist; then vqCFG.ini in the current folder; then the default
// path, which is not checked here. The key must be set through DefinaChaveSenha before Embaralhe
// or DesembaralheSenha runs, which is why both callers call this first.
void CarregueChave(const Argumentos& a) {
  std::string arquivo;
  if (auto config = Opcao(a, "config")) {
    arquivo = *config;
    if (!vq::plat::ArquivoExiste(arquivo)) throw std::runtime_error("the file \"" + arquivo + "\" does not exist");
  } else if (vq::plat::ArquivoExiste("vqCFG.ini")) {
    arquivo = "vqCFG.ini";
  } else {
    arquivo = vq::LocalArquivoVqCfgIniPadrao();
  }
  const std::string chave = vq::TIniFile(arquivo).ReadString("Seguranca", "ChaveSenha", "");
  if (chave.empty())
    throw std::runtime_error("the setting ChaveSenha of the section [Seguranca] is missing in \"" + arquivo + "\"");
  vq::DefinaChaveSenha(chave);
}

// The length limit and the blank check apply to the Windows-1252 form, counting its bytes. The
// scrambled result goes back to UTF-8 and through Valor, so a password whose stored form would
// contain ";", a line break or edge blanks is refused rather than written into a broken row.
std::string Embaralhe(const std::string& senha) {
  const std::string ansi = vq::Utf8ParaAnsi(senha);
  if (ansi.size() > 20) throw ErroUso("a password has at most 20 characters");
  if (vq::Apare(ansi) != ansi) throw ErroUso("a password cannot begin or end with blanks");
  const std::string armazenada = vq::AnsiParaUtf8(vq::EmbaralheSenha(ansi));
  return Valor(armazenada, "The stored form of this password");
}

// An option given with an empty value counts as missing, as if it were absent.
std::string Obrigatoria(const Argumentos& a, const std::string& nome) {
  auto valor = Opcao(a, nome);
  if (!valor || valor->empty()) throw ErroUso("the option --" + nome + " is required");
  return *valor;
}

// Existence is checked first so the message names the key file. Read errors are left to
// LeiaArquivo.
std::string LeiaChavePrivada(const std::string& arquivo) {
  if (!vq::plat::ArquivoExiste(arquivo)) throw std::runtime_error("the key file \"" + arquivo + "\" does not exist");
  return vq::plat::LeiaArquivo(arquivo);
}

// The pinned key: the text itself, or a file holding it (a vqCFG.ini with
// ChavePublicaAtualizacao, or the text alone).
std::string ChavePublica(const std::string& valor) {
  // A value that does not name an existing file is taken as the key text itself.
  if (!vq::plat::ArquivoExiste(valor)) return valor;
  std::string chave = vq::TIniFile(valor).ReadString("Seguranca", "ChavePublicaAtualizacao", "");
  // When the file has no such setting, for instance a bare line outside any section, its whole
  // content is trimmed and used.
  if (chave.empty()) chave = vq::Apare(vq::plat::LeiaArquivo(valor));
  // 24 is the length of "ChavePublicaAtualizacao=". So a pasted line "ChavePublicaAtualizacao=XYZ"
  // yields "XYZ", whether it came from the setting or from the bare file.
  if (chave.rfind("ChavePublicaAtualizacao=", 0) == 0) chave = chave.substr(24);
  return chave;
}

// The private key file is created before the public line is printed, so a failure to create it
// prints nothing. Only the public half ever goes to standard output.
int Chave(const Argumentos& a, std::ostream& out) {
  if (a.posicionais.size() != 1) throw ErroUso("chave needs exactly one file name");
  const vq::TParChaves par = vq::GereParChaves();
  vq::plat::CrieArquivoNovo(a.posicionais[0], par.privadaPEM, 0600);
  out << "ChavePublicaAtualizacao=" << par.publica << "\n";
  return 0;
}

// The object name and control number are given separately from the file and need not match its
// name. The signature line goes to NomeAssinatura(arquivo), and that name is echoed.
int Assinar(const Argumentos& a, std::ostream& out) {
  if (a.posicionais.size() != 1) throw ErroUso("assinar needs exactly one file");
  const std::string chave = Obrigatoria(a, "chave");
  const std::string objeto = Obrigatoria(a, "objeto");
  const int controle = Inteiro(a, "controle", std::nullopt);
  const std::string arquivo = a.posicionais[0];
  const std::string linha = vq::AssineArquivo(LeiaChavePrivada(chave), arquivo, objeto, controle);
  vq::plat::EscrevaArquivoInteiro(vq::NomeAssinatura(arquivo), linha);
  out << vq::NomeAssinatura(arquivo) << "\n";
  return 0;
}

// The OK line follows VerifiqueArquivo. Any exception it throws goes to main, which exits with
// status 1.
int Verificar(const Argumentos& a, std::ostream& out) {
  if (a.posicionais.size() != 1) throw ErroUso("verificar needs exactly one file");
  const std::string chave = ChavePublica(Obrigatoria(a, "chave-publica"));
  const std::string objeto = Obrigatoria(a, "objeto");
  const int controle = Inteiro(a, "controle", std::nullopt);
  const std::string arquivo = a.posicionais[0];
  // Without --assinatura, the signature is looked for under NomeAssinatura of the file, the same
  // name Assinar writes.
  const std::string assinatura = Opcao(a, "assinatura").value_or(vq::NomeAssinatura(arquivo));
  vq::VerifiqueArquivo(chave, arquivo, assinatura, objeto, controle);
  out << "OK: " << arquivo << " is version " << controle << " of " << objeto << "\n";
  return 0;
}

// A file that fails is reported on standard error and the loop goes on with the rest. The status
// becomes 1, but the other CRCs are still printed.
int Crc(const Argumentos& a, std::ostream& out, std::ostream& err) {
  if (a.posicionais.empty()) throw ErroUso("crc needs at least one file");
  int status = 0;
  for (const std::string& arquivo : a.posicionais) {
    try {
      // Printed as a signed 32-bit value, so a CRC above 2147483647 appears as a negative number.
      const std::int32_t crc = vq::CalculeCRCArquivo(arquivo);
      if (a.posicionais.size() == 1)
        out << crc << "\n";
      else
        out << crc << "  " << arquivo << "\n";
    } catch (const std::exception& e) {
      err << "vqAdmin: " << e.what() << "\n";
      status = kErro;
    }
  }
  return status;
}

// The bytes of the rows: Windows-1252 without a byte-order mark, or with
// --utf8 UTF-8 behind one.
std::string BytesDasLinhas(const Argumentos& a, const std::string& linhas) {
  // Round trip: the rows are converted to Windows-1252 and back. If the result differs from the
  // input, some character was not kept, and nothing is printed.
  if (Opcao(a, "utf8")) return vq::CodifiqueTexto(linhas, vq::Codificacao::Utf8);
  std::string ansi = vq::Utf8ParaAnsi(linhas);
  if (vq::AnsiParaUtf8(ansi) != linhas)
    throw std::runtime_error("a file name or value holds characters that Windows-1252 cannot write; use --utf8");
  return ansi;
}

// Rows that make the executor remove files (auRemoverArq): the names need not
// exist here, and nothing is fetched for them.
int RequisitosRemocao(const Argumentos& a, std::ostream& out) {
  // Every row is built before anything is printed, so one bad name leaves the output empty.
  if (a.posicionais.empty()) throw ErroUso("requisitos --remover needs at least one file name");
  // Options that make sense only for files to fetch are refused. --seq, --destino, --local-update
  // and --utf8 remain.
  for (const char* outra : {"acao", "origem", "usuario", "senha", "local-update2", "local-update3", "assinar"})
    if (Opcao(a, outra)) throw ErroUso(std::string("--") + outra + " does not go with --remover");
  const int sistema = Inteiro(a, "sistema", std::nullopt);
  const int controle = Inteiro(a, "controle", std::nullopt);
  // Numbers count up from --seq: with --seq 5 and the names a and b, the rows get 5 and 6.
  int seq = Inteiro(a, "seq", 1);
  const std::string local = Valor(Opcao(a, "local-update").value_or(""), "The location");
  const std::string destino = Valor(Opcao(a, "destino").value_or(""), "The destination");
  std::string linhas;
  for (const std::string& nome : a.posicionais) {
    // A name with "/" or "\" is refused, because the folder belongs in the destination field.
    if (nome.empty() || nome.find_first_of("/\\") != std::string::npos)
      throw std::runtime_error("\"" + nome + "\" is not a file name (a folder goes in --destino)");
    Valor(nome, "The file name");
    // 16 fields: the origem, user and password fields are empty and the CRC is 0, since no file is
    // read. Field 14 is S, and fields 15 and 16 are N because there is no second or third
    // location.
    linhas += std::to_string(sistema) + ";" + std::to_string(seq++) + ";" + nome + ";" + destino + ";;" +
              std::to_string(controle) + ";" + std::to_string(static_cast<int>(vq::TAcaoUpdate::auRemoverArq)) +
              ";" + local + ";;;0;;;S;N;N\r\n";
  }
  out << BytesDasLinhas(a, linhas);
  return 0;
}

int Requisitos(const Argumentos& a, std::ostream& out) {
  // --remover is a flag and switches to rows for removal. In that mode the positional arguments
  // are file names, not a folder.
  if (Opcao(a, "remover")) return RequisitosRemocao(a, out);
  if (a.posicionais.size() != 1) throw ErroUso("requisitos needs exactly one folder");
  const std::string pasta = a.posicionais[0];
  const int sistema = Inteiro(a, "sistema", std::nullopt);
  const int controle = Inteiro(a, "controle", std::nullopt);
  const int acao = Inteiro(a, "acao", 1);
  int seq = Inteiro(a, "seq", 1);
  auto local1 = Opcao(a, "local-update");
  // An empty --local-update is refused as if it were absent; only --remover rows may leave it
  // empty.
  if (!local1 || local1->empty()) throw ErroUso("the option --local-update is required");
  const std::string local2 = Opcao(a, "local-update2").value_or("");
  const std::string local3 = Opcao(a, "local-update3").value_or("");
  const std::string destino = Valor(Opcao(a, "destino").value_or(""), "The destination");
  const std::string origem = Valor(Opcao(a, "origem").value_or(""), "The source path");
  const std::string usuario = Valor(Opcao(a, "usuario").value_or(""), "The user");
  std::string senha;
  // The configuration is read only when a non-empty password is given, so without --senha no
  // vqCFG.ini is needed.
  if (auto clara = Opcao(a, "senha"); clara && !clara->empty()) {
    CarregueChave(a);
    senha = Embaralhe(*clara);
  }
  Valor(*local1, "The location");
  Valor(local2, "The location");
  Valor(local3, "The location");
  if (!vq::plat::DiretorioExiste(pasta)) throw std::runtime_error("the folder \"" + pasta + "\" does not exist");
  const auto chaveAssinatura = Opcao(a, "assinar");
  // The private key is read before the folder is listed, so a missing key fails before any CRC is
  // computed.
  const std::string chavePrivada = chaveAssinatura ? LeiaChavePrivada(*chaveAssinatura) : std::string();

  std::vector<std::string> nomes;
  // Existing .sig files are skipped only with --assinar, so signatures from an earlier run are not
  // listed and signed again. Without it they are listed like any other file.
  for (const std::string& nome : vq::plat::ListeDiretorio(pasta))
    if (vq::plat::ArquivoExiste(pasta + "/" + nome) && !(chaveAssinatura && nome.ends_with(".sig")))
      nomes.push_back(nome);
  // Sorting by byte makes the sequence numbers independent of listing order. For example, "B.dll"
  // comes before "a.exe".
  std::sort(nomes.begin(), nomes.end());
  std::string linhas;
  for (const std::string& nome : nomes) {
    Valor(nome, "The file name");
    // A file that cannot be read throws here and stops the whole command before any row or
    // signature is written.
    const std::int32_t crc = vq::CalculeCRCArquivo(pasta + "/" + nome);
    // Field 14 is always S. Field 15 is S only when --local-update2 was given, and field 16 only
    // when --local-update3 was.
    linhas += std::to_string(sistema) + ";" + std::to_string(seq++) + ";" + nome + ";" + destino + ";" + origem +
              ";" + std::to_string(controle) + ";" + std::to_string(acao) + ";" + *local1 + ";" + usuario + ";" +
              senha + ";" + std::to_string(crc) + ";" + local2 + ";" + local3 + ";S;" + (local2.empty() ? "N" : "S") +
              ";" + (local3.empty() ? "N" : "S") + "\r\n";
  }
  // Rows are printed only when every file could be read. The bytes are those
  // the flat-file reader decodes back to the same text: a table without a
  // byte-order mark is read as Windows-1252, so the scrambled password's bytes
  // and accented names arrive unchanged.
  const std::string saida = BytesDasLinhas(a, linhas);
  // Signatures last: none is written when the rows cannot be. Each file is
  // signed as the object of its row at the row's control number.
  if (chaveAssinatura)
    for (const std::string& nome : nomes) {
      const std::string arquivo = pasta + "/" + nome;
      // The object signed is the bare name, the same nmObjeto as its row, not the path under the
      // folder.
      vq::plat::EscrevaArquivoInteiro(vq::NomeAssinatura(arquivo),
                                      vq::AssineArquivo(chavePrivada, arquivo, nome, controle));
    }
  out << saida;
  return 0;
}

// ------------------------------------------------------------------ confira

const char* NomeAcao(int acao) {
  // The integer is cast to the enum. Values the switch does not list give "unknown".
  switch (static_cast<vq::TAcaoUpdate>(acao)) {
    case vq::TAcaoUpdate::auAtualizar: return "update";
    case vq::TAcaoUpdate::auExecutar: return "run";
    case vq::TAcaoUpdate::auRemoverArq: return "remove file";
    case vq::TAcaoUpdate::auRemoverDir: return "remove folder";
    case vq::TAcaoUpdate::auAtualizarNDG: return "update, no downgrade";
    case vq::TAcaoUpdate::auShutdown: return "shut down";
    case vq::TAcaoUpdate::auExecutarRemoto: return "run remote";
    case vq::TAcaoUpdate::auRegistarDLL: return "register library";
    case vq::TAcaoUpdate::auCopiarZIP: return "copy and unpack";
    case vq::TAcaoUpdate::auAplicarPatch: return "apply patch";
    default: return "unknown";
  }
}

void CarregueTabela(vq::TvqUpdDBFlatFile& tabela, const std::string& arquivo) {
  // A false return from LoadFromFile covers both a missing file and one that is not a regular
  // file.
  if (!tabela.LoadFromFile(arquivo))
    throw std::runtime_error("the file \"" + arquivo + "\" does not exist or is not a regular file");
}

// What the history alone says of one requirement: the loader's decision asks
// the same questions in the same order, then also looks at the disk.
std::string SituacaoNoHistorico(vq::TvqUpdDadosHistorico& h, const std::string& cdSistema,
                                const std::string& nmObjeto, int nuControle, int acao,
                                const std::optional<std::string>& computador) {
  // No rule means the action is not one the loader records; that case is reported as ignored.
  const auto regra = vq::RegraHistorico(acao, false);
  if (!regra) return "ignorado: the loader does not act on this action";
  // The lookup uses the action under which the history records the object, which can differ from
  // the requirement's own. The field reads that follow take the record this call found, so the
  // order must stay.
  if (h.LocalizeObjeto(cdSistema, nmObjeto, regra->acaoNoHistorico) < 0) return "recebe: not in the history";
  const int local = vq::InteiroDoTexto(h.GetFieldValue("nuControle"), "nuControle of the history");
  // Example: with podeDowngrade false, a requirement at control 12 against history 10 gives
  // "recebe ... (older)". With podeDowngrade true, only 12 itself counts as current.
  if (!vq::NroControleAtual(regra->podeDowngrade, nuControle, local))
    return "recebe: the history has control " + std::to_string(local) +
           (regra->podeDowngrade ? " (only the same number counts)" : " (older)");
  const std::string registrado = vq::MaiusculasNome(h.GetFieldValue("nmComputador"));
  // Without --computador the first argument is false, and the registered name is passed for
  // ComputadorConfere to judge.
  if (!vq::ComputadorConfere(computador.has_value(), computador ? vq::MaiusculasAnsi(*computador) : "", registrado))
    return "recebe: the history has it for the computer \"" + registrado + "\"";
  return "atual: the history has control " + std::to_string(local);
}

int Confira(const Argumentos& a, std::ostream& out, std::ostream& err) {
  // Both tables come only from the options, so any positional argument is a usage error.
  if (!a.posicionais.empty()) throw ErroUso("confira takes no file names but --requisitos and --historico");
  const std::string arqRequisitos = Obrigatoria(a, "requisitos");
  const std::string arqHistorico = Obrigatoria(a, "historico");
  std::optional<std::string> sistema;
  // The value is parsed and printed back, so "--sistema 07" filters on the text "7", matching only
  // rows whose cdSistema reads exactly "7".
  if (Opcao(a, "sistema")) sistema = std::to_string(Inteiro(a, "sistema", std::nullopt));
  const std::optional<std::string> computador = Opcao(a, "computador");

  vq::TvqUpdDadosRequisitos requisitos;
  CarregueTabela(requisitos, arqRequisitos);
  vq::TvqUpdDadosHistorico historico;
  CarregueTabela(historico, arqHistorico);
  // As the loader does: records it cannot read count as absent.
  for (const std::string& aviso : historico.DescarteRegistrosIlegiveis())
    err << "vqAdmin: " << arqHistorico << ": " << aviso << "\n";

  // Printed first, before any row, so the reader sees that these results come from the history
  // alone.
  out << "Files on the workstation's disk are not looked at: there a missing or changed file, or a\n"
         "CRC that does not match, also makes it receive an update.\n";
  // The rows are scanned in table order. A row with a non-integer nuControle or cdTipoOperacao
  // throws and ends the run with status 1.
  for (requisitos.First(); !requisitos.Eof(); requisitos.Next()) {
    const std::string cdSistema = requisitos.GetFieldValue("cdSistema");
    if (sistema && cdSistema != *sistema) continue;
    const std::string nmObjeto = requisitos.GetFieldValue("nmObjeto");
    const std::string controle = requisitos.GetFieldValue("nuControle");
    const int nuControle = vq::InteiroDoTexto(controle, "nuControle of the requirement \"" + nmObjeto + "\"");
    const int acao =
        vq::InteiroDoTexto(requisitos.GetFieldValue("cdTipoOperacao"),
                           "cdTipoOperacao of the requirement \"" + nmObjeto + "\"") & 0xFF;
    // The system is named on each line only when no --sistema filter narrows the table to one
    // system.
    out << (sistema ? "" : "system " + cdSistema + "  ") << nmObjeto << "  action " << acao << " ("
        << NomeAcao(acao) << ")  control " << controle << "  "
        << SituacaoNoHistorico(historico, cdSistema, nmObjeto, nuControle, acao, computador) << "\n";
  }
  // Returns 0 whatever the lines say, so the result is in the text, not the status.
  return 0;
}

int Execute(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  // With no arguments the usage text is an error and gives status 2. An explicit help request
  // prints it to standard output with status 0.
  if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    (args.empty() ? err : out) << kUso;
    return args.empty() ? kErroUso : 0;
  }
  const std::string comando = args[0];
  const std::vector<std::string> resto(args.begin() + 1, args.end());
  // crc accepts no options, so any "--name" after it is reported as unknown.
  if (comando == "crc") return Crc(Analise(resto, {}), out, err);
  // scramble applies the length and blank checks through Embaralhe. unscramble only converts the
  // stored form to Windows-1252, unscrambles it and converts back, with no checks.
  if (comando == "scramble" || comando == "unscramble") {
    Argumentos a = Analise(resto, {"config"});
    if (a.posicionais.size() != 1) throw ErroUso(comando + " needs exactly one text");
    CarregueChave(a);
    if (comando == "scramble")
      out << Embaralhe(a.posicionais[0]) << "\n";
    else
      out << vq::AnsiParaUtf8(vq::DesembaralheSenha(vq::Utf8ParaAnsi(a.posicionais[0]))) << "\n";
    return 0;
  }
  // Requisitos accepts --config for the password key, and uses it only when --senha is given.
  if (comando == "requisitos")
    return Requisitos(Analise(resto, {"sistema", "local-update", "controle", "destino", "origem", "acao", "seq",
                                      "usuario", "senha", "local-update2", "local-update3", "config", "assinar"},
                              {"utf8", "remover"}),
                      out);
  if (comando == "confira")
    return Confira(Analise(resto, {"requisitos", "historico", "sistema", "computador"}), out, err);
  // chave accepts no options, only the name of the new private key file.
  if (comando == "chave") return Chave(Analise(resto, {}), out);
  if (comando == "assinar") return Assinar(Analise(resto, {"chave", "objeto", "controle"}), out);
  if (comando == "verificar")
    return Verificar(Analise(resto, {"chave-publica", "objeto", "controle", "assinatura"}), out);
  throw ErroUso("unknown command \"" + comando + "\"");
}

}  // namespace

int main(int argc, char** argv) {
  // Execute takes the first element as the command, so this list must start after the program's
  // own name.
  std::vector<std::string> args = vq::plat::ArgumentosPrograma(argc, argv);
  try {
    return Execute(args, std::cout, std::cerr);
  } catch (const ErroUso& e) {
    std::cerr << "vqAdmin: " << e.what() << "\n\n" << kUso;
    return kErroUso;
  } catch (const std::exception& e) {
    std::cerr << "vqAdmin: " << e.what() << "\n";
    return kErro;
  }
}

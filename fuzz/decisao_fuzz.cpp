// Arbitrary text into the flat-file table and the update decision: requirement
// text, then a NUL byte, then the history file. Nothing may crash; errors are
// the exceptions the tables and the decision raise.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "support/uvqUpdLog.h"
#include "support/uvqUpdTexto.h"
#include "verification/uvqUpdDadosRequisitos.h"
#include "verification/uvqUpdVerificacao.h"

namespace {

constexpr std::size_t kTamanhoMaximo = 16 * 1024;

const std::string& PastaPrograma() {
  static const std::string pasta = [] {
    std::string p = vq::plat::NomeTemporarioAoLado("/tmp/vq-decisao-fuzz") + "/";
    vq::plat::CrieDiretorios(p + "log");
    vq::plat::CrieDiretorios(p + "app");
    vq::plat::EscrevaArquivoInteiro(p + "app/existe.bin", "x");
    vq::plat::DefinaCaminhoExecutavel(p + "vqLoaderQX");
    return p;
  }();
  return pasta;
}

// Walks the table, reads every field, edits and writes it back as text: the
// text read back must read back the same again.
void ExerciteTabela(std::string_view texto) {
  vq::TvqUpdDadosRequisitos r;
  r.Data(texto);
  for (r.First(); !r.Eof(); r.Next())
    for (const auto& campo : r.Campos()) r.GetFieldValue(campo);
  if (!r.IsEmpty()) {
    r.Last();
    r.SetFieldValue("nmObjeto", texto.substr(0, 40));
    r.Post();
    r.Insert();
    r.Post();
    r.MoveTo(0);
    r.Delete();
  }
  const std::string uma = r.Data();
  vq::TvqUpdDadosRequisitos s;
  s.Data(uma);
  if (s.Data() != uma) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t tamanho) {
  if (tamanho > kTamanhoMaximo) return 0;
  const std::string entrada(reinterpret_cast<const char*>(dados), tamanho);
  // The decision replaces the executor from whatever locations it names; the
  // fuzzer must not copy files around this machine.
  if (vq::MaiusculasAnsi(entrada).find("VQEXEC") != std::string::npos) return 0;
  const auto nul = entrada.find('\0');
  const std::string requisitos = entrada.substr(0, nul);
  const std::string historico = nul == std::string::npos ? std::string() : entrada.substr(nul + 1);

  try {
    ExerciteTabela(requisitos);
  } catch (const std::exception&) {
  }

  const std::string& pasta = PastaPrograma();
  vq::plat::EscrevaArquivoInteiro(pasta + "log/vqExec.hst", historico);
  try {
    vq::TvqUpdLog log, resultado;
    vq::TvqUpdVerificacao v(log, resultado, 7, nullptr);
    v.EhNecessarioAtualizarSistema(requisitos, false, !historico.empty() && historico[0] == 'V');
  } catch (const std::exception&) {
  }
  return 0;
}

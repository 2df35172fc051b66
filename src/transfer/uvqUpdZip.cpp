// ZIP unpacking: the system's reader (uvqUpdZipLeitor.h) only reads the
// archive; the rules on names, links, types and size, and the making of
// folders and files through the platform layer, are shared.
#include "transfer/uvqUpdZip.h"

#include <cerrno>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "transfer/uvqUpdZipLeitor.h"

namespace vq {
namespace {

// Each read asks for at most this many bytes, and the size limit is checked after every block, so
// no more than one block past the limit is read before the archive is refused.
constexpr std::size_t kBloco = 64 * 1024;

class Extracao {
 public:
  // Trailing slashes are dropped so that each part can be joined with "/" (for example "/opt/app/"
  // becomes "/opt/app"), while a lone "/" is kept.
  Extracao(const std::string& arquivo, const std::string& destino, std::uint64_t limite)
      : arquivo_(arquivo), destino_(plat::CaminhoNormalizado(plat::CaminhoLocal(destino))), limite_(limite) {
    while (destino_.size() > 1 && destino_.back() == '/') destino_.pop_back();
  }

  void Execute() {
    try {
      TLeitorZip::Prepare();
    } catch (const std::exception& e) {
      Recuse("", e.what());
    }
    try {
      // A zero result is not trusted alone: when the path still is no folder, ENOTDIR is reported.
      // The destination itself never enters criados_, so Desfaca leaves it.
      if (int e = plat::CrieDiretorios(destino_); e != 0 || !plat::DiretorioExiste(destino_))
        Recuse("", "cannot create the destination folder \"" + destino_ + "\": " + plat::TextoErro(e ? e : ENOTDIR));
      // A first reading refuses the archive before anything is written; the
      // second writes, with every check made again.
      Percorra(false);
      Percorra(true);
    } catch (const EvqArquivoZip&) {
      Desfaca();
      throw;
    } catch (const std::exception& e) {
      Desfaca();
      Recuse(entrada_, e.what());
    }
  }

 private:
  [[noreturn]] void Recuse(const std::string& entrada, const std::string& motivo) const {
    std::string m = "ZIP archive \"" + arquivo_ + "\"";
    if (!entrada.empty()) m += ", entry \"" + entrada + "\"";
    throw EvqArquivoZip(m + ": " + motivo);
  }

  // Size count, name types and entry name start fresh on each pass, so both passes apply the same
  // limit to the same bytes.
  void Percorra(bool escrever) {
    escrever_ = escrever;
    total_ = 0;
    tipos_.clear();
    entrada_.clear();
    TLeitorZip leitor(arquivo_);
    TEntradaZip e;
    for (;;) {
      // Cleared before asking for the next entry, so a read failure there is not blamed on the
      // entry before it.
      entrada_.clear();
      if (!leitor.Proxima(e)) break;
      entrada_ = e.nome;
      Entrada(leitor, e);
    }
    entrada_.clear();
  }

  // The entry's name as path parts below the destination.
  std::vector<std::string> Partes(const std::string& nome) const {
    if (nome.empty()) Recuse(nome, "empty name");
    std::string n = nome;
    for (char& c : n)
      if (c == '\\') c = '/';
    if (n.front() == '/') Recuse(nome, "absolute path");
    const bool letra = (n[0] >= 'A' && n[0] <= 'Z') || (n[0] >= 'a' && n[0] <= 'z');
    if (n.size() >= 2 && letra && n[1] == ':') Recuse(nome, "path with a drive");
    std::vector<std::string> partes;
    std::size_t inicio = 0;
    while (inicio <= n.size()) {
      std::size_t fim = n.find('/', inicio);
      if (fim == std::string::npos) fim = n.size();
      std::string parte = n.substr(inicio, fim - inicio);
      if (parte == "..") Recuse(nome, "path leaves the destination folder (\"..\")");
      if (!parte.empty() && parte != ".") partes.push_back(std::move(parte));
      inicio = fim + 1;
    }
    if (partes.empty()) Recuse(nome, "name without a file or folder");
    return partes;
  }

  void Entrada(TLeitorZip& leitor, const TEntradaZip& e) {
    const std::string nome = entrada_;
    if (e.tipo == TTipoEntradaZip::LinkFisico) Recuse(nome, "hard link");
    if (e.tipo == TTipoEntradaZip::Link) Recuse(nome, "symbolic link");
    if (e.tipo == TTipoEntradaZip::Outro) Recuse(nome, "neither a regular file nor a folder");
    if (e.cifrada) Recuse(nome, "encrypted entry");
    const bool diretorio = e.tipo == TTipoEntradaZip::Pasta;
    const std::vector<std::string> partes = Partes(nome);

    // Every part on the way: a folder of this archive and on the disk, never a link.
    std::string relativo, caminho = destino_;
    // Each prefix is recorded as folder or file: after an entry "a" that is a file, a later "a/b"
    // needs "a" as a folder and the archive is refused.
    for (std::size_t i = 0; i < partes.size(); ++i) {
      const bool ultima = i + 1 == partes.size();
      relativo += (i ? "/" : "") + partes[i];
      caminho += "/" + partes[i];
      const bool querPasta = !ultima || diretorio;
      auto [it, novo] = tipos_.emplace(relativo, querPasta);
      if (!novo && it->second != querPasta) Recuse(nome, "a file and a folder of the same name");
      if (plat::EhLinkSimbolico(caminho))
        Recuse(nome, "path resolves outside the destination folder (through the symbolic link \"" + caminho + "\")");
      auto info = plat::Examine(caminho);
      if (info && querPasta && !info->diretorio) Recuse(nome, "\"" + caminho + "\" exists and is not a folder");
      if (info && !querPasta && !info->regular) Recuse(nome, "\"" + caminho + "\" exists and is not a regular file");
      // Missing folders are made only on the writing pass and recorded for undoing.
      if (!info && querPasta && escrever_) {
        if (int erro = plat::CrieDiretorios(caminho); erro != 0)
          Recuse(nome, "cannot create the folder \"" + caminho + "\": " + plat::TextoErro(erro));
        criados_.push_back(caminho);
      }
    }
    if (diretorio) return;

    // Taken before writing, so Desfaca deletes only files this call made and never one that was
    // overwritten.
    const bool existia = plat::Examine(caminho).has_value();
    std::optional<plat::GravacaoArquivo> gravacao;
    // Any execute bit gives 0755 (0700 gives 0755); no bits, as when the archive keeps none, give
    // 0644.
    if (escrever_) gravacao.emplace(caminho, (e.permissoes & 0111) ? 0755u : 0644u);
    std::vector<char> bloco(kBloco);
    for (;;) {
      const std::size_t n = leitor.LeiaDados(bloco.data(), bloco.size());
      if (n == 0) break;
      total_ += n;
      // The count runs over all entries of the pass and is checked before the block is written.
      if (total_ > limite_)
        Recuse(nome, "the unpacked size passes the limit of " + std::to_string(limite_) + " bytes");
      if (gravacao) gravacao->Escreva(std::string_view(bloco.data(), n));
    }
    // The reading pass still reads every entry through, so damaged data and the size limit are
    // found before anything is written.
    if (!gravacao) return;
    gravacao->Conclua();
    // Recorded only once Conclua has returned.
    if (!existia) criados_.push_back(caminho);
  }

  // Removes what this call made, newest first (a folder only once empty).
  void Desfaca() noexcept {
    // Newest first, so a folder's files are removed before the folder. Results are ignored, since
    // this runs while an error is already on its way out.
    for (auto it = criados_.rbegin(); it != criados_.rend(); ++it) {
      if (plat::DiretorioExiste(*it))
        plat::ApagueDiretorio(*it);
      else
        plat::Apague(*it);
    }
    criados_.clear();
  }

  std::string arquivo_, destino_;
  std::uint64_t limite_;
  bool escrever_ = false;
  std::uint64_t total_ = 0;
  std::string entrada_;
  std::map<std::string, bool> tipos_;  // path in the archive -> is a folder
  std::vector<std::string> criados_;   // files and folders made on disk, in order
};

}  // namespace

void ExtraiaZip(const std::string& psArquivo, const std::string& psDestino, std::uint64_t pnLimiteBytes) {
  Extracao(psArquivo, psDestino, pnLimiteBytes).Execute();
}

}  // namespace vq

// ZIP unpacking: libarchive only reads the archive (through the platform
// layer's file reading); folders and files are made by the platform layer.
#include "transfer/uvqUpdZip.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace vq {
namespace {

constexpr std::size_t kBloco = 64 * 1024;

// The archive file as libarchive's reader sees it: positional reads and seeks.
struct Fonte {
  explicit Fonte(const std::string& caminho) : arquivo(caminho) {}
  plat::LeituraArquivo arquivo;
  std::uint64_t posicao = 0;
  std::vector<char> bloco = std::vector<char>(kBloco);
};

la_ssize_t LeiaBloco(archive* a, void* dados, const void** bloco) {
  auto* f = static_cast<Fonte*>(dados);
  try {
    const std::size_t n = f->arquivo.Leia(f->posicao, f->bloco.data(), f->bloco.size());
    f->posicao += n;
    *bloco = f->bloco.data();
    return static_cast<la_ssize_t>(n);
  } catch (const std::exception& e) {
    // No exception may cross the library's C frames.
    archive_set_error(a, EIO, "%s", e.what());
    return -1;
  }
}

la_int64_t Posicione(archive*, void* dados, la_int64_t deslocamento, int origem) {
  auto* f = static_cast<Fonte*>(dados);
  la_int64_t base = 0;
  if (origem == SEEK_CUR) base = static_cast<la_int64_t>(f->posicao);
  if (origem == SEEK_END) base = static_cast<la_int64_t>(f->arquivo.Tamanho());
  const la_int64_t nova = base + deslocamento;
  if (nova < 0) return ARCHIVE_FATAL;
  f->posicao = static_cast<std::uint64_t>(nova);
  return nova;
}

la_int64_t Salte(archive*, void* dados, la_int64_t pedido) {
  auto* f = static_cast<Fonte*>(dados);
  const std::uint64_t tamanho = f->arquivo.Tamanho();
  const std::uint64_t resta = f->posicao < tamanho ? tamanho - f->posicao : 0;
  const std::uint64_t n = pedido > 0 ? std::min<std::uint64_t>(static_cast<std::uint64_t>(pedido), resta) : 0;
  f->posicao += n;
  return static_cast<la_int64_t>(n);
}

struct FecheArchive {
  void operator()(archive* a) const { archive_read_free(a); }
};

class Extracao {
 public:
  Extracao(const std::string& arquivo, const std::string& destino, std::uint64_t limite)
      : arquivo_(arquivo), destino_(plat::CaminhoNormalizado(plat::CaminhoLocal(destino))), limite_(limite) {
    while (destino_.size() > 1 && destino_.back() == '/') destino_.pop_back();
  }

  void Execute() {
    try {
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

  void Percorra(bool escrever) {
    escrever_ = escrever;
    total_ = 0;
    tipos_.clear();
    entrada_.clear();
    Fonte fonte(arquivo_);
    std::unique_ptr<archive, FecheArchive> a(archive_read_new());
    if (!a) Recuse("", "out of memory");
    archive_read_support_format_zip(a.get());
    // Names without the UTF-8 flag are read as ASCII, so any other byte in
    // them makes the header fail (their code page has no converter here).
    if (archive_read_set_options(a.get(), "zip:hdrcharset=ASCII") != ARCHIVE_OK) Falha(a.get());
    archive_read_set_read_callback(a.get(), LeiaBloco);
    archive_read_set_seek_callback(a.get(), Posicione);
    archive_read_set_skip_callback(a.get(), Salte);
    archive_read_set_callback_data(a.get(), &fonte);
    if (archive_read_open1(a.get()) != ARCHIVE_OK) Falha(a.get());
    for (;;) {
      archive_entry* e = nullptr;
      entrada_.clear();
      const int r = archive_read_next_header(a.get(), &e);
      if (r == ARCHIVE_EOF) break;
      if (r == ARCHIVE_WARN && NomeNaoConvertido(a.get()))
        Recuse("", std::string("an entry's name is not ASCII and not marked and valid UTF-8: ") +
                       archive_error_string(a.get()));
      if (r != ARCHIVE_OK) Falha(a.get());
      const char* nome = archive_entry_pathname(e);
      entrada_ = nome ? nome : "";
      Entrada(a.get(), e);
    }
    entrada_.clear();
  }

  // The reader's warning for a name that the option above could not take.
  static bool NomeNaoConvertido(archive* a) {
    const char* texto = archive_error_string(a);
    return texto && std::string_view(texto).find("cannot be converted") != std::string_view::npos;
  }

  [[noreturn]] void Falha(archive* a) const {
    const char* texto = archive_error_string(a);
    Recuse(entrada_, std::string("damaged or not a ZIP archive: ") + (texto ? texto : "unknown error"));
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

  void Entrada(archive* a, archive_entry* e) {
    const std::string nome = entrada_;
    if (archive_entry_hardlink(e)) Recuse(nome, "hard link");
    const auto tipo = archive_entry_filetype(e);
    if (tipo == AE_IFLNK) Recuse(nome, "symbolic link");
    if (tipo != AE_IFREG && tipo != AE_IFDIR) Recuse(nome, "neither a regular file nor a folder");
    if (archive_entry_is_encrypted(e)) Recuse(nome, "encrypted entry");
    const bool diretorio = tipo == AE_IFDIR;
    const std::vector<std::string> partes = Partes(nome);

    // Every part on the way: a folder of this archive and on the disk, never a link.
    std::string relativo, caminho = destino_;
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
      if (!info && querPasta && escrever_) {
        if (int erro = plat::CrieDiretorios(caminho); erro != 0)
          Recuse(nome, "cannot create the folder \"" + caminho + "\": " + plat::TextoErro(erro));
        criados_.push_back(caminho);
      }
    }
    if (diretorio) return;

    const bool existia = plat::Examine(caminho).has_value();
    std::optional<plat::GravacaoArquivo> gravacao;
    if (escrever_) gravacao.emplace(caminho, (archive_entry_perm(e) & 0111) ? 0755u : 0644u);
    std::vector<char> bloco(kBloco);
    for (;;) {
      const la_ssize_t n = archive_read_data(a, bloco.data(), bloco.size());
      if (n < 0) Falha(a);
      if (n == 0) break;
      total_ += static_cast<std::uint64_t>(n);
      if (total_ > limite_)
        Recuse(nome, "the unpacked size passes the limit of " + std::to_string(limite_) + " bytes");
      if (gravacao) gravacao->Escreva(std::string_view(bloco.data(), static_cast<std::size_t>(n)));
    }
    if (!gravacao) return;
    gravacao->Conclua();
    if (!existia) criados_.push_back(caminho);
  }

  // Removes what this call made, newest first (a folder only once empty).
  void Desfaca() noexcept {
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
  try {
    plat::GarantaBibliotecas(plat::kBibliotecasArquivo);
  } catch (const std::exception& e) {
    throw EvqArquivoZip("ZIP archive \"" + psArquivo + "\": cannot open the archive library: " + e.what());
  }
  std::optional<plat::LocalidadeUtf8> utf8;
  try {
    utf8.emplace();
  } catch (const std::exception& e) {
    throw EvqArquivoZip("ZIP archive \"" + psArquivo + "\": " + e.what());
  }
  Extracao(psArquivo, psDestino, pnLimiteBytes).Execute();
}

}  // namespace vq

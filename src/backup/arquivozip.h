#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

struct zip;

namespace tavex {

// A member written in this run, with what was read from its file while writing: the read-back
// check compares against these.
struct MembroGravado {
  QString nome;
  QString arquivo;
  quint32 crc = 0;
  qint64 tamanho = 0;
  bool comprimido = false;
};

// Whether deflate pays for a file, judged on its first 256 KB: MP3 and WMA barely shrink, and
// deflating gigabytes of them only costs time.
bool compensaComprimir(const QString& arquivo);

// What adding a file to an archive did.
enum class Inclusao {
  Nova,         // the name was not in the archive
  Substituida,  // the member of that name differed from the file (size, date or CRC)
  Igual,        // the member of that name is the file as it is now: kept
};

// Writes members into a new or existing zip archive: every member at the root, deflated at level
// 6 or stored, encrypted with AES-256 when there is a password. Nothing reaches the disk until
// grava(); a writer destroyed without it leaves the archive as it was. grava() writes the whole
// archive into a hidden temporary file beside it (".<name>.XXXXXX", mode 0600 from its
// creation), syncs it, renames it over the archive and syncs the folder: the archive on the disk
// is always the old one or the new one, and readable by its owner only.
class EscritorZip {
 public:
  EscritorZip(const QString& caminho, const QString& senha);
  ~EscritorZip();
  EscritorZip(const EscritorZip&) = delete;
  EscritorZip& operator=(const EscritorZip&) = delete;

  bool contem(const QString& nome) const;
  // Adds the file under `nome`, or replaces the member of that name when the file's size, date
  // or CRC differ from it. `comprimir` empty: decided from the file's start. Throws ErroBackup,
  // adding nothing, when the file cannot be read.
  Inclusao adiciona(const QString& arquivo, const QString& nome,
                    std::optional<bool> comprimir = {});
  // Called with the temporary file's path as soon as grava() creates it, so that a caller can
  // record it for the next start to remove should the process die before the rename.
  void setRegistroParcial(std::function<void(const QString&)> registro);
  // Bytes of the files added in this run.
  qint64 bytesNovos() const { return bytesNovos_; }
  // Writes the archive (into a temporary file renamed over it). `progresso` gets 0..1.
  void grava(const std::function<void(double)>& progresso = {});
  void descarta();
  const std::vector<MembroGravado>& membros() const { return membros_; }

 private:
  struct Fonte;
  struct Destino;
  QString caminho_;
  std::unique_ptr<Destino> destino_;
  QByteArray senha_;
  zip* zip_ = nullptr;
  std::vector<std::unique_ptr<Fonte>> fontes_;
  std::vector<MembroGravado> membros_;
  qint64 bytesNovos_ = 0;
};

// Reads every member named back from the archive on disk, decrypting and inflating it, and
// checks its length and CRC against what was written. The archive's pages are dropped from the
// system's cache first, so what is read is what the disk holds. Throws ErroBackup naming the
// first member that fails.
void verificaArquivo(const QString& caminho, const QString& senha,
                     const std::vector<MembroGravado>& membros,
                     const std::function<void(double)>& progresso = {});

// The dump member of a backup archive: the last member, in the archive's order, whose name ends
// in ".tbk" in any case. Unpacks it into `destino` (never under a name from the archive) and
// returns the member's name; empty, writing nothing, when there is none. Traditional and AES
// encryption are both read with `senha`. Throws ErroBackup when the archive cannot be read.
QString extraiUltimoDump(const QString& arquivoZip, const QString& senha, const QString& destino);

// The dump member of a backup archive as found without reading it all: its name (empty when the
// archive has none), its size unpacked, and its first bytes. Opening it checks the password:
// throws ErroBackup when the archive cannot be read or the password does not open the member.
struct DumpNoArquivo {
  QString nome;
  qint64 tamanho = 0;
  QByteArray inicio;
};
DumpNoArquivo localizaUltimoDump(const QString& arquivoZip, const QString& senha,
                                 qint64 bytesIniciais = 64 * 1024);

// Reads the dump member (as extraiUltimoDump finds it) to its end, handing each block to
// `bloco`, and returns its name (empty, calling nothing, when there is none). The CRC and, with
// AES, the authentication code are checked at the end: a damaged member throws ErroBackup after
// its last block was handed on, so the caller must hold what it received until this returns.
QString leUltimoDump(const QString& arquivoZip, const QString& senha,
                     const std::function<void(const char*, qint64)>& bloco);

// libzip's error as a Portuguese phrase, with the system's reason when there is one.
QString textoErroZip(int codigo, int erroSistema = 0);

}  // namespace tavex

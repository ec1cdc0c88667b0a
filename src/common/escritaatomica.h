#pragma once

#include <sys/types.h>

#include <QByteArray>
#include <QString>
#include <functional>

#include "common/error.h"

namespace tavex {

// A file that could not be written; the message names the file and says why, in Portuguese.
TAVEX_ERROR_CLASS(ErroGravacao, Error);

// A file written whole or not at all. The bytes go to a hidden temporary file beside the target
// (".<name>.XXXXXX", same folder, so the rename cannot cross disks); `conclui` syncs it, gives it
// its mode, lets the caller check it, renames it over the target and syncs the folder. Until the
// rename the target is untouched; a process that dies before it leaves only the hidden temporary
// file, which `removeTemporariosEsquecidos` clears at the next start.
class EscritaAtomica {
 public:
  explicit EscritaAtomica(QString destino, mode_t modo = 0644);
  ~EscritaAtomica();  // removes the temporary file unless `conclui` succeeded
  EscritaAtomica(const EscritaAtomica&) = delete;
  EscritaAtomica& operator=(const EscritaAtomica&) = delete;

  const QString& destino() const { return destino_; }
  const QString& temporario() const { return temporario_; }
  int descritor() const { return fd_; }

  void escreve(const char* dados, qint64 n);  // throws ErroGravacao
  void escreve(const QByteArray& dados) { escreve(dados.constData(), dados.size()); }

  // `checa` reads the synced temporary file before the switch and throws to refuse it.
  void conclui(const std::function<void(const QString& temporario)>& checa = {});

 private:
  [[noreturn]] void falha(int erro) const;

  QString destino_;
  QString temporario_;
  mode_t modo_;
  int fd_ = -1;
  bool concluido_ = false;
};

// The whole of `dados` as the file `destino`. Throws ErroGravacao.
void gravaArquivoAtomico(const QString& destino, const QByteArray& dados, mode_t modo = 0644);

// Moves a complete file written elsewhere in the same folder (or file system) over `destino`:
// sync, mode, rename, sync of the folder. Throws ErroGravacao.
void substituiAtomico(const QString& pronto, const QString& destino, mode_t modo = 0644);

// fsync of a file, or of a folder so that a rename or a new name in it is on the disk.
// File systems that cannot sync a folder (EINVAL) are taken as synced. Throw ErroGravacao.
void sincronizaArquivo(const QString& arquivo);
void sincronizaPasta(const QString& pasta);

// Drops the file's pages from the system's cache, so that the next read comes from the disk
// and not from what was just written. Call it after `sincronizaArquivo`: dirty pages stay.
void descartaCache(const QString& arquivo);

// Removes the hidden temporary files ".<name>.XXXXXX" that EscritaAtomica leaves in `pasta`
// when a process dies mid-write, older than `idadeMinimaSegundos` (a write under way at another
// station is younger). Returns how many were removed.
int removeTemporariosEsquecidos(const QString& pasta, int idadeMinimaSegundos = 3600);

}  // namespace tavex

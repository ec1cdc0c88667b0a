#pragma once

#include <QPointer>
#include <QString>
#include <QThread>
#include <atomic>

namespace tavex {

class TfrmBaseSom;

// Checks one record's audio file in the background: its MD5 against the stored one, and its
// length. It reads only its own copies of path, key and stored digest and touches no window; the
// outcome reaches the window through its signals, queued to the main thread; a file that cannot
// be read is reported too, so no check is left without a result. The thread deletes itself
// when done.
class TVerificaSomThread final : public QThread {
  Q_OBJECT

 public:
  // Created and started by the window; `pForm` stops and awaits it when the window goes.
  TVerificaSomThread(QString pPath, qint64 pId, QString pMD5Original, TfrmBaseSom* pForm);
  ~TVerificaSomThread() override;

  // Ends the check early without a report.
  void cancelar() { cancelado_ = true; }

  const QString FPath;
  const qint64 FId;
  const QString FMD5Original;

 signals:
  void resultado(qint64 id, const QString& md5Original, const QString& md5, int segundos);
  void naoEncontrado(qint64 id);
  // Found but not readable (locked, no permission, a read error).
  void ilegivel(qint64 id);
  // Anything else went wrong.
  void falhou(qint64 id, const QString& mensagem);

 protected:
  void run() override;

 private:
  void verifica();
  QPointer<TfrmBaseSom> FForm;
  std::atomic<bool> cancelado_{false};
};

}  // namespace tavex

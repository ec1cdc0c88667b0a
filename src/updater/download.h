#pragma once

#include <QPointer>
#include <QString>
#include <QThread>
#include <functional>

#include "common/vendorsettings.h"
#include "updater/atualizacao.h"

namespace tavex::updater {

class TfrmPrincipal;

// One run of the updater on a thread of its own: the rules of Atualizacao, whose messages and
// questions it hands to the window's thread, and at the end the window's buttons for how the
// run ended. Frees itself when it ends.
class Tdownload : public QThread {
  Q_OBJECT
 public:
  Tdownload(const QString& pHost, int pPort, const QString& pUser, const QString& pSenha,
            const QString& pArquivo, const QString& pTempPath, const QString& pLocalPath,
            const VendorSettings& vendor, TfrmPrincipal* janela);

  Atualizacao& regras() { return regras_; }
  int podeFechar() const { return FpodeFechar; }

 protected:
  void run() override;

 private:
  Ouvinte ouvinte();
  void naJanela(const std::function<void()>& acao);
  void DoTerminate();

  QPointer<TfrmPrincipal> janela_;
  Atualizacao regras_;
  Fim fim_ = Fim::Interrompida;
  int FpodeFechar = -1;
};

}  // namespace tavex::updater

#pragma once

#include <QPointer>
#include <QString>
#include <QThread>
#include <functional>

#include "common/vendorsettings.h"

namespace tavex::updater {

class TfrmPrincipal;

// Copies `origem` over `destino` so that the installed file is either the old one or the whole
// new one: a temporary file in the destination's folder, synced, with the executable bits, checked
// by `aceita` (the copy's own bytes) and only then renamed over it.
bool substituiArquivo(const QString& origem, const QString& destino,
                      const std::function<bool(const QString& copia)>& aceita = {});

// One run of the updater: the newest published main program, the question, the download, the
// publisher check, the end of running copies, the copy and the restart. Every change to the window
// goes through the window's thread. Frees itself when it ends.
class Tdownload : public QThread {
  Q_OBJECT
 public:
  Tdownload(const QString& pHost, int pPort, const QString& pUser, const QString& pSenha,
            const QString& pArquivo, const QString& pTempPath, const QString& pLocalPath,
            const VendorSettings& vendor, TfrmPrincipal* janela);

  QString Servidor;
  int Porta = 21;
  QString Usuario;
  QString Senha;
  QString Arquivo;
  QString Temporario;
  QString CaminhoLocal;  // ends in a separator

  // The Part's waits and limits; tests shorten them.
  int EsperaMs = 5000;
  int TempoConexaoMs = 10000;
  int SilencioSegundos = 10;

  void Execute();
  QString conectaEverifica();
  bool getFile();
  bool substrfile();
  void delay();
  QString pastaTrabalho() const;

  int podeFechar() const { return FpodeFechar; }

 protected:
  void run() override;

 private:
  void status(const QString& msg, int parcial);
  void naJanela(const std::function<void()>& acao);
  bool interrompida() const { return isInterruptionRequested(); }
  void encerraComNao();
  void falhou(const QString& msg, int parcial);

  VendorSettings vendor_;
  QPointer<TfrmPrincipal> janela_;
  QString Fversao;
  QString Fmsg;
  int Fparcial = 0;
  int FpodeFechar = -1;
  qint64 FFileZize = 0;
};

}  // namespace tavex::updater

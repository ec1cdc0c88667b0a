#pragma once

#include <QColor>
#include <QDir>
#include <QLabel>
#include <QTest>
#include <memory>

#include "app/frmprincipal.h"
#include "audio/audiotesthelpers.h"
#include "audio/platform/ffmpegutil.h"
#include "audio/platform/mp3out.h"
#include "audio/platform/pcmin.h"
#include "audio/platform/waveout.h"
#include "audio/platform/wmaout.h"
#include "common/password.h"
#include "core/data/navigator.h"
#include "core/login.h"
#include "core/schema.h"
#include "core/usuario.h"
#include "support/dbfixture.h"

namespace tavex::test {

// The main window on a fresh database with an administrator (code 1, "admin") and an operator
// (code 2, "joao"), a recording folder and a listening folder.
class MainWindowTest : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    createBase(QStringLiteral("admin"));
    // An operator of an earlier installation: code 2 after the upgrade.
    query(QStringLiteral("insert into usuario (login, nome, senha, habilitado, administrador) "
                         "values ('JOAO', 'João', '%1', 'S', 'N')")
              .arg(hashPassword(QStringLiteral("joao"))));
    pasta = folder.file(QStringLiteral("audio"));
    QDir().mkpath(pasta);
    ouvir = folder.file(QStringLiteral("ouvir"));
    QDir().mkpath(ouvir);
    exportar = folder.file(QStringLiteral("exportar"));
    QDir().mkpath(exportar);
    connect();
    upgrade();
    query(QStringLiteral(
              "update proprietario set pasta = '%1', pasta_estacao = '%2', pasta_exportacao = '%3'")
              .arg(pasta, ouvir, exportar));
  }
  void TearDown() override {
    window.reset();
    usuario = TUser();
    DatabaseTest::TearDown();
  }

  // Creates the main window, logging in with `code` and `password` (cancelling when code is 0).
  void start(int code, const QString& password) {
    ScriptedModal login([&](QDialog& dialog) {
      auto& form = dynamic_cast<TfrmLogin&>(dialog);
      if (code == 0) {
        form.btnSairClick();
        return form.result();
      }
      form.edtUsuarioCodigo->setText(QString::number(code));
      form.edtUsuarioCodigoExit();
      form.edtSenha->setText(password);
      form.entrar();
      return form.result();
    });
    window = std::make_unique<TfrmPrincipal>();
    if (window->logado())
      window->show();
  }
  void addRecord(const QString& numero, const QString& arquivo = QString()) {
    query(QStringLiteral("insert into ata (NUMERO, CLASSIFICACAO, NOMEARQUIVO, TAMANHO, TEMPO) "
                         "values ('%1', 'Ordinária', %2, 1048576, 3725.4)")
              .arg(numero, arquivo.isEmpty() ? QStringLiteral("NULL")
                                             : QStringLiteral("'%1'").arg(arquivo)));
  }
  void click(DBNavigator::Button b) {
    QTest::mouseClick(window->navPrincipal->button(b), Qt::LeftButton);
  }

  // A record with an audio file; md5 NULL when `md5` is a null string.
  void addAudioRecord(const QString& numero, const QString& arquivo, const QString& md5,
                      int importado = 0) {
    query(QStringLiteral("insert into ata (NUMERO, CLASSIFICACAO, NOMEARQUIVO, arquivo_md5, "
                         "importado) values ('%1', 'Ordinária', %2, %3, %4)")
              .arg(numero,
                   arquivo.isEmpty() ? QStringLiteral("NULL") : QStringLiteral("'%1'").arg(arquivo),
                   md5.isNull() ? QStringLiteral("NULL") : QStringLiteral("'%1'").arg(md5))
              .arg(importado));
  }
  // A tone of `seconds` in the listening folder, in the format its extension names.
  QString tone(const QString& name, double seconds) {
    return audio::test::writeTone(ouvir + QLatin1Char('/') + name, seconds);
  }
  // Waits for the current record's check to show its result.
  bool waitForCheck(int timeoutMs = 20000) {
    return audio::test::waitFor(
        [&] { return !window->lblArquivoIntegridadeValor->text().isEmpty(); }, timeoutMs);
  }
  QColor resultColor() const {
    return window->lblArquivoIntegridadeValor->palette().color(QPalette::WindowText);
  }

  QString pasta;     // recording folder
  QString ouvir;     // listening folder
  QString exportar;  // export folder
  std::unique_ptr<TfrmPrincipal> window;
};

// The same, for tests that play or record on the private PulseAudio server of scripts/test.
class PulseMainWindowTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    audio::silenceCodecLogs();
    if (!audio::test::pulseAvailable())
      FAIL() << "PULSE_SERVER is not set: run through scripts/test";
  }
};

}  // namespace tavex::test

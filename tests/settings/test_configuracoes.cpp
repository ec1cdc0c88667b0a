/*
 * Tests TfrmConfiguracoes, the settings dialog, against a real proprietario row and the cfg.ini
 * file. SetUp builds and upgrades the database, empties the global folders and cliente, creates
 * five existing folders and stores the old ones in the row. Each test builds a dialog, which loads
 * its values as it is constructed, edits fields, presses Salvar or Cancelar through pressiona, and
 * then compares the row, the bytes of cfg.ini and the globals FPastaSom, FPastaOuvir,
 * FPastaExportar and cliente. Questions and warnings go through ScriptedDialogs, whose scripted
 * answers and recorded texts drive the paths that ask and refuse. The ConfiguracaoConexao and
 * Transcricao modes narrow which tabs are shown and what is written.
 */
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <functional>
#include <optional>

#include "audio/platform/dxaudioin.h"
#include "common/cfgini.h"
#include "core/cliente.h"
#include "core/errors.h"
#include "core/schema.h"
#include "settings/configuracoes.h"
#include "support/dbfixture.h"

namespace tavex::test {
namespace {

using Kind = ScriptedDialogs::Kind;
using Dialogo = TfrmConfiguracoes;

// The system's export-name pattern. A stored expo_nome equal to it, case included, opens in mode
// 0, and anything else opens in mode 1.
const QString kPadrao = QStringLiteral("Sessão Nº [...].extensão");

// Lists the capture devices through the same component the dialog uses, so the tests compare
// against this machine's list, which may be empty.
QStringList dispositivosDaMaquina() {
  audio::TDXAudioIn captura;
  QStringList nomes;
  for (int i = 0; i < captura.DeviceCount(); ++i)
    nomes << captura.DeviceName(i);
  return nomes;
}

// Swaps the case of each letter, so "Mic A" becomes "mIC a". Text without letters comes back
// unchanged, which the case test checks before it skips.
QString trocaCaixa(const QString& texto) {
  QString trocado = texto;
  for (QChar& c : trocado)
    c = c.isUpper() ? c.toLower() : c.toUpper();
  return trocado;
}

// Returns the item texts in list order, so whole lists can be compared.
QStringList itens(const QComboBox* lista) {
  QStringList texto;
  for (int i = 0; i < lista->count(); ++i)
    texto << lista->itemText(i);
  return texto;
}

class ConfiguracoesTest : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    createBase();
    connect();
    upgrade();
    // The upgraded schema must hold exactly one proprietario row, the row that the dialog loads
    // and that these tests update without a where clause.
    ASSERT_EQ(scalar(QStringLiteral("select count(*) from proprietario")).toInt(), 1);
    // The globals start empty, so a test can tell whether a save reloaded them.
    FPastaSom = FPastaOuvir = FPastaExportar = QString();
    cliente = TCliente{};
    // Folders that exist, as a saved installation has them (saving asks about any other).
    int n = 0;
    // Creates five folders, "0-áudio" to "4-áudio" under pastas/, so the paths hold accents.
    // Because they exist, saving them raises no missing-folder question.
    for (QString* pasta : {&antigaSom, &antigaExportar, &novaSom, &novaOuvir, &novaExportar})
      QDir().mkpath(*pasta = folder.file(QStringLiteral("pastas/%1-áudio").arg(n++)));
    // Both recording columns take antigaSom and the export column takes antigaExportar.
    setRow(QStringLiteral("pasta = '%1', pasta_estacao = '%1', pasta_exportacao = '%2'")
               .arg(antigaSom, antigaExportar));
  }
  QString antigaSom, antigaExportar, novaSom, novaOuvir, novaExportar;

  // The assignments are pasted into the SQL as text, so the caller quotes any string values.
  void setRow(const QString& assignments) {
    query(QStringLiteral("update proprietario set ") + assignments);
  }
  QVariant coluna(const QString& nome) {
    return scalar(QStringLiteral("select %1 from proprietario").arg(nome));
  }
  // Every column of the row, to tell whether anything was written.
  QVariantList linha() {
    QSqlQuery q = query(QStringLiteral("select * from proprietario"));
    QVariantList valores;
    if (q.next())
      for (int i = 0; i < q.record().count(); ++i)
        valores << q.value(i);
    return valores;
  }
  // Returns the raw bytes of cfg.ini, or empty when it cannot be opened, so any rewrite of the
  // file shows in a comparison.
  QByteArray cfg() {
    QFile f(cfgIniPath());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }

  // A row that differs from every edit of editaTodasAsAbas.
  void linhaInicial() {
    // Every value here differs from what editaTodasAsAbas sets, so each column check proves a
    // write. expo_nome starts as the system pattern.
    setRow(QStringLiteral(
               "nome = 'Câmara Antiga', cnpj = '12.345.678/0001-90', endereco = 'Rua Velha, 1', "
               "cidade = 'Itu', estado = 'SP', fone = '(11) 4000-0000', pasta = '%2', "
               "email = 'antiga@camara.example', bairro = 'Vila', pasta_estacao = '%2', "
               "grav_dispositivo = 'Placa antiga', grav_formato = 0, grav_qualidade = 0, "
               "grav_bitrate = 11, pasta_exportacao = '%3', expo_nome = '%1', "
               "expo_mp3_bitrate = 2, expo_wma_bitrate = 2, expo_wav_blocksize = 512, "
               "bak_quando = 0, bak_estrutura = 1, bak_dados = 1, bak_audio = 0, "
               "bak_confirmar = 0, bak_nome = 'Backup-tavexSound-', bak_data_hora = 1, "
               "bak_usuario = 0")
               .arg(kPadrao, antigaSom, antigaExportar));
    // Resets cfg.ini to the test server's account, so a save in one loop case does not carry into
    // the next.
    writeCfg(testServer());
  }

  // What the operator changes on every tab, and what the row must then hold.
  struct Edicao {
    QString coluna;
    QString valor;
  };
  // Sets every tab's fields, choosing list items by position. The device is the last one listed,
  // or empty when the machine lists none. The database fields go to cfg.ini rather than the row,
  // so the returned list leaves them out.
  std::vector<Edicao> editaTodasAsAbas(Dialogo& d) {
    d.edtGravacaoLocalServidor->setText(novaSom);
    d.edtGravacaoLocalTerminais->setText(novaOuvir);
    d.cmbGravacaoQualidade->setCurrentIndex(1);
    d.cmbGravacaoBitrate->setCurrentIndex(14);
    d.cmbGravacaoFormato->setCurrentIndex(2);
    QString dispositivo;
    if (d.cmbGravacaoDispositivo->count() > 0) {
      d.cmbGravacaoDispositivo->setCurrentIndex(d.cmbGravacaoDispositivo->count() - 1);
      dispositivo = d.cmbGravacaoDispositivo->currentText();
    }
    d.edtExportacaoLocal->setText(novaExportar);
    d.cmbExportacaoFilename->setCurrentIndex(1);
    d.edtExportacaoExemplo->setText(QStringLiteral("Ata [...] – Câmara.extensão"));
    d.cmbExportacaoMP3Bitrate->setCurrentIndex(8);
    d.cmbExportacaoWMABitrate->setCurrentIndex(0);
    d.edtExportacaoWAVBlockSize->setText(QStringLiteral("4096"));
    d.rbtBackupMes->setChecked(true);
    d.chkBackupEstrutura->setChecked(false);
    d.chkBackupRegistros->setChecked(false);
    d.chkBackupAudio->setChecked(true);
    d.chkBackupConfirmar->setChecked(true);
    d.edtBackupFilename->setText(QStringLiteral("Copia-"));
    d.chkBackupDataHora->setChecked(false);
    d.chkBackupUsuario->setChecked(true);
    d.edtBancoHost->setText(QStringLiteral("servidor-novo"));
    d.edtBancoUsuario->setText(QStringLiteral("operador"));
    d.edtBancoSenha->setText(QStringLiteral("s3nh@!Nova"));
    d.edtBancoPorta->setText(QStringLiteral("3307"));
    d.edtProprietarioNome->setText(QStringLiteral("Câmara Municipal de São Tomé"));
    d.edtProprietarioEndereco->setText(QStringLiteral("Praça da Matriz, 100"));
    d.edtProprietarioBairro->setText(QStringLiteral("Centro"));
    d.edtProprietarioCidade->setText(QStringLiteral("São Tomé"));
    d.edtProprietarioEstado->setText(QStringLiteral("PR"));
    d.edtProprietarioFone->setText(QStringLiteral("(44) 3333-1234"));
    d.edtProprietarioEmail->setText(QStringLiteral("camara@saotome.example"));
    // List and check-box columns are expected as their index or as 0 and 1, because the row stores
    // numbers and the check compares toString.
    return {
        {"nome", "Câmara Municipal de São Tomé"},
        {"endereco", "Praça da Matriz, 100"},
        {"cidade", "São Tomé"},
        {"estado", "PR"},
        {"fone", "(44) 3333-1234"},
        {"pasta", novaSom},
        {"email", "camara@saotome.example"},
        {"bairro", "Centro"},
        {"pasta_estacao", novaOuvir},
        {"grav_dispositivo", dispositivo},
        {"grav_formato", "2"},
        {"grav_qualidade", "1"},
        {"grav_bitrate", "14"},
        {"pasta_exportacao", novaExportar},
        {"expo_nome", "Ata [...] – Câmara.extensão"},
        {"expo_mp3_bitrate", "8"},
        {"expo_wma_bitrate", "0"},
        {"expo_wav_blocksize", "4096"},
        {"bak_quando", "2"},
        {"bak_estrutura", "0"},
        {"bak_dados", "0"},
        {"bak_audio", "1"},
        {"bak_confirmar", "1"},
        {"bak_nome", "Copia-"},
        {"bak_data_hora", "0"},
        {"bak_usuario", "1"},
    };
  }

  // Presses a tab's button as the operator does: on that tab, with the dialog shown.
  static void pressiona(Dialogo& d, QWidget* aba, QPushButton* botao) {
    // Shows the dialog and makes the tab current before clicking, as an operator would. The tests
    // later read which tab a refused save switched to.
    d.show();
    d.pgcConfiguracoes->setCurrentWidget(aba);
    QTest::mouseClick(botao, Qt::LeftButton);
  }
  // Saves from the Proprietário tab. Every Salvar saves all tabs, as SalvarOnAnyTab checks.
  static void salva(Dialogo& d) { pressiona(d, d.tabProprietario, d.btnProprietarioSalvar); }

  // Pointers to members let one loop visit each tab together with its own Salvar and Cancelar
  // buttons.
  struct Aba {
    const char* nome;
    QWidget* Dialogo::*aba;
    QPushButton* Dialogo::*salvar;
    QPushButton* Dialogo::*cancelar;
  };
  // The entries follow the tab widget's order, since TabsControlsAndLayout checks widget i against
  // entry i.
  static constexpr Aba kAbas[] = {
      {"Gravação", &Dialogo::tabGravacao, &Dialogo::btnGravacaoSalvar,
       &Dialogo::btnGravacaoCancelar},
      {"Exportação", &Dialogo::tabExportacao, &Dialogo::btnExportacaoSalvar,
       &Dialogo::btnExportacaoCancelar},
      {"Backup", &Dialogo::tabBackup, &Dialogo::btnBackupSalvar, &Dialogo::btnBackupCancelar},
      {"Banco de Dados", &Dialogo::tabBanco, &Dialogo::btnBancoSalvar, &Dialogo::btnBancoCancelar},
      {"Proprietário", &Dialogo::tabProprietario, &Dialogo::btnProprietarioSalvar,
       &Dialogo::btnProprietarioCancelar},
      {"Transcrição", &Dialogo::tabTranscricao, &Dialogo::btnTranscricaoSalvar,
       &Dialogo::btnTranscricaoCancelar},
  };
};

TEST_F(ConfiguracoesTest, TabsControlsAndLayout) {
  Dialogo d;
  d.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
  EXPECT_EQ(d.windowTitle(), QStringLiteral("Configurações do sistema"));
  EXPECT_EQ(d.pgcConfiguracoes->currentWidget(), d.tabGravacao);
  ASSERT_EQ(d.pgcConfiguracoes->count(), 6);
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(kAbas[i].nome);
    EXPECT_EQ(d.pgcConfiguracoes->widget(i), d.*kAbas[i].aba);
    EXPECT_EQ(d.pgcConfiguracoes->tabText(i), QString::fromUtf8(kAbas[i].nome));
    EXPECT_TRUE(d.pgcConfiguracoes->isTabVisible(i));
  }
  // A fixed dialog, at least as large as the original.
  EXPECT_EQ(d.minimumSize(), d.maximumSize());
  EXPECT_GE(d.width(), 484);
  EXPECT_GE(d.height(), 304);

  const QStringList taxas = {"32kbps",  "40kbps",  "48kbps",  "56kbps",  "64kbps",
                             "80kbps",  "96kbps",  "112kbps", "128kbps", "144kbps",
                             "160kbps", "192kbps", "224kbps", "256kbps", "320kbps"};
  EXPECT_EQ(itens(d.cmbGravacaoBitrate), taxas);
  EXPECT_EQ(itens(d.cmbExportacaoMP3Bitrate), taxas);
  EXPECT_EQ(itens(d.cmbExportacaoWMABitrate), taxas);
  EXPECT_EQ(itens(d.cmbGravacaoQualidade), (QStringList{"16", "24"}));
  EXPECT_EQ(itens(d.cmbGravacaoFormato), (QStringList{"MP3", "WMA", "WAV"}));
  EXPECT_EQ(itens(d.cmbExportacaoFilename),
            (QStringList{"Padrão do sistema", "Definido pelo usuário"}));
  // The format list exists, but it is hidden on its tab.
  EXPECT_FALSE(d.cmbGravacaoFormato->isVisibleTo(d.tabGravacao));
  EXPECT_EQ(d.edtBancoSenha->echoMode(), QLineEdit::Password);
  EXPECT_TRUE(d.edtProprietarioCnpj->isReadOnly());

  for (const Aba& a : kAbas) {
    SCOPED_TRACE(a.nome);
    QWidget* aba = d.*a.aba;
    d.pgcConfiguracoes->setCurrentWidget(aba);
    QCoreApplication::processEvents();
    // Every list on every tab must be pick-only.
    for (const QComboBox* lista : aba->findChildren<QComboBox*>())
      EXPECT_FALSE(lista->isEditable());
    // "Cancelar", then "Salvar" at the tab's lower right.
    const QRect cancelar((d.*a.cancelar)->mapTo(aba, QPoint(0, 0)), (d.*a.cancelar)->size());
    const QRect salvar((d.*a.salvar)->mapTo(aba, QPoint(0, 0)), (d.*a.salvar)->size());
    EXPECT_EQ((d.*a.cancelar)->text(), QStringLiteral("Cancelar"));
    EXPECT_EQ((d.*a.salvar)->text(), QStringLiteral("Salvar"));
    EXPECT_LT(cancelar.right(), salvar.left());
    EXPECT_EQ(cancelar.top(), salvar.top());
    EXPECT_GT(salvar.right(), aba->width() - 30);
    EXPECT_GT(salvar.bottom(), aba->height() - 30);
    // No caption is cut off by the fixed size.
    for (QWidget* w : aba->findChildren<QWidget*>()) {
      if (!w->isVisibleTo(aba))
        continue;
      if (qobject_cast<QLabel*>(w) || qobject_cast<QAbstractButton*>(w)) {
        EXPECT_GE(w->width(), w->sizeHint().width())
            << w->metaObject()->className() << " " << w->property("text").toString().toStdString();
      }
      if (const auto* g = qobject_cast<QGroupBox*>(w)) {
        EXPECT_GE(g->width(), g->fontMetrics().horizontalAdvance(g->title()))
            << g->title().toStdString();
      }
    }
  }
}

// After linhaInicial, the row is changed further so the lists and boxes open on values other than
// the defaults. cfg.ini gets its own account and a port text containing a letter.
TEST_F(ConfiguracoesTest, LoadsEveryTabFromTheRowAndCfgIni) {
  linhaInicial();
  setRow(QStringLiteral(
      "grav_formato = 1, grav_qualidade = 1, grav_bitrate = 14, expo_mp3_bitrate = 0, "
      "expo_wma_bitrate = 13, expo_wav_blocksize = 2048, bak_quando = 1, bak_estrutura = 0, "
      "bak_audio = 1, bak_confirmar = 1, bak_nome = 'Copia', bak_usuario = 1"));
  ServerAccount conta = testServer();
  conta.host = QStringLiteral("servidor.camara.local");
  conta.user = QStringLiteral("tavex_op");
  conta.password = QStringLiteral("p@ss-1ç");
  writeConnectionSettings(cfgIniPath(), conta.host, conta.user, conta.password,
                          QStringLiteral("33o6"));

  Dialogo d;
  EXPECT_EQ(d.edtProprietarioCnpj->text(), QStringLiteral("12.345.678/0001-90"));
  EXPECT_EQ(d.edtProprietarioNome->text(), QStringLiteral("Câmara Antiga"));
  EXPECT_EQ(d.edtProprietarioEndereco->text(), QStringLiteral("Rua Velha, 1"));
  EXPECT_EQ(d.edtProprietarioBairro->text(), QStringLiteral("Vila"));
  EXPECT_EQ(d.edtProprietarioCidade->text(), QStringLiteral("Itu"));
  EXPECT_EQ(d.edtProprietarioEstado->text(), QStringLiteral("SP"));
  EXPECT_EQ(d.edtProprietarioFone->text(), QStringLiteral("(11) 4000-0000"));
  EXPECT_EQ(d.edtProprietarioEmail->text(), QStringLiteral("antiga@camara.example"));
  EXPECT_EQ(d.edtGravacaoLocalServidor->text(), antigaSom);
  // Both recording fields show antigaSom, because SetUp stored it in both pasta and pasta_estacao.
  EXPECT_EQ(d.edtGravacaoLocalTerminais->text(), antigaSom);
  EXPECT_EQ(d.cmbGravacaoFormato->currentIndex(), 1);
  EXPECT_EQ(d.cmbGravacaoQualidade->currentIndex(), 1);
  // grav_bitrate 14 is the 15th item, 320kbps. expo_mp3_bitrate 0 is 32kbps, and expo_wma_bitrate
  // 13 is 256kbps.
  EXPECT_EQ(d.cmbGravacaoBitrate->currentText(), QStringLiteral("320kbps"));
  EXPECT_EQ(d.edtExportacaoLocal->text(), antigaExportar);
  EXPECT_EQ(d.cmbExportacaoMP3Bitrate->currentText(), QStringLiteral("32kbps"));
  EXPECT_EQ(d.cmbExportacaoWMABitrate->currentText(), QStringLiteral("256kbps"));
  EXPECT_EQ(d.edtExportacaoWAVBlockSize->text(), QStringLiteral("2048"));
  // bak_quando 1 checks the weekly radio button. bak_dados and bak_data_hora keep the 1 set by
  // linhaInicial.
  EXPECT_TRUE(d.rbtBackupSemana->isChecked());
  EXPECT_FALSE(d.chkBackupEstrutura->isChecked());
  EXPECT_TRUE(d.chkBackupRegistros->isChecked());
  EXPECT_TRUE(d.chkBackupAudio->isChecked());
  EXPECT_TRUE(d.chkBackupConfirmar->isChecked());
  EXPECT_EQ(d.edtBackupFilename->text(), QStringLiteral("Copia"));
  EXPECT_TRUE(d.chkBackupDataHora->isChecked());
  EXPECT_TRUE(d.chkBackupUsuario->isChecked());
  // The password is shown unscrambled, the port as stored even when it is no number.
  EXPECT_EQ(d.edtBancoHost->text(), conta.host);
  EXPECT_EQ(d.edtBancoUsuario->text(), conta.user);
  EXPECT_EQ(d.edtBancoSenha->text(), conta.password);
  EXPECT_EQ(d.edtBancoPorta->text(), QStringLiteral("33o6"));
  // The device list is the capture component's, in its order.
  EXPECT_EQ(itens(d.cmbGravacaoDispositivo), dispositivosDaMaquina());
}

// For each tab, the row is reset, FPastaSom is emptied, every tab is edited and that tab's Salvar
// is pressed.
TEST_F(ConfiguracoesTest, SalvarOnAnyTabSavesEveryTabAndReloadsTheFolders) {
  for (const Aba& a : kAbas) {
    SCOPED_TRACE(a.nome);
    linhaInicial();
    FPastaSom.clear();
    const QString cnpj = coluna(QStringLiteral("cnpj")).toString();
    Dialogo d;
    const std::vector<Edicao> esperado = editaTodasAsAbas(d);
    pressiona(d, d.*a.aba, d.*a.salvar);
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_FALSE(d.isVisible());
    // No question or warning is shown, because every new folder exists and every value is valid.
    EXPECT_TRUE(dialogs->shown().empty());

    for (const Edicao& e : esperado) {
      const QVariant valor = coluna(e.coluna);
      // The non-null check separates an empty string from NULL, since toString gives an empty text
      // for both.
      EXPECT_FALSE(valor.isNull()) << e.coluna.toStdString();
      EXPECT_EQ(valor.toString(), e.valor) << e.coluna.toStdString();
    }
    // The cnpj column keeps its stored value.
    EXPECT_EQ(coluna(QStringLiteral("cnpj")).toString(), cnpj);

    const ConnectionSettings s = readConnectionSettings(cfgIniPath());
    EXPECT_EQ(s.host, QStringLiteral("servidor-novo"));
    EXPECT_EQ(s.user, QStringLiteral("operador"));
    EXPECT_EQ(s.password, QStringLiteral("s3nh@!Nova"));
    EXPECT_EQ(readPortText(cfgIniPath()), QStringLiteral("3307"));
    // The password reads back through readConnectionSettings, but its plain text must not appear
    // in the file's bytes.
    EXPECT_FALSE(cfg().contains("s3nh@!Nova")) << "password in clear text in cfg.ini";

    // The folders in use change at once.
    EXPECT_EQ(FPastaSom, novaSom + QLatin1Char('/'));
    EXPECT_EQ(FPastaOuvir, novaOuvir + QLatin1Char('/'));
    EXPECT_EQ(FPastaExportar, novaExportar + QLatin1Char('/'));
    // cliente is reloaded with the new name and phone, and its cnpj comes from the row.
    EXPECT_EQ(cliente.nome, QStringLiteral("Câmara Municipal de São Tomé"));
    EXPECT_EQ(cliente.fone, QStringLiteral("(44) 3333-1234"));
    EXPECT_EQ(cliente.cnpj, cnpj);
  }
}

TEST_F(ConfiguracoesTest, CancelarOnAnyTabAndEscDropEveryEdit) {
  linhaInicial();
  const QVariantList antes = linha();
  const QByteArray cfgAntes = cfg();
  // Seven ways out: each tab's Cancelar, plus Esc in a field.
  std::vector<std::pair<QString, std::function<void(Dialogo&)>>> saidas;
  for (const Aba& a : kAbas)
    saidas.emplace_back(QStringLiteral("Cancelar em ") + QString::fromUtf8(a.nome),
                        [a](Dialogo& d) { pressiona(d, d.*a.aba, d.*a.cancelar); });
  saidas.emplace_back(QStringLiteral("Esc"), [](Dialogo& d) {
    d.show();
    // Esc pressed in a line edit is not used by the field, so it reaches the dialog, which
    // rejects.
    QTest::keyClick(d.edtProprietarioNome, Qt::Key_Escape);
  });
  for (const auto& [nome, sai] : saidas) {
    SCOPED_TRACE(nome.toStdString());
    Dialogo d;
    editaTodasAsAbas(d);
    sai(d);
    EXPECT_EQ(d.result(), QDialog::Rejected);
    EXPECT_FALSE(d.isVisible());
    // The row, the bytes of cfg.ini and the globals must all stay as they were.
    EXPECT_EQ(linha(), antes);
    EXPECT_EQ(cfg(), cfgAntes);
    EXPECT_TRUE(FPastaSom.isEmpty()) << "nothing reloaded";
  }
}

TEST_F(ConfiguracoesTest, EachFolderHasAPickerBesideIt) {
  linhaInicial();
  Dialogo d;
  d.show();
  const struct {
    QToolButton* escolher;
    QLineEdit* campo;
    QString escolhida;
  } pastas[] = {
      {d.btnGravacaoLocalServidor, d.edtGravacaoLocalServidor, novaSom},
      {d.btnGravacaoLocalTerminais, d.edtGravacaoLocalTerminais, novaOuvir},
      {d.btnExportacaoLocal, d.edtExportacaoLocal, novaExportar},
  };
  for (const auto& p : pastas) {
    ASSERT_TRUE(p.escolher);
    EXPECT_EQ(p.escolher->text(), QStringLiteral("..."));
    EXPECT_EQ(p.escolher->parentWidget(), p.campo->parentWidget()) << "beside its field";
    // The export picker lives on the export tab and the two recording pickers on the recording
    // tab, so that tab is made current before the click.
    d.pgcConfiguracoes->setCurrentWidget(p.escolher == d.btnExportacaoLocal ? d.tabExportacao
                                                                            : d.tabGravacao);
    const QString antes = p.campo->text();
    // An empty file answer stands for a cancelled picker, and the field must keep its text.
    dialogs->file(QString());  // cancelled: the field stays
    QTest::mouseClick(p.escolher, Qt::LeftButton);
    EXPECT_EQ(p.campo->text(), antes);
    dialogs->file(p.escolhida);
    QTest::mouseClick(p.escolher, Qt::LeftButton);
    EXPECT_EQ(p.campo->text(), p.escolhida);
    // The picker must open at the field's text from before the choice.
    EXPECT_EQ(dialogs->fileRequests().back().folder, antes) << "opens at the folder set";
  }
  salva(d);
  EXPECT_EQ(d.result(), QDialog::Accepted);
  EXPECT_EQ(coluna(QStringLiteral("pasta")).toString(), novaSom);
  EXPECT_EQ(coluna(QStringLiteral("pasta_estacao")).toString(), novaOuvir);
  EXPECT_EQ(coluna(QStringLiteral("pasta_exportacao")).toString(), novaExportar);
}

TEST_F(ConfiguracoesTest, SalvarAsksAboutAFolderNotSetOrMissingAndMayCreateIt) {
  // A path under the test folder that does not exist yet.
  const QString falta = folder.file(QStringLiteral("nova/gravações"));
  // Not set: saving it empty takes a Yes; No keeps the dialog open, the field in view. Each
  // question names only what that folder serves.
  const struct {
    QLineEdit* Dialogo::*campo;
    QWidget* Dialogo::*aba;
    const char* coluna;
    const char* pergunta;
  } vazias[] = {
      {&Dialogo::edtGravacaoLocalServidor, &Dialogo::tabGravacao, "pasta",
       "A pasta de gravação não foi definida: sem ela não é possível gravar nem importar áudio. "
       "Deseja salvar assim mesmo?"},
      {&Dialogo::edtGravacaoLocalTerminais, &Dialogo::tabGravacao, "pasta_estacao",
       "A pasta dos terminais não foi definida: sem ela não é possível ouvir as gravações nem "
       "conferir os seus arquivos. Deseja salvar assim mesmo?"},
      {&Dialogo::edtExportacaoLocal, &Dialogo::tabExportacao, "pasta_exportacao",
       "A pasta de exportação não foi definida: sem ela não é possível exportar áudio. Deseja "
       "salvar assim mesmo?"},
  };
  for (const auto& vazia : vazias) {
    SCOPED_TRACE(vazia.coluna);
    linhaInicial();
    const QVariantList antes = linha();
    // A fresh ScriptedDialogs for each case, so texts(Kind::Ask) holds only this case's question.
    dialogs.reset();
    dialogs = std::make_unique<ScriptedDialogs>();
    Dialogo d;
    // Starting on the database tab shows that a refused save moves to the tab of the empty field.
    d.pgcConfiguracoes->setCurrentWidget(d.tabBanco);
    (d.*vazia.campo)->clear();
    // Answering No keeps the dialog open, switches to the field's tab and leaves the row
    // untouched.
    dialogs->answer(false);
    salva(d);
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(d.pgcConfiguracoes->currentWidget(), d.*vazia.aba);
    EXPECT_EQ(linha(), antes);
    EXPECT_EQ(dialogs->texts(Kind::Ask), QStringList{QString::fromUtf8(vazia.pergunta)});
    dialogs->answer(true);
    salva(d);
    EXPECT_EQ(d.result(), QDialog::Accepted);
    // Answering Yes stores the empty field as an empty string.
    EXPECT_EQ(coluna(QString::fromLatin1(vazia.coluna)).toString(), QString());
  }
  // Resets the row, because the loop's last Yes left one folder column empty.
  linhaInicial();
  {
    // Missing: offered to be created; Yes creates it and saves.
    Dialogo d;
    d.edtGravacaoLocalServidor->setText(novaSom);
    d.edtExportacaoLocal->setText(falta);
    dialogs->answer(true);
    salva(d);
    // last() is used because the scripted dialogs still hold texts from earlier saves, and only
    // the newest question matters here.
    EXPECT_EQ(dialogs->texts(Kind::Ask).last(),
              QStringLiteral("A pasta de exportação, \"%1\", não existe. Deseja criá-la agora?")
                  .arg(falta));
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_TRUE(QFileInfo(falta).isDir());
    EXPECT_EQ(coluna(QStringLiteral("pasta_exportacao")).toString(), falta);
  }
  {
    // No: saved as typed (a terminal's network path may be out of this station's reach).
    Dialogo d;
    const QString rede = folder.file(QStringLiteral("rede/fora/do/alcance"));
    d.edtGravacaoLocalServidor->setText(novaSom);
    d.edtGravacaoLocalTerminais->setText(rede);
    // Answering No to the create question saves the path as typed, without creating it.
    dialogs->answer(false);
    salva(d);
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_FALSE(QFileInfo::exists(rede));
    EXPECT_EQ(coluna(QStringLiteral("pasta_estacao")).toString(), rede);
  }
  {
    // A file where the folder should be: refused.
    folder.write(QStringLiteral("arquivo"), QByteArray("x"));
    Dialogo d;
    d.edtGravacaoLocalServidor->setText(folder.file(QStringLiteral("arquivo")));
    const QVariantList agora = linha();
    salva(d);
    EXPECT_TRUE(d.isVisible());
    ASSERT_EQ(dialogs->texts(Kind::Warn).size(), 1);
    EXPECT_TRUE(dialogs->texts(Kind::Warn)[0].contains(QStringLiteral("não é uma pasta")));
    EXPECT_EQ(linha(), agora);
  }
}

TEST_F(ConfiguracoesTest, PasswordShowsAsterisks) {
  Dialogo d;
  d.show();
  QStyleOptionFrame opt;
  opt.initFrom(d.edtBancoSenha);
  EXPECT_EQ(d.edtBancoSenha->echoMode(), QLineEdit::Password);
  // Asks the field's own style which character it masks with, not only the echo mode.
  EXPECT_EQ(d.edtBancoSenha->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, &opt,
                                                d.edtBancoSenha),
            '*');
}

TEST_F(ConfiguracoesTest, EnterInAFieldNeitherSavesNorCloses) {
  linhaInicial();
  const QVariantList antes = linha();
  Dialogo d;
  d.show();
  d.edtProprietarioNome->setText(QStringLiteral("Outro nome"));
  // Return in a dialog field can press a default button. Here the dialog must stay open and save
  // nothing.
  QTest::keyClick(d.edtProprietarioNome, Qt::Key_Return);
  EXPECT_TRUE(d.isVisible());
  EXPECT_EQ(linha(), antes);
}

TEST_F(ConfiguracoesTest, StoredDeviceWithoutAMatchLeavesNoSelectionAndSavesEmpty) {
  // Three stored values have no match in the list: a name from elsewhere, an empty string and
  // NULL.
  const struct {
    const char* nome;
    QString atribuicao;
  } casos[] = {
      {"device of another machine", QStringLiteral("grav_dispositivo = 'Placa de outra máquina'")},
      {"empty", QStringLiteral("grav_dispositivo = ''")},
      {"NULL", QStringLiteral("grav_dispositivo = NULL")},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    setRow(c.atribuicao);
    Dialogo d;
    EXPECT_EQ(d.cmbGravacaoDispositivo->currentIndex(), -1);
    // The list names the device that records when none is chosen.
    audio::TDXAudioIn captura;
    // With no selection, the list's placeholder names what will record: the system default device,
    // or a note that there is none.
    EXPECT_EQ(d.cmbGravacaoDispositivo->placeholderText(),
              captura.DeviceCount() == 0
                  ? QStringLiteral("Nenhum dispositivo de captação encontrado")
                  : QStringLiteral("Padrão do sistema: ") +
                        captura.DeviceName(captura.DefaultDeviceNumber()));
    salva(d);
    ASSERT_EQ(d.result(), QDialog::Accepted);
    const QVariant gravado = coluna(QStringLiteral("grav_dispositivo"));
    // Saved as an empty string, never NULL, whatever was stored.
    EXPECT_FALSE(gravado.isNull());
    EXPECT_EQ(gravado.toString(), QString());
  }
}

TEST_F(ConfiguracoesTest, StoredDeviceDifferingOnlyInCaseSelectsAndSavesTheListedName) {
  const QStringList nomes = dispositivosDaMaquina();
  if (nomes.isEmpty())
    GTEST_SKIP() << "this machine lists no capture device (start the test PulseAudio server)";
  const QString listado = nomes.first();
  const QString guardado = trocaCaixa(listado);
  if (guardado == listado)
    GTEST_SKIP() << "the first device's name has no letters to change the case of";
  // A bound parameter keeps any quotes in a device name from breaking the statement.
  QSqlQuery q(data->con);
  ASSERT_TRUE(q.prepare(QStringLiteral("update proprietario set grav_dispositivo = :d")));
  q.bindValue(QStringLiteral(":d"), guardado);
  ASSERT_TRUE(q.exec());

  Dialogo d;
  // Index 0, because the first listed device was the one stored with its case swapped.
  EXPECT_EQ(d.cmbGravacaoDispositivo->currentIndex(), 0);
  EXPECT_EQ(d.cmbGravacaoDispositivo->currentText(), listado);
  salva(d);
  EXPECT_EQ(coluna(QStringLiteral("grav_dispositivo")).toString(), listado);
}

// Only the exact system pattern opens in mode 0. A copy in other case, or NULL with an empty
// example, opens in user mode. The example field and its label are enabled only in mode 1.
TEST_F(ConfiguracoesTest, ExportFileNameModeFollowsThePattern) {
  const struct {
    const char* nome;
    QString atribuicao;
    int modo;
    QString exemplo;
  } casos[] = {
      {"system pattern", QStringLiteral("expo_nome = '") + kPadrao + "'", 0, kPadrao},
      {"user pattern", QStringLiteral("expo_nome = 'Ata [...].extensão'"), 1,
       QStringLiteral("Ata [...].extensão")},
      {"system pattern in other case", QStringLiteral("expo_nome = 'sessão nº [...].extensão'"), 1,
       QStringLiteral("sessão nº [...].extensão")},
      {"NULL", QStringLiteral("expo_nome = NULL"), 1, QString()},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    setRow(c.atribuicao);
    Dialogo d;
    EXPECT_EQ(d.cmbExportacaoFilename->currentIndex(), c.modo);
    EXPECT_EQ(d.edtExportacaoExemplo->text(), c.exemplo);
    EXPECT_EQ(d.edtExportacaoExemplo->isEnabled(), c.modo == 1);
    EXPECT_EQ(d.lblExportacaoExemplo->isEnabled(), c.modo == 1);
  }
}

TEST_F(ConfiguracoesTest, SwitchingToTheSystemPatternOverwritesTheUsersAndBackDoesNotRestore) {
  setRow(QStringLiteral("expo_nome = 'Minha ata [...].extensão'"));
  Dialogo d;
  // Choosing mode 0 writes the system pattern into the example field and disables it. Switching
  // back to 1 enables the field but keeps the system text, so the user's pattern is lost.
  d.cmbExportacaoFilename->setCurrentIndex(0);
  EXPECT_EQ(d.edtExportacaoExemplo->text(), kPadrao);
  EXPECT_FALSE(d.edtExportacaoExemplo->isEnabled());
  EXPECT_FALSE(d.lblExportacaoExemplo->isEnabled());
  d.cmbExportacaoFilename->setCurrentIndex(1);
  EXPECT_EQ(d.edtExportacaoExemplo->text(), kPadrao);
  EXPECT_TRUE(d.edtExportacaoExemplo->isEnabled());
  EXPECT_TRUE(d.lblExportacaoExemplo->isEnabled());
  // A user pattern equal to the system's is the system's at the next opening.
  salva(d);
  EXPECT_EQ(coluna(QStringLiteral("expo_nome")).toString(), kPadrao);
  Dialogo again;
  EXPECT_EQ(again.cmbExportacaoFilename->currentIndex(), 0);
}

// bak_quando 1 and 2 check the weekly and monthly radio buttons. Any other value, whether NULL, 0,
// 3 or -1, checks the on-close one and saves 0.
TEST_F(ConfiguracoesTest, BackupScheduleOpensOnItsRadioAndSavesItsCode) {
  const struct {
    const char* guardado;
    QRadioButton* Dialogo::*marcado;
    int salvo;
  } casos[] = {
      {"NULL", &Dialogo::rbtBackupAoFechar, 0}, {"0", &Dialogo::rbtBackupAoFechar, 0},
      {"1", &Dialogo::rbtBackupSemana, 1},      {"2", &Dialogo::rbtBackupMes, 2},
      {"3", &Dialogo::rbtBackupAoFechar, 0},    {"-1", &Dialogo::rbtBackupAoFechar, 0},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.guardado);
    setRow(QStringLiteral("bak_quando = ") + QString::fromLatin1(c.guardado));
    Dialogo d;
    for (QRadioButton* r : {d.rbtBackupAoFechar, d.rbtBackupSemana, d.rbtBackupMes})
      EXPECT_EQ(r->isChecked(), r == d.*c.marcado) << r->text().toStdString();
    salva(d);
    EXPECT_EQ(coluna(QStringLiteral("bak_quando")).toString(), QString::number(c.salvo));
  }
}

TEST_F(ConfiguracoesTest, CheckBoxesAreCheckedOnlyForOneAndSaveOneOrZero) {
  const struct {
    const char* coluna;
    QCheckBox* Dialogo::*caixa;
  } caixas[] = {
      {"bak_estrutura", &Dialogo::chkBackupEstrutura},
      {"bak_dados", &Dialogo::chkBackupRegistros},
      {"bak_audio", &Dialogo::chkBackupAudio},
      {"bak_confirmar", &Dialogo::chkBackupConfirmar},
      {"bak_data_hora", &Dialogo::chkBackupDataHora},
      {"bak_usuario", &Dialogo::chkBackupUsuario},
      {"pub_automatica", &Dialogo::chkPublicarNovasAtas},
  };
  for (const char* guardado : {"1", "0", "2", "-1", "NULL"}) {
    SCOPED_TRACE(guardado);
    QStringList atribuicoes;
    for (const auto& c : caixas)
      atribuicoes << QStringLiteral("%1 = %2").arg(QString::fromLatin1(c.coluna),
                                                   QString::fromLatin1(guardado));
    setRow(atribuicoes.join(QStringLiteral(", ")));
    // Only a stored "1" checks a box. 0, 2, -1 and NULL leave it unchecked, and saving writes 1 or
    // 0 according to the box.
    const bool marcada = QByteArray(guardado) == "1";
    Dialogo d;
    for (const auto& c : caixas)
      EXPECT_EQ((d.*c.caixa)->isChecked(), marcada) << c.coluna;
    salva(d);
    for (const auto& c : caixas)
      EXPECT_EQ(coluna(QString::fromLatin1(c.coluna)).toString(), QString::number(marcada ? 1 : 0))
          << c.coluna;
  }
}

TEST_F(ConfiguracoesTest, ListPositionsOutsideTheListLeaveNoSelectionAndSaveMinusOne) {
  const struct {
    const char* coluna;
    QComboBox* Dialogo::*lista;
  } listas[] = {
      {"grav_formato", &Dialogo::cmbGravacaoFormato},
      {"grav_qualidade", &Dialogo::cmbGravacaoQualidade},
      {"grav_bitrate", &Dialogo::cmbGravacaoBitrate},
      {"expo_mp3_bitrate", &Dialogo::cmbExportacaoMP3Bitrate},
      {"expo_wma_bitrate", &Dialogo::cmbExportacaoWMABitrate},
  };
  // Each case gives the stored value from the list's size, and the selection it opens with.
  const struct {
    const char* nome;
    std::function<QString(int)> guardado;
    std::function<int(int)> selecao;
  } casos[] = {
      {"NULL reads as 0", [](int) { return QStringLiteral("NULL"); }, [](int) { return 0; }},
      {"last item", [](int n) { return QString::number(n - 1); }, [](int n) { return n - 1; }},
      {"one past the end", [](int n) { return QString::number(n); }, [](int) { return -1; }},
      {"far past the end", [](int) { return QStringLiteral("99"); }, [](int) { return -1; }},
      {"negative", [](int) { return QStringLiteral("-1"); }, [](int) { return -1; }},
  };
  // A separate dialog measures each list's size before the row is set, so the cases can store the
  // last index or one past it. For the 15-item bitrate lists, those are 14 and 15, and for the
  // 3-item format list, 2 and 3.
  const Dialogo medida;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    QStringList atribuicoes;
    for (const auto& l : listas)
      atribuicoes << QStringLiteral("%1 = %2").arg(QString::fromLatin1(l.coluna),
                                                   c.guardado((medida.*l.lista)->count()));
    setRow(atribuicoes.join(QStringLiteral(", ")));
    Dialogo d;
    for (const auto& l : listas)
      EXPECT_EQ((d.*l.lista)->currentIndex(), c.selecao((d.*l.lista)->count())) << l.coluna;
    salva(d);
    for (const auto& l : listas)
      EXPECT_EQ(coluna(QString::fromLatin1(l.coluna)).toString(),
                QString::number(c.selecao((d.*l.lista)->count())))
          << l.coluna;
  }
}

TEST_F(ConfiguracoesTest, TaxIdIsShownButNeverWritten) {
  setRow(QStringLiteral("cnpj = '12.345.678/0001-90'"));
  Dialogo d;
  d.show();
  EXPECT_EQ(d.edtProprietarioCnpj->text(), QStringLiteral("12.345.678/0001-90"));
  d.pgcConfiguracoes->setCurrentWidget(d.tabProprietario);
  // The field is read-only, so typing changes nothing. Even a text set from code before saving
  // leaves the column as stored.
  QTest::keyClicks(d.edtProprietarioCnpj, QStringLiteral("999"));
  EXPECT_EQ(d.edtProprietarioCnpj->text(), QStringLiteral("12.345.678/0001-90"));
  // Even a changed field is not written.
  d.edtProprietarioCnpj->setText(QStringLiteral("98.765.432/0001-10"));
  salva(d);
  EXPECT_EQ(coluna(QStringLiteral("cnpj")).toString(), QStringLiteral("12.345.678/0001-90"));
}

TEST_F(ConfiguracoesTest, WavBlockSizeMustBeAWholeNumberOrNothingIsSaved) {
  // The refused texts are empty, blank, a decimal, zero, negative, signed, one over the limit,
  // trailing letters, too many digits and an inner space. Each must warn once, move to the export
  // tab and leave both the row and cfg.ini untouched.
  const char* recusados[] = {"abc",  "",        "   ",   "12.5",        "0",   "-1",
                             "+512", "1048577", "4096x", "99999999999", "5 12"};
  for (const char* texto : recusados) {
    SCOPED_TRACE(texto);
    linhaInicial();
    const QVariantList antes = linha();
    const QByteArray cfgAntes = cfg();
    // The warning this check reads is recorded by the local respostas.
    ScriptedDialogs respostas;
    Dialogo d;
    editaTodasAsAbas(d);
    d.edtExportacaoWAVBlockSize->setText(QString::fromLatin1(texto));
    pressiona(d, d.tabProprietario, d.btnProprietarioSalvar);
    EXPECT_EQ(respostas.texts(Kind::Warn),
              QStringList{QStringLiteral(
                  "O tamanho do bloco WAV deve ser um número inteiro de 1 a 1048576.")});
    EXPECT_TRUE(d.isVisible());
    EXPECT_NE(d.result(), QDialog::Accepted);
    EXPECT_EQ(d.pgcConfiguracoes->currentWidget(), d.tabExportacao) << "shows the field";
    EXPECT_EQ(linha(), antes);
    EXPECT_EQ(cfg(), cfgAntes);
  }
  const struct {
    const char* texto;
    int gravado;
  } aceitos[] = {{"1", 1}, {"1048576", 1048576}, {" 4096 ", 4096}, {"0512", 512}};
  for (const auto& c : aceitos) {
    SCOPED_TRACE(c.texto);
    Dialogo d;
    d.edtExportacaoWAVBlockSize->setText(QString::fromLatin1(c.texto));
    salva(d);
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(coluna(QStringLiteral("expo_wav_blocksize")).toString(), QString::number(c.gravado));
  }
  // No accepted size raised a question or warning on the fixture's dialogs.
  EXPECT_TRUE(dialogs->shown().empty());
}

TEST_F(ConfiguracoesTest, PasswordThatCfgIniCannotKeepIsRefusedInBothModes) {
  // A password containing a space cannot be kept in cfg.ini. In both normal and connection-setup
  // modes, saving warns and names "espaço", and neither the row nor the file is written.
  for (const Dialogo::Modo modo : {Dialogo::Modo::Normal, Dialogo::Modo::ConfiguracaoConexao}) {
    SCOPED_TRACE(modo == Dialogo::Modo::Normal ? "normal" : "connection setup");
    linhaInicial();
    const QVariantList antes = linha();
    const QByteArray cfgAntes = cfg();
    ScriptedDialogs respostas;
    Dialogo d(modo);
    // Only normal mode edits the other tabs, because connection-setup mode shows only the database
    // tab.
    if (modo == Dialogo::Modo::Normal)
      editaTodasAsAbas(d);
    d.edtBancoSenha->setText(QStringLiteral("duas palavras"));
    pressiona(d, d.tabBanco, d.btnBancoSalvar);
    EXPECT_EQ(
        respostas.texts(Kind::Warn),
        QStringList{QStringLiteral("A senha do banco de dados contém caracteres que não "
                                   "podem ser gravados no arquivo de configuração: espaço.")});
    EXPECT_TRUE(d.isVisible());
    EXPECT_NE(d.result(), QDialog::Accepted);
    EXPECT_EQ(linha(), antes);
    EXPECT_EQ(cfg(), cfgAntes);
  }
}

TEST_F(ConfiguracoesTest, ServerRefusingTheSaveRaisesBeforeCfgIniAndKeepsTheDialogOpen) {
  linhaInicial();
  const QByteArray cfgAntes = cfg();
  Dialogo d;
  editaTodasAsAbas(d);
  // Renaming bairro makes the row update fail. The DatabaseError must name the column, and cfg.ini
  // must keep its bytes, so the row is written before the file.
  query(QStringLiteral("alter table proprietario change bairro bairro_antigo varchar(100)"));
  const QVariantList antes = linha();
  d.show();
  d.pgcConfiguracoes->setCurrentWidget(d.tabProprietario);
  try {
    d.btnProprietarioSalvar->click();
    // Reaching this line means click() returned without raising.
    ADD_FAILURE() << "no error raised";
  } catch (const DatabaseError& e) {
    EXPECT_TRUE(e.message().contains(QStringLiteral("bairro"))) << e.message().toStdString();
  }
  EXPECT_TRUE(d.isVisible());
  EXPECT_NE(d.result(), QDialog::Accepted);
  EXPECT_EQ(cfg(), cfgAntes);
  EXPECT_EQ(linha(), antes);
  // A failed save must not reload the globals.
  EXPECT_TRUE(FPastaSom.isEmpty());
}

TEST_F(ConfiguracoesTest, FailedLoadIsRaised) {
  // With expo_nome renamed, loading in the constructor must raise a DatabaseError naming that
  // column.
  query(QStringLiteral("alter table proprietario change expo_nome expo_nome_antigo varchar(100)"));
  try {
    Dialogo d;
    ADD_FAILURE() << "no error raised";
  } catch (const DatabaseError& e) {
    EXPECT_TRUE(e.message().contains(QStringLiteral("expo_nome"))) << e.message().toStdString();
  }
}

TEST_F(ConfiguracoesTest, ConnectionSetupModeWritesOnlyCfgIni) {
  linhaInicial();
  // Any statement on the organisation row would now fail.
  query(QStringLiteral("rename table proprietario to proprietario_guardado"));
  Dialogo d(Dialogo::Modo::ConfiguracaoConexao);
  for (int i = 0; i < d.pgcConfiguracoes->count(); ++i)
    EXPECT_EQ(d.pgcConfiguracoes->isTabVisible(i), d.pgcConfiguracoes->widget(i) == d.tabBanco);
  EXPECT_EQ(d.pgcConfiguracoes->currentWidget(), d.tabBanco);
  // A bad block size on a hidden tab is not checked in this mode.
  d.edtExportacaoWAVBlockSize->setText(QStringLiteral("not checked here"));
  d.edtBancoHost->setText(QStringLiteral("192.168.0.10"));
  d.edtBancoSenha->setText(QStringLiteral("nova-senha"));
  d.edtBancoPorta->setText(QStringLiteral("3310"));
  pressiona(d, d.tabBanco, d.btnBancoSalvar);
  EXPECT_EQ(d.result(), QDialog::Accepted);
  EXPECT_TRUE(dialogs->shown().empty());
  const ConnectionSettings s = readConnectionSettings(cfgIniPath());
  EXPECT_EQ(s.host, QStringLiteral("192.168.0.10"));
  EXPECT_EQ(s.password, QStringLiteral("nova-senha"));
  EXPECT_EQ(s.port, 3310);
  EXPECT_FALSE(cfg().contains("nova-senha"));
  // Once renamed back, the row still holds linhaInicial's values.
  query(QStringLiteral("rename table proprietario_guardado to proprietario"));
  EXPECT_EQ(coluna(QStringLiteral("nome")).toString(), QStringLiteral("Câmara Antiga"));
  EXPECT_EQ(coluna(QStringLiteral("bak_nome")).toString(), QStringLiteral("Backup-tavexSound-"));
}

// The transcription tab belongs to this station: it reads and writes the user's settings file,
// whichever tab's "Salvar" is pressed, and refuses a key chosen twice before anything is saved.
TEST_F(ConfiguracoesTest, TranscriptionSettingsAreThisStationsAndRefuseARepeatedKey) {
  linhaInicial();
  const QString arquivo = PreferenciasTranscricao::arquivoPadrao();
  // Removes the user's file so the defaults show: a recuo of 2 s, F9 for the first key, F12 for
  // the fifth and no pedal.
  QFile::remove(arquivo);
  {
    Dialogo d;
    EXPECT_EQ(d.arquivoTranscricao, arquivo);
    EXPECT_EQ(d.spnTranscricaoRecuo->value(), 2);
    EXPECT_EQ(d.spnTranscricaoRecuo->text(), QStringLiteral("2 s"));
    EXPECT_EQ(d.edtTranscricaoTeclas[0]->keySequence().toString(), QStringLiteral("F9"));
    EXPECT_EQ(d.edtTranscricaoTeclas[4]->keySequence().toString(), QStringLiteral("F12"));
    EXPECT_EQ(d.cmbTranscricaoPedal->itemText(0), QStringLiteral("(nenhum)"));
    d.spnTranscricaoRecuo->setValue(0);
    // A value of 0 is shown as "Desligado" instead of "0 s".
    EXPECT_EQ(d.spnTranscricaoRecuo->text(), QStringLiteral("Desligado"));
    d.edtTranscricaoTeclas[1]->setKeySequence(QKeySequence(QStringLiteral("Ctrl+F7")));
    salva(d);
    EXPECT_EQ(d.result(), QDialog::Accepted);
  }
  PreferenciasTranscricao p = PreferenciasTranscricao::carrega(arquivo);
  EXPECT_EQ(p.recuoSegundos, 0);
  EXPECT_EQ(p.teclas[1], QStringLiteral("Ctrl+F7"));
  EXPECT_TRUE(p.pedal.isEmpty());

  // A pedal not plugged in now is kept, not dropped by a save.
  p.pedal = QStringLiteral("/dev/hidraw-que-nao-existe");
  p.grava(arquivo);
  {
    Dialogo d;
    EXPECT_EQ(d.cmbTranscricaoPedal->currentText(),
              QStringLiteral("/dev/hidraw-que-nao-existe (não conectado)"));
    EXPECT_EQ(d.edtTranscricaoTeclas[1]->keySequence().toString(), QStringLiteral("Ctrl+F7"));
    // Setting the fifth key to F9 repeats the first. Salvar on the backup tab must warn naming
    // both actions, switch to the transcription tab and save nothing.
    d.edtTranscricaoTeclas[4]->setKeySequence(QKeySequence(QStringLiteral("F9")));
    const QVariantList antes = linha();
    ScriptedDialogs respostas;
    pressiona(d, d.tabBackup, d.btnBackupSalvar);
    EXPECT_EQ(respostas.texts(Kind::Warn),
              QStringList{QStringLiteral(
                  "A tecla \"F9\" foi escolhida para \"Tocar / pausar\" e para \"Mais "
                  "rápido\".")});
    EXPECT_NE(d.result(), QDialog::Accepted);
    EXPECT_EQ(d.pgcConfiguracoes->currentWidget(), d.tabTranscricao) << "shows the keys";
    EXPECT_EQ(linha(), antes) << "nothing saved";
    d.edtTranscricaoTeclas[4]->setKeySequence(QKeySequence(QStringLiteral("F12")));
    salva(d);
    EXPECT_EQ(d.result(), QDialog::Accepted);
  }
  EXPECT_EQ(PreferenciasTranscricao::carrega(arquivo).pedal,
            QStringLiteral("/dev/hidraw-que-nao-existe"));
}

// An operator who is no administrator reaches their own transcription settings and nothing
// shared: the other tabs are hidden, the shared values are not even read, and a save writes the
// user's file alone, whatever was put in the hidden fields.
TEST_F(ConfiguracoesTest, TranscriptionModeChangesTheUsersKeysAndNothingShared) {
  linhaInicial();
  const QString arquivo = PreferenciasTranscricao::arquivoPadrao();
  QFile::remove(arquivo);
  const QVariantList linhaAntes = linha();
  const QByteArray cfgAntes = cfg();
  {
    Dialogo d(Dialogo::Modo::Transcricao);
    for (int i = 0; i < d.pgcConfiguracoes->count(); ++i)
      EXPECT_EQ(d.pgcConfiguracoes->isTabVisible(i),
                d.pgcConfiguracoes->widget(i) == d.tabTranscricao)
          << d.pgcConfiguracoes->tabText(i).toStdString();
    EXPECT_EQ(d.pgcConfiguracoes->currentWidget(), d.tabTranscricao);
    EXPECT_EQ(d.windowTitle(), QStringLiteral("Configurações - Transcrição"));
    EXPECT_TRUE(d.lblTranscricaoPessoal->isVisibleTo(&d));
    // Shared values are not loaded in this mode, so these hidden fields start empty.
    EXPECT_TRUE(d.edtBancoSenha->text().isEmpty()) << "the server's password stays unread";
    EXPECT_TRUE(d.edtProprietarioNome->text().isEmpty());
    EXPECT_TRUE(d.edtGravacaoLocalServidor->text().isEmpty());
    EXPECT_EQ(d.edtTranscricaoTeclas[0]->keySequence().toString(), QStringLiteral("F9"));

    // A repeated key is refused here too, and nothing is written.
    d.edtTranscricaoTeclas[2]->setKeySequence(QKeySequence(QStringLiteral("F7")));
    pressiona(d, d.tabTranscricao, d.btnTranscricaoSalvar);
    EXPECT_EQ(dialogs->texts(Kind::Warn).size(), 1);
    // The refused save writes no settings file at all.
    EXPECT_NE(d.result(), QDialog::Accepted);
    EXPECT_FALSE(QFile::exists(arquivo));

    d.edtTranscricaoTeclas[2]->setKeySequence(QKeySequence(QStringLiteral("Ctrl+F8")));
    d.spnTranscricaoRecuo->setValue(4);
    // Text typed into hidden shared fields must reach neither the row nor cfg.ini.
    d.edtProprietarioNome->setText(QStringLiteral("Outra Câmara"));
    d.edtGravacaoLocalServidor->setText(QStringLiteral("/tmp"));
    d.edtBancoHost->setText(QStringLiteral("outro-servidor"));
    d.edtBackupSenha->setText(QStringLiteral("x"));
    pressiona(d, d.tabTranscricao, d.btnTranscricaoSalvar);
    EXPECT_EQ(d.result(), QDialog::Accepted);
  }
  const PreferenciasTranscricao p = PreferenciasTranscricao::carrega(arquivo);
  EXPECT_EQ(p.teclas[2], QStringLiteral("Ctrl+F8"));
  EXPECT_EQ(p.recuoSegundos, 4);
  EXPECT_EQ(linha(), linhaAntes);
  EXPECT_EQ(cfg(), cfgAntes);
  // Opened again, the user's own choice is there.
  Dialogo d(Dialogo::Modo::Transcricao);
  EXPECT_EQ(d.edtTranscricaoTeclas[2]->keySequence().toString(), QStringLiteral("Ctrl+F8"));
  EXPECT_EQ(d.spnTranscricaoRecuo->value(), 4);
}

}  // namespace
}  // namespace tavex::test

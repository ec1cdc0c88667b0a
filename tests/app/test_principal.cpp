/*
 * Tests of the main window on a fresh database from MainWindowTest: logging in as the
 * administrator (code 1) or as the operator (code 2), browsing and editing records through the
 * navigator, publishing, deleting, closing with unsaved typing, typing dates, and the layout at
 * the smallest size. Dialogs are scripted: `dialogs` records every message and gives the answer
 * set beforehand, and a ScriptedModal runs each modal window with a lambda and counts how many
 * opened. The last part covers the check of each record's audio file in the listening folder,
 * which runs while the window keeps moving and must show only the current record's result.
 */
#include <QApplication>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QCryptographicHash>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QToolButton>

#include "app/frmprincipal.h"
#include "burn/gravarcddvd.h"
#include "common/filedigest.h"
#include "common/password.h"
#include "core/cliente.h"
#include "core/data/dataset.h"
#include "core/data/dateedit.h"
#include "core/data/navigator.h"
#include "core/errors.h"
#include "core/login.h"
#include "core/usuario.h"
#include "principalfixture.h"
#include "settings/configuracoes.h"

namespace tavex::test {
namespace {

using Kind = ScriptedDialogs::Kind;

// addRecord stores 1048576 bytes and 3725.4 seconds, so the size shows as " 1,00MB" and the
// duration as 01:02:05 (3600 + 120 + 5 seconds). The record inserted last is the one shown.
TEST_F(MainWindowTest, AdministratorSeesTheLastRecordAndEveryControl) {
  addRecord(QStringLiteral("014/2015"));
  addRecord(QStringLiteral("015/2015"));
  start(1, QStringLiteral("admin"));
  ASSERT_TRUE(window->logado());
  EXPECT_EQ(window->windowTitle(), QStringLiteral("tavexSound - 2.0.3 - 08/06/2015"));
  EXPECT_EQ(window->lblUsuario->text(), QStringLiteral("Usuario: Administrador"));
  EXPECT_EQ(window->edtNumero->text(), QStringLiteral("015/2015"));
  EXPECT_EQ(window->lblTamanhoValor->text(), QStringLiteral(" 1,00MB"));
  EXPECT_EQ(window->lblDuracaoValor->text(), QStringLiteral("01:02:05"));
  EXPECT_TRUE(window->btnConfiguracoes->isEnabled());
  EXPECT_TRUE(window->btnUsuarios->isEnabled());
  EXPECT_FALSE(window->edtNumero->isReadOnly());
  EXPECT_TRUE(window->navPrincipal->button(DBNavigator::Insert)->isVisibleTo(window.get()));
  EXPECT_FALSE(window->btnArquivoTocar->isEnabled()) << "nothing is playable before a check";
  // FPastaSom takes the recording folder set in SetUp, with a trailing slash added.
  EXPECT_EQ(FPastaSom, pasta + QLatin1Char('/'));
}

// The operator (code 2) may burn too. The modal lambda reads the ticked records and rejects the
// window, so nothing is burned.
TEST_F(MainWindowTest, GravarCdDvdOpensTheBurningWindowWithTheCurrentRecordTicked) {
  addRecord(QStringLiteral("014/2015"), QStringLiteral("1.mp3"));
  addRecord(QStringLiteral("015/2015"));
  start(2, QStringLiteral("joao"));
  ASSERT_TRUE(window->btnAudioGravarCD->isEnabled()) << "everyone may burn";
  QStringList marcadas;
  ScriptedModal modal([&](QDialog& dialog) {
    auto& janela = dynamic_cast<TfrmGravarCdDvd&>(dialog);
    for (const auto& a : janela.cdsAtas.atas())
      if (a.selecionado)
        marcadas << a.numero;
    // The current record, 015/2015, has no file name, so the total size stays at zero.
    EXPECT_EQ(janela.tamanhoTotal(), 0.0) << "a record without audio adds nothing";
    return int(QDialog::Rejected);
  });
  QTest::mouseClick(window->btnAudioGravarCD, Qt::LeftButton);
  EXPECT_EQ(modal.opened(), 1);
  EXPECT_EQ(marcadas, QStringList{QStringLiteral("015/2015")});
}

// The operator may browse every record, but every editing path is closed to them: the fields, the
// navigator's Insert and Delete, and the dataset itself.
TEST_F(MainWindowTest, OtherOperatorsBrowseButCannotChange) {
  addRecord(QStringLiteral("1/2015"));
  addRecord(QStringLiteral("2/2015"));
  start(2, QStringLiteral("joao"));
  ASSERT_TRUE(window->logado());
  EXPECT_EQ(window->lblUsuario->text(), QStringLiteral("Usuario: João"));
  // "Configurações" opens on their own transcription settings only.
  ASSERT_TRUE(window->btnConfiguracoes->isEnabled());
  {
    // The ScriptedModal sits in its own block, so its lambda handles only the settings window
    // opened by this click.
    ScriptedModal modal([](QDialog& dialog) {
      auto& config = dynamic_cast<TfrmConfiguracoes&>(dialog);
      EXPECT_EQ(config.modo(), TfrmConfiguracoes::Modo::Transcricao);
      EXPECT_EQ(config.pgcConfiguracoes->currentWidget(), config.tabTranscricao);
      return int(QDialog::Rejected);
    });
    QTest::mouseClick(window->btnConfiguracoes, Qt::LeftButton);
    EXPECT_EQ(modal.opened(), 1);
  }
  EXPECT_FALSE(window->btnUsuarios->isEnabled());
  EXPECT_TRUE(window->edtNumero->isReadOnly());
  EXPECT_TRUE(window->mmoObservacao->isReadOnly());
  EXPECT_TRUE(window->edtData->isReadOnly());
  // And they look it: the window's colour behind the text, not an editable white.
  for (QWidget* campo :
       {static_cast<QWidget*>(window->edtNumero), static_cast<QWidget*>(window->edtData),
        static_cast<QWidget*>(window->mmoObservacao)})
    EXPECT_EQ(campo->palette().color(QPalette::Base),
              QApplication::palette().color(QPalette::Window));
  EXPECT_FALSE(window->navPrincipal->button(DBNavigator::Insert)->isVisibleTo(window.get()));
  EXPECT_FALSE(window->navPrincipal->button(DBNavigator::Delete)->isVisibleTo(window.get()));
  click(DBNavigator::Prior);
  EXPECT_EQ(window->edtNumero->text(), QStringLiteral("1/2015"));
  // Edit is refused by the dataset itself with an Error, not only hidden in the widgets.
  EXPECT_THROW(window->tblAtas->edit(), Error);
  EXPECT_TRUE(window->btnPesquisar->isVisibleTo(window.get()));
}

TEST_F(MainWindowTest, AnAdministratorPublishesARecordAndNewOnesFollowTheSetting) {
  addRecord(QStringLiteral("1/2026"));
  start(1, QStringLiteral("admin"));
  ASSERT_TRUE(window->chkPublica->isEnabled());
  EXPECT_FALSE(window->chkPublica->isChecked()) << "a filed record is not public";
  QTest::mouseClick(window->chkPublica, Qt::LeftButton);
  // Post stores the tick as 'S' in PUBLICA.
  click(DBNavigator::Post);
  EXPECT_EQ(scalar(QStringLiteral("select PUBLICA from ata where NUMERO = '1/2026'")).toString(),
            QStringLiteral("S"));

  // Off by default: a new record stays off the web until ticked.
  click(DBNavigator::Insert);
  EXPECT_FALSE(window->chkPublica->isChecked());
  // The proposed number is read back so the new row can be found in the database.
  const QString segunda = window->edtNumero->text();
  window->cmbClassificacao->setCurrentText(QStringLiteral("Solene"));
  click(DBNavigator::Post);
  EXPECT_EQ(window->tblAtas->state(), DatasetState::Browse)
      << dialogs->texts(ScriptedDialogs::Kind::Error).join("|").toStdString();
  EXPECT_EQ(
      scalar(QStringLiteral("select PUBLICA from ata where NUMERO = '%1'").arg(segunda)).toString(),
      QStringLiteral("N"));
  // "Publicar automaticamente as novas atas" ticks it on every new record.
  query(QStringLiteral("update proprietario set pub_automatica = 1"));
  // The setting is changed straight in the database after the window opened, so Insert must read
  // it anew each time it proposes a record.
  click(DBNavigator::Insert);
  EXPECT_TRUE(window->chkPublica->isChecked());
  const QString terceira = window->edtNumero->text();
  window->cmbClassificacao->setCurrentText(QStringLiteral("Solene"));
  click(DBNavigator::Post);
  EXPECT_EQ(scalar(QStringLiteral("select PUBLICA from ata where NUMERO = '%1'").arg(terceira))
                .toString(),
            QStringLiteral("S"));
}

// A record stored as public shows as ticked, but the operator cannot change the box.
TEST_F(MainWindowTest, OtherOperatorsCannotPublish) {
  query(
      QStringLiteral("insert into ata (NUMERO, CLASSIFICACAO, PUBLICA) values ('1/2026', "
                     "'Solene', 'S')"));
  start(2, QStringLiteral("joao"));
  EXPECT_TRUE(window->chkPublica->isChecked());
  EXPECT_FALSE(window->chkPublica->isEnabled());
}

// start(0) clicks Sair in the login window. The window object still exists but was never shown,
// and the global usuario keeps code 0.
TEST_F(MainWindowTest, CancelledLoginEndsWithoutAWindow) {
  start(0, {});
  EXPECT_FALSE(window->logado());
  EXPECT_FALSE(window->isVisible());
  EXPECT_FALSE(window->tblAtas->active()) << "the record table is never browsed";
  EXPECT_EQ(usuario.Codigo, 0);
}

// The proposed number follows the record created last, 003/2015, giving 004/2015 and not 011/2015.
// Moving to First before Insert shows that the current position plays no part.
TEST_F(MainWindowTest, NewRecordGetsTheProposedNumberAndNeedsAClassification) {
  addRecord(QStringLiteral("010/2015"));
  addRecord(QStringLiteral("003/2015"));
  start(1, QStringLiteral("admin"));
  click(DBNavigator::First);
  click(DBNavigator::Insert);
  EXPECT_EQ(window->edtNumero->text(), QStringLiteral("004/2015"))
      << "follows the record created last";
  // An empty classification makes Post fail with one error. The record stays in Insert with its
  // proposed number.
  window->cmbClassificacao->setCurrentText(QString());
  click(DBNavigator::Post);
  EXPECT_EQ(dialogs->texts(Kind::Error),
            QStringList{QStringLiteral("O campo \"Classificação\" deve ser preenchido.")});
  EXPECT_EQ(window->tblAtas->state(), DatasetState::Insert);
  EXPECT_EQ(window->edtNumero->text(), QStringLiteral("004/2015"));
}

// On an empty table the first proposed number is "1". The first Esc cancels the insert, and a
// second Esc in Browse closes the window.
TEST_F(MainWindowTest, EscDropsANewRecordAndClosesInBrowse) {
  start(1, QStringLiteral("admin"));
  EXPECT_TRUE(window->edtNumero->text().isEmpty()) << "an empty table shows empty fields";
  click(DBNavigator::Insert);
  EXPECT_EQ(window->edtNumero->text(), QStringLiteral("1"));
  QTest::keyClick(window->edtNumero, Qt::Key_Escape);
  EXPECT_EQ(window->tblAtas->state(), DatasetState::Browse);
  EXPECT_TRUE(window->tblAtas->isEmpty());
  EXPECT_TRUE(window->isVisible());
  QTest::keyClick(window->edtNumero, Qt::Key_Escape);
  EXPECT_FALSE(window->isVisible());
}

TEST_F(MainWindowTest, DeletingARecordRemovesItsFileButKeepsItsSegments) {
  addRecord(QStringLiteral("1/2015"), QStringLiteral("1.mp3"));
  // The recording's file is written into the recording folder and aged by 3600 seconds before the
  // window opens.
  envelhece(folder.write(QStringLiteral("audio/1.mp3"), QByteArray(1000, 'x')), 3600);
  query(QStringLiteral(
      "insert into trecho (ata_id, descricao, inicio, fim) values (1, 'Completo', 0, 10)"));
  start(1, QStringLiteral("admin"));
  dialogs->answer(true);
  click(DBNavigator::Delete);
  // Only one question is asked, and its default is No, so an unthinking Enter keeps the recording;
  // answer(true) accepts it.
  ASSERT_EQ(dialogs->shown().size(), 1u);
  EXPECT_TRUE(dialogs->shown()[0].defaultNo) << "the recording goes with the record";
  EXPECT_EQ(scalar(QStringLiteral("select count(*) from ata")).toInt(), 0);
  EXPECT_FALSE(QFile::exists(pasta + QStringLiteral("/1.mp3")));
  // The row in trecho that points to the deleted record stays.
  EXPECT_EQ(scalar(QStringLiteral("select count(*) from trecho")).toInt(), 1);
}

TEST_F(MainWindowTest, ADeleteTheServerRefusesKeepsTheRecordAndItsFile) {
  addRecord(QStringLiteral("1/2015"), QStringLiteral("1.mp3"));
  envelhece(folder.write(QStringLiteral("audio/1.mp3"), QByteArray(1000, 'x')), 3600);
  // The trigger makes the server reject every delete on ata with SQLSTATE 45000, so the window's
  // delete path meets a failure from the server.
  query(
      QStringLiteral("create trigger nao_apagar before delete on ata for each row "
                     "signal sqlstate '45000' set message_text = 'exclusao bloqueada'"));
  start(1, QStringLiteral("admin"));
  dialogs->answer(true);
  click(DBNavigator::Delete);
  ASSERT_EQ(dialogs->texts(Kind::Error).size(), 1);
  // The server's message reaches the error box, and the file is removed only after a successful
  // delete.
  EXPECT_TRUE(dialogs->texts(Kind::Error)[0].contains(QStringLiteral("exclusao bloqueada")));
  EXPECT_EQ(scalar(QStringLiteral("select count(*) from ata")).toInt(), 1);
  EXPECT_TRUE(QFile::exists(pasta + QStringLiteral("/1.mp3")));
  EXPECT_EQ(window->edtNumero->text(), QStringLiteral("1/2015"));
}

TEST_F(MainWindowTest, TypedTextIsSavedAndTextTheServerRefusesStaysInEdit) {
  addRecord(QStringLiteral("1/2015"));
  start(1, QStringLiteral("admin"));
  window->mmoObservacao->setFocus();
  QTest::keyClicks(window->mmoObservacao, QStringLiteral("Sess"));
  // The rest of the text, with accented and non-ASCII characters, goes in through insertPlainText.
  window->mmoObservacao->insertPlainText(QStringLiteral("ão com €"));
  EXPECT_EQ(window->tblAtas->state(), DatasetState::Edit);
  click(DBNavigator::Post);
  EXPECT_EQ(scalar(QStringLiteral("select OBSERVACAO from ata")).toString(),
            QStringLiteral("Sessão com €"));

  window->mmoObservacao->setPlainText(QStringLiteral("Votação 👍"));
  // Posting this text throws; the record stays in Edit with the typed text, and the database keeps
  // the earlier text.
  EXPECT_THROW(window->tblAtas->post(), Error);
  EXPECT_EQ(window->tblAtas->state(), DatasetState::Edit);
  EXPECT_EQ(window->mmoObservacao->toPlainText(), QStringLiteral("Votação 👍"));
  EXPECT_EQ(scalar(QStringLiteral("select OBSERVACAO from ata")).toString(),
            QStringLiteral("Sessão com €"));
}

TEST_F(MainWindowTest, ClosingWithAPendingEditAsksSimNaoOrCancelar) {
  using R = Dialogs::Resposta;
  // Each case gives the answer to "Deseja salvar as alterações?", whether the window stays open,
  // and the text expected in the database: Cancelar keeps everything, Não discards the typing, and
  // Sim saves it.
  const struct {
    R resposta;
    bool aberta;
    const char* gravado;
  } casos[] = {
      {R::Cancelar, true, "antes"},
      {R::Nao, false, "antes"},
      {R::Sim, false, "não perder"},
  };
  addRecord(QStringLiteral("1/2015"));
  for (const auto& c : casos) {
    SCOPED_TRACE(c.gravado);
    // Each pass restores the stored text and opens a new window; the window is reset at the end of
    // the pass.
    query(QStringLiteral("update ata set OBSERVACAO = 'antes'"));
    start(1, QStringLiteral("admin"));
    window->mmoObservacao->setPlainText(QStringLiteral("não perder"));
    dialogs->answer(c.resposta);
    window->close();
    EXPECT_EQ(dialogs->texts(Kind::Ask).last(), QStringLiteral("Deseja salvar as alterações?"));
    EXPECT_EQ(window->isVisible(), c.aberta);
    EXPECT_EQ(scalar(QStringLiteral("select OBSERVACAO from ata")).toString(),
              QString::fromUtf8(c.gravado));
    if (c.aberta) {
      EXPECT_EQ(window->tblAtas->state(), DatasetState::Edit) << "Cancelar keeps the typing";
      EXPECT_EQ(window->mmoObservacao->toPlainText(), QStringLiteral("não perder"));
    }
    window.reset();
  }
}

TEST_F(MainWindowTest, DateIsTypedAsAClerkTypesItAndTextThatIsNoDateIsRefused) {
  addRecord(QStringLiteral("1/2015"));
  start(1, QStringLiteral("admin"));
  window->activateWindow();
  // The window must be active so the clicks and keys below reach the date box.
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  NullableDateEdit* caixa = window->edtData;
  auto dataGravada = [&] { return scalar(QStringLiteral("select DATA from ata")); };

  EXPECT_TRUE(caixa->text().isEmpty()) << "an empty date shows as empty";
  EXPECT_EQ(caixa->calendar()->selectedDate(), QDate::currentDate()) << "not September 1752";
  EXPECT_EQ(caixa->calendar()->monthShown(), QDate::currentDate().month());

  // Typed from its first character, wherever the click put the cursor, with the slashes.
  QTest::mouseClick(caixa, Qt::LeftButton, {}, QPoint(caixa->width() / 2, caixa->height() / 2));
  QTest::keyClicks(caixa, QStringLiteral("05/11/2026"));
  QTest::keyClick(caixa, Qt::Key_Tab);
  EXPECT_FALSE(caixa->hasFocus());
  EXPECT_EQ(window->tblAtas->value(QStringLiteral("DATA")).toDate(), QDate(2026, 11, 5));
  click(DBNavigator::Post);
  EXPECT_EQ(dataGravada().toDate(), QDate(2026, 11, 5));

  // Without the slashes, then Tab: the date typed, shown in full.
  caixa->setFocus();
  caixa->selectAll();
  // Eight digits without separators are read as day, month and year and shown with slashes once
  // the focus leaves the box.
  QTest::keyClicks(caixa, QStringLiteral("15122026"));
  QTest::keyClick(caixa, Qt::Key_Tab);
  EXPECT_EQ(caixa->text(), QStringLiteral("15/12/2026"));
  click(DBNavigator::Post);
  EXPECT_EQ(dataGravada().toDate(), QDate(2026, 12, 15));
  EXPECT_EQ(caixa->calendar()->selectedDate(), QDate(2026, 12, 15)) << "opens on the date shown";

  // Text that is no date: one clear message, the text stays, and the record cannot be saved.
  caixa->setFocus();
  caixa->selectAll();
  QTest::keyClicks(caixa, QStringLiteral("ontem"));
  // Return on text that is not a date raises exactly one error, and the text stays in the box.
  QTest::keyClick(caixa, Qt::Key_Return);
  caixa->clearFocus();  // the error box takes the focus
  ASSERT_EQ(dialogs->texts(Kind::Error).size(), 1);
  EXPECT_TRUE(
      dialogs->texts(Kind::Error)[0].startsWith(QStringLiteral("\"ontem\" não é uma data válida.")))
      << dialogs->texts(Kind::Error)[0].toStdString();
  EXPECT_EQ(caixa->text(), QStringLiteral("ontem"));
  // Post on the same text raises a second error. The record stays in Edit, and the database keeps
  // 15/12/2026.
  click(DBNavigator::Post);
  EXPECT_EQ(dialogs->texts(Kind::Error).size(), 2);
  EXPECT_EQ(window->tblAtas->state(), DatasetState::Edit);
  EXPECT_EQ(caixa->text(), QStringLiteral("ontem"));
  EXPECT_EQ(dataGravada().toDate(), QDate(2026, 12, 15));

  // Emptied: no date.
  caixa->setFocus();
  caixa->selectAll();
  // Delete on a full selection empties the box, and Post stores NULL.
  QTest::keyClick(caixa, Qt::Key_Delete);
  click(DBNavigator::Post);
  EXPECT_TRUE(dataGravada().isNull());
  EXPECT_TRUE(caixa->text().isEmpty());

  // Chosen in the calendar.
  emit caixa->calendar()->clicked(QDate(2026, 3, 2));
  EXPECT_EQ(caixa->text(), QStringLiteral("02/03/2026"));
  click(DBNavigator::Post);
  EXPECT_EQ(dataGravada().toDate(), QDate(2026, 3, 2));
  // Still two errors: neither the empty date nor the calendar choice raised any.
  EXPECT_EQ(dialogs->texts(Kind::Error).size(), 2);
}

// dataDigitada returns nullopt for refused text and an optional holding a null QDate for empty or
// blank text. Two-digit years fall in the 2000s, so "051126" gives 5 November 2026, and
// surrounding spaces are ignored.
TEST(DataDigitada, ReadsTheWaysAClerkTypesADate) {
  const struct {
    const char* texto;
    QDate data;  // null: empty; invalid: refused
  } casos[] = {
      {"05/11/2026", QDate(2026, 11, 5)},
      {"5/11/2026", QDate(2026, 11, 5)},
      {"05112026", QDate(2026, 11, 5)},
      {"051126", QDate(2026, 11, 5)},
      {"5/1/26", QDate(2026, 1, 5)},
      {"05-11-2026", QDate(2026, 11, 5)},
      {"05.11.2026", QDate(2026, 11, 5)},
      {" 29/02/2028 ", QDate(2028, 2, 29)},
      {"", QDate()},
      {"   ", QDate()},
  };
  for (const auto& c : casos) {
    const std::optional<QDate> lida = dataDigitada(QString::fromLatin1(c.texto));
    ASSERT_TRUE(lida.has_value()) << c.texto;
    EXPECT_EQ(*lida, c.data) << c.texto;
  }
  // Refused: impossible days (31/02, 29/02 in 2027, while 2028 is accepted above), day 32 or month
  // 13, seven digits, a missing year, a three-digit year, year-first order, and "1/1/1".
  for (const char* recusado : {"ontem", "31/02/2026", "29/02/2027", "32122026", "13/13/2026",
                               "5112026", "05/11", "05/11/202", "2026-11-05", "1/1/1"})
    EXPECT_FALSE(dataDigitada(QString::fromLatin1(recusado)).has_value()) << recusado;
}

// No push button is default or auto-default, so Return and Enter open no window. The modal lambda
// only counts windows, and modal.opened() must stay at zero.
TEST_F(MainWindowTest, EnterPressesNoButtonAndATypedClassificationStaysOutOfTheList) {
  addRecord(QStringLiteral("1/2015"));
  start(1, QStringLiteral("admin"));
  window->setArquivoValido(true);  // "Marcações" enabled, as for a valid file
  ScriptedModal modal([](QDialog&) { return int(QDialog::Rejected); });
  for (QPushButton* b : window->findChildren<QPushButton*>())
    EXPECT_FALSE(b->isDefault() || b->autoDefault()) << b->text().toStdString();

  QTest::keyClick(window->edtNumero, Qt::Key_Return);
  window->edtNumero->setFocus();
  window->edtNumero->end(false);
  // The "0" goes after the end of the number, so "1/2015" becomes "1/20150", as checked after
  // Post.
  QTest::keyClicks(window->edtNumero, QStringLiteral("0"));
  QTest::keyClick(window->edtNumero, Qt::Key_Enter);
  QTest::keyClick(window->edtData, Qt::Key_Return);
  QLineEdit* classificacao = window->cmbClassificacao->lineEdit();
  classificacao->setFocus();
  classificacao->selectAll();
  QTest::keyClicks(classificacao, QStringLiteral("Especial"));
  QTest::keyClick(classificacao, Qt::Key_Return);
  EXPECT_EQ(modal.opened(), 0);
  EXPECT_TRUE(window->isVisible());
  // Three entries remain: the typed "Especial" is stored in the record but not added to the list.
  EXPECT_EQ(window->cmbClassificacao->count(), 3);
  EXPECT_EQ(window->tblAtas->state(), DatasetState::Edit) << "the edit goes on";
  click(DBNavigator::Post);
  EXPECT_EQ(scalar(QStringLiteral("select concat(NUMERO, ' ', CLASSIFICACAO) from ata")).toString(),
            QStringLiteral("1/20150 Especial"));
}

TEST_F(MainWindowTest, TooLongObservationsAreRefusedNamingTheLimit) {
  addRecord(QStringLiteral("1/2015"));
  start(1, QStringLiteral("admin"));
  // 2001 characters, one more than the limit named in the message.
  window->mmoObservacao->setPlainText(QString(2001, QLatin1Char('a')));
  click(DBNavigator::Post);
  ASSERT_EQ(dialogs->texts(Kind::Error).size(), 1);
  EXPECT_EQ(dialogs->texts(Kind::Error)[0],
            QStringLiteral("O texto do campo \"Observações\" é mais longo do que o banco de dados "
                           "aceita (no máximo 2000 caracteres). Encurte-o e salve novamente."));
  EXPECT_EQ(window->tblAtas->state(), DatasetState::Edit);
}

TEST_F(MainWindowTest, PanelsKeepTheirWidthsAndTheStatusBarItsHeight) {
  // The first record has a 60-character file name and a long quality text. The window opens on the
  // second record, whose widths are taken as the reference.
  query(QStringLiteral("insert into ata (NUMERO, CLASSIFICACAO, NOMEARQUIVO, QUALIDADE, FORMATO) "
                       "values ('1', 'Ordinária', '%1', '32-bit, 320kbps, Stereo', 'WAV')")
            .arg(QString(60, QLatin1Char('n'))));
  addRecord(QStringLiteral("2"));
  start(1, QStringLiteral("admin"));
  window->resize(window->minimumSize());
  QGroupBox* descricao = nullptr;
  QGroupBox* arquivo = nullptr;
  for (QGroupBox* g : window->findChildren<QGroupBox*>()) {
    if (g->title().contains(QStringLiteral("Descrição")))
      descricao = g;
    if (g->title().contains(QStringLiteral("Arquivo de Áudio")))
      arquivo = g;
  }
  ASSERT_TRUE(descricao && arquivo);
  auto larguras = [&] {
    // Pending events are processed and the layout is activated so that the widths reflect the text
    // just shown.
    QApplication::processEvents();
    window->layout()->activate();
    return std::pair{descricao->width(), arquivo->width()};
  };
  const auto segundo = larguras();
  click(DBNavigator::Prior);
  EXPECT_EQ(larguras(), segundo) << "a long file name widens nothing";
  // The check then changes the caption and the result, which must not widen anything either.
  EXPECT_TRUE(waitForCheck());
  EXPECT_EQ(larguras(), segundo) << "nor does the check's caption";

  // The status bar keeps its full height at the smallest size, at the window's bottom.
  EXPECT_GE(window->sbrPrincipal->height(), window->sbrPrincipal->sizeHint().height());
  // geometry().bottom() is inclusive, so a bar flush with the window ends at height() - 1.
  EXPECT_EQ(window->sbrPrincipal->geometry().bottom(), window->height() - 1);
  EXPECT_GE(window->lblUsuario->height(), window->lblUsuario->sizeHint().height());

  // The four top buttons line up: same height, same top.
  const QList<QToolButton*> topo{window->btnConfiguracoes, window->btnUsuarios, window->btnBackup,
                                 window->btnSobre};
  for (QToolButton* b : topo) {
    EXPECT_EQ(b->geometry().top(), window->btnConfiguracoes->geometry().top())
        << b->text().toStdString();
    EXPECT_EQ(b->height(), window->btnConfiguracoes->height()) << b->text().toStdString();
    EXPECT_EQ(b->iconSize(), window->btnConfiguracoes->iconSize());
    // The picture must fill the icon size it is given, or the button's label sits higher than the
    // others.
    EXPECT_EQ(b->icon().actualSize(b->iconSize()), b->iconSize())
        << b->text().toStdString() << ": a smaller picture lifts its label";
  }
}

// ---- the check of the record's audio file ----

namespace {
// The result label's colours: green for intact, blue for altered, red for a missing file.
const QColor kGreen(0, 128, 0);
const QColor kBlue(0, 0, 255);
const QColor kRed(255, 0, 0);

// Uppercase hex MD5 of the whole file, or an empty string when the file cannot be opened. The
// cases below store digests in this form.
QString digestOf(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly))
    return QString();
  return QString::fromLatin1(QCryptographicHash::hash(f.readAll(), QCryptographicHash::Md5).toHex())
      .toUpper();
}
}  // namespace

TEST_F(MainWindowTest, MovingThroughRecordsChecksEachFileInTheListeningFolder) {
  struct Case {
    const char* numero;
    QString arquivo;
    QString md5;
    int importado;
    QString texto;
    QColor cor;
    int segundos;
  };
  // The tones are written into the listening folder, and the digest of 1.mp3 is reused by several
  // cases.
  const QString intact = digestOf(tone(QStringLiteral("1.mp3"), 2.4));
  const QString wav = digestOf(tone(QStringLiteral("2.wav"), 1.5));
  const QString wma = digestOf(tone(QStringLiteral("5.wma"), 3.2));
  const QString imported = digestOf(tone(QStringLiteral("6.Mp3"), 1));
  folder.write(QStringLiteral("ouvir/8.wav"), QByteArray());
  // Only in the recording folder: the listening terminal does not see it.
  folder.write(QStringLiteral("audio/9.mp3"), QByteArray(100, 'x'));
  const QString intactLower = intact.toLower();
  const QString notFound = QStringLiteral("Arquivo não encontrado");
  // Case 2 pairs the wav with the mp3's digest, giving Alterado. Case 7 uses the lowercase form of
  // the right digest and is still Alterado, so the comparison is case-sensitive. A NULL digest
  // (case 10) and an empty one (case 11) both give Alterado, and records marked importado add "
  // (Importado)".
  const Case cases[] = {
      {"1", "1.mp3", intact, 0, QStringLiteral("Íntegro"), kGreen, 2},
      {"2", "2.wav", intact, 0, QStringLiteral("Alterado"), kBlue, 1},
      {"3", "3.mp3", intact, 0, notFound, kRed, 0},
      {"4", QString(), QString(), 0, notFound, kRed, 0},
      {"5", "5.wma", wma, 1, QStringLiteral("Íntegro (Importado)"), kGreen, 3},
      {"6", "6.Mp3", wav, 1, QStringLiteral("Alterado (Importado)"), kBlue, 1},
      {"7", "1.mp3", intactLower, 0, QStringLiteral("Alterado"), kBlue, 2},
      {"8", "8.wav", QStringLiteral("D41D8CD98F00B204E9800998ECF8427E"), 0,
       QStringLiteral("Íntegro"), kGreen, 0},
      {"9", "9.mp3", QString(), 0, notFound, kRed, 0},
      {"10", "2.wav", QString(), 0, QStringLiteral("Alterado"), kBlue, 1},
      {"11", "2.wav", QStringLiteral(""), 0, QStringLiteral("Alterado"), kBlue, 1},
  };
  for (const Case& c : cases)
    addAudioRecord(QString::fromLatin1(c.numero), c.arquivo, c.md5, c.importado);
  start(1, QStringLiteral("admin"));
  ASSERT_TRUE(waitForCheck());
  // TotalTime is set to 99 so that each case must write its own value. The expected seconds are
  // the tone lengths cut to whole seconds (2.4 to 2, 1.5 to 1, 3.2 to 3), and 0 when nothing is
  // playable.
  window->TotalTime = 99;

  bool first = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.numero);
    if (first)
      click(DBNavigator::First);
    else
      click(DBNavigator::Next);
    first = false;
    ASSERT_EQ(window->edtNumero->text(), QString::fromLatin1(c.numero));
    // Until the check reports: nothing to play, and the operator is told to wait (a record
    // without a file has nothing to check and is told at once).
    if (!c.arquivo.isEmpty()) {
      EXPECT_TRUE(window->lblArquivoIntegridadeValor->text().isEmpty());
      EXPECT_EQ(window->lblArquivoIntegridade->text(),
                QStringLiteral("Verificando integridade do arquivo..."));
    }
    EXPECT_FALSE(window->arquivoValido());
    EXPECT_FALSE(window->btnArquivoTocar->isEnabled());

    ASSERT_TRUE(waitForCheck());
    // The pending layout requests are delivered so that the result label's position reflects its
    // new text before it is compared.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    EXPECT_EQ(window->lblArquivoIntegridadeValor->text(), c.texto);
    EXPECT_EQ(resultColor(), c.cor);
    EXPECT_EQ(window->lblArquivoIntegridade->text(), QStringLiteral("Integridade do arquivo:"));
    // The result sits 4 pixels to the right of its caption.
    EXPECT_EQ(window->lblArquivoIntegridadeValor->x(),
              window->lblArquivoIntegridade->x() + window->lblArquivoIntegridade->width() + 4);
    // Every result except not found, altered ones included, enables playing and the marks.
    const bool playable = c.texto != notFound;
    EXPECT_EQ(window->arquivoValido(), playable);
    for (QWidget* w : {static_cast<QWidget*>(window->btnArquivoVoltar),
                       static_cast<QWidget*>(window->btnArquivoTocar),
                       static_cast<QWidget*>(window->btnArquivoAvancar),
                       static_cast<QWidget*>(window->btnArquivoParar),
                       static_cast<QWidget*>(window->btnArquivoMarcacoes)})
      EXPECT_EQ(w->isEnabled(), playable);
    EXPECT_EQ(window->TotalTime, c.segundos);
  }
  EXPECT_TRUE(dialogs->shown().empty()) << "the check tells the operator nothing else";
}

TEST_F(MainWindowTest, OnlyTheCurrentRecordsResultIsShownAfterRapidMoves) {
  // Large files keep their checks running while the window moves on; files that are missing
  // report at once, so their reports arrive after the window has left them.
  const qint64 big = qint64(384) << 20;
  auto sparse = [&](const QString& name) {
    QFile f(ouvir + QLatin1Char('/') + name);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    EXPECT_TRUE(f.resize(big));
  };
  sparse(QStringLiteral("grande.wav"));
  // The third record pairs the large file with the small file's digest, so its expected result is
  // Alterado.
  const QString zeros = md5(ouvir + QStringLiteral("/grande.wav"));
  const QString small = digestOf(tone(QStringLiteral("pequeno.mp3"), 0.5));
  struct Rec {
    QString arquivo;
    QString md5;
    int importado;
    QString texto;
  };
  const Rec recs[] = {
      {QStringLiteral("grande.wav"), zeros, 0, QStringLiteral("Íntegro")},
      {QStringLiteral("falta.mp3"), zeros, 0, QStringLiteral("Arquivo não encontrado")},
      {QStringLiteral("grande.wav"), small, 0, QStringLiteral("Alterado")},
      {QStringLiteral("pequeno.mp3"), small, 1, QStringLiteral("Íntegro (Importado)")},
      {QString(), QString(), 0, QStringLiteral("Arquivo não encontrado")},
      {QStringLiteral("grande.wav"), zeros, 1, QStringLiteral("Íntegro (Importado)")},
  };
  for (int i = 0; i < 6; ++i)
    addAudioRecord(QString::number(i + 1), recs[i].arquivo, recs[i].md5, recs[i].importado);
  // ATA_ID - 1 indexes recs, which holds because the fresh table numbers the six rows 1 to 6 in
  // insertion order.
  auto expected = [&] {
    return recs[window->tblAtas->value(QStringLiteral("ATA_ID")).toInt() - 1].texto;
  };
  // Every time the event loop has run, what is on screen belongs to the current record.
  int checked = 0;
  int seenChecking = 0;
  // An empty label counts as a check still running. Any other text must be the current record's
  // result, never one left over from a record already passed.
  auto consistent = [&] {
    const QString shown = window->lblArquivoIntegridadeValor->text();
    ++checked;
    if (shown.isEmpty())
      ++seenChecking;
    else
      EXPECT_EQ(shown.toStdString(), expected().toStdString())
          << "record " << window->edtNumero->text().toStdString();
  };
  start(1, QStringLiteral("admin"));
  // Nineteen moves that pass over and back across records whose checks are still running or have
  // just reported.
  const DBNavigator::Button moves[] = {
      DBNavigator::First, DBNavigator::Next,  DBNavigator::Next,  DBNavigator::Next,
      DBNavigator::Prior, DBNavigator::Next,  DBNavigator::Next,  DBNavigator::Next,
      DBNavigator::Prior, DBNavigator::Prior, DBNavigator::First, DBNavigator::Next,
      DBNavigator::Last,  DBNavigator::Prior, DBNavigator::Next,  DBNavigator::Prior,
      DBNavigator::Prior, DBNavigator::Next,  DBNavigator::Last,
  };
  int step = 0;
  for (const DBNavigator::Button b : moves) {
    click(b);
    // Now and then the event loop gets a moment, as between an operator's clicks.
    if (++step % 3 == 0)
      audio::test::settle(15);
    consistent();
  }
  // The last record's large file: the window keeps running while it is hashed.
  seenChecking = 0;
  ASSERT_TRUE(audio::test::waitFor(
      [&] {
        consistent();
        return !window->lblArquivoIntegridadeValor->text().isEmpty();
      },
      30000));
  EXPECT_GT(seenChecking, 1) << "the event loop ran while the file was hashed";
  EXPECT_EQ(window->lblArquivoIntegridadeValor->text(), QStringLiteral("Íntegro (Importado)"));
  // After 300 ms more, the result is unchanged, so late reports from records already left never
  // overwrite it.
  audio::test::settle(300);
  consistent();
  EXPECT_EQ(window->lblArquivoIntegridadeValor->text(), QStringLiteral("Íntegro (Importado)"));

  // Leaving while a large file is hashed: the window goes without waiting for the digest.
  click(DBNavigator::First);
  window.reset();
}

TEST_F(MainWindowTest, ARecordWithoutAudioEndsItsCheckAsNotFoundAlsoWhenNew) {
  start(1, QStringLiteral("admin"));
  const QString notFound = QStringLiteral("Arquivo não encontrado");
  // An empty table has no file to check, so the result shows as not found at once.
  EXPECT_EQ(window->lblArquivoIntegridadeValor->text(), notFound) << "an empty table";
  click(DBNavigator::Insert);
  EXPECT_EQ(window->lblArquivoIntegridadeValor->text(), notFound);
  EXPECT_EQ(window->lblArquivoIntegridade->text(), QStringLiteral("Integridade do arquivo:"));
  EXPECT_EQ(resultColor(), kRed);
  window->cmbClassificacao->setCurrentText(QStringLiteral("Solene"));
  click(DBNavigator::Post);
  // The new record must be saved for the next lines to mean anything; the failure message lists
  // any errors shown.
  ASSERT_EQ(window->tblAtas->state(), DatasetState::Browse)
      << dialogs->texts(Kind::Error).join(';').toStdString();
  EXPECT_EQ(window->lblArquivoIntegridadeValor->text(), notFound) << "not \"Verificando\" for ever";
  EXPECT_EQ(window->lblArquivoIntegridade->text(), QStringLiteral("Integridade do arquivo:"));
  // A record without audio leaves playing disabled.
  EXPECT_FALSE(window->btnArquivoTocar->isEnabled());
}

}  // namespace
}  // namespace tavex::test

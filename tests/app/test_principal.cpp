#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QToolButton>

#include "app/frmprincipal.h"
#include "common/password.h"
#include "core/cliente.h"
#include "core/data/dataset.h"
#include "core/data/navigator.h"
#include "core/errors.h"
#include "core/login.h"
#include "core/usuario.h"
#include "support/dbfixture.h"

namespace tavex::test {
namespace {

using Kind = ScriptedDialogs::Kind;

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
    query(QStringLiteral("update proprietario set pasta = '%1'").arg(pasta));
    connect();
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

  QString pasta;
  std::unique_ptr<TfrmPrincipal> window;
};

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
  EXPECT_EQ(FPastaSom, pasta + QLatin1Char('/'));
}

TEST_F(MainWindowTest, OtherOperatorsBrowseButCannotChange) {
  addRecord(QStringLiteral("1/2015"));
  addRecord(QStringLiteral("2/2015"));
  start(2, QStringLiteral("joao"));
  ASSERT_TRUE(window->logado());
  EXPECT_EQ(window->lblUsuario->text(), QStringLiteral("Usuario: João"));
  EXPECT_FALSE(window->btnConfiguracoes->isEnabled());
  EXPECT_FALSE(window->btnUsuarios->isEnabled());
  EXPECT_TRUE(window->edtNumero->isReadOnly());
  EXPECT_TRUE(window->mmoObservacao->isReadOnly());
  EXPECT_FALSE(window->navPrincipal->button(DBNavigator::Insert)->isVisibleTo(window.get()));
  EXPECT_FALSE(window->navPrincipal->button(DBNavigator::Delete)->isVisibleTo(window.get()));
  click(DBNavigator::Prior);
  EXPECT_EQ(window->edtNumero->text(), QStringLiteral("1/2015"));
  EXPECT_THROW(window->tblAtas->edit(), Error);
  EXPECT_TRUE(window->btnPesquisar->isVisibleTo(window.get()));
}

TEST_F(MainWindowTest, CancelledLoginEndsWithoutAWindow) {
  start(0, {});
  EXPECT_FALSE(window->logado());
  EXPECT_FALSE(window->isVisible());
  EXPECT_FALSE(window->tblAtas->active()) << "the record table is never browsed";
  EXPECT_EQ(usuario.Codigo, 0);
}

TEST_F(MainWindowTest, NewRecordGetsTheProposedNumberAndNeedsAClassification) {
  addRecord(QStringLiteral("010/2015"));
  addRecord(QStringLiteral("003/2015"));
  start(1, QStringLiteral("admin"));
  click(DBNavigator::First);
  click(DBNavigator::Insert);
  EXPECT_EQ(window->edtNumero->text(), QStringLiteral("004/2015"))
      << "follows the record created last";
  window->cmbClassificacao->setCurrentText(QString());
  click(DBNavigator::Post);
  EXPECT_EQ(dialogs->texts(Kind::Error),
            QStringList{QStringLiteral("Error - O campo \"Classificação\" deve ser preenchido.")});
  EXPECT_EQ(window->tblAtas->state(), DatasetState::Insert);
  EXPECT_EQ(window->edtNumero->text(), QStringLiteral("004/2015"));
}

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
  folder.write(QStringLiteral("audio/1.mp3"), QByteArray(1000, 'x'));
  query(QStringLiteral(
      "insert into trecho (ata_id, descricao, inicio, fim) values (1, 'Completo', 0, 10)"));
  start(1, QStringLiteral("admin"));
  dialogs->answer(true);
  click(DBNavigator::Delete);
  EXPECT_EQ(scalar(QStringLiteral("select count(*) from ata")).toInt(), 0);
  EXPECT_FALSE(QFile::exists(pasta + QStringLiteral("/1.mp3")));
  EXPECT_EQ(scalar(QStringLiteral("select count(*) from trecho")).toInt(), 1);
}

TEST_F(MainWindowTest, ADeleteTheServerRefusesKeepsTheRecordAndItsFile) {
  addRecord(QStringLiteral("1/2015"), QStringLiteral("1.mp3"));
  folder.write(QStringLiteral("audio/1.mp3"), QByteArray(1000, 'x'));
  query(
      QStringLiteral("create trigger nao_apagar before delete on ata for each row "
                     "signal sqlstate '45000' set message_text = 'exclusao bloqueada'"));
  start(1, QStringLiteral("admin"));
  dialogs->answer(true);
  click(DBNavigator::Delete);
  ASSERT_EQ(dialogs->texts(Kind::Error).size(), 1);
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
  window->mmoObservacao->insertPlainText(QStringLiteral("ão com €"));
  EXPECT_EQ(window->tblAtas->state(), DatasetState::Edit);
  click(DBNavigator::Post);
  EXPECT_EQ(scalar(QStringLiteral("select OBSERVACAO from ata")).toString(),
            QStringLiteral("Sessão com €"));

  window->mmoObservacao->setPlainText(QStringLiteral("Votação 👍"));
  EXPECT_THROW(window->tblAtas->post(), Error);
  EXPECT_EQ(window->tblAtas->state(), DatasetState::Edit);
  EXPECT_EQ(window->mmoObservacao->toPlainText(), QStringLiteral("Votação 👍"));
  EXPECT_EQ(scalar(QStringLiteral("select OBSERVACAO from ata")).toString(),
            QStringLiteral("Sessão com €"));
}

TEST_F(MainWindowTest, ClosingWithUnsavedChangesAsks) {
  addRecord(QStringLiteral("1/2015"));
  start(1, QStringLiteral("admin"));
  window->mmoObservacao->setPlainText(QStringLiteral("não perder"));
  dialogs->answer(true);
  window->close();
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(scalar(QStringLiteral("select OBSERVACAO from ata")).toString(),
            QStringLiteral("não perder"));
}

}  // namespace
}  // namespace tavex::test

/*
 * Exercises TfrmUsuarios, the window over the usuario table, against a real upgraded database. It
 * drives the window through QTest key and mouse events on its navigator buttons, edit fields,
 * radio buttons and grid. SetUp creates a base with admin password 'segredo', connects and
 * upgrades it, so each test starts with a single operator, code 1, named Administrador. Helpers
 * insert operators behind the window's back, read single columns by id, and turn an exception
 * raised by a navigator click into the error-box text. Checks compare the widgets and the dataset
 * state of tblUsuarios with what the server stored, and ScriptedDialogs supplies the answers to
 * the delete and save questions.
 */
#include <QButtonGroup>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTableView>
#include <QTest>
#include <QToolButton>

#include "common/password.h"
#include "core/data/dataset.h"
#include "core/data/navigator.h"
#include "core/errors.h"
#include "core/schema.h"
#include "core/usuarios.h"
#include "support/dbfixture.h"

namespace tavex::test {
namespace {

using Kind = ScriptedDialogs::Kind;
using Nav = DBNavigator;

// Text of the required-field error for a given label, matched against what clickFailing returns.
QString requiredError(const QString& label) {
  return QStringLiteral("O campo \"%1\" deve ser preenchido.").arg(label);
}

class UsuariosTest : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    // ASSERT_NO_FATAL_FAILURE ends SetUp on a fatal failure in these helpers, and gtest then skips
    // the test body, so no test runs on a half-built base.
    ASSERT_NO_FATAL_FAILURE(createBase(QStringLiteral("segredo")));
    ASSERT_NO_FATAL_FAILURE(connect());
    upgrade();
  }
  void TearDown() override {
    // Destroys the window first, while the fixture it was built over still exists.
    frm.reset();
    DatabaseTest::TearDown();
  }

  void open() {
    // Each call replaces any previous window, so a test can reopen after closing one.
    frm = std::make_unique<TfrmUsuarios>();
    frm->show();
  }
  // Another operator, written behind the window's back; returns its code.
  int addOperator(const QString& nome, const QString& senha, const QString& admin,
                  const QString& habilitado = QStringLiteral("S")) {
    // Stores the password through hashPassword, in the same stored form the window writes.
    query(QStringLiteral("insert into usuario (nome, senha, habilitado, administrador) "
                         "values ('%1', '%2', '%3', '%4')")
              .arg(nome, hashPassword(senha), habilitado, admin));
    // The new code is read as max(id) right after the insert.
    return scalar(QStringLiteral("select max(id) from usuario")).toInt();
  }
  QVariant column(const QString& column, int id) {
    return scalar(QStringLiteral("select %1 from usuario where id = %2").arg(column).arg(id));
  }
  int operators() { return scalar(QStringLiteral("select count(*) from usuario")).toInt(); }

  // A real mouse click, so the button goes through its normal event handling.
  void click(Nav::Button b) { QTest::mouseClick(frm->dbnUsuarios->button(b), Qt::LeftButton); }
  // What the standard error box would show for the click, empty when nothing was raised. The
  // navigator lets errors rise to the application's handler; here they rise to the test.
  QString clickFailing(Nav::Button b) {
    try {
      // Calls click() directly, so an exception thrown while handling the click reaches this try
      // block.
      frm->dbnUsuarios->button(b)->click();
    } catch (const std::exception& e) {
      return errorBoxText({}, e);
    }
    return {};
  }
  // Key by key; letters outside ASCII arrive as typed text, as from a Portuguese keyboard.
  static void type(QLineEdit* edit, const QString& text) {
    edit->setFocus();
    for (QChar c : text) {
      // ASCII characters go as key clicks. Others are sent as Key_unknown carrying the character
      // as event text, which the line edit inserts.
      if (c.unicode() < 128)
        QTest::keyClick(edit, c.toLatin1());
      else
        QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
  }
  static void retype(QLineEdit* edit, const QString& text) {
    edit->setFocus();
    // Select-all followed by Backspace clears the field through key events, so the window sees a
    // change just as it does for typing.
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    type(edit, text);
  }
  // Insert comes first, so the typing fills a new record instead of editing the current one.
  void newOperator(const QString& nome, const QString& senha) {
    click(Nav::Insert);
    type(frm->edtNome, nome);
    type(frm->edtSenha, senha);
  }
  DatasetState state() const { return frm->tblUsuarios->state(); }
  // Reads the grid's display text through its model, so the administrator column gives 'Sim' or
  // 'Não' as the user sees it.
  QString gridText(int row, int col) const {
    return frm->grdUsuarios->model()->index(row, col).data().toString();
  }

  // Created by open() and reset in TearDown.
  std::unique_ptr<TfrmUsuarios> frm;
};

TEST_F(UsuariosTest, NewOperatorShowsTheNextCodeAndIsEnabledWithoutAnyoneChoosing) {
  open();
  EXPECT_EQ(frm->windowTitle(), QStringLiteral("Usuários"));
  EXPECT_EQ(frm->size(), QSize(494, 307));
  EXPECT_EQ(frm->minimumSize(), frm->maximumSize()) << "not resizable";
  EXPECT_FALSE(frm->edtCodigo->isEnabled());
  // The only operator after SetUp has code 1, shown in the disabled code field.
  EXPECT_EQ(frm->edtCodigo->text(), QStringLiteral("1"));

  click(Nav::Insert);
  EXPECT_EQ(state(), DatasetState::Insert);
  EXPECT_EQ(frm->edtCodigo->text(), QStringLiteral("2")) << "proposed before saving";
  // habilitado is already 'S' on the new record before any field is touched.
  EXPECT_EQ(frm->tblUsuarios->value("habilitado").toString(), QStringLiteral("S"));
  EXPECT_TRUE(frm->edtNome->text().isEmpty());
  EXPECT_TRUE(frm->edtSenha->text().isEmpty());
  EXPECT_TRUE(frm->edtSenha->placeholderText().isEmpty()) << "a new operator has no password";
  // Neither radio is checked, so the administrator flag stays undecided until the post.
  EXPECT_FALSE(frm->rdoAdministradorSim->isChecked());
  EXPECT_FALSE(frm->rdoAdministradorNao->isChecked());

  type(frm->edtNome, QStringLiteral("Maria Antônia"));
  type(frm->edtSenha, QStringLiteral("lua"));
  // After the post the shown code stays 2, the code of the row the server created.
  click(Nav::Post);
  EXPECT_EQ(state(), DatasetState::Browse);
  EXPECT_EQ(frm->edtCodigo->text(), QStringLiteral("2"));
  EXPECT_EQ(column(QStringLiteral("nome"), 2).toString(), QStringLiteral("Maria Antônia"));
  EXPECT_EQ(column(QStringLiteral("habilitado"), 2).toString(), QStringLiteral("S"));
}

TEST_F(UsuariosTest, AdministratorIsWhatWasChosenAndNoWhenNothingWas) {
  open();
  // Three posts: no radio clicked, Sim, then Não; posting with no choice must store 'N'.
  const struct {
    QRadioButton* choice;
    const char* stored;
  } cases[] = {
      {nullptr, "N"},
      {frm->rdoAdministradorSim, "S"},
      {frm->rdoAdministradorNao, "N"},
  };
  // row is also the grid row of each new operator, since operator 1 is in row 0.
  int row = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.choice ? c.choice->text().toStdString() : std::string("no choice"));
    newOperator(QStringLiteral("Operador %1").arg(row), QStringLiteral("x"));
    if (c.choice)
      QTest::mouseClick(c.choice, Qt::LeftButton);
    click(Nav::Post);
    ASSERT_EQ(state(), DatasetState::Browse);
    // Takes the code the window shows after the post, so each case checks its own row.
    const int id = frm->edtCodigo->text().toInt();
    EXPECT_EQ(column(QStringLiteral("administrador"), id).toString(), QLatin1String(c.stored));
    EXPECT_EQ(column(QStringLiteral("habilitado"), id).toString(), QStringLiteral("S"));
    // The window shows what the server stored.
    EXPECT_EQ(frm->rdoAdministradorSim->isChecked(), QLatin1String(c.stored) == "S");
    EXPECT_EQ(frm->rdoAdministradorNao->isChecked(), QLatin1String(c.stored) == "N");
    // Column 2 of the grid renders the stored flag in words.
    EXPECT_EQ(gridText(row, 2),
              QLatin1String(c.stored) == "S" ? QStringLiteral("Sim") : QStringLiteral("Não"));
    ++row;
  }
}

TEST_F(UsuariosTest, CodeAfterThePostIsTheServersWhenAnotherStationTookTheOneShown) {
  open();
  click(Nav::Insert);
  ASSERT_EQ(frm->edtCodigo->text(), QStringLiteral("2"));
  // Another station takes code 2 between the proposal and the post.
  const int other =
      addOperator(QStringLiteral("Outra estação"), QStringLiteral("y"), QStringLiteral("N"));
  ASSERT_EQ(other, 2);
  type(frm->edtNome, QStringLiteral("Nesta estação"));
  type(frm->edtSenha, QStringLiteral("z"));
  // The post must not overwrite code 2. It gets 3 from the server, and the form, the dataset and
  // the grid all move to it.
  click(Nav::Post);

  ASSERT_EQ(state(), DatasetState::Browse);
  EXPECT_EQ(scalar(QStringLiteral("select id from usuario where nome = 'Nesta estação'")).toInt(),
            3);
  EXPECT_EQ(column(QStringLiteral("nome"), 2).toString(), QStringLiteral("Outra estação"))
      << "the other station's operator is untouched";
  EXPECT_EQ(frm->edtCodigo->text(), QStringLiteral("3"));
  EXPECT_EQ(frm->tblUsuarios->value("id").toInt(), 3);
  // Row 2 is the third row: operators 1, 2 (the other station's) and 3.
  EXPECT_EQ(frm->grdUsuarios->currentIndex().row(), 2);
  EXPECT_EQ(gridText(2, 0), QStringLiteral("3"));
  EXPECT_EQ(gridText(1, 1), QStringLiteral("Outra estação"));
}

TEST_F(UsuariosTest, PasswordIsStoredHashedAndNeverShown) {
  open();
  EXPECT_EQ(frm->edtSenha->echoMode(), QLineEdit::Password);
  EXPECT_TRUE(frm->edtSenha->text().isEmpty()) << "nothing of the stored value";
  // An existing operator shows the senhaDefinida placeholder, never the stored value.
  EXPECT_EQ(frm->edtSenha->placeholderText(), TfrmUsuarios::senhaDefinida());

  // Longer than the ten characters of the old clear-text column, with accents and symbols.
  const QString senha = QStringLiteral("Sessão #15 às 19h, ok?");
  newOperator(QStringLiteral("Beatriz"), senha);
  // One mask character per typed character.
  EXPECT_EQ(frm->edtSenha->displayText(), QString(senha.size(), u'*'));
  click(Nav::Post);
  ASSERT_EQ(state(), DatasetState::Browse);
  const QString stored = column(QStringLiteral("senha"), 2).toString();
  // The stored value is in stored form and verifies only for the exact text, case included.
  EXPECT_TRUE(isStoredForm(stored)) << stored.toStdString();
  EXPECT_TRUE(verifyPassword(stored, senha));
  EXPECT_FALSE(verifyPassword(stored, senha.toUpper()));
  EXPECT_FALSE(stored.contains(QStringLiteral("Sess")));
  EXPECT_EQ(
      scalar(QStringLiteral("select count(*) from usuario where senha like '%Sess%'")).toInt(), 0);
  // After the post the field is empty again and the placeholder is back.
  EXPECT_TRUE(frm->edtSenha->text().isEmpty());
  EXPECT_EQ(frm->edtSenha->placeholderText(), TfrmUsuarios::senhaDefinida());

  // The field takes a sane length and no more.
  click(Nav::Edit);
  // kTamanhoSenha + 6 key presses leave kTamanhoSenha characters, and that shortened text is what
  // gets hashed.
  type(frm->edtSenha, QString(TfrmUsuarios::kTamanhoSenha + 6, u'k'));
  EXPECT_EQ(frm->edtSenha->text().size(), TfrmUsuarios::kTamanhoSenha);
  click(Nav::Post);
  EXPECT_TRUE(verifyPassword(column(QStringLiteral("senha"), 2).toString(),
                             QString(TfrmUsuarios::kTamanhoSenha, u'k')));
}

TEST_F(UsuariosTest, EditingWithoutTypingAPasswordKeepsTheStoredOneByteForByte) {
  // Created disabled ('N'), to show the window never changes that flag.
  const int id = addOperator(QStringLiteral("Joao"), QStringLiteral("velha"), QStringLiteral("N"),
                             QStringLiteral("N"));
  const QString hash = column(QStringLiteral("senha"), id).toString();
  open();
  // Next moves from operator 1 to Joao.
  click(Nav::Next);
  ASSERT_EQ(frm->edtNome->text(), QStringLiteral("Joao"));

  retype(frm->edtNome, QStringLiteral("João Silva"));
  EXPECT_EQ(state(), DatasetState::Edit);
  click(Nav::Post);
  EXPECT_EQ(column(QStringLiteral("nome"), id).toString(), QStringLiteral("João Silva"));
  // A post with an empty password field keeps the stored hash exactly.
  EXPECT_EQ(column(QStringLiteral("senha"), id).toString(), hash);

  // Typed and erased again is not typed.
  type(frm->edtSenha, QStringLiteral("abc"));
  // Three Backspaces erase 'abc'; an emptied field counts as no password typed.
  for (int i = 0; i < 3; ++i)
    QTest::keyClick(frm->edtSenha, Qt::Key_Backspace);
  QTest::mouseClick(frm->rdoAdministradorSim, Qt::LeftButton);
  click(Nav::Post);
  EXPECT_EQ(column(QStringLiteral("administrador"), id).toString(), QStringLiteral("S"));
  EXPECT_EQ(column(QStringLiteral("senha"), id).toString(), hash);

  // Only a nonempty password replaces the hash.
  type(frm->edtSenha, QStringLiteral("nova"));
  click(Nav::Post);
  const QString changed = column(QStringLiteral("senha"), id).toString();
  EXPECT_TRUE(verifyPassword(changed, QStringLiteral("nova")));
  EXPECT_FALSE(verifyPassword(changed, QStringLiteral("velha")));

  // This window never enables or disables an existing operator.
  EXPECT_EQ(column(QStringLiteral("habilitado"), id).toString(), QStringLiteral("N"));
}

TEST_F(UsuariosTest, TypingThePasswordEditsTheRecordLikeAnyFieldAndCancelDropsIt) {
  const int id = addOperator(QStringLiteral("Carlos"), QStringLiteral("sol"), QStringLiteral("N"));
  const QString hash = column(QStringLiteral("senha"), id).toString();
  open();
  click(Nav::Last);
  ASSERT_EQ(frm->edtCodigo->text(), QString::number(id));
  ASSERT_EQ(state(), DatasetState::Browse);

  // Typing in the password field alone moves the dataset into Edit and enables Post.
  type(frm->edtSenha, QStringLiteral("lua"));
  EXPECT_EQ(state(), DatasetState::Edit);
  EXPECT_TRUE(frm->dbnUsuarios->button(Nav::Post)->isEnabled());
  // Cancel drops the typed password: the field empties, the placeholder returns and the hash is
  // unchanged.
  click(Nav::Cancel);
  EXPECT_EQ(state(), DatasetState::Browse);
  EXPECT_TRUE(frm->edtSenha->text().isEmpty());
  EXPECT_EQ(frm->edtSenha->placeholderText(), TfrmUsuarios::senhaDefinida());
  EXPECT_EQ(column(QStringLiteral("senha"), id).toString(), hash);

  // A password typed alone is a change: moving away posts it rather than dropping it.
  type(frm->edtSenha, QStringLiteral("lua"));
  click(Nav::First);
  EXPECT_EQ(state(), DatasetState::Browse);
  // First goes to operator 1, the lowest code.
  EXPECT_EQ(frm->edtCodigo->text(), QStringLiteral("1"));
  EXPECT_TRUE(frm->edtSenha->text().isEmpty()) << "the next operator's field starts empty";
  EXPECT_TRUE(
      verifyPassword(column(QStringLiteral("senha"), id).toString(), QStringLiteral("lua")));
}

TEST_F(UsuariosTest, NewOperatorWithoutNameOrPasswordIsRefusedByFieldAndStaysInInsert) {
  open();
  const struct {
    const char* nome;
    const char* senha;
    bool senhaApagada;  // typed and erased again
    const char* campo;
  } cases[] = {
      {"", "abc", false, "Nome"},
      {"Ana", "", false, "Senha"},
      {"Ana", "abc", true, "Senha"},
      {"", "", false, "Nome"},
  };
  // Each case starts a new insert and cancels it at the end, so the table keeps only the admin.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.nome) + "/" + c.senha + (c.senhaApagada ? " erased" : ""));
    newOperator(QString::fromUtf8(c.nome), QString::fromUtf8(c.senha));
    if (c.senhaApagada)
      for (int i = 0; i < 3; ++i)
        QTest::keyClick(frm->edtSenha, Qt::Key_Backspace);
    // Nome is checked before Senha: when both are empty, Nome is the field reported.
    EXPECT_EQ(clickFailing(Nav::Post), requiredError(QString::fromUtf8(c.campo)));
    EXPECT_EQ(state(), DatasetState::Insert);
    EXPECT_EQ(frm->edtNome->text(), QString::fromUtf8(c.nome));
    // What was typed survives the refusal; an erased password stays empty.
    EXPECT_EQ(frm->edtSenha->text(), c.senhaApagada ? QString() : QString::fromUtf8(c.senha));
    EXPECT_EQ(frm->edtCodigo->text(), QStringLiteral("2")) << "the proposal stays";
    EXPECT_EQ(operators(), 1);
    click(Nav::Cancel);
  }

  // Refused, completed, posted: the password typed before the refusal is the one stored.
  newOperator(QString(), QStringLiteral("abc"));
  ASSERT_EQ(clickFailing(Nav::Post), requiredError(QStringLiteral("Nome")));
  type(frm->edtNome, QStringLiteral("Ana"));
  // An empty string means no exception was raised, so this post succeeded.
  EXPECT_EQ(clickFailing(Nav::Post), QString());
  ASSERT_EQ(state(), DatasetState::Browse);
  EXPECT_TRUE(verifyPassword(column(QStringLiteral("senha"), 2).toString(), QStringLiteral("abc")));
}

TEST_F(UsuariosTest, DeleteAsksAndMayRemoveTheLoggedInAndTheLastAdministrator) {
  open();
  ASSERT_EQ(frm->edtNome->text(), QStringLiteral("Administrador"));
  // Scripted answers are used in order: the first delete is declined, the second confirmed.
  dialogs->answer(false).answer(true);
  click(Nav::Delete);
  EXPECT_EQ(operators(), 1);
  click(Nav::Delete);
  // Nothing prevents deleting the logged-in, last administrator, which leaves the table empty.
  EXPECT_EQ(operators(), 0);
  EXPECT_EQ(dialogs->texts(Kind::Ask), QStringList(2, DBNavigator::deleteQuestion()));
  EXPECT_EQ(frm->grdUsuarios->model()->rowCount(), 0);
  EXPECT_TRUE(frm->edtCodigo->text().isEmpty());
  EXPECT_TRUE(frm->edtNome->text().isEmpty());
  // With no current record the placeholder goes away too.
  EXPECT_TRUE(frm->edtSenha->placeholderText().isEmpty());

  // In the empty table the first thing typed or chosen starts a new operator and stays shown.
  enum class First { Nome, Senha, Administrador };
  // Codes are not reused after deletes: admin 1 is gone, so the first new operator gets 2, then 3
  // and 4.
  int expectedId = 2;
  for (First first : {First::Nome, First::Senha, First::Administrador}) {
    SCOPED_TRACE(static_cast<int>(first));
    // Rounds after the first delete the operator the previous round posted, so each round starts
    // from an empty table.
    if (operators() > 0) {
      dialogs->answer(true);
      click(Nav::Delete);
    }
    ASSERT_EQ(operators(), 0);
    ASSERT_EQ(state(), DatasetState::Browse);
    switch (first) {
      case First::Nome:
        type(frm->edtNome, QStringLiteral("Novo administrador"));
        EXPECT_EQ(frm->edtNome->text(), QStringLiteral("Novo administrador"));
        break;
      case First::Senha:
        type(frm->edtSenha, QStringLiteral("nova"));
        EXPECT_EQ(frm->edtSenha->text(), QStringLiteral("nova"));
        break;
      case First::Administrador:
        QTest::mouseClick(frm->rdoAdministradorSim, Qt::LeftButton);
        EXPECT_TRUE(frm->rdoAdministradorSim->isChecked());
        break;
    }
    // Whichever control was touched first switched the empty table into Insert with the next code
    // proposed.
    EXPECT_EQ(state(), DatasetState::Insert);
    EXPECT_EQ(frm->edtCodigo->text(), QString::number(expectedId));
    if (first != First::Nome)
      type(frm->edtNome, QStringLiteral("Novo administrador"));
    if (first != First::Senha)
      type(frm->edtSenha, QStringLiteral("nova"));
    // The remaining controls are filled, so every round posts the same complete administrator.
    if (first != First::Administrador)
      QTest::mouseClick(frm->rdoAdministradorSim, Qt::LeftButton);
    click(Nav::Post);
    ASSERT_EQ(state(), DatasetState::Browse);
    QSqlQuery q =
        query(QStringLiteral("select id, nome, habilitado, administrador, senha from usuario"));
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toInt(), expectedId);
    EXPECT_EQ(q.value(1).toString(), QStringLiteral("Novo administrador"));
    EXPECT_EQ(q.value(2).toString(), QStringLiteral("S"));
    EXPECT_EQ(q.value(3).toString(), QStringLiteral("S"));
    EXPECT_TRUE(verifyPassword(q.value(4).toString(), QStringLiteral("nova")));
    ++expectedId;
  }
}

TEST_F(UsuariosTest, GridFollowsTheCurrentRecordBothWays) {
  addOperator(QStringLiteral("Beatriz"), QStringLiteral("b"), QStringLiteral("N"));
  // Operators 2 and 3; Carlos is an administrator.
  addOperator(QStringLiteral("Carlos"), QStringLiteral("c"), QStringLiteral("S"));
  open();
  QTableView* grid = frm->grdUsuarios;
  ASSERT_EQ(grid->model()->rowCount(), 3);
  const QStringList titles{QStringLiteral("Código"), QStringLiteral("Nome"),
                           QStringLiteral("Administrador")};
  // Expected column widths, in pixels.
  const QList<int> widths{50, 300, 100};
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(grid->model()->headerData(c, Qt::Horizontal).toString(), titles[c]);
    EXPECT_EQ(grid->columnWidth(c), widths[c]);
  }
  EXPECT_EQ(gridText(2, 1), QStringLiteral("Carlos"));
  EXPECT_EQ(gridText(0, 2), QStringLiteral("Sim")) << "the administrator, shown in words";
  EXPECT_EQ(gridText(1, 2), QStringLiteral("Não"));
  EXPECT_EQ(gridText(2, 2), QStringLiteral("Sim"));
  EXPECT_EQ(grid->y() + grid->height(), frm->height()) << "at the bottom";

  // Clicking the centre of row 2's name cell makes Carlos the current record in the form.
  QTest::mouseClick(grid->viewport(), Qt::LeftButton, {},
                    grid->visualRect(grid->model()->index(2, 1)).center());
  EXPECT_EQ(frm->edtNome->text(), QStringLiteral("Carlos"));
  EXPECT_EQ(frm->edtCodigo->text(), QStringLiteral("3"));
  EXPECT_TRUE(frm->rdoAdministradorSim->isChecked());

  // Prior moves the form and the grid selection to row 1.
  click(Nav::Prior);
  EXPECT_EQ(grid->currentIndex().row(), 1);
  retype(frm->edtNome, QStringLiteral("Beatriz Souza"));
  click(Nav::Post);
  // The grid shows the posted name and keeps the same row current.
  EXPECT_EQ(gridText(1, 1), QStringLiteral("Beatriz Souza"));
  EXPECT_EQ(grid->currentIndex().row(), 1);
}

TEST_F(UsuariosTest, ServerErrorsOnPostAndDeleteLeaveTheRecordInItsState) {
  const int id = addOperator(QStringLiteral("Carlos"), QStringLiteral("c"), QStringLiteral("N"));
  open();
  click(Nav::Last);

  // A character the column's encoding cannot hold.
  type(frm->edtNome, QStringLiteral("Ω"));
  // The error names the field, and the record stays in Edit with the text as typed.
  EXPECT_TRUE(clickFailing(Nav::Post).startsWith(
      QStringLiteral("O campo \"Nome\" contém caracteres que o banco de dados não aceita")));
  EXPECT_EQ(state(), DatasetState::Edit);
  EXPECT_EQ(frm->edtNome->text(), QStringLiteral("CarlosΩ"));

  // Renaming the table behind the window makes the next post and delete fail on the server.
  query(QStringLiteral("rename table usuario to usuario_fora"));
  // Removes the Ω, so this post fails only because the table is missing.
  QTest::keyClick(frm->edtNome, Qt::Key_Backspace);
  const QString postError = clickFailing(Nav::Post);
  EXPECT_TRUE(postError.contains(QStringLiteral("usuario"))) << postError.toStdString();
  EXPECT_EQ(state(), DatasetState::Edit);
  EXPECT_EQ(frm->edtNome->text(), QStringLiteral("Carlos"));
  click(Nav::Cancel);

  // The delete is confirmed but fails on the server; the record stays current and the grid still
  // lists both operators.
  dialogs->answer(true);
  const QString deleteError = clickFailing(Nav::Delete);
  EXPECT_TRUE(deleteError.contains(QStringLiteral("usuario"))) << deleteError.toStdString();
  EXPECT_EQ(state(), DatasetState::Browse);
  EXPECT_EQ(frm->edtCodigo->text(), QString::number(id));
  EXPECT_EQ(frm->grdUsuarios->model()->rowCount(), 2);
  // With the table restored, both operators are still there, so the failed delete removed nothing.
  query(QStringLiteral("rename table usuario_fora to usuario"));
  EXPECT_EQ(operators(), 2);
}

TEST_F(UsuariosTest, ClosingWithAPendingChangeAsksWhetherToSaveIt) {
  using R = Dialogs::Resposta;
  const int id = addOperator(QStringLiteral("Carlos"), QStringLiteral("c"), QStringLiteral("N"));
  // Six ways to leave with a change pending: Esc or the close box, during an insert or an edit,
  // answering Não or Cancelar.
  const struct {
    const char* how;
    bool insert;
    bool esc;
    R resposta;
  } cases[] = {
      {"Esc during an insert, Não", true, true, R::Nao},
      {"Esc during an edit, Não", false, true, R::Nao},
      {"close box during an insert, Não", true, false, R::Nao},
      {"close box during an edit, Não", false, false, R::Nao},
      {"Esc during an edit, Cancelar", false, true, R::Cancelar},
      {"close box during an insert, Cancelar", true, false, R::Cancelar},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    // A new window for each case, since Não closes the previous one.
    open();
    if (c.insert) {
      newOperator(QStringLiteral("Meio digitado"), QStringLiteral("x"));
    } else {
      click(Nav::Last);
      retype(frm->edtNome, QStringLiteral("Outro nome"));
      type(frm->edtSenha, QStringLiteral("x"));
    }
    ASSERT_TRUE(frm->tblUsuarios->editing());
    // This answer is the reply to the save question that closing raises.
    dialogs->answer(c.resposta);
    if (c.esc)
      QTest::keyClick(frm->edtNome, Qt::Key_Escape);
    else
      frm->close();
    EXPECT_EQ(dialogs->texts(Kind::Ask).last(), QStringLiteral("Deseja salvar as alterações?"));
    // Neither Não nor Cancelar writes anything: the count and Carlos's name and password are
    // unchanged.
    EXPECT_EQ(operators(), 2);
    EXPECT_EQ(column(QStringLiteral("nome"), id).toString(), QStringLiteral("Carlos"));
    EXPECT_TRUE(
        verifyPassword(column(QStringLiteral("senha"), id).toString(), QStringLiteral("c")));
    if (c.resposta == R::Cancelar) {
      EXPECT_TRUE(frm->isVisible()) << "Cancelar keeps the window and what was typed";
      EXPECT_TRUE(frm->tblUsuarios->editing());
      EXPECT_EQ(frm->edtNome->text(),
                c.insert ? QStringLiteral("Meio digitado") : QStringLiteral("Outro nome"));
    } else {
      EXPECT_FALSE(frm->isVisible());
      // Não closes the window as Rejected and discards the pending change.
      EXPECT_EQ(frm->result(), QDialog::Rejected);
      EXPECT_EQ(state(), DatasetState::Browse);
    }
  }

  // Sim saves it and closes; a save the data layer refuses keeps the window open.
  open();
  newOperator(QStringLiteral("Diana"), QStringLiteral("d"));
  // Sim posts Diana and closes, raising the count to 3.
  dialogs->answer(R::Sim);
  frm->close();
  EXPECT_FALSE(frm->isVisible());
  EXPECT_EQ(operators(), 3);
  open();
  click(Nav::Insert);
  // Only a password and no name, so Sim's save is refused with the required-field error and the
  // window stays open in Insert.
  type(frm->edtSenha, QStringLiteral("sem nome"));
  dialogs->answer(R::Sim);
  frm->close();
  EXPECT_TRUE(frm->isVisible());
  EXPECT_EQ(dialogs->texts(Kind::Error).last(), requiredError(QStringLiteral("Nome")));
  EXPECT_EQ(state(), DatasetState::Insert);
  EXPECT_EQ(operators(), 3);
}

}  // namespace
}  // namespace tavex::test

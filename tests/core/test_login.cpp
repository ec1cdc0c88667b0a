/*
 * Drives the login dialog `TfrmLogin` with real key presses and mouse clicks against a test
 * database that holds four operators. The tests check the operator list, how the name list, the
 * code field and the password field keep in step, how refusals are reported, and how
 * `showLoginDialog` sets the global `usuario`. The fixture builds and upgrades the base, adds the
 * operators and clears `usuario` before each test. Messages shown to the operator are read back
 * from `dialogs`. `ScriptedModal` runs a callback for each modal dialog and counts how many were
 * opened.
 */
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "common/password.h"
#include "core/dialogs.h"
#include "core/errors.h"
#include "core/login.h"
#include "core/schema.h"
#include "core/usuario.h"
#include "support/dbfixture.h"

// Readable texts in failure messages.
static void PrintTo(const QString& text, std::ostream* os) {
  *os << '"' << text.toStdString() << '"';
}

namespace tavex::test {
namespace {

using Kind = ScriptedDialogs::Kind;

// This is the single text used for every refused login, whether the password is wrong or the code
// names no listed operator.
const QString kInvalida = QStringLiteral("Senha inválida!");

// Operators: 1 Administrador (the base script's, "segredo"), 2 Beatriz Souza, 3 Carlos Lima,
// and 4 Débora Reis, who is not enabled.
class LoginTest : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    // If creating the base or connecting fails, SetUp stops there rather than running the later
    // steps without a database.
    ASSERT_NO_FATAL_FAILURE(createBase(QStringLiteral("segredo")));
    ASSERT_NO_FATAL_FAILURE(connect());
    upgrade();
    // The last two arguments are habilitado and administrador; Débora's 'N' in habilitado keeps
    // her out of the list.
    addOperator(2, QStringLiteral("Beatriz Souza"), QStringLiteral("Lua#2015"), 'S', 'N');
    addOperator(3, QStringLiteral("Carlos Lima"), QStringLiteral("sol"), 'S', 'S');
    addOperator(4, QStringLiteral("Débora Reis"), QStringLiteral("chuva"), 'N', 'N');
    // Clears the global current user so that nothing left by an earlier test can satisfy the
    // checks.
    usuario = TUser{};
  }

  void TearDown() override {
    // The dialog is destroyed before the database fixture is torn down.
    frm.reset();
    usuario = TUser{};
    DatabaseTest::TearDown();
  }

  // Passwords are stored only in their hashed form, which is the form the dialog checks with
  // `verifyPassword`.
  void addOperator(int id, const QString& nome, const QString& senha, char habilitado,
                   char administrador) {
    // The stored form is base64 and '$' only: safe inside quotes.
    query(QStringLiteral("insert into usuario (id, nome, senha, habilitado, administrador) "
                         "values (%1, '%2', '%3', '%4', '%5')")
              .arg(id)
              .arg(nome, hashPassword(senha), QChar::fromLatin1(habilitado),
                   QChar::fromLatin1(administrador)));
  }

  // Shows the dialog as the program would and waits until it has the keyboard.
  static void activate(QWidget& window) {
    window.show();
    window.activateWindow();
    // Without an active window there may be no focus widget, and `press` and `type` would have
    // nowhere to send keys.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  }

  void open() {
    frm = std::make_unique<TfrmLogin>();
    ASSERT_NO_FATAL_FAILURE(activate(*frm));
  }

  // Keys go where the operator's keyboard goes: to the widget that has the focus now.
  static QWidget* focused() { return QApplication::focusWidget(); }
  static void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    // A failed assert inside this static helper returns only from the helper; the test itself
    // carries on.
    ASSERT_NE(focused(), nullptr);
    QTest::keyClick(focused(), key, modifiers);
  }
  static void type(const QString& text) {
    for (QChar c : text) {
      ASSERT_NE(focused(), nullptr);
      // `toLatin1` gives 0 for characters beyond Latin-1, so only Latin-1 text can be typed this
      // way.
      QTest::keyClick(focused(), c.toLatin1());
    }
  }
  static void clickInto(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton); }
  // Replaces the whole text of the focused field.
  static void retype(const QString& text) {
    // Ctrl+A selects everything and Backspace deletes it, so `retype(QString())` simply empties
    // the field.
    press(Qt::Key_A, Qt::ControlModifier);
    press(Qt::Key_Backspace);
    type(text);
  }

  // Inform texts come before Warn texts, whatever order they were shown in, so the tests only
  // count them or compare the whole list.
  QStringList messages() const { return dialogs->texts(Kind::Inform) + dialogs->texts(Kind::Warn); }

  std::unique_ptr<TfrmLogin> frm;
};

TEST_F(LoginTest, OpensWithTheEnabledOperatorsByNameAndNothingChosen) {
  ASSERT_NO_FATAL_FAILURE(open());

  EXPECT_EQ(frm->windowTitle(), QStringLiteral("tavex Sound - Login"));
  // Only 3 of the 4 operators are listed, because Débora is not enabled.
  ASSERT_EQ(frm->aryUsuarios.size(), 3);
  const QStringList nomes{QStringLiteral("Administrador"), QStringLiteral("Beatriz Souza"),
                          QStringLiteral("Carlos Lima")};
  const QList<int> codigos{1, 2, 3};
  const QList<bool> admins{true, false, true};
  const QStringList senhas{QStringLiteral("segredo"), QStringLiteral("Lua#2015"),
                           QStringLiteral("sol")};
  ASSERT_EQ(frm->cmbUsuario->count(), 3);
  for (int i = 0; i < 3; ++i) {
    const TUser& u = frm->aryUsuarios.at(i);
    EXPECT_EQ(u.Nome, nomes.at(i));
    EXPECT_EQ(frm->cmbUsuario->itemText(i), nomes.at(i)) << "list and array in the same order";
    EXPECT_EQ(u.Codigo, codigos.at(i));
    EXPECT_EQ(u.Admin, admins.at(i));
    // `Senha` holds the stored hash, never the password in clear.
    EXPECT_TRUE(isStoredForm(u.Senha));
    EXPECT_TRUE(verifyPassword(u.Senha, senhas.at(i)));
  }

  // On opening nothing is chosen: index -1, an empty code, focus in the list, and a tag of 0,
  // which means no login yet.
  EXPECT_EQ(frm->cmbUsuario->currentIndex(), -1);
  EXPECT_TRUE(frm->cmbUsuario->currentText().isEmpty());
  EXPECT_TRUE(frm->edtUsuarioCodigo->text().isEmpty());
  EXPECT_EQ(focused(), frm->cmbUsuario);
  EXPECT_EQ(frm->tag(), 0);
  EXPECT_EQ(frm->selecionado().Codigo, 0);

  frm->edtSenha->setText(QStringLiteral("abc"));
  EXPECT_EQ(frm->edtSenha->displayText(), QStringLiteral("***"));
  EXPECT_EQ(frm->btnSair->text(), QStringLiteral("Sair"));
  EXPECT_EQ(frm->btnEntrar->text(), QStringLiteral("Entrar"));
  // Sair sits left of Entrar. With NoFocus, neither Tab nor a mouse click moves the keyboard focus
  // onto a button.
  EXPECT_LT(frm->btnSair->x(), frm->btnEntrar->x());
  for (QPushButton* b : {frm->btnSair, frm->btnEntrar}) {
    EXPECT_TRUE(b->isFlat());
    EXPECT_FALSE(b->icon().isNull());
    EXPECT_EQ(b->focusPolicy(), Qt::NoFocus);
  }
  EXPECT_EQ(frm->minimumSize(), frm->maximumSize()) << "fixed size";
}

TEST_F(LoginTest, NameEnterPasswordEnterLogsIn) {
  ASSERT_NO_FATAL_FAILURE(open());
  type(QStringLiteral("Beatriz Souza"));
  // The code is filled in while typing, before the list is left.
  EXPECT_EQ(frm->edtUsuarioCodigo->text(), QStringLiteral("2"));
  press(Qt::Key_Return);
  EXPECT_EQ(focused(), frm->edtSenha);
  // Return only moves on to the password; it is consumed and does not change the list's text.
  EXPECT_EQ(frm->cmbUsuario->currentText(), QStringLiteral("Beatriz Souza")) << "Enter consumed";
  type(QStringLiteral("Lua#2015"));
  press(Qt::Key_Enter);

  // A tag of 1 marks a successful login; the dialog is also accepted and hidden.
  EXPECT_EQ(frm->tag(), 1);
  EXPECT_EQ(frm->result(), QDialog::Accepted);
  EXPECT_FALSE(frm->isVisible());
  const TUser u = frm->selecionado();
  EXPECT_EQ(u.Codigo, 2);
  EXPECT_EQ(u.Nome, QStringLiteral("Beatriz Souza"));
  EXPECT_FALSE(u.Admin);
  EXPECT_TRUE(verifyPassword(u.Senha, QStringLiteral("Lua#2015")));
  EXPECT_TRUE(messages().isEmpty());
}

TEST_F(LoginTest, PasswordMustMatchExactlyAndEveryRetryIsAllowed) {
  ASSERT_NO_FATAL_FAILURE(open());
  // From index -1, the first Down chooses index 0 (Administrador) and the second chooses index 1
  // (Beatriz).
  press(Qt::Key_Down);
  press(Qt::Key_Down);
  ASSERT_EQ(frm->cmbUsuario->currentText(), QStringLiteral("Beatriz Souza"));
  ASSERT_EQ(frm->edtUsuarioCodigo->text(), QStringLiteral("2"));
  press(Qt::Key_Return);

  // The wrong passwords differ by case, by a trailing space or by a missing last character, and
  // one is empty; each is refused.
  const QStringList wrong{QStringLiteral("lua#2015"), QStringLiteral("LUA#2015"),
                          QStringLiteral("Lua#2015 "), QStringLiteral("Lua#201"), QString()};
  for (int i = 0; i < wrong.size(); ++i) {
    SCOPED_TRACE(wrong.at(i).toStdString());
    // After a refusal the whole password is selected, so typing replaces it.
    if (wrong.at(i).isEmpty())
      press(Qt::Key_Backspace);
    else
      type(wrong.at(i));
    ASSERT_EQ(frm->edtSenha->text(), wrong.at(i));
    press(Qt::Key_Return);
    // Each refusal adds exactly one message.
    EXPECT_EQ(messages().size(), i + 1);
    EXPECT_EQ(messages().last(), kInvalida);
    EXPECT_TRUE(frm->isVisible());
    EXPECT_EQ(frm->tag(), 0);
    EXPECT_EQ(focused(), frm->edtSenha);
    EXPECT_EQ(frm->edtSenha->selectedText(), wrong.at(i));
  }

  type(QStringLiteral("Lua#2015"));
  press(Qt::Key_Return);
  EXPECT_EQ(frm->tag(), 1);
  EXPECT_EQ(frm->selecionado().Codigo, 2);
}

TEST_F(LoginTest, ChoosingOrTypingANameInAnyCaseFillsTheCode) {
  ASSERT_NO_FATAL_FAILURE(open());
  press(Qt::Key_Down);
  EXPECT_EQ(frm->cmbUsuario->currentIndex(), 0);
  EXPECT_EQ(frm->edtUsuarioCodigo->text(), QStringLiteral("1"));
  press(Qt::Key_Down);
  EXPECT_EQ(frm->edtUsuarioCodigo->text(), QStringLiteral("2"));

  retype(QStringLiteral("Xavier"));
  EXPECT_TRUE(frm->edtUsuarioCodigo->text().isEmpty()) << "no operator has that name";
  clickInto(frm->btnEntrar);
  EXPECT_TRUE(messages().isEmpty()) << "with the code field empty Entrar does nothing";
  EXPECT_TRUE(frm->isVisible());

  retype(QStringLiteral("carlos lima"));
  // Matching ignores case. Return then sets the list to the stored spelling at index 2.
  EXPECT_EQ(frm->edtUsuarioCodigo->text(), QStringLiteral("3"));
  press(Qt::Key_Return);
  EXPECT_EQ(frm->cmbUsuario->currentIndex(), 2);
  EXPECT_EQ(frm->cmbUsuario->currentText(), QStringLiteral("Carlos Lima"));
  type(QStringLiteral("sol"));
  press(Qt::Key_Return);
  EXPECT_EQ(frm->tag(), 1);
  EXPECT_EQ(frm->selecionado().Codigo, 3);
  EXPECT_TRUE(frm->selecionado().Admin);
}

TEST_F(LoginTest, PasswordFirstThenNameThenClickOnEntrar) {
  ASSERT_NO_FATAL_FAILURE(open());
  clickInto(frm->edtSenha);
  type(QStringLiteral("sol"));
  clickInto(frm->cmbUsuario->lineEdit());
  ASSERT_EQ(focused(), frm->cmbUsuario);
  type(QStringLiteral("Carlos Lima"));
  // Entrar takes no focus, so clicking it after typing the name still logs in; the order of the
  // fields does not matter.
  clickInto(frm->btnEntrar);
  EXPECT_TRUE(messages().isEmpty()) << messages().join(u'\n').toStdString();
  EXPECT_EQ(frm->tag(), 1);
  EXPECT_EQ(frm->selecionado().Codigo, 3);
}

// A code typed and not left does not change the selection; the password is checked against the
// operator the list shows.
TEST_F(LoginTest, CodeNotLeftLeavesThePreviousSelection) {
  ASSERT_NO_FATAL_FAILURE(open());
  type(QStringLiteral("Beatriz Souza"));
  press(Qt::Key_Return);
  type(QStringLiteral("Lua#2015"));
  clickInto(frm->edtUsuarioCodigo);
  ASSERT_EQ(focused(), frm->edtUsuarioCodigo);
  // The code field keeps the focus because Entrar never takes it, so the new code is not applied
  // and Beatriz stays chosen.
  retype(QStringLiteral("3"));
  EXPECT_EQ(frm->cmbUsuario->currentText(), QStringLiteral("Beatriz Souza"));

  clickInto(frm->btnEntrar);
  EXPECT_TRUE(messages().isEmpty());
  EXPECT_EQ(frm->tag(), 1);
  EXPECT_EQ(frm->selecionado().Codigo, 2) << "Beatriz, not code 3";
}

TEST_F(LoginTest, CodeNotLeftRefusesTheOtherOperatorsPasswordUntilLeft) {
  ASSERT_NO_FATAL_FAILURE(open());
  type(QStringLiteral("Beatriz Souza"));
  press(Qt::Key_Return);
  type(QStringLiteral("sol"));  // Carlos's password
  clickInto(frm->edtUsuarioCodigo);
  retype(QStringLiteral("3"));
  clickInto(frm->btnEntrar);
  // Only one message: the password was checked against Beatriz, the operator the list still
  // showed.
  EXPECT_EQ(messages(), QStringList{kInvalida});
  EXPECT_EQ(frm->tag(), 0);

  // The refusal put the focus on the password: the code field has now been left.
  EXPECT_EQ(focused(), frm->edtSenha);
  // Moving the focus to the password left the code field, so code 3 now chooses Carlos, and Return
  // with "sol" still in the field succeeds.
  EXPECT_EQ(frm->cmbUsuario->currentText(), QStringLiteral("Carlos Lima"));
  press(Qt::Key_Return);
  EXPECT_EQ(frm->tag(), 1);
  EXPECT_EQ(frm->selecionado().Codigo, 3);
}

TEST_F(LoginTest, CodeOfNoListedOperatorClearsTheSelection) {
  struct Case {
    QString codigo;
    QString senha;
  };
  // 4 is Débora, who is not enabled; her own password does not let her in.
  const std::vector<Case> cases{{QStringLiteral("99"), QStringLiteral("Lua#2015")},
                                {QStringLiteral("4"), QStringLiteral("chuva")},
                                {QStringLiteral("abc"), QStringLiteral("Lua#2015")},
                                {QStringLiteral("0"), QStringLiteral("Lua#2015")}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codigo.toStdString());
    // A fresh recorder for each case, so `messages()` holds only that case's refusal; `open()`
    // also replaces `frm`.
    dialogs.reset();
    dialogs = std::make_unique<ScriptedDialogs>();
    ASSERT_NO_FATAL_FAILURE(open());
    type(QStringLiteral("Beatriz Souza"));
    clickInto(frm->edtUsuarioCodigo);
    retype(c.codigo);
    press(Qt::Key_Return);

    EXPECT_EQ(focused(), frm->edtSenha);
    EXPECT_EQ(frm->cmbUsuario->currentIndex(), -1);
    EXPECT_TRUE(frm->cmbUsuario->currentText().isEmpty());
    EXPECT_EQ(frm->edtUsuarioCodigo->text(), c.codigo) << "the code typed stays";
    type(c.senha);
    clickInto(frm->btnEntrar);
    EXPECT_EQ(messages(), QStringList{kInvalida});
    EXPECT_EQ(frm->tag(), 0);
    EXPECT_TRUE(frm->isVisible());
  }
}

TEST_F(LoginTest, EmptiedCodeFieldClearsTheSelectionAndEntrarDoesNothing) {
  ASSERT_NO_FATAL_FAILURE(open());
  type(QStringLiteral("Carlos Lima"));
  clickInto(frm->edtUsuarioCodigo);
  retype(QString());
  press(Qt::Key_Return);
  EXPECT_EQ(frm->cmbUsuario->currentIndex(), -1);
  EXPECT_TRUE(frm->cmbUsuario->currentText().isEmpty());
  type(QStringLiteral("sol"));
  // Neither Return in the password nor Entrar does anything with an emptied code: no message and
  // no login.
  press(Qt::Key_Return);
  clickInto(frm->btnEntrar);
  EXPECT_TRUE(messages().isEmpty());
  EXPECT_EQ(frm->tag(), 0);
  EXPECT_TRUE(frm->isVisible());
}

TEST_F(LoginTest, DigitTypedIntoTheEmptyListGoesToTheCodeField) {
  ASSERT_NO_FATAL_FAILURE(open());
  // A digit typed while the list is empty goes to the code field, with the caret after it and
  // nothing selected.
  type(QStringLiteral("2"));
  EXPECT_EQ(frm->edtUsuarioCodigo->text(), QStringLiteral("2"));
  EXPECT_EQ(focused(), frm->edtUsuarioCodigo);
  EXPECT_EQ(frm->edtUsuarioCodigo->cursorPosition(), 1);
  EXPECT_FALSE(frm->edtUsuarioCodigo->hasSelectedText());
  EXPECT_TRUE(frm->cmbUsuario->currentText().isEmpty());

  // The caret after the digit: the next digit extends the code.
  type(QStringLiteral("3"));
  EXPECT_EQ(frm->edtUsuarioCodigo->text(), QStringLiteral("23"));
  // Backspace turns 23 back into 2, and Return leaves the field, choosing Beatriz at index 1.
  press(Qt::Key_Backspace);
  press(Qt::Key_Return);
  EXPECT_EQ(focused(), frm->edtSenha);
  EXPECT_EQ(frm->cmbUsuario->currentIndex(), 1);
  EXPECT_EQ(frm->cmbUsuario->currentText(), QStringLiteral("Beatriz Souza"));
  type(QStringLiteral("Lua#2015"));
  press(Qt::Key_Return);
  EXPECT_EQ(frm->tag(), 1);
  EXPECT_EQ(frm->selecionado().Codigo, 2);
}

TEST_F(LoginTest, DigitTypedIntoAListWithTextStaysInTheList) {
  ASSERT_NO_FATAL_FAILURE(open());
  type(QStringLiteral("Car"));
  // Once the list has text, a digit is just another character of the name.
  type(QStringLiteral("2"));
  EXPECT_EQ(focused(), frm->cmbUsuario);
  EXPECT_TRUE(frm->cmbUsuario->currentText().startsWith(QStringLiteral("Car")));
  EXPECT_TRUE(frm->cmbUsuario->currentText().contains(u'2'));
  EXPECT_TRUE(frm->edtUsuarioCodigo->text().isEmpty());
}

TEST_F(LoginTest, NoEnabledOperatorLeavesTheListEmptyAndNoLogin) {
  query(QStringLiteral("update usuario set habilitado = 'N'"));
  ASSERT_NO_FATAL_FAILURE(open());
  EXPECT_TRUE(frm->aryUsuarios.isEmpty());
  EXPECT_EQ(frm->cmbUsuario->count(), 0);
  type(QStringLiteral("1"));
  press(Qt::Key_Return);
  type(QStringLiteral("segredo"));
  press(Qt::Key_Return);
  // Administrador's right password is still refused, because only listed operators can log in.
  EXPECT_EQ(messages(), QStringList{kInvalida});
  EXPECT_EQ(frm->tag(), 0);
  clickInto(frm->btnSair);
  EXPECT_FALSE(frm->isVisible());
  EXPECT_EQ(frm->tag(), 0);
}

TEST_F(LoginTest, LeavingWithoutLoginKeepsNoCurrentUser) {
  using Way = std::function<void(TfrmLogin&)>;
  // Each way leaves after both the name and the password are typed but before the password is sent
  // with Return.
  const std::vector<std::pair<const char*, Way>> ways{
      {"Sair", [](TfrmLogin& f) { clickInto(f.btnSair); }},
      {"Esc in the password", [](TfrmLogin&) { press(Qt::Key_Escape); }},
      {"Esc in the list",
       [](TfrmLogin& f) {
         clickInto(f.cmbUsuario->lineEdit());
         press(Qt::Key_Escape);
       }},
      {"Esc in the code field",
       [](TfrmLogin& f) {
         clickInto(f.edtUsuarioCodigo);
         press(Qt::Key_Escape);
       }},
      {"close box", [](TfrmLogin& f) { f.close(); }},
  };
  for (const auto& [name, leave] : ways) {
    SCOPED_TRACE(name);
    bool wasOwnerless = false;
    ScriptedModal modal([&](QDialog& dialog) {
      auto& login = static_cast<TfrmLogin&>(dialog);
      // `showLoginDialog` creates the dialog with no parent widget.
      wasOwnerless = dialog.parentWidget() == nullptr;
      activate(dialog);
      // Everything needed for a login is typed, and then the operator leaves.
      type(QStringLiteral("Administrador"));
      press(Qt::Key_Return);
      type(QStringLiteral("segredo"));
      leave(login);
      EXPECT_FALSE(dialog.isVisible());
      EXPECT_EQ(login.tag(), 0);
      return dialog.result();
    });
    TUser chosen;
    // The call returns false and `usuario` is left with its cleared values.
    EXPECT_FALSE(showLoginDialog(chosen));
    EXPECT_EQ(modal.opened(), 1);
    EXPECT_TRUE(wasOwnerless);
    EXPECT_EQ(usuario.Codigo, 0);
    EXPECT_TRUE(usuario.Nome.isEmpty());
    EXPECT_FALSE(usuario.Admin);
  }
  EXPECT_TRUE(messages().isEmpty());
}

TEST_F(LoginTest, SuccessfulLoginBecomesTheCurrentUser) {
  ScriptedModal modal([&](QDialog& dialog) {
    activate(dialog);
    // In the still-empty list the digit goes to the code field, so Return chooses operator 1.
    type(QStringLiteral("1"));
    press(Qt::Key_Return);
    type(QStringLiteral("segredo"));
    press(Qt::Key_Return);
    return dialog.result();
  });
  TUser chosen;
  ASSERT_TRUE(showLoginDialog(chosen));
  EXPECT_EQ(chosen.Codigo, 1);
  EXPECT_EQ(chosen.Nome, QStringLiteral("Administrador"));
  EXPECT_TRUE(chosen.Admin);
  // The chosen operator is copied into the global `usuario`; the scan settings keep their zero and
  // empty values.
  EXPECT_EQ(usuario.Codigo, 1);
  EXPECT_EQ(usuario.Nome, QStringLiteral("Administrador"));
  EXPECT_EQ(usuario.Senha, chosen.Senha);
  EXPECT_TRUE(verifyPassword(usuario.Senha, QStringLiteral("segredo")));
  EXPECT_TRUE(usuario.Admin);
  EXPECT_EQ(usuario.ConfigScan, 0);
  EXPECT_TRUE(usuario.ConfigScanDescr.isEmpty());
}

TEST_F(LoginTest, UnreadableUserListRaisesDatabaseError) {
  query(QStringLiteral("drop table usuario"));
  // The constructor already throws, so `showLoginDialog` throws before any modal dialog is opened
  // and `usuario` stays cleared.
  EXPECT_THROW(TfrmLogin(), DatabaseError);

  ScriptedModal modal([](QDialog& dialog) { return dialog.result(); });
  TUser chosen;
  EXPECT_THROW(showLoginDialog(chosen), DatabaseError);
  EXPECT_EQ(modal.opened(), 0);
  EXPECT_EQ(usuario.Codigo, 0);
}

TEST_F(LoginTest, PositionAndCodeLookups) {
  ASSERT_NO_FATAL_FAILURE(open());
  // Codes repeat only in a hand-made list; the last one wins.
  frm->aryUsuarios = {
      TUser{5, 0, QStringLiteral("a"), hashPassword(QStringLiteral("x")), {}, false},
      TUser{7, 0, QStringLiteral("b"), QStringLiteral("x"), {}, false},
      TUser{5, 0, QStringLiteral("c"), hashPassword(QStringLiteral("y")), {}, false}};
  // `TrocaIdPorItemIndex` maps a code to its position, and the last match wins: code 5 is at 0 and
  // at 2, giving 2. An unknown code gives -1.
  EXPECT_EQ(frm->TrocaIdPorItemIndex(5), 2);
  EXPECT_EQ(frm->TrocaIdPorItemIndex(7), 1);
  EXPECT_EQ(frm->TrocaIdPorItemIndex(9), -1);
  // `TrocaItemIndexPorId` maps a position to its code; positions out of range give 0.
  EXPECT_EQ(frm->TrocaItemIndexPorId(0), 5);
  EXPECT_EQ(frm->TrocaItemIndexPorId(1), 7);
  EXPECT_EQ(frm->TrocaItemIndexPorId(-1), 0);
  EXPECT_EQ(frm->TrocaItemIndexPorId(3), 0);

  // The password is checked against the entry at the given position. Entry 1 holds "x" in clear,
  // which is not a stored form and so is refused; positions out of range give false.
  EXPECT_TRUE(frm->ValidaUserSenha(0, QStringLiteral("x")));
  EXPECT_FALSE(frm->ValidaUserSenha(2, QStringLiteral("x")));
  EXPECT_TRUE(frm->ValidaUserSenha(2, QStringLiteral("y")));
  EXPECT_FALSE(frm->ValidaUserSenha(1, QStringLiteral("x"))) << "a password kept in clear";
  EXPECT_FALSE(frm->ValidaUserSenha(-1, QStringLiteral("x")));
  EXPECT_FALSE(frm->ValidaUserSenha(3, QStringLiteral("x")));
}

}  // namespace
}  // namespace tavex::test

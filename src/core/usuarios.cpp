/*
 * Builds the window where operators are maintained: a Dataset over the usuario table keyed by id,
 * a DataBinder tying the name and administrator controls to its fields, and a navigator and a grid
 * model over that same dataset. The password field is kept out of the binder. edtSenhaChange puts
 * typed text into the record, starting an edit when none is open. tblUsuariosBeforePost replaces
 * that text with hashPassword's result. mostraSenha only clears the field and sets its
 * placeholder. Dataset callbacks and the recordChanged and stateChanged signals keep FProximoID,
 * FSenhaGuardada, FSenhaDigitada and the code box in step, and the constructor ends by calling
 * FormCreate, which opens the table.
 */
#include "core/usuarios.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTableView>
#include <QVBoxLayout>

#include "common/password.h"
#include "core/cliente.h"
#include "core/dados.h"
#include "core/data/binder.h"
#include "core/data/dataset.h"
#include "core/data/navigator.h"
#include "core/data/tablemodel.h"
#include "core/dialogs.h"

namespace tavex {

QString TfrmUsuarios::senhaDefinida() {
  return QStringLiteral("(senha definida — digite para trocar)");
}

TfrmUsuarios::TfrmUsuarios(QWidget* parent) : TfrmBase(parent) {
  setWindowTitle(QStringLiteral("Usuários"));

  grpManutencao = new QGroupBox(QStringLiteral("  Manutenção de Usuários  "), this);
  lblCodigo = new QLabel(QStringLiteral("Código"), grpManutencao);
  edtCodigo = new QLineEdit(grpManutencao);
  edtCodigo->setEnabled(false);
  edtCodigo->setFixedWidth(70);
  lblNome = new QLabel(QStringLiteral("Nome"), grpManutencao);
  edtNome = new QLineEdit(grpManutencao);
  lblSenha = new QLabel(QStringLiteral("Senha"), grpManutencao);
  edtSenha = new QLineEdit(grpManutencao);
  campoDeSenha(edtSenha);
  // Typing beyond kTamanhoSenha is refused by the control itself, so the clear text handed to
  // hashPassword is never longer than this.
  edtSenha->setMaxLength(kTamanhoSenha);
  lblNome->setBuddy(edtNome);
  lblSenha->setBuddy(edtSenha);

  rgpAdministrador = new QGroupBox(QStringLiteral("  Administrador  "), grpManutencao);
  rdoAdministradorSim = new QRadioButton(QStringLiteral("Sim"), rgpAdministrador);
  rdoAdministradorNao = new QRadioButton(QStringLiteral("Não"), rgpAdministrador);
  // A QButtonGroup is exclusive by default, so checking one radio unchecks the other; the binder
  // maps them to "S" and "N".
  rgpAdministradorItens = new QButtonGroup(this);
  rgpAdministradorItens->addButton(rdoAdministradorSim);
  rgpAdministradorItens->addButton(rdoAdministradorNao);
  auto* colunas = new QHBoxLayout(rgpAdministrador);
  colunas->addWidget(rdoAdministradorSim, 1);
  colunas->addWidget(rdoAdministradorNao, 1);

  dbnUsuarios = new DBNavigator(grpManutencao);

  auto* campos = new QGridLayout(grpManutencao);
  campos->addWidget(lblCodigo, 0, 0);
  campos->addWidget(lblNome, 0, 1, 1, 2);
  campos->addWidget(edtCodigo, 1, 0);
  campos->addWidget(edtNome, 1, 1, 1, 2);
  campos->addWidget(lblSenha, 2, 0, 1, 2, Qt::AlignBottom);
  campos->addWidget(edtSenha, 3, 0, 1, 2);
  campos->addWidget(rgpAdministrador, 2, 2, 2, 1);
  campos->addWidget(dbnUsuarios, 4, 0, 1, 3);
  campos->setColumnStretch(1, 1);
  campos->setColumnMinimumWidth(2, 170);

  grdUsuarios = new QTableView(this);
  grdUsuarios->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);

  auto* topo = new QVBoxLayout;
  topo->setContentsMargins(8, 8, 8, 0);
  topo->addWidget(grpManutencao);
  auto* raiz = new QVBoxLayout(this);
  raiz->setContentsMargins(0, 0, 0, 0);
  raiz->setSpacing(8);
  raiz->addLayout(topo);
  raiz->addWidget(grdUsuarios, 1);
  setFixedSize(494, 307);

  // Without dmDados the dataset gets a default QSqlDatabase rather than dereferencing a null
  // pointer.
  tblUsuarios = new Dataset(dmDados ? dmDados->con : QSqlDatabase(), QStringLiteral("usuario"),
                            QStringLiteral("id"), this);
  // A handful of operators: held whole, so the grid shows them all.
  tblUsuarios->setPageSize(100000);
  // Blanks the code box between the start of an insert and AfterInsert, since mostraCodigo shows
  // nothing while FProximoID is 0.
  tblUsuarios->BeforeInsert = [this] { FProximoID = 0; };
  tblUsuarios->AfterInsert = [this] { tblUsuariosAfterInsert(); };
  // Keeps the stored (hashed) password as it was when the edit began, so that edtSenhaChange can
  // put it back if the typed text is erased.
  tblUsuarios->AfterEdit = [this] { FSenhaGuardada = tblUsuarios->value(QStringLiteral("senha")); };
  tblUsuarios->BeforePost = [this] { tblUsuariosBeforePost(); };

  FBinder = new DataBinder(*tblUsuarios, this);
  FBinder->bind(edtNome, QStringLiteral("nome"));
  FBinder->bind(
      rgpAdministradorItens, QStringLiteral("administrador"),
      {{rdoAdministradorSim, QStringLiteral("S")}, {rdoAdministradorNao, QStringLiteral("N")}});
  // The first thing typed into an empty table starts an insert, which shows the new (empty)
  // record in every control, the one typed into included: put back what was typed.
  connect(edtNome, &QLineEdit::textEdited, this, [this](const QString& text) {
    // Comparing first avoids a setText when the insert left the text alone, because setText also
    // moves the cursor to the end.
    if (edtNome->text() != text)
      edtNome->setText(text);
  });
  connect(rgpAdministradorItens, &QButtonGroup::buttonClicked, this, [](QAbstractButton* button) {
    // The same insert can uncheck the radio that was clicked, so it is checked again.
    if (!button->isChecked())
      button->setChecked(true);
  });
  connect(edtSenha, &QLineEdit::textEdited, this, &TfrmUsuarios::edtSenhaChange);
  connect(tblUsuarios, &Dataset::recordChanged, this, [this] {
    mostraCodigo();
    mostraSenha();
  });
  // Leaving edit or insert (post or cancel) drops the flag, so a stale flag cannot make the next
  // post hash an already-stored password.
  connect(tblUsuarios, &Dataset::stateChanged, this, [this] {
    if (!tblUsuarios->editing())
      FSenhaDigitada = false;
    edtSenha->setReadOnly(!tblUsuarios->active() || tblUsuarios->readOnly());
  });

  dbnUsuarios->setDataset(tblUsuarios);
  // Each entry gives field, column title and width; senha is not among them, so the grid never
  // shows the stored form.
  FGrade = new DatasetTableModel(
      *tblUsuarios,
      {{QStringLiteral("id"), QStringLiteral("Código"), 50},
       {QStringLiteral("nome"), QStringLiteral("Nome"), 300},
       {QStringLiteral("administrador"), QStringLiteral("Administrador"), 100}},
      this);
  FGrade->attach(grdUsuarios);

  // Runs last, after the callbacks, signals and binder are wired, so the records that open() loads
  // reach every control.
  FormCreate();
}

void TfrmUsuarios::FormCreate() {
  tblUsuarios->open();
  const struct {
    const char* campo;
    const char* rotulo;
    bool obrigatorio;
  } campos[] = {
      // The server assigns the code, so an insert never sends it (see tblUsuariosBeforePost).
      {"id", "Código", true},
      {"nome", "Nome", true},
      {"senha", "Senha", true},
      {"habilitado", "Habilitado", true},
      {"administrador", "Administrador", true},
  };
  for (const auto& c : campos) {
    // field() returns a reference, so the label and required flag are kept in the dataset's own
    // field definitions.
    FieldDef& f = tblUsuarios->field(QString::fromLatin1(c.campo));
    f.label = QString::fromUtf8(c.rotulo);
    f.required = c.obrigatorio;
  }
  // The grid speaks as the radio buttons do.
  tblUsuarios->field(QStringLiteral("administrador")).getText = [](const QVariant& v) {
    // Only "S" and "N" are translated; any other value, an empty one included, is shown as stored.
    const QString s = v.toString();
    return s == QLatin1String("S")   ? QStringLiteral("Sim")
           : s == QLatin1String("N") ? QStringLiteral("Não")
                                     : s;
  };
  // Field lengths are known only now; show the record again so the controls take them.
  FBinder->refresh();
  edtNome->setFocus();
}

void TfrmUsuarios::tblUsuariosAfterInsert() {
  // The next id is only looked up for display, because the post leaves id out.
  FProximoID = getProximoID(QStringLiteral("usuario"), &qryManutencao);
  mostraCodigo();
  // habilitado has no control on this form but is required, so each new operator starts enabled.
  tblUsuarios->setValue(QStringLiteral("habilitado"), QStringLiteral("S"));
}

void TfrmUsuarios::tblUsuariosBeforePost() {
  // The code of a new operator is only shown, never put into the record: the insert leaves it
  // out and the server assigns it, even when another station took the one shown.
  if (FSenhaDigitada) {
    // Hashes the clear text that edtSenhaChange stored. The flag is then cleared so that a second
    // post of the same record does not hash the hash.
    tblUsuarios->setValue(QStringLiteral("senha"),
                          hashPassword(tblUsuarios->value(QStringLiteral("senha")).toString()));
    FSenhaDigitada = false;
  }
}

void TfrmUsuarios::done(int result) {
  // When salvaAoFechar returns false, returning before TfrmBase::done keeps the window open with
  // the pending change.
  if (tblUsuarios && !salvaAoFechar(*tblUsuarios))
    return;
  TfrmBase::done(result);
}

void TfrmUsuarios::mostraCodigo() {
  if (!tblUsuarios->active())
    edtCodigo->clear();
  else if (tblUsuarios->state() == DatasetState::Insert)
    edtCodigo->setText(FProximoID > 0 ? QString::number(FProximoID) : QString());
  else
    edtCodigo->setText(tblUsuarios->displayText(QStringLiteral("id")));
}

void TfrmUsuarios::mostraSenha() {
  // FIniciandoEdicao is set while edtSenhaChange starts an edit; without this guard the edit's
  // recordChanged would wipe the text being typed.
  if (!FIniciandoEdicao)
    edtSenha->clear();
  // A new record, or one with an empty stored password, gets no placeholder.
  const bool temSenha = tblUsuarios->active() && tblUsuarios->state() != DatasetState::Insert &&
                        !tblUsuarios->value(QStringLiteral("senha")).toString().isEmpty();
  edtSenha->setPlaceholderText(temSenha ? senhaDefinida() : QString());
}

void TfrmUsuarios::edtSenhaChange(const QString& text) {
  if (!tblUsuarios->active())
    return;
  if (!tblUsuarios->editing()) {
    FIniciandoEdicao = true;
    struct Fim {
      bool& b;
      // The destructor clears the flag even if edit() throws.
      ~Fim() { b = false; }
    } fim{FIniciandoEdicao};
    tblUsuarios->edit();
  }
  // Held in clear only until the post hashes it; it never reaches the server in clear.
  if (!text.isEmpty()) {
    tblUsuarios->setValue(QStringLiteral("senha"), text);
    FSenhaDigitada = true;
    return;
  }
  // Erased again: nothing typed, so an edited operator keeps the stored password.
  FSenhaDigitada = false;
  // In Edit the password saved by AfterEdit comes back. In Insert the field goes back to null.
  tblUsuarios->setValue(QStringLiteral("senha"),
                        tblUsuarios->state() == DatasetState::Edit ? FSenhaGuardada : QVariant());
}

}  // namespace tavex

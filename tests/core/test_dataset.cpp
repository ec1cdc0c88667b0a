/*
 * Tests Dataset, a paged view of one table ordered by key, together with DataBinder, DBNavigator
 * and DatasetTableModel. A Dataset holds a window of rows that it fetches as it moves. It runs a
 * browse, edit and insert state machine whose Before and After callbacks fire in a fixed order.
 * Post writes only the assigned columns and checks required fields. It also compares the row read
 * earlier with the server's copy, so a change or deletion from another station raises
 * ConcurrentChangeError instead of being overwritten. Filters travel as parameters, and names are
 * quoted with backquotes.
 */
#include <QApplication>
#include <QButtonGroup>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTableView>
#include <QTest>
#include <QToolButton>

#include "core/data/binder.h"
#include "core/data/dataset.h"
#include "core/data/dateedit.h"
#include "core/data/navigator.h"
#include "core/data/tablemodel.h"
#include "core/errors.h"
#include "support/dbfixture.h"

namespace tavex::test {
namespace {

using Kind = ScriptedDialogs::Kind;

class DatasetTest : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    createBase();
    // The table mixes a not-null column without a default, nullable text and date columns, and a
    // not-null flag with a server default. It uses latin1, so it cannot hold characters outside
    // that set.
    query(QStringLiteral(
        "create table registro (id int not null auto_increment, nome varchar(20) not null, "
        "obs varchar(100) null, dia date null, flag char(1) not null default 'N', "
        "primary key (id)) engine=MyISAM default charset=latin1"));
    connect();
  }
  void fill(int rows) {
    for (int i = 1; i <= rows; ++i)
      query(QStringLiteral("insert into registro (nome) values ('r%1')").arg(i));
  }
  // A small page size makes a few rows force paging. nome and flag are marked required, and nome
  // gets the label used in refusal messages.
  std::unique_ptr<Dataset> openDataset(int pageSize = 3) {
    auto ds =
        std::make_unique<Dataset>(data->con, QStringLiteral("registro"), QStringLiteral("id"));
    ds->setPageSize(pageSize);
    ds->open();
    ds->field(QStringLiteral("nome")).required = true;
    ds->field(QStringLiteral("nome")).label = QStringLiteral("Nome");
    ds->field(QStringLiteral("flag")).required = true;
    return ds;
  }
  // Records the events as they fire.
  void trace(Dataset& ds) {
    // Each slot is replaced by one that appends its name, so events lists the callbacks in the
    // order they fire. Any slot set earlier is overwritten.
    auto add = [this](std::function<void()>& slot, const char* name) {
      slot = [this, name] { events << QString::fromLatin1(name); };
    };
    add(ds.BeforeInsert, "BeforeInsert");
    add(ds.AfterInsert, "AfterInsert");
    add(ds.BeforeEdit, "BeforeEdit");
    add(ds.AfterEdit, "AfterEdit");
    add(ds.BeforePost, "BeforePost");
    add(ds.AfterPost, "AfterPost");
    add(ds.BeforeCancel, "BeforeCancel");
    add(ds.AfterCancel, "AfterCancel");
    add(ds.BeforeDelete, "BeforeDelete");
    add(ds.AfterDelete, "AfterDelete");
    add(ds.BeforeScroll, "BeforeScroll");
    add(ds.AfterScroll, "AfterScroll");
  }
  QStringList events;
};

TEST_F(DatasetTest, WalksAWholeTableAPageAtATimeInKeyOrder) {
  fill(10);
  auto ds = openDataset(3);
  // Starting at the first record and calling next until canMoveNext is false visits r1 to r10 in
  // id order, across pages of three.
  QStringList seen{ds->value("nome").toString()};
  while (ds->canMoveNext()) {
    ds->next();
    seen << ds->value("nome").toString();
  }
  EXPECT_EQ(seen, (QStringList{"r1", "r2", "r3", "r4", "r5", "r6", "r7", "r8", "r9", "r10"}));
  EXPECT_LE(ds->heldCount(), 12) << "held rows stay bounded";
  trace(*ds);
  ds->next();  // at the end: no move, no events
  EXPECT_TRUE(events.isEmpty());
  QStringList back;
  ds->last();
  // Walking back from last with prior and prepending each value must rebuild the same list, so
  // backward paging returns rows in the same order.
  while (ds->canMovePrior()) {
    back.prepend(ds->value("nome").toString());
    ds->prior();
  }
  back.prepend(ds->value("nome").toString());
  EXPECT_EQ(back, seen);
  ds->first();
  EXPECT_EQ(ds->value("nome").toString(), QStringLiteral("r1"));
  EXPECT_FALSE(ds->canMovePrior());
  // recordCount counts the rows in the table, not the rows currently held.
  EXPECT_EQ(ds->recordCount(), 10);
}

TEST_F(DatasetTest, LocateFindsRowsOutsideThePageHeldAndMissesWithoutMoving) {
  fill(20);
  auto ds = openDataset(3);
  // r15 lies beyond the first page of three, so locate fetches the rows around it. prior and next
  // from there reach ids 14 and 16 across page edges.
  ASSERT_TRUE(ds->locate(QStringLiteral("nome"), QStringLiteral("r15")));
  EXPECT_EQ(ds->value("id").toInt(), 15);
  ds->prior();
  EXPECT_EQ(ds->value("id").toInt(), 14);
  ds->next();
  ds->next();
  EXPECT_EQ(ds->value("id").toInt(), 16);
  // A failed locate returns false and leaves the current record unchanged.
  EXPECT_FALSE(ds->locate(QStringLiteral("id"), 99));
  EXPECT_EQ(ds->value("id").toInt(), 16);
}

TEST_F(DatasetTest, InsertPostsOnlyWhatWasTypedAndTheServerFillsTheRest) {
  fill(2);
  auto ds = openDataset();
  trace(*ds);
  ds->insert();
  EXPECT_EQ(ds->state(), DatasetState::Insert);
  ds->setValue("nome", QStringLiteral("novo"));
  ds->post();
  // insert fires a scroll pair around the new empty record, and post fires only its own pair.
  EXPECT_EQ(events, (QStringList{"BeforeInsert", "BeforeScroll", "AfterInsert", "AfterScroll",
                                 "BeforePost", "AfterPost"}));
  EXPECT_EQ(ds->state(), DatasetState::Browse);
  // After post the row is read back, showing the server-given id 3, the default flag N and the
  // null obs.
  EXPECT_EQ(ds->value("id").toInt(), 3);
  EXPECT_EQ(ds->value("flag").toString(), QStringLiteral("N")) << "the column's default";
  EXPECT_TRUE(ds->value("obs").isNull());
  EXPECT_EQ(scalar(QStringLiteral("select count(*) from registro")).toInt(), 3);
}

TEST_F(DatasetTest, MissingRequiredFieldIsRefusedByNameAndNothingIsLost) {
  auto ds = openDataset();
  ds->insert();
  ds->setValue("obs", QStringLiteral("observação digitada"));
  try {
    ds->post();
    FAIL() << "posted without a name";
  } catch (const Error& e) {
    // The message names the field by the label set in openDataset, not by the column name.
    EXPECT_EQ(e.message(), QStringLiteral("O campo \"Nome\" deve ser preenchido."));
  }
  // A refused post keeps the insert state and every value typed so far.
  EXPECT_EQ(ds->state(), DatasetState::Insert);
  EXPECT_EQ(ds->value("obs").toString(), QStringLiteral("observação digitada"));
  ds->setValue("nome", QString());  // an empty text is no value
  EXPECT_THROW(ds->post(), Error);
  ds->setValue("nome", QStringLiteral("ok"));
  ds->post();
  EXPECT_EQ(scalar(QStringLiteral("select obs from registro")).toString(),
            QStringLiteral("observação digitada"));
}

TEST_F(DatasetTest, EditCancelRestoresAndMovingPostsAPendingEdit) {
  fill(3);
  auto ds = openDataset();
  ds->edit();
  ds->setValue("nome", QStringLiteral("mudado"));
  ds->cancel();
  // cancel restores the value read from the row, not the one typed.
  EXPECT_EQ(ds->value("nome").toString(), QStringLiteral("r1"));

  ds->edit();
  ds->setValue("obs", QStringLiteral("nota"));
  ds->next();  // posts
  EXPECT_EQ(ds->state(), DatasetState::Browse);
  EXPECT_EQ(ds->value("nome").toString(), QStringLiteral("r2"));
  // The obs typed before next reached row 1 on the server.
  EXPECT_EQ(scalar(QStringLiteral("select obs from registro where id = 1")).toString(),
            QStringLiteral("nota"));
}

TEST_F(DatasetTest, CancellingAnInsertReturnsToTheRecordBefore) {
  fill(3);
  auto ds = openDataset();
  ds->next();
  trace(*ds);
  ds->insert();
  ds->cancel();
  // Cancelling an insert started on r2 returns to r2 and fires a final AfterScroll.
  EXPECT_EQ(ds->value("nome").toString(), QStringLiteral("r2"));
  EXPECT_TRUE(events.endsWith(QStringLiteral("AfterScroll")));
}

TEST_F(DatasetTest, DeleteMakesTheNextOrThePriorRecordCurrent) {
  fill(3);
  // A page size of 2 puts r3 on the second page, so the deletes cross a page edge.
  auto ds = openDataset(2);
  ds->next();
  trace(*ds);
  ds->remove();
  // Delete fires its own pair around a scroll pair, because another record becomes current.
  EXPECT_EQ(events, (QStringList{"BeforeDelete", "BeforeScroll", "AfterDelete", "AfterScroll"}));
  EXPECT_EQ(ds->value("nome").toString(), QStringLiteral("r3"));
  ds->remove();
  // No record follows r3, so the prior one, r1, becomes current.
  EXPECT_EQ(ds->value("nome").toString(), QStringLiteral("r1"));
  ds->remove();
  EXPECT_TRUE(ds->isEmpty());
  EXPECT_TRUE(ds->value("nome").isNull());
  // Deleting from an empty dataset throws.
  EXPECT_THROW(ds->remove(), Error);
}

TEST_F(DatasetTest, ReadOnlyTableRefusesChanges) {
  fill(1);
  auto ds = openDataset();
  ds->setReadOnly(true);
  EXPECT_THROW(ds->insert(), Error);
  EXPECT_THROW(ds->edit(), Error);
  EXPECT_THROW(ds->remove(), Error);
  // None of the three refused calls changed the table, so the count is still 1.
  EXPECT_EQ(scalar(QStringLiteral("select count(*) from registro")).toInt(), 1);
}

TEST_F(DatasetTest, TextTheColumnCannotHoldIsRefusedClearlyAndTheEditStays) {
  fill(1);
  auto ds = openDataset();
  ds->field(QStringLiteral("obs")).label = QStringLiteral("Observações");
  ds->edit();
  const QString emoji = QStringLiteral("ata 😀");
  ds->setValue("obs", emoji);
  try {
    ds->post();
    FAIL() << "the server should refuse it";
  } catch (const Error& e) {
    // The emoji has no latin1 form, so the write is refused. The error names the field by its
    // label.
    EXPECT_TRUE(e.message().startsWith(QStringLiteral("O campo \"Observações\" contém caracteres")))
        << e.what();
  }
  EXPECT_EQ(ds->state(), DatasetState::Edit);
  EXPECT_EQ(ds->value("obs").toString(), emoji);
  // The row still holds null, so the refused post wrote nothing.
  EXPECT_TRUE(scalar(QStringLiteral("select obs from registro")).isNull());
}

TEST_F(DatasetTest, BinderShowsTheRecordAndTypingEditsIt) {
  fill(2);
  query(QStringLiteral("update registro set dia = '2015-06-08', flag = 'S' where id = 1"));
  auto ds = openDataset();
  QWidget form;
  auto* nome = new QLineEdit(&form);
  auto* dia = new NullableDateEdit(&form);
  auto* label = new QLabel(&form);
  auto* sim = new QRadioButton(QStringLiteral("Sim"), &form);
  auto* nao = new QRadioButton(QStringLiteral("Não"), &form);
  QButtonGroup group;
  group.addButton(sim);
  group.addButton(nao);
  DataBinder binder(*ds);
  binder.bind(nome, QStringLiteral("nome"));
  binder.bind(dia, QStringLiteral("dia"));
  binder.bind(label, QStringLiteral("nome"));
  // A button group binds to a field through a map from each button to the value it stands for.
  binder.bind(&group, QStringLiteral("flag"),
              {{sim, QStringLiteral("S")}, {nao, QStringLiteral("N")}});
  form.show();

  EXPECT_EQ(nome->text(), QStringLiteral("r1"));
  // The line edit's maximum length comes from the column width of 20.
  EXPECT_EQ(nome->maxLength(), 20);
  EXPECT_EQ(dia->dateValue().toDate(), QDate(2015, 6, 8));
  EXPECT_TRUE(sim->isChecked());
  ds->next();
  EXPECT_EQ(nome->text(), QStringLiteral("r2"));
  EXPECT_TRUE(dia->dateValue().isNull());
  EXPECT_TRUE(nao->isChecked());

  nome->setFocus();
  nome->selectAll();
  // Typing into a bound control while browsing starts an edit on the current record.
  QTest::keyClicks(nome, QStringLiteral("ana"));
  EXPECT_EQ(ds->state(), DatasetState::Edit);
  EXPECT_EQ(label->text(), QStringLiteral("ana")) << "other controls of the field follow";
  QTest::mouseClick(sim, Qt::LeftButton);
  ds->post();
  EXPECT_EQ(
      scalar(QStringLiteral("select concat(nome, flag) from registro where id = 2")).toString(),
      QStringLiteral("anaS"));

  ds->setReadOnly(true);
  // Read-only mode makes the bound line edits read-only and disables the radio buttons.
  EXPECT_TRUE(nome->isReadOnly());
  EXPECT_FALSE(sim->isEnabled());
}

TEST_F(DatasetTest, TypingIntoAnEmptyTableStartsANewRecordWithoutLosingTheKey) {
  auto ds = openDataset();
  QLineEdit nome;
  DataBinder binder(*ds);
  binder.bind(&nome, QStringLiteral("nome"));
  nome.show();
  nome.setFocus();
  QTest::keyClicks(&nome, QStringLiteral("ana"));
  // On an empty table typing starts an insert, and the first key typed is kept in both the control
  // and the field.
  EXPECT_EQ(ds->state(), DatasetState::Insert);
  EXPECT_EQ(nome.text(), QStringLiteral("ana"));
  EXPECT_EQ(ds->value("nome").toString(), QStringLiteral("ana"));
}

TEST_F(DatasetTest, NavigatorFollowsTheStateAndAsksBeforeDeleting) {
  fill(2);
  auto ds = openDataset();
  DBNavigator nav;
  nav.setDataset(ds.get());
  nav.show();
  // Tooltips are checked in the order of the Button enum, from First to Cancel.
  const QStringList dicas{"Primeiro", "Anterior", "Próximo", "Último",  "Inserir",
                          "Excluir",  "Editar",   "Salvar",  "Cancelar"};
  for (int b = 0; b < DBNavigator::ButtonCount; ++b)
    EXPECT_EQ(nav.button(DBNavigator::Button(b))->toolTip(), dicas[b]) << b;
  auto enabled = [&](DBNavigator::Button b) { return nav.button(b)->isEnabled(); };
  // On the first of two records prior is disabled and next enabled. Post stays disabled until an
  // edit starts.
  EXPECT_FALSE(enabled(DBNavigator::Prior));
  EXPECT_TRUE(enabled(DBNavigator::Next));
  EXPECT_TRUE(enabled(DBNavigator::Insert));
  EXPECT_FALSE(enabled(DBNavigator::Post));
  QTest::mouseClick(nav.button(DBNavigator::Edit), Qt::LeftButton);
  EXPECT_TRUE(enabled(DBNavigator::Post));
  EXPECT_TRUE(enabled(DBNavigator::Cancel));
  EXPECT_FALSE(enabled(DBNavigator::Insert));
  QTest::mouseClick(nav.button(DBNavigator::Cancel), Qt::LeftButton);

  // The first delete is answered no and removes nothing, and the second is answered yes.
  dialogs->answer(false).answer(true);
  QTest::mouseClick(nav.button(DBNavigator::Delete), Qt::LeftButton);
  EXPECT_EQ(scalar(QStringLiteral("select count(*) from registro")).toInt(), 2);
  QTest::mouseClick(nav.button(DBNavigator::Delete), Qt::LeftButton);
  EXPECT_EQ(scalar(QStringLiteral("select count(*) from registro")).toInt(), 1);
  // Both clicks asked the same deleteQuestion text.
  EXPECT_EQ(dialogs->texts(Kind::Ask), QStringList(2, DBNavigator::deleteQuestion()));

  ds->setReadOnly(true);
  // Read-only mode hides the editing buttons and keeps the navigation buttons visible.
  EXPECT_FALSE(nav.button(DBNavigator::Insert)->isVisibleTo(&nav));
  EXPECT_FALSE(nav.button(DBNavigator::Post)->isVisibleTo(&nav));
  EXPECT_TRUE(nav.button(DBNavigator::First)->isVisibleTo(&nav));
}

TEST_F(DatasetTest, GridAndDatasetKeepTheSameCurrentRow) {
  fill(4);
  // A page size of 1000 holds the whole table, so the grid shows every row.
  auto ds = openDataset(1000);
  DatasetTableModel model(*ds, {{QStringLiteral("id"), QStringLiteral("Código"), 50},
                                {QStringLiteral("nome"), QStringLiteral("Nome"), 300}});
  QTableView view;
  model.attach(&view);
  view.show();
  EXPECT_EQ(model.rowCount(), 4);
  EXPECT_EQ(model.data(model.index(2, 1), Qt::DisplayRole).toString(), QStringLiteral("r3"));
  view.selectRow(2);
  // Selecting a grid row moves the dataset, and moving the dataset moves the grid's current index.
  EXPECT_EQ(ds->value("nome").toString(), QStringLiteral("r3"));
  ds->last();
  EXPECT_EQ(view.currentIndex().row(), 3);
  ds->insert();
  ds->setValue("nome", QStringLiteral("r5"));
  ds->post();
  EXPECT_EQ(model.rowCount(), 5);
  // A posted insert adds a model row and makes it current.
  EXPECT_EQ(view.currentIndex().row(), 4);
}

TEST_F(DatasetTest, FilterShowsOnlyItsRowsAndTravelsAsAParameter) {
  fill(6);
  query(QStringLiteral("update registro set flag = 'S' where id in (2, 3, 5)"));
  auto ds = std::make_unique<Dataset>(data->con, QStringLiteral("registro"), QStringLiteral("id"));
  ds->setPageSize(2);
  // The filter is a column name plus a value. Paging with pages of 2 still returns only the rows
  // whose flag is S.
  ds->setFilter(QStringLiteral("flag"), QStringLiteral("S"));
  ds->open();
  QStringList seen{ds->value("nome").toString()};
  while (ds->canMoveNext()) {
    ds->next();
    seen << ds->value("nome").toString();
  }
  EXPECT_EQ(seen, (QStringList{"r2", "r3", "r5"})) << "paging keeps to the filter";
  ds->first();
  EXPECT_EQ(ds->value("nome").toString(), QStringLiteral("r2"));
  EXPECT_EQ(ds->recordCount(), 3);
  // locate searches only rows inside the filter, so r4 and id 6 are not found although both exist.
  EXPECT_FALSE(ds->locate(QStringLiteral("nome"), QStringLiteral("r4"))) << "outside the filter";
  EXPECT_FALSE(ds->locate(QStringLiteral("id"), 6));
  EXPECT_TRUE(ds->locate(QStringLiteral("nome"), QStringLiteral("r5")));

  // A new row that belongs to the filter stays current after its post.
  ds->insert();
  ds->setValue("nome", QStringLiteral("novo"));
  ds->setValue("flag", QStringLiteral("S"));
  ds->post();
  EXPECT_EQ(ds->value("nome").toString(), QStringLiteral("novo"));
  EXPECT_EQ(ds->recordCount(), 4);

  // The value is data, never SQL.
  ds->close();
  // The quoted value is bound as a parameter, so it matches no flag and the table reads as empty.
  ds->setFilter(QStringLiteral("flag"), QStringLiteral("S' or '1'='1"));
  ds->open();
  EXPECT_TRUE(ds->isEmpty());
  EXPECT_EQ(ds->recordCount(), 0);

  ds->close();
  // A null column name removes the filter and brings back all 7 rows.
  ds->setFilter(QString(), QVariant());
  ds->open();
  EXPECT_EQ(ds->recordCount(), 7);

  ds->close();
  // This name is not a column of the table, so open refuses it.
  ds->setFilter(QStringLiteral("flag` = 'S' or `id"), 1);
  EXPECT_THROW(ds->open(), Error) << "only a column of the table names the filter";
}

// A field that reads typed text as a number and refuses anything else.
void numberText(Dataset& ds) {
  // ' 7 ' trims to 7 and is stored as n7, while 'sete' fails toInt and throws.
  ds.field(QStringLiteral("obs")).setText = [](const QString& text) -> QVariant {
    bool ok = false;
    const int n = text.trimmed().toInt(&ok);
    if (!ok)
      throw Error(QStringLiteral("'%1' não é um número").arg(text));
    return QStringLiteral("n%1").arg(n);
  };
}

TEST_F(DatasetTest, SetTextStoresWhatTheFieldMakesOfTheTextOrLeavesTheFieldAlone) {
  fill(1);
  query(QStringLiteral("update registro set obs = 'antes'"));
  auto ds = openDataset();
  numberText(*ds);
  // setText throws when called outside an edit or an insert.
  EXPECT_THROW(ds->setText("obs", QStringLiteral("7")), Error) << "only while editing";
  ds->edit();
  ds->setText("obs", QStringLiteral(" 7 "));
  EXPECT_EQ(ds->value("obs").toString(), QStringLiteral("n7"));
  // A refused text leaves the field at its last value, n7.
  EXPECT_THROW(ds->setText("obs", QStringLiteral("sete")), Error);
  EXPECT_EQ(ds->value("obs").toString(), QStringLiteral("n7"));
  // A field with no setText stores the text unchanged.
  ds->setText("nome", QStringLiteral("sem conversão"));
  EXPECT_EQ(ds->value("nome").toString(), QStringLiteral("sem conversão"));
  ds->post();
  EXPECT_EQ(scalar(QStringLiteral("select obs from registro")).toString(), QStringLiteral("n7"));
}

TEST_F(DatasetTest, BoundEditWritesTypedTextWhenCompleteAndARefusedTextReachesTheErrorBox) {
  fill(2);
  query(QStringLiteral("update registro set obs = 'antes'"));
  auto ds = openDataset();
  numberText(*ds);
  QWidget form;
  auto* obs = new QLineEdit(&form);
  auto* nome = new QLineEdit(&form);
  DataBinder binder(*ds);
  binder.bind(obs, QStringLiteral("obs"));
  binder.bind(nome, QStringLiteral("nome"));
  form.show();
  QApplication::setActiveWindow(&form);

  obs->setFocus();
  obs->selectAll();
  // The first key starts the edit, but the field is written only on Return or before a post.
  QTest::keyClicks(obs, QStringLiteral("12"));
  EXPECT_EQ(ds->state(), DatasetState::Edit) << "the first key starts the edit";
  EXPECT_EQ(ds->value("obs").toString(), QStringLiteral("antes")) << "no half-typed value";
  QTest::keyClick(obs, Qt::Key_Return);
  // Return runs setText, turning 12 into n12, and the control is refreshed to show the stored
  // form.
  EXPECT_EQ(ds->value("obs").toString(), QStringLiteral("n12"));
  EXPECT_EQ(obs->text(), QStringLiteral("n12")) << "shown as the field holds it";

  obs->selectAll();
  QTest::keyClicks(obs, QStringLiteral("doze"));
  QTest::keyClick(obs, Qt::Key_Return);  // the refusal goes through the application's handler
  // The thrown Error is shown through the application's error dialog.
  EXPECT_EQ(dialogs->texts(Kind::Error), QStringList{QStringLiteral("'doze' não é um número")});
  EXPECT_EQ(ds->value("obs").toString(), QStringLiteral("n12"));
  EXPECT_EQ(obs->text(), QStringLiteral("doze")) << "the operator may correct it";
  // The refused text stays in the control, and post refuses it again instead of saving the old
  // value.
  EXPECT_THROW(ds->post(), Error) << "posting does not drop a refused text silently";
  EXPECT_EQ(ds->state(), DatasetState::Edit);
  EXPECT_EQ(scalar(QStringLiteral("select obs from registro where id = 1")).toString(),
            QStringLiteral("antes"));

  // Typed and posted without leaving the control: the post writes it first.
  obs->selectAll();
  QTest::keyClicks(obs, QStringLiteral("5"));
  // post converts the pending text 5 into n5 before writing.
  ds->post();
  EXPECT_EQ(scalar(QStringLiteral("select obs from registro where id = 1")).toString(),
            QStringLiteral("n5"));

  // A cancelled edit drops what was typed.
  QTest::keyClicks(obs, QStringLiteral("9"));
  // cancel drops the typed 9 and the control shows n5 again. The later post of nome leaves obs
  // untouched.
  ds->cancel();
  EXPECT_EQ(obs->text(), QStringLiteral("n5"));
  ds->edit();
  ds->setValue("nome", QStringLiteral("outro"));
  ds->post();
  EXPECT_EQ(scalar(QStringLiteral("select obs from registro where id = 1")).toString(),
            QStringLiteral("n5"));
}

TEST_F(DatasetTest, TypingIntoARecordWhoseEditIsRefusedChangesNothing) {
  fill(2);
  auto ds = openDataset();
  numberText(*ds);
  // Record 1 may not be edited: its handler cancels the edit.
  ds->AfterEdit = [&] {
    if (ds->value("id").toInt() == 1)
      ds->cancel();
  };
  QWidget form;
  auto* nome = new QLineEdit(&form);
  auto* obs = new QLineEdit(&form);
  DataBinder binder(*ds);
  binder.bind(nome, QStringLiteral("nome"));
  binder.bind(obs, QStringLiteral("obs"));
  form.show();
  for (QLineEdit* edit : {nome, obs}) {
    edit->setFocus();
    QTest::keyClicks(edit, QStringLiteral("7"));
    // The key's edit was cancelled, so the state is browse, the control shows the stored text, and
    // no dialog appears.
    EXPECT_EQ(ds->state(), DatasetState::Browse);
    EXPECT_EQ(edit->text(), ds->displayText(edit == nome ? "nome" : "obs"))
        << "the control shows the record again";
  }
  EXPECT_TRUE(dialogs->shown().empty());
  ds->next();
  nome->setFocus();
  QTest::keyClicks(nome, QStringLiteral("x"));
  EXPECT_EQ(ds->state(), DatasetState::Edit);
  // On record 2 the edit stands, and the typed x is appended to the existing r2.
  EXPECT_EQ(ds->value("nome").toString(), QStringLiteral("r2x"));
}

// Two stations on one database: each has its own connection, as two running programs have.
class TwoStationsTest : public DatasetTest {
 protected:
  void SetUp() override {
    DatasetTest::SetUp();
    upgrade();
    // Row 1 fills every kind of column, including a large TAMANHO and a fractional TEMPO, while
    // row 2 leaves most columns null.
    query(QStringLiteral(
        "insert into ata (NUMERO, DATA, CLASSIFICACAO, OBSERVACAO, NOMEARQUIVO, TAMANHO, TEMPO) "
        "values ('1/2024', '2024-03-05', 'Solene', 'posse', '1.mp3', 5000000000, 3725.125), "
        "('2/2024', null, 'Ordinária', null, null, null, 12.346)"));
    // cloneDatabase gives a second open connection with the same settings, standing for a second
    // station.
    other = QSqlDatabase::cloneDatabase(data->con, QStringLiteral("estacao2"));
    ASSERT_TRUE(other.open());
  }
  void TearDown() override {
    other.close();
    other = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("estacao2"));
    DatasetTest::TearDown();
  }
  // Opens ata keyed by ATA_ID on the given connection, starting at ATA_ID 1.
  std::unique_ptr<Dataset> atas(QSqlDatabase db) {
    auto ds = std::make_unique<Dataset>(db, QStringLiteral("ata"), QStringLiteral("ATA_ID"));
    ds->open();
    return ds;
  }
  QSqlDatabase other;
};

TEST_F(TwoStationsTest, AnEditOverAnotherStationsChangeIsRefusedKeptAndSavedOnTheSecondTry) {
  auto here = atas(data->con);
  auto there = atas(other);
  here->edit();
  here->setValue("NUMERO", QStringLiteral("1/2024-A"));
  there->edit();
  there->setValue("OBSERVACAO", QStringLiteral("posse da mesa"));
  // The other station posts first and changes OBSERVACAO in the same row.
  there->post();

  try {
    here->post();
    FAIL() << "the other station's change must not be overwritten unseen";
  } catch (const ConcurrentChangeError& e) {
    EXPECT_FALSE(e.deleted());
    EXPECT_TRUE(e.message().contains(QStringLiteral("alterado por outra estação"))) << e.what();
  }
  EXPECT_EQ(here->state(), DatasetState::Edit);
  EXPECT_EQ(here->value("NUMERO").toString(), QStringLiteral("1/2024-A")) << "typed, kept";
  // The refused post reloads the other columns from the server and keeps the typed NUMERO, so a
  // second post compares against the current row.
  EXPECT_EQ(here->value("OBSERVACAO").toString(), QStringLiteral("posse da mesa"))
      << "the rest of the form shows what the other station saved";
  EXPECT_EQ(scalar(QStringLiteral("select NUMERO from ata where ATA_ID = 1")).toString(),
            QStringLiteral("1/2024"));

  here->post();  // seen now: saved over it
  EXPECT_EQ(here->state(), DatasetState::Browse);
  QSqlQuery row = query(QStringLiteral("select NUMERO, OBSERVACAO from ata where ATA_ID = 1"));
  ASSERT_TRUE(row.next());
  EXPECT_EQ(row.value(0).toString(), QStringLiteral("1/2024-A"));
  EXPECT_EQ(row.value(1).toString(), QStringLiteral("posse da mesa"));
}

TEST_F(TwoStationsTest, EveryKindOfColumnTellsAChangeAndAnUnchangedRowSavesEvenWithItsOwnValues) {
  // Floats, dates, big numbers and NULLs read back from the server still match the row they
  // came from; saving a value the row already has counts as saved.
  for (int id : {1, 2}) {
    // Posting a row's own NUMERO must succeed even with row 2's nulls, the float and the 64-bit
    // value, so values read back compare as equal.
    auto ds = atas(data->con);
    ASSERT_TRUE(ds->locate(QStringLiteral("ATA_ID"), id));
    ds->edit();
    ds->setValue("NUMERO", ds->value("NUMERO"));
    EXPECT_NO_THROW(ds->post()) << "record " << id;
  }

  struct Case {
    const char* change;
  };
  // Each change touches one column of row 1 after the dataset has read it. Every one must be
  // detected, including a case-only text change and a thousandth in TEMPO.
  for (const Case& c : std::initializer_list<Case>{
           {"CLASSIFICACAO = 'SOLENE'"},  // letter case only
           {"OBSERVACAO = 'posse.'"},
           {"TEMPO = 3725.126"},
           {"TEMPO = 3725.13"},
           {"DATA = '2024-03-06'"},
           {"DATA = null"},
           {"TAMANHO = 5000000001"},
           {"NOMEARQUIVO = null"},
       }) {
    // Row 1 is reset before each case, so the dataset reads the same original values every time.
    query(
        QStringLiteral("update ata set NUMERO = '1/2024', DATA = '2024-03-05', "
                       "CLASSIFICACAO = 'Solene', OBSERVACAO = 'posse', NOMEARQUIVO = '1.mp3', "
                       "TAMANHO = 5000000000, TEMPO = 3725.125 where ATA_ID = 1"));
    auto ds = atas(data->con);
    ds->edit();
    ds->setValue("NUMERO", QStringLiteral("novo"));
    query(QStringLiteral("update ata set %1 where ATA_ID = 1").arg(QLatin1String(c.change)));
    // post must refuse, and NUMERO on the server must stay unchanged.
    EXPECT_THROW(ds->post(), ConcurrentChangeError) << c.change;
    EXPECT_EQ(scalar(QStringLiteral("select NUMERO from ata where ATA_ID = 1")).toString(),
              QStringLiteral("1/2024"))
        << c.change;
  }
}

TEST_F(TwoStationsTest, ARecordDeletedElsewhereKeepsTheEditUntilCancelledThenLeavesTheList) {
  auto here = atas(data->con);
  here->edit();
  here->setValue("OBSERVACAO", QStringLiteral("texto longo digitado"));
  // Another statement deletes the row while it is being edited.
  query(QStringLiteral("delete from ata where ATA_ID = 1"));
  try {
    here->post();
    FAIL() << "nothing can be saved into a deleted record";
  } catch (const ConcurrentChangeError& e) {
    EXPECT_TRUE(e.deleted());
    EXPECT_TRUE(e.message().contains(QStringLiteral("excluído por outra estação"))) << e.what();
  }
  EXPECT_EQ(here->state(), DatasetState::Edit);
  EXPECT_EQ(here->value("OBSERVACAO").toString(), QStringLiteral("texto longo digitado"));
  // The refused post does not reinsert the deleted row.
  EXPECT_EQ(scalar(QStringLiteral("select count(*) from ata")).toInt(), 1) << "not re-inserted";

  trace(*here);
  // Cancelling drops the deleted row from those held and moves to row 2, ending with AfterScroll.
  here->cancel();
  EXPECT_EQ(here->value("ATA_ID").toInt(), 2);
  EXPECT_EQ(here->heldCount(), 1);
  EXPECT_TRUE(events.endsWith(QStringLiteral("AfterScroll")));
}

TEST_F(TwoStationsTest, DeletingARecordChangedOrDeletedElsewhereDeletesNothingMore) {
  auto here = atas(data->con);
  trace(*here);
  query(QStringLiteral("update ata set NOMEARQUIVO = '1.MP3', TAMANHO = 1 where ATA_ID = 1"));
  try {
    // remove also compares the held row with the server and refuses when it has changed. The
    // refusal reloads the row, which is why NOMEARQUIVO then shows 1.MP3.
    here->remove();
    FAIL() << "a record changed since it was read must not be deleted unseen";
  } catch (const ConcurrentChangeError& e) {
    EXPECT_FALSE(e.deleted());
  }
  EXPECT_EQ(scalar(QStringLiteral("select count(*) from ata")).toInt(), 2);
  EXPECT_EQ(here->value("NOMEARQUIVO").toString(), QStringLiteral("1.MP3")) << "shown as it is";
  EXPECT_FALSE(events.contains(QStringLiteral("AfterDelete")));

  here->remove();  // seen now
  EXPECT_EQ(scalar(QStringLiteral("select count(*) from ata")).toInt(), 1);
  EXPECT_EQ(events.count(QStringLiteral("AfterDelete")), 1);

  events.clear();
  query(QStringLiteral("delete from ata where ATA_ID = 2"));
  // Removing a row already deleted elsewhere throws, fires no AfterDelete and leaves the dataset
  // empty.
  EXPECT_THROW(here->remove(), ConcurrentChangeError);
  EXPECT_FALSE(events.contains(QStringLiteral("AfterDelete")))
      << "the other station already handled its deletion";
  EXPECT_TRUE(here->isEmpty());
}

TEST_F(DatasetTest, NamesWithBackquotesStayNames) {
  // quoted wraps a name in backquotes and doubles each backquote inside it, so a`b becomes `a``b`
  // and two backquotes become six.
  EXPECT_EQ(Dataset::quoted(QStringLiteral("a`b")), QStringLiteral("`a``b`"));
  EXPECT_EQ(Dataset::quoted(QStringLiteral("``")), QStringLiteral("``````"));
  query(
      QStringLiteral("create table `conta``s` (id int not null auto_increment, "
                     "`va``lor` varchar(10) null, primary key (id)) engine=MyISAM"));
  // Table and column names containing backquotes pass through insert, edit, post and remove purely
  // as names.
  Dataset ds(data->con, QStringLiteral("conta`s"), QStringLiteral("id"));
  ds.open();
  ds.insert();
  ds.setValue(QStringLiteral("va`lor"), QStringLiteral("um"));
  ds.post();
  ds.edit();
  ds.setValue(QStringLiteral("va`lor"), QStringLiteral("dois"));
  ds.post();
  EXPECT_EQ(scalar(QStringLiteral("select `va``lor` from `conta``s`")).toString(),
            QStringLiteral("dois"));
  ds.remove();
  EXPECT_EQ(scalar(QStringLiteral("select count(*) from `conta``s`")).toInt(), 0);
}

}  // namespace
}  // namespace tavex::test

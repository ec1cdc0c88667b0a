/*
 * Exercises the search and report window TfrmPesquisa as an administrator opens it from the main
 * window. Each test seeds ata and trecho rows, then calls pesquisa, which clicks the main window's
 * search button with a ScriptedModal ready for the dialog and drives the open window with QTest
 * before closing it. Scripted dialogs record the errors, notices and file requests the window
 * raises. The checks follow what a user sees: grid rows, status panels, the segment list, lists
 * printed or saved and read back with textoDoPdf, and where the main window stands after a double
 * click.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPushButton>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>
#include <QToolButton>
#include <atomic>
#include <functional>
#include <thread>

#include "app/principalfixture.h"
#include "audio/platform/dxaudioout.h"
#include "core/cliente.h"
#include "core/data/dataset.h"
#include "core/data/dateedit.h"
#include "search/frmpesquisa.h"
#include "searchfixture.h"
#include "support/testserver.h"

namespace tavex::test {
namespace {

using Kind = ScriptedDialogs::Kind;

// The main window as an administrator, and the search window its "Pesquisa" opens, driven by
// `teste` while it is open.
class FrmPesquisaTest : public MainWindowTest {
 protected:
  // Inserts on data->con, the program's own connection, as PesquisaDbTest::ata does.
  qint64 ata(const QString& numero, const QDate& dia, const QString& classificacao,
             const QString& observacao = QString(), const QString& arquivo = QString()) {
    return insereAta(data->con, numero, dia, classificacao, observacao, arquivo);
  }
  void trecho(qint64 ataId, const QString& descricao) { insereTrecho(data->con, ataId, descricao); }
  // Opens the search window from the main window and runs `teste` in it.
  void pesquisa(const std::function<void(TfrmPesquisa&)>& teste) {
    // Starts the main window as admin only when none exists yet, so tests that started it
    // themselves keep their session.
    if (!window)
      start(1, QStringLiteral("admin"));
    ASSERT_TRUE(window && window->logado());
    bool aberta = false;
    // The search window opens as a modal dialog, so the test body runs inside the callback given
    // to ScriptedModal while the click below is being handled.
    ScriptedModal modal([&](QDialog& dialog) {
      auto* janela = dynamic_cast<TfrmPesquisa*>(&dialog);
      // A dialog of another type fails the test and ends with 0 without running the body.
      EXPECT_NE(janela, nullptr);
      if (!janela)
        return 0;
      aberta = true;
      janela->show();
      teste(*janela);
      return janela->result();
    });
    QTest::mouseClick(window->btnPesquisar, Qt::LeftButton);
    // Fails when the click opened no dialog, so a body that never ran does not pass silently.
    EXPECT_TRUE(aberta);
  }
  // Reads NUMERO from each row loaded so far, in grid order; for large results only the fetched
  // rows are counted.
  static QStringList numeros(TfrmPesquisa& j) {
    QStringList r;
    for (int i = 0; i < j.qryDados->rowCount(); ++i)
      r << j.qryDados->linha(i).numero;
    return r;
  }
  // Texts of the segment list, which follows the grid's current row.
  static QStringList marcacoes(TfrmPesquisa& j) {
    QStringList r;
    for (int i = 0; i < j.qryMarcacoes->rowCount(); ++i)
      r << j.qryMarcacoes->item(i)->text();
    return r;
  }
};

// Opened twice to show that each opening starts with cleared boxes and no result open.
TEST_F(FrmPesquisaTest, OpensEmptyEveryTimeAndSearchesWithTheCriteriaTyped) {
  ata(QStringLiteral("9"), QDate(2015, 3, 12), QStringLiteral("Ordinária"),
      QStringLiteral("votação do orçamento"));
  ata(QStringLiteral("10"), QDate(2015, 3, 12), QStringLiteral("Ordinária"),
      QStringLiteral("posse"));
  ata(QStringLiteral("11"), QDate(2015, 3, 19), QStringLiteral("Solene"),
      QStringLiteral("orçamento"));
  for (int vez = 0; vez < 2; ++vez)
    pesquisa([&](TfrmPesquisa& j) {
      EXPECT_EQ(j.windowTitle(), QStringLiteral("Pesquisa / Relatórios"));
      EXPECT_TRUE(j.edtNumero->text().isEmpty());
      EXPECT_TRUE(j.edtData->isEmpty());
      // Four classification entries; index 0 filters nothing, since searching with it lists every
      // record.
      EXPECT_EQ(j.cmbClassificacao->count(), 4);
      EXPECT_EQ(j.cmbClassificacao->currentIndex(), 0);
      EXPECT_FALSE(j.qryDados->aberto());
      EXPECT_EQ(
          j.grdDados->model()->headerData(ModeloPesquisa::Observacao, Qt::Horizontal).toString(),
          QStringLiteral("Observações"));

      QTest::mouseClick(j.btnPesquisar, Qt::LeftButton);
      // No criteria: all three rows, in the window's order, with the two from 12/03/2015 first.
      EXPECT_EQ(numeros(j), QStringList({"10", "9", "11"}));
      j.edtData->setDateValue(QDate(2015, 3, 12));
      j.edtPalavraChave->setText(QStringLiteral("orçamento"));
      QTest::mouseClick(j.btnPesquisar, Qt::LeftButton);
      // Date and keyword together: number 10 shares the date but lacks "orçamento", and number 11
      // has it on another day.
      EXPECT_EQ(numeros(j), QStringList({"9"}));
      // An empty QVariant clears the date box and leaves the keyword set.
      j.edtData->setDateValue(QVariant());
      j.cmbClassificacao->setCurrentIndex(3);
      QTest::mouseClick(j.btnPesquisar, Qt::LeftButton);
      // Index 3 is "Solene", the class of record 11 only, combined with the keyword still typed.
      EXPECT_EQ(numeros(j), QStringList({"11"}));
      j.reject();
    });
}

// Twenty-five records with only number 7 "Solene". Index 3 then finds one, number 99 finds none,
// and no criteria finds all 25, covering the three forms of the count text.
TEST_F(FrmPesquisaTest, StatusPanelsForNoneOneAndMany) {
  for (int i = 1; i <= 25; ++i)
    ata(QString::number(i), QDate(2015, 1, 1),
        i == 7 ? QStringLiteral("Solene") : QStringLiteral("Ordinária"));
  pesquisa([&](TfrmPesquisa& j) {
    struct Caso {
      int classe;
      QString numero;
      QString texto;
    };
    const Caso casos[] = {{0, QStringLiteral("99"), QStringLiteral("Nenhum registro encontrado")},
                          {3, {}, QStringLiteral("Um registro encontrado")},
                          {0, {}, QStringLiteral("25 registros encontrados")}};
    for (const Caso& c : casos) {
      j.cmbClassificacao->setCurrentIndex(c.classe);
      j.edtNumero->setText(c.numero);
      QTest::mouseClick(j.btnPesquisar, Qt::LeftButton);
      EXPECT_EQ(j.pnlContagem->text(), c.texto);
      // After every search the time panel must hold a dd/MM/yyyy date and an hh:mm:ss time between
      // the fixed prefix and suffix of the pattern.
      EXPECT_TRUE(
          QRegularExpression(
              QStringLiteral(
                  "^Data e hora da consulta: \\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\dhsaa$"))
              .match(j.pnlHora->text())
              .hasMatch())
          << j.pnlHora->text().toStdString();
    }
    // Nothing found: the grid and the segment list are empty.
    j.edtNumero->setText(QStringLiteral("99"));
    // The loop ended on index 0 with no number, so 99 is typed again to get an empty result.
    QTest::mouseClick(j.btnPesquisar, Qt::LeftButton);
    EXPECT_EQ(j.qryDados->rowCount(), 0);
    EXPECT_EQ(j.qryMarcacoes->rowCount(), 0);
    j.reject();
  });
}

// Fifteen hundred records come from the server's seq_1_to_1500 table, numbered by lpad as "00001"
// to "01500", so number 7 is "00007".
TEST_F(FrmPesquisaTest, LargeResultShowsItsFirstRowsAndCountsInTheBackground) {
  QSqlQuery q(data->con);
  ASSERT_TRUE(q.exec(QStringLiteral(
      "insert into ata (NUMERO, DATA, CLASSIFICACAO) select lpad(seq, 5, '0'), '2015-01-01', "
      "'Ordinária' from seq_1_to_1500")));
  pesquisa([&](TfrmPesquisa& j) {
    QTest::mouseClick(j.btnPesquisar, Qt::LeftButton);
    // Only a first batch of rows is loaded by the click; the total of 1500 reaches the panel
    // later, within 20 seconds.
    EXPECT_LT(j.qryDados->rowCount(), 1500);
    EXPECT_TRUE(audio::test::waitFor(
        [&] { return j.pnlContagem->text() == QStringLiteral("1500 registros encontrados"); },
        20000))
        << j.pnlContagem->text().toStdString();
    EXPECT_EQ(j.contagem(), 1500);
    // Scrolling to the end reads the rest.
    j.grdDados->scrollToBottom();
    // fetchMore with an invalid parent reads batch after batch until none is left; the last row is
    // then number 01500.
    while (j.qryDados->canFetchMore({}))
      j.qryDados->fetchMore({});
    EXPECT_EQ(j.qryDados->rowCount(), 1500);
    EXPECT_EQ(j.qryDados->linha(1499).numero, QStringLiteral("01500"));
    // A newer search is not overwritten by an older count.
    j.edtNumero->setText(QStringLiteral("00007"));
    QTest::mouseClick(j.btnPesquisar, Qt::LeftButton);
    // The 200 ms wait gives a late count from the earlier search time to reach the panel, which it
    // must not change.
    QTest::qWait(200);
    EXPECT_EQ(j.pnlContagem->text(), QStringLiteral("Um registro encontrado"));
    j.reject();
  });
}

// Records 1 and 2 carry two segments each and record 3 none; the apostrophe in "Votação d'água"
// checks that the text comes back unaltered.
TEST_F(FrmPesquisaTest, SegmentsFollowTheCurrentRow) {
  const qint64 a = ata(QStringLiteral("1"), QDate(2015, 1, 1), QStringLiteral("Ordinária"));
  const qint64 b = ata(QStringLiteral("2"), QDate(2015, 1, 2), QStringLiteral("Ordinária"));
  ata(QStringLiteral("3"), QDate(2015, 1, 3), QStringLiteral("Ordinária"));
  trecho(a, QStringLiteral("Completo"));
  trecho(a, QStringLiteral("Abertura"));
  trecho(b, QStringLiteral("Completo"));
  trecho(b, QStringLiteral("Votação d'água"));
  pesquisa([&](TfrmPesquisa& j) {
    QTest::mouseClick(j.btnPesquisar, Qt::LeftButton);
    // The first row is current as soon as the search ends, with its segments already listed.
    EXPECT_EQ(j.linhaAtual(), 0);
    EXPECT_EQ(marcacoes(j), QStringList({"Completo", "Abertura"}));
    EXPECT_EQ(j.grdMarcacoes->model()->headerData(0, Qt::Horizontal).toString(),
              QStringLiteral("descricao"));
    QTest::keyClick(j.grdDados, Qt::Key_Down);
    EXPECT_EQ(j.linhaAtual(), 1);
    EXPECT_EQ(marcacoes(j), QStringList({"Completo", "Votação d'água"}));
    // Setting the current index in code, not by key, also refreshes the list, here to empty for
    // record 3.
    j.grdDados->setCurrentIndex(j.qryDados->index(2, 0));
    EXPECT_TRUE(marcacoes(j).isEmpty());
    j.reject();
  });
}

// Numbers run zero-padded from "001/2015" to "300/2015" on rising dates, and the main window opens
// on "300/2015".
TEST_F(FrmPesquisaTest, DoubleClickPositionsTheMainWindowByKeyAndCloses) {
  for (int i = 1; i <= 300; ++i)
    ata(QStringLiteral("%1/2015").arg(i, 3, 10, QLatin1Char('0')), QDate(2015, 1, 1).addDays(i),
        QStringLiteral("Ordinária"));
  start(1, QStringLiteral("admin"));
  ASSERT_TRUE(window->logado());
  EXPECT_EQ(window->edtNumero->text(), QStringLiteral("300/2015"));
  qint64 escolhido = 0;
  pesquisa([&](TfrmPesquisa& j) {
    j.edtNumero->setText(QStringLiteral("017/2015"));
    QTest::mouseClick(j.btnPesquisar, Qt::LeftButton);
    ASSERT_EQ(j.qryDados->rowCount(), 1);
    // The ATA_ID of the chosen row, compared later with the main window's table position.
    escolhido = j.qryDados->linha(0).ataId;
    const QRect celula = j.grdDados->visualRect(j.qryDados->index(0, 0));
    // A real double click: press and release, then the second press.
    QTest::mouseClick(j.grdDados->viewport(), Qt::LeftButton, {}, celula.center());
    QTest::mouseDClick(j.grdDados->viewport(), Qt::LeftButton, {}, celula.center());
    EXPECT_FALSE(j.isVisible());
  });
  // The main window now stands on the picked record, found by its key, and its number box shows
  // it.
  EXPECT_EQ(window->tblAtas->value(QStringLiteral("ATA_ID")).toLongLong(), escolhido);
  EXPECT_EQ(window->edtNumero->text(), QStringLiteral("017/2015"));

  // A record deleted meanwhile: the main window stays where it was, the search window closes.
  pesquisa([&](TfrmPesquisa& j) {
    j.edtNumero->setText(QStringLiteral("250/2015"));
    QTest::mouseClick(j.btnPesquisar, Qt::LeftButton);
    ASSERT_EQ(j.qryDados->rowCount(), 1);
    // Deleted on the test's connection after the search, so the grid still shows a row whose key
    // no longer exists.
    query(QStringLiteral("delete from ata where NUMERO = '250/2015'"));
    // Called directly, the double-click handler must still close the window while the main window
    // stays put.
    j.grdDadosDblClick();
    EXPECT_FALSE(j.isVisible());
  });
  EXPECT_EQ(window->edtNumero->text(), QStringLiteral("017/2015"));
}

// One record with one segment, so the first search fills both the grid and the segment list.
TEST_F(FrmPesquisaTest, TextTheDatabaseCannotHoldIsRefusedInPortuguese) {
  trecho(ata(QStringLiteral("1"), QDate(2015, 1, 1), QStringLiteral("Ordinária")),
         QStringLiteral("Completo"));
  pesquisa([&](TfrmPesquisa& j) {
    QTest::mouseClick(j.btnPesquisar, Qt::LeftButton);
    ASSERT_TRUE(j.qryDados->aberto());
    ASSERT_EQ(j.qryMarcacoes->rowCount(), 1);
    // Greek letters in the keyword; the error must name the box and "Σ", its first character.
    j.edtPalavraChave->setText(QStringLiteral("Σύνοδος"));
    QTest::mouseClick(j.btnPesquisar, Qt::LeftButton);
    const QStringList erros = dialogs->texts(Kind::Error);
    ASSERT_EQ(erros.size(), 1);
    EXPECT_TRUE(erros[0].contains(QStringLiteral("\"Palavra chave\" contém o caractere \"Σ\"")))
        << erros[0].toStdString();
    // The refused search closes the earlier result and empties the segment list too.
    EXPECT_FALSE(j.qryDados->aberto());
    EXPECT_EQ(j.qryMarcacoes->rowCount(), 0);
    j.reject();
  });
}

// The owner's name, shown in the report header, holds an apostrophe that is doubled in the SQL
// literal.
TEST_F(FrmPesquisaTest, PrintingBeforeAnySearchPrintsWhatTheCriteriaFind) {
  query(QStringLiteral(
      "update proprietario set nome = 'Câmara de Pau d''Arco', fone = '(94) 3356-1234'"));
  ata(QStringLiteral("015/2015"), QDate(2015, 3, 12), QStringLiteral("Ordinária"),
      QStringLiteral("Orçamento de 2016 aprovado; O'Brien ausente"));
  ata(QStringLiteral("016/2015"), QDate(2015, 3, 12), QStringLiteral("Ordinária"),
      QStringLiteral("posse"));
  ata(QStringLiteral("017/2015"), QDate(2015, 3, 19), QStringLiteral("Solene"),
      QStringLiteral("orçamento"));
  start(1, QStringLiteral("admin"));
  const QString pdf = folder.file(QStringLiteral("previa.pdf"));
  pesquisa([&](TfrmPesquisa& j) {
    j.edtData->setDateValue(QDate(2015, 3, 12));
    // Index 1 is "Ordinária"; with this date and keyword only 015/2015 matches, since 016 lacks
    // the word and 017 is "Solene" on another day.
    j.cmbClassificacao->setCurrentIndex(1);
    j.edtPalavraChave->setText(QStringLiteral("orçamento"));
    // Nothing has been searched yet, so printing must run the search itself.
    ASSERT_FALSE(j.qryDados->aberto());
    int previas = 0;
    // Answers the print preview by pointing its printer at a PDF file and emitting paintRequested,
    // so the window draws the report into that file once.
    ScriptedModal previa([&](QDialog& dialog) {
      auto* p = dynamic_cast<QPrintPreviewDialog*>(&dialog);
      EXPECT_NE(p, nullptr);
      if (!p)
        return 0;
      ++previas;
      // What the preview's PDF export does: the same drawing on a PDF printer.
      QPrinter* impressora = p->printer();
      impressora->setOutputFormat(QPrinter::PdfFormat);
      impressora->setOutputFileName(pdf);
      emit p->paintRequested(impressora);
      return 0;
    });
    QTest::mouseClick(j.btnImprimir, Qt::LeftButton);
    EXPECT_EQ(previas, 1);
    // The search ran first, and the grid kept its row while the list was read.
    EXPECT_EQ(numeros(j), QStringList({"015/2015"}));
    EXPECT_EQ(j.linhaAtual(), 0);
    EXPECT_TRUE(dialogs->texts(Kind::Error).isEmpty())
        << dialogs->texts(Kind::Error).join("\n").toStdString();
    j.reject();
  });
  QString t = textoDoPdf(pdf);
  // pdftotext -layout pads columns with spaces, so runs of blanks become one space before whole
  // lines are matched.
  t.replace(QRegularExpression(QStringLiteral("[ \\t]+")), QStringLiteral(" "));
  for (const QString& esperado :
       {QStringLiteral("Câmara de Pau d'Arco"), QStringLiteral("(94) 3356-1234"),
        QStringLiteral("Data: 12/03/2015"), QStringLiteral("Classificação: Ordinária"),
        QStringLiteral("Palavra-chave: orçamento"),
        QStringLiteral("015/2015 12/03/2015 Ordinária Orçamento de 2016 aprovado; O'Brien ausente"),
        QStringLiteral("Total: 1"), QStringLiteral("Página: 1/1")})
    EXPECT_TRUE(t.contains(esperado)) << esperado.toStdString() << "\n" << t.toStdString();
  // The other record of the same date must not appear.
  EXPECT_FALSE(t.contains(QStringLiteral("016/2015")));
}

// The owner's export folder is where the save dialog should point; forty records with observations
// repeated twelve times make a long list, so only the start of the page number is checked.
TEST_F(FrmPesquisaTest, SaveAsPdfProposesANameInTheExportFolder) {
  const QString pastaPdf = folder.file(QStringLiteral("exportar"));
  QDir().mkpath(pastaPdf);
  query(QStringLiteral("update proprietario set pasta_exportacao = '%1'").arg(pastaPdf));
  for (int i = 1; i <= 40; ++i)
    ata(QString::number(i), QDate(2015, 1, 1), QStringLiteral("Ordinária"),
        QStringLiteral("observação %1 ").arg(i).repeated(12));
  const QString destino = pastaPdf + QStringLiteral("/lista.pdf");
  pesquisa([&](TfrmPesquisa& j) {
    // Scripts the answer of the next file dialog: the chosen destination.
    dialogs->file(destino);
    QTest::mouseClick(j.btnSalvarPdf, Qt::LeftButton);
    ASSERT_EQ(dialogs->fileRequests().size(), 1u);
    const FileRequest& pedido = dialogs->fileRequests()[0];
    // The folder is proposed with a trailing slash, and the name carries a date and a six-digit
    // time.
    EXPECT_EQ(pedido.folder, pastaPdf + QLatin1Char('/'));
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^Lista-de-Atas-\\d{4}-\\d\\d-\\d\\d-\\d{6}\\.pdf$"))
            .match(pedido.fileName)
            .hasMatch())
        << pedido.fileName.toStdString();
    const QStringList avisos = dialogs->texts(Kind::Inform);
    ASSERT_EQ(avisos.size(), 1);
    // The notice names the written file and goes on after "(" with text not checked here.
    EXPECT_TRUE(avisos[0].startsWith(QStringLiteral("Lista salva em \"%1\" (").arg(destino)))
        << avisos[0].toStdString();
    // Cancelling the file dialog writes nothing and says nothing.
    dialogs->file(QString());
    QTest::mouseClick(j.btnSalvarPdf, Qt::LeftButton);
    // Still one notice from the first save: an empty answer is a cancelled dialog.
    EXPECT_EQ(dialogs->texts(Kind::Inform).size(), 1);
    j.reject();
  });
  const QString t = textoDoPdf(destino);
  EXPECT_TRUE(t.contains(QStringLiteral("Total: 40")));
  EXPECT_TRUE(t.contains(QStringLiteral("Página: 1/")));
}

// The first search leaves a row in the grid before the table is dropped under the window.
TEST_F(FrmPesquisaTest, AFailedPreparationIsToldAndTheWindowStaysOpen) {
  ata(QStringLiteral("1"), QDate(2015, 1, 1), QStringLiteral("Ordinária"));
  pesquisa([&](TfrmPesquisa& j) {
    QTest::mouseClick(j.btnPesquisar, Qt::LeftButton);
    query(QStringLiteral("drop table ata"));
    ScriptedModal previa([&](QDialog&) {
      ADD_FAILURE() << "preview shown";
      return 0;
    });
    // Printing prepares the report again, which now fails, so the preview callback must never run.
    QTest::mouseClick(j.btnImprimir, Qt::LeftButton);
    const QStringList erros = dialogs->texts(Kind::Error);
    ASSERT_EQ(erros.size(), 1);
    // The message names the server's host and port and the table qualified by the test database's
    // name.
    EXPECT_TRUE(erros[0].startsWith(
        QStringLiteral("Ocorreu um erro enquanto preparávamos o relatório: O servidor de banco de "
                       "dados \"%1:%2\" informou que a tabela \"%3.ata\" não existe.")
            .arg(testServer().host)
            .arg(testServer().port)
            .arg(dbName)))
        << erros[0].toStdString();
    EXPECT_FALSE(erros[0].contains(QStringLiteral("DatabaseError"))) << "no class names";
    // The failure leaves the window open with its earlier row in place.
    EXPECT_TRUE(j.isVisible());
    EXPECT_EQ(j.qryDados->rowCount(), 1);
    j.reject();
  });
}

// The title block of a list saved as PDF from the window, one criterion a line: "Número: …".
QStringList criteriosImpressos(const QString& pdf) {
  // Blanks are collapsed as in the printing test; the layout puts "Data:" on the "Número:" line
  // and "Palavra-chave:" on the "Classificação:" line, as the expected lists show.
  QString t = textoDoPdf(pdf);
  t.replace(QRegularExpression(QStringLiteral("[ \\t]+")), QStringLiteral(" "));
  QStringList linhas;
  for (const QString& l : t.split(QLatin1Char('\n'))) {
    const QString linha = l.trimmed();
    if (linha.startsWith(QStringLiteral("Número:")) ||
        linha.startsWith(QStringLiteral("Classificação:")))
      linhas << linha;
    // The total line is kept as well, giving the row count of the printed list.
    if (linha.startsWith(QStringLiteral("Total:")))
      linhas << linha;
  }
  return linhas;
}

// The list describes the search whose rows it prints, whatever the boxes were given since.
TEST_F(FrmPesquisaTest, ThePrintedListNamesTheSearchOfItsRows) {
  ata(QStringLiteral("1"), QDate(2025, 3, 5), QStringLiteral("Ordinária"),
      QStringLiteral("orçamento"));
  ata(QStringLiteral("2"), QDate(2025, 3, 19), QStringLiteral("Solene"),
      QStringLiteral("homenagem"));
  ata(QStringLiteral("3"), QDate(2025, 4, 2), QStringLiteral("Ordinária"),
      QStringLiteral("orçamento"));
  int n = 0;
  // Saves the current list to a new numbered file, answering the file dialog in advance, and
  // returns its path.
  auto salva = [&](TfrmPesquisa& j) {
    const QString pdf = folder.file(QStringLiteral("lista%1.pdf").arg(++n));
    dialogs->file(pdf);
    QTest::mouseClick(j.btnSalvarPdf, Qt::LeftButton);
    return pdf;
  };
  pesquisa([&](TfrmPesquisa& j) {
    // Every record, then criteria typed but not searched.
    QTest::mouseClick(j.btnPesquisar, Qt::LeftButton);
    j.edtPalavraChave->setText(QStringLiteral("solene"));
    j.cmbClassificacao->setCurrentIndex(3);
    j.edtNumero->setText(QStringLiteral("7"));
    // Boxes changed after the search print nothing: empty criteria and the earlier search's total,
    // 3.
    EXPECT_EQ(criteriosImpressos(salva(j)),
              QStringList({"Número: Data:", "Classificação: Palavra-chave:", "Total: 3"}));
    // A narrowed search, then a date that is no date left in its box.
    j.edtNumero->clear();
    j.cmbClassificacao->setCurrentIndex(1);
    j.edtPalavraChave->setText(QStringLiteral("orçamento"));
    // A month alone is a valid date criterion.
    j.edtData->setText(QStringLiteral("03/2025"));
    QTest::mouseClick(j.btnPesquisar, Qt::LeftButton);
    ASSERT_EQ(numeros(j), QStringList({"1"}));
    j.edtData->setText(QStringLiteral("32/03/2025"));
    j.edtAte->setText(QStringLiteral("2026"));
    j.edtPalavraChave->clear();
    // The list still shows the last search as typed, "03/2025", Ordinária and orçamento, ignoring
    // the invalid date, the Até value and the cleared keyword left in the boxes.
    EXPECT_EQ(criteriosImpressos(salva(j)),
              QStringList({"Número: Data: 03/2025",
                           "Classificação: Ordinária Palavra-chave: orçamento", "Total: 1"}));
    // A period prints both its ends.
    j.edtData->setText(QStringLiteral("5/3/25"));
    j.edtAte->setText(QStringLiteral("03/2025"));
    j.cmbClassificacao->setCurrentIndex(0);
    QTest::mouseClick(j.btnPesquisar, Qt::LeftButton);
    ASSERT_EQ(numeros(j), QStringList({"1", "2"}));
    const QString periodo = salva(j);
    EXPECT_EQ(criteriosImpressos(periodo),
              QStringList({"Número: Data: 05/03/2025 até 03/2025",
                           "Classificação: Palavra-chave:", "Total: 2"}));
    // When TAVEX_GRAB_DIR is set, the list is copied there to be viewed by hand.
    if (qEnvironmentVariableIsSet("TAVEX_GRAB_DIR"))
      QFile::copy(periodo, qEnvironmentVariable("TAVEX_GRAB_DIR") + QStringLiteral("/lista.pdf"));
    EXPECT_TRUE(dialogs->texts(Kind::Error).isEmpty())
        << dialogs->texts(Kind::Error).join("\n").toStdString();

    // A search refused for its date leaves no rows behind: printing then searches again and
    // says why it cannot.
    j.edtAte->setText(QStringLiteral("02/2025"));
    QTest::mouseClick(j.btnPesquisar, Qt::LeftButton);
    ASSERT_EQ(dialogs->texts(Kind::Error).size(), 1);
    EXPECT_TRUE(dialogs->texts(Kind::Error)[0].contains(
        QStringLiteral("A data em \"Até\" (02/2025) é anterior à data em \"Data\" (05/03/2025).")))
        << dialogs->texts(Kind::Error)[0].toStdString();
    EXPECT_FALSE(j.qryDados->aberto());
    EXPECT_EQ(j.qryDados->rowCount(), 0);
    const size_t pedidos = dialogs->fileRequests().size();
    QTest::mouseClick(j.btnSalvarPdf, Qt::LeftButton);
    const QStringList erros = dialogs->texts(Kind::Error);
    ASSERT_EQ(erros.size(), 2);
    // Saving searches again with the same boxes and fails the same way, prefixed as a report
    // preparation error, before any file is asked for.
    EXPECT_TRUE(erros[1].startsWith(
        QStringLiteral("Ocorreu um erro enquanto preparávamos o relatório: A data em \"Até\"")))
        << erros[1].toStdString();
    EXPECT_EQ(dialogs->fileRequests().size(), pedidos);  // no file asked for, none written
    j.reject();
  });
}

// Five records around year boundaries, from 31/12/2024 to 01/01/2026, show where each date form
// begins and ends.
TEST_F(FrmPesquisaTest, DataAndAteFindADayAMonthAYearOrAPeriod) {
  ata(QStringLiteral("1"), QDate(2024, 12, 31), QStringLiteral("Ordinária"));
  ata(QStringLiteral("2"), QDate(2025, 3, 1), QStringLiteral("Ordinária"));
  ata(QStringLiteral("3"), QDate(2025, 3, 31), QStringLiteral("Solene"));
  ata(QStringLiteral("4"), QDate(2025, 7, 10), QStringLiteral("Ordinária"));
  ata(QStringLiteral("5"), QDate(2026, 1, 1), QStringLiteral("Ordinária"));
  pesquisa([&](TfrmPesquisa& j) {
    EXPECT_TRUE(j.edtAte->text().isEmpty());
    if (qEnvironmentVariableIsSet("TAVEX_GRAB_DIR"))
      j.grab().save(qEnvironmentVariable("TAVEX_GRAB_DIR") + QStringLiteral("/pesquisa-vazia.png"));
    struct Caso {
      QString data, ate;
      QStringList esperados;
    };
    // Data alone is one day, month or year. With Até the period runs from the start of Data to the
    // end of Até, so 12/2024 to 03/2025 spans 31/12/2024 through 31/03/2025. Até alone is an upper
    // bound, and 01/03/2025 includes that day.
    const Caso casos[] = {
        {QStringLiteral("31/03/2025"), {}, {"3"}},
        {QStringLiteral("03/2025"), {}, {"2", "3"}},
        {QStringLiteral("2025"), {}, {"2", "3", "4"}},
        {QStringLiteral("12/2024"), QStringLiteral("03/2025"), {"1", "2", "3"}},
        {QStringLiteral("01/03/2025"), QStringLiteral("2025"), {"2", "3", "4"}},
        {{}, QStringLiteral("01/03/2025"), {"1", "2"}},
        {QStringLiteral("2027"), {}, {}},
    };
    for (const Caso& c : casos) {
      j.edtData->setText(c.data);
      j.edtAte->setText(c.ate);
      QTest::mouseClick(j.btnPesquisar, Qt::LeftButton);
      EXPECT_EQ(numeros(j), c.esperados) << c.data.toStdString() << " / " << c.ate.toStdString();
    }
    // Combined with the other criteria.
    j.edtData->setText(QStringLiteral("2025"));
    j.edtAte->clear();
    j.cmbClassificacao->setCurrentIndex(3);
    QTest::mouseClick(j.btnPesquisar, Qt::LeftButton);
    // Among the 2025 records only number 3 is "Solene".
    EXPECT_EQ(numeros(j), QStringList({"3"}));
    EXPECT_TRUE(dialogs->texts(Kind::Error).isEmpty());
    // A text that is no date names its box.
    j.edtAte->setText(QStringLiteral("13/2025"));
    QTest::mouseClick(j.btnPesquisar, Qt::LeftButton);
    const QStringList erros = dialogs->texts(Kind::Error);
    ASSERT_EQ(erros.size(), 1);
    // Month 13 is refused with a message naming the text and the box.
    EXPECT_TRUE(erros[0].contains(QStringLiteral("\"13/2025\" em \"Até\" não é uma data válida.")))
        << erros[0].toStdString();
    j.reject();
  });
}

// Record 1 has a file name, record 2 none and record 3 an empty one; only the first counts as
// having a recording.
TEST_F(FrmPesquisaTest, AColumnMarksTheRecordsThatHaveARecording) {
  const qint64 um =
      ata(QStringLiteral("1"), QDate(2025, 1, 1), QStringLiteral("Ordinária"),
          QStringLiteral("Sessão ordinária: orçamento de 2026 aprovado"), QStringLiteral("1.mp3"));
  ata(QStringLiteral("2"), QDate(2025, 1, 2), QStringLiteral("Ordinária"), QStringLiteral("b"));
  ata(QStringLiteral("3"), QDate(2025, 1, 3), QStringLiteral("Extraordinária"), QStringLiteral("c"),
      QString(""));
  trecho(um, QStringLiteral("Completo"));
  trecho(um, QStringLiteral("Abertura"));
  pesquisa([&](TfrmPesquisa& j) {
    // A period from January 2025 to the end of 2025 takes all three records.
    j.edtData->setText(QStringLiteral("01/2025"));
    j.edtAte->setText(QStringLiteral("2025"));
    QTest::mouseClick(j.btnPesquisar, Qt::LeftButton);
    ASSERT_EQ(j.qryDados->rowCount(), 3);
    if (qEnvironmentVariableIsSet("TAVEX_GRAB_DIR"))
      j.grab().save(qEnvironmentVariable("TAVEX_GRAB_DIR") + QStringLiteral("/pesquisa.png"));
    QAbstractItemModel* m = j.grdDados->model();
    ASSERT_EQ(m->columnCount(), 5);
    QStringList titulos;
    for (int c = 0; c < m->columnCount(); ++c)
      titulos << m->headerData(c, Qt::Horizontal).toString();
    EXPECT_EQ(titulos, QStringList({"Número", "Data", "Classificação", "Áudio", "Observações"}));
    const int audio = ModeloPesquisa::Audio;
    const bool esperado[] = {true, false, false};
    for (int r = 0; r < 3; ++r) {
      const QModelIndex i = m->index(r, audio);
      // The model gives the flag under its own role as well as through the icon and tooltip.
      EXPECT_EQ(m->data(i, ModeloPesquisa::TemGravacaoRole).toBool(), esperado[r]) << r;
      // A picture where there is a recording, nothing where there is none.
      EXPECT_EQ(m->data(i, Qt::DecorationRole).value<QIcon>().isNull(), !esperado[r]) << r;
      EXPECT_TRUE(m->data(i, Qt::DisplayRole).toString().isEmpty());
      EXPECT_EQ(m->data(i, Qt::ToolTipRole).toString(),
                esperado[r] ? QStringLiteral("Tem gravação") : QStringLiteral("Sem gravação"));
    }
    EXPECT_EQ(m->data(m->index(0, ModeloPesquisa::Observacao), Qt::DisplayRole).toString(),
              QStringLiteral("Sessão ordinária: orçamento de 2026 aprovado"));
    // Small: the title fits, and the observations keep the room.
    const int largura = j.grdDados->columnWidth(audio);
    EXPECT_GE(largura, j.grdDados->fontMetrics().horizontalAdvance(QStringLiteral("Áudio")));
    EXPECT_LT(largura, 80);
    EXPECT_GT(j.grdDados->columnWidth(ModeloPesquisa::Observacao), 150);
    j.reject();
  });
}

// Play on a record that cannot play says why; nothing starts.
TEST_F(FrmPesquisaTest, PlayTellsWhyARecordDoesNotPlay) {
  ata(QStringLiteral("1"), QDate(2025, 1, 1), QStringLiteral("Ordinária"));
  ata(QStringLiteral("2"), QDate(2025, 1, 2), QStringLiteral("Ordinária"), {},
      QStringLiteral("2.mp3"));
  ata(QStringLiteral("3"), QDate(2025, 1, 3), QStringLiteral("Ordinária"), {},
      QStringLiteral("../fora.mp3"));
  pesquisa([&](TfrmPesquisa& j) {
    QTest::mouseClick(j.btnPesquisar, Qt::LeftButton);
    ASSERT_EQ(j.linhaAtual(), 0);
    QTest::mouseClick(j.btnTocar, Qt::LeftButton);
    EXPECT_EQ(dialogs->texts(Kind::Inform), QStringList({"Esta ata não tem gravação"}));
    QTest::keyClick(j.grdDados, Qt::Key_Down);
    QTest::mouseClick(j.btnTocar, Qt::LeftButton);
    const QStringList avisos = dialogs->texts(Kind::Warn);
    ASSERT_EQ(avisos.size(), 1);
    // The warning shows the full path under the folder `pasta`, in the platform's native
    // separators.
    EXPECT_EQ(avisos[0],
              QStringLiteral("O arquivo da gravação desta ata não foi encontrado: \"%1\".")
                  .arg(QDir::toNativeSeparators(pasta + QStringLiteral("/2.mp3"))));
    QTest::keyClick(j.grdDados, Qt::Key_Down);
    QTest::mouseClick(j.btnTocar, Qt::LeftButton);
    ASSERT_EQ(dialogs->texts(Kind::Warn).size(), 2);
    EXPECT_TRUE(dialogs->texts(Kind::Warn)[1].contains(QStringLiteral("fora.mp3")))
        << dialogs->texts(Kind::Warn)[1].toStdString();
    // No attempt started playback: the audio output is idle and no error was shown.
    EXPECT_EQ(j.audioOut->Status(), audio::tosIdle);
    EXPECT_TRUE(dialogs->texts(Kind::Error).isEmpty());
    j.reject();
  });
}

TEST_F(FrmPesquisaTest, EscCloses) {
  pesquisa([&](TfrmPesquisa& j) {
    // Escape typed in a text box still reaches the dialog and closes it.
    QTest::keyClick(j.edtNumero, Qt::Key_Escape);
    EXPECT_FALSE(j.isVisible());
  });
}

// A new search stops the count of the last one on the server instead of letting it run on.
// The count is held on the server by a table lock taken the moment its search has shown its
// first rows; the lock is released only once that count's statement is gone (or after a long
// wait), and the next search itself waits for the lock.
TEST_F(FrmPesquisaTest, ANewSearchStopsTheCountOfTheLastOne) {
  QSqlQuery q(data->con);
  ASSERT_TRUE(q.exec(QStringLiteral(
      "insert into ata (NUMERO, DATA, CLASSIFICACAO) select lpad(seq, 5, '0'), '2015-01-01', "
      "'Ordinária' from seq_1_to_1500")));
  pesquisa([&](TfrmPesquisa& j) {
    bool retida = false;
    // Up to five attempts, since the count can finish before the lock catches it.
    for (int tentativa = 0; tentativa < 5 && !retida; ++tentativa) {
      std::atomic<int> passo{0};  // 1 go, 2 locked, 3 count held, 4 count gone, -1 released
      std::atomic<qint64> contando{0};
      // Holds the lock from its own thread on a separate connection, named per attempt so each
      // attempt opens a new one.
      std::thread trava([&] {
        const ServerAccount a = testServer();
        const QString nome = QStringLiteral("trava_%1").arg(tentativa);
        {
          QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), nome);
          db.setHostName(a.host);
          db.setPort(a.port);
          db.setUserName(a.user);
          db.setPassword(a.password);
          db.setDatabaseName(dbName);
          if (db.open()) {
            QSqlQuery t(db);
            // Waits until the main thread's search has shown its first rows, then takes the write
            // lock that the count has to wait on.
            while (passo.load() < 1)
              std::this_thread::yield();
            t.exec(QStringLiteral("lock tables ata write"));
            passo = 2;
            // The count's statement waits on the lock (or it already ended: a lost race).
            auto contaNoServidor = [&] {
              QSqlQuery p(db);
              // Looks on the server for the count's connection id still running a select count(*)
              // statement.
              p.exec(QStringLiteral("select count(*) from information_schema.processlist where "
                                    "id = %1 and info like 'select count(*)%'")
                         .arg(contando.load()));
              return p.next() && p.value(0).toInt() > 0;
            };
            // Up to 60 tries, about 3 seconds, for the count to be seen waiting.
            for (int i = 0; i < 60 && passo.load() == 2; ++i) {
              if (contando.load() > 0 && contaNoServidor())
                passo = 3;
              else
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            if (passo.load() == 3) {
              // Then up to 300 tries, about 15 seconds, for that statement to go away; its going
              // means the new search stopped it.
              for (int i = 0; i < 300 && contaNoServidor(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
              if (!contaNoServidor())
                passo = 4;
            }
            t.exec(QStringLiteral("unlock tables"));
          }
          // The count was never caught (or the connection failed): -1 frees the main thread's
          // loops and the attempt does not count.
          if (passo.load() < 3)
            passo = -1;
        }
        QSqlDatabase::removeDatabase(nome);
      });
      QTest::mouseClick(j.btnPesquisar, Qt::LeftButton);
      // Set once the click has returned, when the first rows are shown.
      passo = 1;
      while (passo.load() == 1)
        std::this_thread::yield();
      // The count's connection, once it has one.
      for (int i = 0; i < 100 && contando.load() == 0; ++i) {
        // Ids of the window's connections running its count, polled for up to 2 seconds while
        // events are processed.
        const std::vector<qint64> ids = j.conexoesContando();
        if (!ids.empty())
          contando = ids.front();
        else
          QTest::qWait(20);
      }
      while (passo.load() == 2)
        std::this_thread::yield();
      if (passo.load() == 3) {
        retida = true;
        j.edtNumero->setText(QStringLiteral("00007"));
        // The thread releases the lock once the older count is gone, or after its long wait.
        QTest::mouseClick(j.btnPesquisar, Qt::LeftButton);  // waits for the lock itself
      }
      trava.join();
      if (retida) {
        // Step 4 means the earlier count left the server while the lock was still held, before the
        // new search could run.
        EXPECT_EQ(passo.load(), 4) << "the last search's count ran on";
        EXPECT_EQ(j.qryDados->rowCount(), 1);
      }
    }
    EXPECT_TRUE(retida) << "the count was never caught waiting";
    j.reject();
  });
}

}  // namespace
}  // namespace tavex::test

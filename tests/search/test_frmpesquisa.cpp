#include <gtest/gtest.h>

#include <QComboBox>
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
  qint64 ata(const QString& numero, const QDate& dia, const QString& classificacao,
             const QString& observacao = QString(), const QString& arquivo = QString()) {
    return insereAta(data->con, numero, dia, classificacao, observacao, arquivo);
  }
  void trecho(qint64 ataId, const QString& descricao) { insereTrecho(data->con, ataId, descricao); }
  // Opens the search window from the main window and runs `teste` in it.
  void pesquisa(const std::function<void(TfrmPesquisa&)>& teste) {
    if (!window)
      start(1, QStringLiteral("admin"));
    ASSERT_TRUE(window && window->logado());
    bool aberta = false;
    ScriptedModal modal([&](QDialog& dialog) {
      auto* janela = dynamic_cast<TfrmPesquisa*>(&dialog);
      EXPECT_NE(janela, nullptr);
      if (!janela)
        return 0;
      aberta = true;
      janela->show();
      teste(*janela);
      return janela->result();
    });
    QTest::mouseClick(window->btnPesquisar, Qt::LeftButton);
    EXPECT_TRUE(aberta);
  }
  static QStringList numeros(TfrmPesquisa& j) {
    QStringList r;
    for (int i = 0; i < j.qryDados->rowCount(); ++i)
      r << j.qryDados->linha(i).numero;
    return r;
  }
  static QStringList marcacoes(TfrmPesquisa& j) {
    QStringList r;
    for (int i = 0; i < j.qryMarcacoes->rowCount(); ++i)
      r << j.qryMarcacoes->item(i)->text();
    return r;
  }
};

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
      EXPECT_EQ(j.cmbClassificacao->count(), 4);
      EXPECT_EQ(j.cmbClassificacao->currentIndex(), 0);
      EXPECT_FALSE(j.qryDados->aberto());
      EXPECT_EQ(
          j.grdDados->model()->headerData(ModeloPesquisa::Observacao, Qt::Horizontal).toString(),
          QStringLiteral("Observações"));

      QTest::mouseClick(j.btnPesquisar, Qt::LeftButton);
      EXPECT_EQ(numeros(j), QStringList({"10", "9", "11"}));
      j.edtData->setDateValue(QDate(2015, 3, 12));
      j.edtPalavraChave->setText(QStringLiteral("orçamento"));
      QTest::mouseClick(j.btnPesquisar, Qt::LeftButton);
      EXPECT_EQ(numeros(j), QStringList({"9"}));
      j.edtData->setDateValue(QVariant());
      j.cmbClassificacao->setCurrentIndex(3);
      QTest::mouseClick(j.btnPesquisar, Qt::LeftButton);
      EXPECT_EQ(numeros(j), QStringList({"11"}));
      j.reject();
    });
}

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
    QTest::mouseClick(j.btnPesquisar, Qt::LeftButton);
    EXPECT_EQ(j.qryDados->rowCount(), 0);
    EXPECT_EQ(j.qryMarcacoes->rowCount(), 0);
    j.reject();
  });
}

TEST_F(FrmPesquisaTest, LargeResultShowsItsFirstRowsAndCountsInTheBackground) {
  QSqlQuery q(data->con);
  ASSERT_TRUE(q.exec(QStringLiteral(
      "insert into ata (NUMERO, DATA, CLASSIFICACAO) select lpad(seq, 5, '0'), '2015-01-01', "
      "'Ordinária' from seq_1_to_1500")));
  pesquisa([&](TfrmPesquisa& j) {
    QTest::mouseClick(j.btnPesquisar, Qt::LeftButton);
    EXPECT_LT(j.qryDados->rowCount(), 1500);
    EXPECT_TRUE(audio::test::waitFor(
        [&] { return j.pnlContagem->text() == QStringLiteral("1500 registros encontrados"); },
        20000))
        << j.pnlContagem->text().toStdString();
    EXPECT_EQ(j.contagem(), 1500);
    // Scrolling to the end reads the rest.
    j.grdDados->scrollToBottom();
    while (j.qryDados->canFetchMore({}))
      j.qryDados->fetchMore({});
    EXPECT_EQ(j.qryDados->rowCount(), 1500);
    EXPECT_EQ(j.qryDados->linha(1499).numero, QStringLiteral("01500"));
    // A newer search is not overwritten by an older count.
    j.edtNumero->setText(QStringLiteral("00007"));
    QTest::mouseClick(j.btnPesquisar, Qt::LeftButton);
    QTest::qWait(200);
    EXPECT_EQ(j.pnlContagem->text(), QStringLiteral("Um registro encontrado"));
    j.reject();
  });
}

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
    EXPECT_EQ(j.linhaAtual(), 0);
    EXPECT_EQ(marcacoes(j), QStringList({"Completo", "Abertura"}));
    EXPECT_EQ(j.grdMarcacoes->model()->headerData(0, Qt::Horizontal).toString(),
              QStringLiteral("descricao"));
    QTest::keyClick(j.grdDados, Qt::Key_Down);
    EXPECT_EQ(j.linhaAtual(), 1);
    EXPECT_EQ(marcacoes(j), QStringList({"Completo", "Votação d'água"}));
    j.grdDados->setCurrentIndex(j.qryDados->index(2, 0));
    EXPECT_TRUE(marcacoes(j).isEmpty());
    j.reject();
  });
}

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
    escolhido = j.qryDados->linha(0).ataId;
    const QRect celula = j.grdDados->visualRect(j.qryDados->index(0, 0));
    // A real double click: press and release, then the second press.
    QTest::mouseClick(j.grdDados->viewport(), Qt::LeftButton, {}, celula.center());
    QTest::mouseDClick(j.grdDados->viewport(), Qt::LeftButton, {}, celula.center());
    EXPECT_FALSE(j.isVisible());
  });
  EXPECT_EQ(window->tblAtas->value(QStringLiteral("ATA_ID")).toLongLong(), escolhido);
  EXPECT_EQ(window->edtNumero->text(), QStringLiteral("017/2015"));

  // A record deleted meanwhile: the main window stays where it was, the search window closes.
  pesquisa([&](TfrmPesquisa& j) {
    j.edtNumero->setText(QStringLiteral("250/2015"));
    QTest::mouseClick(j.btnPesquisar, Qt::LeftButton);
    ASSERT_EQ(j.qryDados->rowCount(), 1);
    query(QStringLiteral("delete from ata where NUMERO = '250/2015'"));
    j.grdDadosDblClick();
    EXPECT_FALSE(j.isVisible());
  });
  EXPECT_EQ(window->edtNumero->text(), QStringLiteral("017/2015"));
}

TEST_F(FrmPesquisaTest, TextTheDatabaseCannotHoldIsRefusedInPortuguese) {
  trecho(ata(QStringLiteral("1"), QDate(2015, 1, 1), QStringLiteral("Ordinária")),
         QStringLiteral("Completo"));
  pesquisa([&](TfrmPesquisa& j) {
    QTest::mouseClick(j.btnPesquisar, Qt::LeftButton);
    ASSERT_TRUE(j.qryDados->aberto());
    ASSERT_EQ(j.qryMarcacoes->rowCount(), 1);
    j.edtPalavraChave->setText(QStringLiteral("Σύνοδος"));
    QTest::mouseClick(j.btnPesquisar, Qt::LeftButton);
    const QStringList erros = dialogs->texts(Kind::Error);
    ASSERT_EQ(erros.size(), 1);
    EXPECT_TRUE(erros[0].contains(QStringLiteral("\"Palavra chave\" contém o caractere \"Σ\"")))
        << erros[0].toStdString();
    EXPECT_FALSE(j.qryDados->aberto());
    EXPECT_EQ(j.qryMarcacoes->rowCount(), 0);
    j.reject();
  });
}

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
    j.cmbClassificacao->setCurrentIndex(1);
    j.edtPalavraChave->setText(QStringLiteral("orçamento"));
    ASSERT_FALSE(j.qryDados->aberto());
    int previas = 0;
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
  t.replace(QRegularExpression(QStringLiteral("[ \\t]+")), QStringLiteral(" "));
  for (const QString& esperado :
       {QStringLiteral("Câmara de Pau d'Arco"), QStringLiteral("(94) 3356-1234"),
        QStringLiteral("Data: 12/03/2015"), QStringLiteral("Classificação: Ordinária"),
        QStringLiteral("Palavra-chave: orçamento"),
        QStringLiteral("015/2015 12/03/2015 Ordinária Orçamento de 2016 aprovado; O'Brien ausente"),
        QStringLiteral("Total: 1"), QStringLiteral("Página: 1/1")})
    EXPECT_TRUE(t.contains(esperado)) << esperado.toStdString() << "\n" << t.toStdString();
  EXPECT_FALSE(t.contains(QStringLiteral("016/2015")));
}

TEST_F(FrmPesquisaTest, SaveAsPdfProposesANameInTheExportFolder) {
  const QString pastaPdf = folder.file(QStringLiteral("exportar"));
  QDir().mkpath(pastaPdf);
  query(QStringLiteral("update proprietario set pasta_exportacao = '%1'").arg(pastaPdf));
  for (int i = 1; i <= 40; ++i)
    ata(QString::number(i), QDate(2015, 1, 1), QStringLiteral("Ordinária"),
        QStringLiteral("observação %1 ").arg(i).repeated(12));
  const QString destino = pastaPdf + QStringLiteral("/lista.pdf");
  pesquisa([&](TfrmPesquisa& j) {
    dialogs->file(destino);
    QTest::mouseClick(j.btnSalvarPdf, Qt::LeftButton);
    ASSERT_EQ(dialogs->fileRequests().size(), 1u);
    const FileRequest& pedido = dialogs->fileRequests()[0];
    EXPECT_EQ(pedido.folder, pastaPdf + QLatin1Char('/'));
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^Lista-de-Atas-\\d{4}-\\d\\d-\\d\\d-\\d{6}\\.pdf$"))
            .match(pedido.fileName)
            .hasMatch())
        << pedido.fileName.toStdString();
    const QStringList avisos = dialogs->texts(Kind::Inform);
    ASSERT_EQ(avisos.size(), 1);
    EXPECT_TRUE(avisos[0].startsWith(QStringLiteral("Lista salva em \"%1\" (").arg(destino)))
        << avisos[0].toStdString();
    // Cancelling the file dialog writes nothing and says nothing.
    dialogs->file(QString());
    QTest::mouseClick(j.btnSalvarPdf, Qt::LeftButton);
    EXPECT_EQ(dialogs->texts(Kind::Inform).size(), 1);
    j.reject();
  });
  const QString t = textoDoPdf(destino);
  EXPECT_TRUE(t.contains(QStringLiteral("Total: 40")));
  EXPECT_TRUE(t.contains(QStringLiteral("Página: 1/")));
}

TEST_F(FrmPesquisaTest, AFailedPreparationIsToldAndTheWindowStaysOpen) {
  ata(QStringLiteral("1"), QDate(2015, 1, 1), QStringLiteral("Ordinária"));
  pesquisa([&](TfrmPesquisa& j) {
    QTest::mouseClick(j.btnPesquisar, Qt::LeftButton);
    query(QStringLiteral("drop table ata"));
    ScriptedModal previa([&](QDialog&) {
      ADD_FAILURE() << "preview shown";
      return 0;
    });
    QTest::mouseClick(j.btnImprimir, Qt::LeftButton);
    const QStringList erros = dialogs->texts(Kind::Error);
    ASSERT_EQ(erros.size(), 1);
    EXPECT_TRUE(erros[0].startsWith(
        QStringLiteral("Ocorreu um erro enquanto preparávamos o relatório: O servidor de banco de "
                       "dados \"%1:%2\" informou que a tabela \"%3.ata\" não existe.")
            .arg(testServer().host)
            .arg(testServer().port)
            .arg(dbName)))
        << erros[0].toStdString();
    EXPECT_FALSE(erros[0].contains(QStringLiteral("DatabaseError"))) << "no class names";
    EXPECT_TRUE(j.isVisible());
    EXPECT_EQ(j.qryDados->rowCount(), 1);
    j.reject();
  });
}

TEST_F(FrmPesquisaTest, EscCloses) {
  pesquisa([&](TfrmPesquisa& j) {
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
    for (int tentativa = 0; tentativa < 5 && !retida; ++tentativa) {
      std::atomic<int> passo{0};  // 1 go, 2 locked, 3 count held, 4 count gone, -1 released
      std::atomic<qint64> contando{0};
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
            while (passo.load() < 1)
              std::this_thread::yield();
            t.exec(QStringLiteral("lock tables ata write"));
            passo = 2;
            // The count's statement waits on the lock (or it already ended: a lost race).
            auto contaNoServidor = [&] {
              QSqlQuery p(db);
              p.exec(QStringLiteral("select count(*) from information_schema.processlist where "
                                    "id = %1 and info like 'select count(*)%'")
                         .arg(contando.load()));
              return p.next() && p.value(0).toInt() > 0;
            };
            for (int i = 0; i < 60 && passo.load() == 2; ++i) {
              if (contando.load() > 0 && contaNoServidor())
                passo = 3;
              else
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            if (passo.load() == 3) {
              for (int i = 0; i < 300 && contaNoServidor(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
              if (!contaNoServidor())
                passo = 4;
            }
            t.exec(QStringLiteral("unlock tables"));
          }
          if (passo.load() < 3)
            passo = -1;
        }
        QSqlDatabase::removeDatabase(nome);
      });
      QTest::mouseClick(j.btnPesquisar, Qt::LeftButton);
      passo = 1;
      while (passo.load() == 1)
        std::this_thread::yield();
      // The count's connection, once it has one.
      for (int i = 0; i < 100 && contando.load() == 0; ++i) {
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
        QTest::mouseClick(j.btnPesquisar, Qt::LeftButton);  // waits for the lock itself
      }
      trava.join();
      if (retida) {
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

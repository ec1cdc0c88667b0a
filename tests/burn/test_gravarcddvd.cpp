/*
 * Tests the CD/DVD burning window (TfrmGravarCdDvd) and the burn helpers it relies on. Each
 * fixture test seeds `ata` rows and their recording files on a fresh database, opens the window,
 * ticks records and writes an ISO image or a pseudo-drive through the window's own handlers.
 * Scripted dialogs stand in for the save box, the confirmation and the messages, and record each
 * text. The tests then read the result back from the image, the window's labels and the log files
 * written into the test's folder. Free tests cover the pure helpers: size text, capacity warning,
 * left-out list and log naming.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSqlError>
#include <QTableView>
#include <QTest>
#include <QThread>
#include <QToolButton>
#include <memory>

#include "burn/gravarcddvd.h"
#include "burntesthelpers.h"
#include "common/filedigest.h"
#include "core/caminhoseguro.h"
#include "core/cliente.h"
#include "support/dbfixture.h"

namespace tavex::test {
namespace {

using burn::test::jolietDate;
using burn::test::jolietFile;
using burn::test::jolietNames;
using burn::test::PseudoDrive;
using burn::test::waitFor;
using burn::test::writeFile;
using Kind = ScriptedDialogs::Kind;

// Binary megabyte. Sizes in the expectations are built from it, so 3 * kMB shows as "3,0 MB".
constexpr qint64 kMB = 1024 * 1024;

// The burning window on a fresh database, with its recordings and export folders, the program
// folder (where the logs go) in the test's folder.
class GravarCdDvdTest : public DatabaseTest {
 protected:
  // Every test starts from a created, connected and upgraded database. The recordings ("som") and
  // export folders are created empty under the test's folder, each with a trailing slash so a file
  // name can be appended directly.
  void SetUp() override {
    DatabaseTest::SetUp();
    createBase();
    connect();
    upgrade();
    som = folder.file(QStringLiteral("som")) + QLatin1Char('/');
    exportar = folder.file(QStringLiteral("exportar")) + QLatin1Char('/');
    QDir().mkpath(som);
    QDir().mkpath(exportar);
    // Points the program's folder settings at the test folders. TearDown clears them again so no
    // later test sees this test's paths.
    FPastaSom = som;
    FPastaExportar = exportar;
  }
  void TearDown() override {
    // The window is destroyed first, while the database fixture still exists. The global client
    // data and folder settings are reset before the base teardown runs.
    janela.reset();
    cliente = TCliente{};
    FPastaSom.clear();
    FPastaExportar.clear();
    DatabaseTest::TearDown();
  }

  // A record; with `bytes` >= 0 its recording, `arquivo`, is written to the recordings folder.
  qint64 ata(const QString& numero, const QString& dia, const QString& arquivo = {},
             qint64 bytes = -1, const QString& obs = {}) {
    // Stays empty when no recording is written, so the stored digest is empty for records without
    // audio.
    QString md5Texto;
    if (bytes >= 0) {
      // The third argument varies with the number's length and the size. For example, number "1"
      // with 1 MB gives 7919 + 1048576, so each record's file is generated from a different value.
      writeFile(som + arquivo, bytes, quint32(numero.size() * 7919 + bytes));
      md5Texto = md5(som + arquivo);
    }
    QSqlQuery insert(adminConnection());
    // The admin connection is switched to the test database first, so the unqualified table `ata`
    // in the insert resolves there.
    insert.exec(QStringLiteral("use `%1`").arg(dbName));
    insert.prepare(QStringLiteral(
        "insert into ata (NUMERO, DATA, CLASSIFICACAO, OBSERVACAO, NOMEARQUIVO, TAMANHO, "
        "arquivo_md5) values (:n, :d, 'Ordinária', :o, :a, :t, :m)"));
    insert.bindValue(QStringLiteral(":n"), numero);
    insert.bindValue(QStringLiteral(":d"), QDate::fromString(dia, QStringLiteral("yyyy-MM-dd")));
    insert.bindValue(QStringLiteral(":o"), obs);
    insert.bindValue(QStringLiteral(":a"), arquivo);
    // A record without a recording stores size 0. The grid still tells it apart from an empty
    // recording by the file name, showing a dash instead of "0,0 MB".
    insert.bindValue(QStringLiteral(":t"), bytes < 0 ? 0 : bytes);
    insert.bindValue(QStringLiteral(":m"), md5Texto);
    EXPECT_TRUE(insert.exec()) << insert.lastError().text().toStdString();
    // The new ATA_ID, which tests pass to check(), linha() and further updates.
    return insert.lastInsertId().toLongLong();
  }

  void abre() {
    janela = std::make_unique<TfrmGravarCdDvd>();
    // Set right after construction, before any test starts a write.
    janela->burner.setPollInterval(20);
  }
  // Finds the record in the model's own order, not the view's, so it stays valid after sorting or
  // filtering. It returns -1 for an id that is not listed.
  int linha(qint64 id) const {
    const auto& atas = janela->cdsAtas.atas();
    for (int i = 0; i < atas.size(); ++i)
      if (atas[i].id == id)
        return i;
    return -1;
  }
  // Reads the tick flag from the model's data rather than the tick column's display text, which is
  // empty.
  bool marcado(qint64 id) const { return janela->cdsAtas.atas()[linha(id)].selecionado; }
  QString tamanhoNaGrade(qint64 id) const {
    return janela->cdsAtas.index(linha(id), AtasGravacaoModel::Tamanho).data().toString();
  }
  // The numbers as the grid shows them, top to bottom.
  QStringList numerosNaGrade() const {
    // Uses the view's model, which reflects header sorting and the recordings-only filter, unlike
    // cdsAtas, which keeps load order.
    const QAbstractItemModel* m = janela->grdDados->model();
    QStringList numeros;
    for (int r = 0; r < m->rowCount(); ++r)
      numeros << m->index(r, AtasGravacaoModel::Numero).data().toString();
    return numeros;
  }
  void clicaCabecalho(int coluna) {
    QHeaderView* h = janela->grdDados->horizontalHeader();
    // Clicks the middle of the header section, so the click lands on that column whatever its
    // width.
    QTest::mouseClick(
        h->viewport(), Qt::LeftButton, {},
        QPoint(h->sectionViewportPosition(coluna) + h->sectionSize(coluna) / 2, h->height() / 2));
  }
  void mostra() {
    janela->show();
    QApplication::setActiveWindow(janela.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(janela.get()));
  }
  // Calls the click handler with an index of the unsorted model, so the row is a model row as
  // returned by linha().
  void clica(int row, int column) { janela->grdDadosCellClick(janela->cdsAtas.index(row, column)); }
  void esperaFim() {
    // Waits up to 120 seconds for the write and its verification to end.
    ASSERT_TRUE(waitFor([&] { return !janela->ocupado(); }, 120000));
  }
  // Writes the ticked records into `image` through "Imagem .Iso", confirming.
  void gravaImagem(const QString& image) {
    // Scripts the save box to return `image` and the confirmation to answer yes. The handler then
    // starts an asynchronous write, which esperaFim waits out.
    dialogs->file(image).answer(true);
    janela->btnGravarIsoClick();
    esperaFim();
  }
  // Forgets what was shown so far.
  void novosDialogos() {
    // Drops the old recorder before creating a new one, so later checks see only texts shown from
    // here on.
    dialogs.reset();
    dialogs = std::make_unique<ScriptedDialogs>();
  }
  QStringList informado() const { return dialogs->texts(Kind::Inform); }
  QStringList logs() const {
    // Sorted by name; since names carry a yymmddhhnnss stamp, this is also the order they were
    // written in.
    return QDir(folder.path()).entryList({QStringLiteral("log*.txt")}, QDir::Files, QDir::Name);
  }

  QString som;
  QString exportar;
  std::unique_ptr<TfrmGravarCdDvd> janela;
};

// Observations: 100 characters are kept whole, while 101 are cut to 97 plus "...", still 100 in
// all.
TEST_F(GravarCdDvdTest, ListsEveryRecordByDateThenNumberWithShortenedObservationsAndSizes) {
  const QString cem(100, QLatin1Char('a'));
  const QString centoEUm = QString(97, QLatin1Char('b')) + QStringLiteral("cdef");
  ata(QStringLiteral("002/2015"), QStringLiteral("2015-03-01"), {}, -1, cem);
  ata(QStringLiteral("001/2015"), QStringLiteral("2015-03-01"), {}, -1, centoEUm);
  ata(QStringLiteral("010/2014"), QStringLiteral("2014-12-01"), QStringLiteral("3.mp3"), 0);
  // Stored without a file and then given a size by hand: 1234.6 × 1048576 bytes, shown with a
  // group separator and no decimals as "1.235 MB".
  const qint64 grande = ata(QStringLiteral("003/2015"), QStringLiteral("2015-04-01"));
  query(QStringLiteral("update ata set NOMEARQUIVO = 'x.wav', TAMANHO = %1 where ATA_ID = %2")
            .arg(qint64(1234.6 * kMB))
            .arg(grande));
  abre();
  const auto& atas = janela->cdsAtas.atas();
  ASSERT_EQ(atas.size(), 4);
  QStringList numeros;
  for (const auto& a : atas)
    numeros << a.numero;
  // Ordered by date, then by number within a date: 010/2014 is earliest, and 001/2015 comes before
  // 002/2015 on the same day.
  EXPECT_EQ(numeros, (QStringList{"010/2014", "001/2015", "002/2015", "003/2015"}));
  EXPECT_EQ(atas[2].obs, cem);
  EXPECT_EQ(atas[1].obs, QString(97, QLatin1Char('b')) + QStringLiteral("..."));
  auto texto = [&](int row, int col) { return janela->cdsAtas.index(row, col).data().toString(); };
  EXPECT_EQ(texto(3, AtasGravacaoModel::Tamanho), QStringLiteral("1.235 MB"));
  // An empty recording is still a recording; a record without one shows a dash.
  EXPECT_EQ(texto(0, AtasGravacaoModel::Tamanho), QStringLiteral("0,0 MB"));
  EXPECT_EQ(texto(1, AtasGravacaoModel::Tamanho), QStringLiteral("—"));
  // The tick column shows no text; the tick is read through `selecionado`.
  EXPECT_EQ(texto(0, AtasGravacaoModel::Selecionado), QString());
  EXPECT_EQ(texto(0, AtasGravacaoModel::Data), QStringLiteral("01/12/2014"));
  EXPECT_TRUE(std::none_of(atas.begin(), atas.end(), [](const auto& a) { return a.selecionado; }));
  EXPECT_EQ(janela->lblTamanho->text(), QStringLiteral("Tamanho"));
  EXPECT_EQ(janela->lblTempoPassado->text(), QStringLiteral("Tempo de gravação"));
  EXPECT_TRUE(janela->btnAbortar->isHidden());
}

TEST_F(GravarCdDvdTest, TicksKeepTheTotalThroughClicksMenusAndShortcuts) {
  const qint64 a =
      ata(QStringLiteral("1"), QStringLiteral("2015-01-01"), QStringLiteral("1.mp3"), 3 * kMB);
  const qint64 b =
      ata(QStringLiteral("2"), QStringLiteral("2015-01-02"), QStringLiteral("2.mp3"), 5 * kMB);
  const qint64 semAudio = ata(QStringLiteral("3"), QStringLiteral("2015-01-03"));
  abre();
  // The main window's current record: ticked, and the label shows the total.
  janela->check(semAudio);
  EXPECT_TRUE(marcado(semAudio));
  EXPECT_EQ(janela->tamanhoTotal(), 0.0);
  EXPECT_EQ(janela->lblTamanho->text(), QStringLiteral("Tamanho dos dados: 0,0 MB"));
  janela->check(semAudio);  // already ticked: nothing changes
  janela->check(999999);    // not listed
  EXPECT_EQ(janela->tamanhoTotal(), 0.0);

  // A click toggles only in the tick column.
  clica(linha(a), AtasGravacaoModel::Numero);
  EXPECT_FALSE(marcado(a));
  clica(linha(a), AtasGravacaoModel::Selecionado);
  EXPECT_TRUE(marcado(a));
  EXPECT_EQ(janela->tamanhoTotal(), double(3 * kMB));
  EXPECT_EQ(janela->lblTamanho->text(), QStringLiteral("Tamanho dos dados: 3,0 MB"));

  janela->show();
  QApplication::setActiveWindow(janela.get());
  ASSERT_TRUE(QTest::qWaitForWindowActive(janela.get()));
  // Before: a ticked, b not, semAudio ticked. After inverting, only b is ticked, so the total is
  // b's 5 MB.
  QTest::keyClick(janela.get(), Qt::Key_I, Qt::ControlModifier);  // invert
  EXPECT_FALSE(marcado(a));
  EXPECT_TRUE(marcado(b));
  EXPECT_FALSE(marcado(semAudio));
  EXPECT_EQ(janela->tamanhoTotal(), double(5 * kMB));
  janela->InverterSeleo1Click();  // inverting twice restores ticks and total
  janela->InverterSeleo1Click();
  EXPECT_EQ(janela->tamanhoTotal(), double(5 * kMB));
  EXPECT_TRUE(marcado(b));
  QTest::keyClick(janela.get(), Qt::Key_T, Qt::ControlModifier);  // all
  // 3 + 5 + 0 MB: the record without audio adds nothing.
  EXPECT_EQ(janela->tamanhoTotal(), double(8 * kMB));
  EXPECT_EQ(janela->lblTamanho->text(), QStringLiteral("Tamanho dos dados: 8,0 MB"));
  QTest::keyClick(janela.get(), Qt::Key_D, Qt::ControlModifier);  // none
  EXPECT_EQ(janela->tamanhoTotal(), 0.0);
  EXPECT_FALSE(marcado(a) || marcado(b) || marcado(semAudio));
}

// No drive on these machines: an empty drive list, and the image writer still works.
TEST_F(GravarCdDvdTest, ImageThroughTheWindowHoldsTheTickedFilesAndIsReadBack) {
  const qint64 a =
      ata(QStringLiteral("1"), QStringLiteral("2015-01-01"), QStringLiteral("1.mp3"), 3 * kMB + 5);
  const qint64 b = ata(QStringLiteral("2"), QStringLiteral("2015-01-02"),
                       QStringLiteral("Sessão 2.wav"), 700000);
  ata(QStringLiteral("3"), QStringLiteral("2015-01-03"), QStringLiteral("3.mp3"), 1000);
  abre();
  // This machine has no drive, so the drive list is empty; the image path does not need one.
  EXPECT_EQ(janela->cmbDrive->count(), 0);
  janela->check(a);
  janela->check(b);
  dialogs->file(exportar + QStringLiteral("sessoes.iso")).answer(true);
  janela->btnGravarIsoClick();
  ASSERT_TRUE(janela->ocupado());
  // Visibility only means something once the window is shown. Before show(), only a hidden window
  // is accepted.
  EXPECT_TRUE(janela->btnAbortar->isVisible() || !janela->isVisible());
  EXPECT_FALSE(janela->grdDados->isEnabled());
  // Closing is refused while busy, without a message.
  janela->show();
  janela->close();
  EXPECT_TRUE(janela->isVisible());
  janela->reject();
  EXPECT_TRUE(janela->isVisible());
  // Log names resolve to the second. The pause of over a second gives the end log its own stamp
  // without a "_2" suffix, which the name pattern below would reject.
  QThread::msleep(1100);  // the end's log gets a name of its own
  esperaFim();

  ASSERT_EQ(dialogs->fileRequests().size(), 1u);
  const FileRequest& pedido = dialogs->fileRequests()[0];
  EXPECT_EQ(pedido.folder, exportar);
  EXPECT_EQ(pedido.filter, QStringLiteral("Imagens de CD/DVD|*.iso"));
  EXPECT_EQ(pedido.defaultExtension, QStringLiteral("iso"));
  EXPECT_EQ(pedido.fileName, QStringLiteral("tavexSound.iso"));
  EXPECT_EQ(dialogs->texts(Kind::Ask),
            QStringList{QStringLiteral("Confirma a gravação de 3,7 MB?")});
  EXPECT_EQ(informado(),
            (QStringList{QStringLiteral("Processo de gravação finalizado."),
                         QStringLiteral("Verificação concluída: 4 arquivos conferidos.")}));
  EXPECT_EQ(janela->lblTempoPassado->text(), QStringLiteral("Verificação concluída"));

  const QString image = exportar + QStringLiteral("sessoes.iso");
  EXPECT_EQ(burn::test::isoVolumeId(image), QStringLiteral("tavexSound"));
  EXPECT_EQ(jolietNames(image),
            (QStringList{QStringLiteral("1.mp3"), QStringLiteral("Sessão 2.wav"),
                         QStringLiteral("indice.html"), QStringLiteral("indice.txt")}));
  for (const QString& nome : {QStringLiteral("1.mp3"), QStringLiteral("Sessão 2.wav")}) {
    QFile f(som + nome);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(jolietFile(image, nome), f.readAll());
  }
  // Only the chosen image is left in the export folder, with no hidden working file beside it.
  EXPECT_EQ(QDir(exportar).entryList(QDir::Files | QDir::Hidden),
            QStringList{QStringLiteral("sessoes.iso")});
  EXPECT_TRUE(janela->btnAbortar->isHidden());
  EXPECT_TRUE(janela->grdDados->isEnabled());
  EXPECT_EQ(janela->barProgresso->value(), 100);
  EXPECT_TRUE(janela->burner.files().isEmpty());
  // After the end, the writer's file list is emptied and its image output switched off.
  EXPECT_FALSE(janela->burner.imageDeviceEnabled());

  // Two logs: one when writing started, one at the end, each "log" + yymmddhhnnss + ".txt",
  // CR LF, Latin-1, every line "yy-mm-dd hh:nn:ss - text".
  const QStringList nomes = logs();
  ASSERT_EQ(nomes.size(), 2) << nomes.join(QLatin1Char(' ')).toStdString();
  const QRegularExpression nome(QStringLiteral("^log\\d{12}\\.txt$"));
  const QRegularExpression linhaLog(
      QStringLiteral("^\\d\\d-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d - .+$"));
  QList<QStringList> conteudos;
  for (const QString& n : nomes) {
    EXPECT_TRUE(nome.match(n).hasMatch()) << n.toStdString();
    QFile f(folder.file(n));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    EXPECT_TRUE(bytes.endsWith("\r\n"));
    // Every line feed is part of a CR LF pair.
    EXPECT_EQ(bytes.count("\r\n"), bytes.count('\n'));
    QStringList linhas =
        QString::fromLatin1(bytes).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    for (const QString& l : linhas)
      EXPECT_TRUE(linhaLog.match(l).hasMatch()) << l.toStdString();
    for (QString& l : linhas)
      l = l.mid(20);
    conteudos << linhas;
  }
  // The start log holds each recording with its full path, the two indexes, then the start of
  // writing, in that order.
  EXPECT_EQ(conteudos[0],
            (QStringList{QStringLiteral("O arquivo ") + som +
                             QStringLiteral("1.mp3 foi adicionado ao disco com sucesso"),
                         QStringLiteral("O arquivo ") + som +
                             QStringLiteral("Sessão 2.wav foi adicionado ao disco com sucesso"),
                         QStringLiteral("O índice indice.html foi adicionado ao disco"),
                         QStringLiteral("O índice indice.txt foi adicionado ao disco"),
                         QStringLiteral("Iniciando gravação da imagem")}));
  // The end log opens with progress lines and ends with the verification result.
  EXPECT_TRUE(conteudos[1].first().startsWith(QStringLiteral("Processando: Percent=")));
  EXPECT_TRUE(conteudos[1].contains(QStringLiteral("Processo de gravação finalizado.")));
  EXPECT_EQ(conteudos[1].last(), QStringLiteral("Verificação concluída: 4 arquivos conferidos."));
  QFile inicio(folder.file(nomes[0]));
  ASSERT_TRUE(inicio.open(QIODevice::ReadOnly));
  // Checked on raw bytes, so the log's accented text must be stored as single Latin-1 bytes, not
  // UTF-8.
  EXPECT_TRUE(inicio.readAll().contains("Iniciando grava\xe7\xe3o da imagem\r\n"));
}

TEST_F(GravarCdDvdTest, AbortMidWriteLeavesNoImageAndSaysSo) {
  const qint64 a =
      ata(QStringLiteral("1"), QStringLiteral("2015-01-01"), QStringLiteral("1.wav"), 128 * kMB);
  abre();
  janela->check(a);
  bool abortou = false;
  QObject::connect(&janela->burner, &burn::DiscWriter::OnProcess, janela.get(), [&] {
    // The flag makes the abort happen on the first progress signal only.
    if (!abortou) {
      abortou = true;
      janela->btnAbortarClick();
      // Still busy until the kit reports the end, but the controls are back.
      EXPECT_TRUE(janela->ocupado());
      EXPECT_TRUE(janela->btnAbortar->isHidden());
      EXPECT_TRUE(janela->grdDados->isEnabled());
    }
  });
  gravaImagem(exportar + QStringLiteral("abortada.iso"));
  EXPECT_TRUE(abortou);
  EXPECT_EQ(informado(),
            QStringList{QStringLiteral("Processo de gravação cancelado pelo usuário")});
  // An aborted write leaves neither the chosen image nor any hidden file in the export folder.
  EXPECT_TRUE(QDir(exportar).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

// A ticked record whose file is gone, or that has no audio, or whose stored name reaches out of
// the folder, stays off the disc: the confirmation and the log name each one and say why.
TEST_F(GravarCdDvdTest, TickedRecordsLeftOutAreNamedInTheConfirmationAndTheLog) {
  const qint64 a =
      ata(QStringLiteral("1"), QStringLiteral("2015-01-01"), QStringLiteral("1.mp3"), 2 * kMB);
  const qint64 b =
      ata(QStringLiteral("2"), QStringLiteral("2015-01-02"), QStringLiteral("2.mp3"), 2 * kMB);
  ata(QStringLiteral("3/2015"), QStringLiteral("2015-01-03"));
  const qint64 fora = ata(QStringLiteral("4"), QStringLiteral("2015-01-04"));
  // A stored name that climbs out of the recordings folder; caminhoNaPasta gives the refusal text
  // used below.
  query(QStringLiteral("update ata set NOMEARQUIVO = '../fora.mp3', TAMANHO = 0 where ATA_ID = %1")
            .arg(fora));
  abre();
  janela->SelecionarTodos1Click();
  // Removed after ticking, so record 2 keeps its stored 2 MB size but has no file to add.
  QFile::remove(som + QStringLiteral("2.mp3"));
  gravaImagem(exportar + QStringLiteral("um.iso"));
  EXPECT_EQ(jolietNames(exportar + QStringLiteral("um.iso")),
            (QStringList{QStringLiteral("1.mp3"), QStringLiteral("indice.html"),
                         QStringLiteral("indice.txt")}));
  // Only 1.mp3 and the two indexes went in, so 3 files are verified.
  EXPECT_EQ(informado().last(), QStringLiteral("Verificação concluída: 3 arquivos conferidos."));
  QString recusa = caminhoNaPasta(som, QStringLiteral("../fora.mp3")).recusa;
  ASSERT_TRUE(recusa.endsWith(QLatin1Char('.')));
  // The refusal already ends with a full stop, and the message adds one, so it is chopped once to
  // compare.
  recusa.chop(1);  // one full stop at the end of the line
  EXPECT_EQ(dialogs->texts(Kind::Ask),
            QStringList{QStringLiteral("Confirma a gravação de 4,0 MB?\n\n"
                                       "3 atas marcadas ficam fora do disco:\n"
                                       "Ata 2 de 02/01/2015: o arquivo %1 não foi encontrado.\n"
                                       "Ata 3/2015 de 03/01/2015: não tem áudio.\n"
                                       "Ata 4 de 04/01/2015: %2.")
                            .arg(som + QStringLiteral("2.mp3"), recusa)});
  // The log of the attempt names them too, before the files that went in.
  QStringList linhas;
  for (const QString& n : logs())
    linhas << QString::fromLatin1(readBytes(folder.file(n)))
                  .split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
  for (QString& l : linhas)
    l = l.mid(20);
  ASSERT_GE(linhas.size(), 4);
  // The three left-out lines open the attempt's log, before any file that went in.
  EXPECT_EQ(
      linhas.mid(0, 3),
      (QStringList{QStringLiteral("Ata 2 de 02/01/2015 fica fora do disco: o arquivo %1 "
                                  "não foi encontrado.")
                       .arg(som + QStringLiteral("2.mp3")),
                   QStringLiteral("Ata 3/2015 de 03/01/2015 fica fora do disco: não tem "
                                  "áudio."),
                   QStringLiteral("Ata 4 de 04/01/2015 fica fora do disco: %1.").arg(recusa)}));

  // Nothing ticked has a file: told so, asked for 2 MB all the same with the record named, and
  // the kit refuses.
  janela->Desmarcartodos1Click();
  janela->check(b);
  novosDialogos();
  dialogs->file(exportar + QStringLiteral("nada.iso")).answer(true);
  janela->btnGravarIsoClick();
  // Nothing was added, so the writer refuses and the window is not left busy.
  EXPECT_FALSE(janela->ocupado());
  EXPECT_EQ(dialogs->texts(Kind::Ask),
            QStringList{QStringLiteral("Confirma a gravação de 2,0 MB?\n\n"
                                       "Uma ata marcada fica fora do disco:\n"
                                       "Ata 2 de 02/01/2015: o arquivo %1 não foi encontrado.")
                            .arg(som + QStringLiteral("2.mp3"))});
  EXPECT_EQ(informado(), QStringList{QStringLiteral("Selecione um arquivo.")});
  EXPECT_EQ(dialogs->texts(Kind::Error),
            QStringList{QStringLiteral("Ocorreu um erro enquanto preparávamos a gravação: 9 - "
                                       "Nenhum arquivo foi adicionado ao disco.")});
  // A refused preparation creates no image.
  EXPECT_FALSE(QFile::exists(exportar + QStringLiteral("nada.iso")));
  (void)a;
}

// A long list is cut in the box (the log keeps every name).
TEST(TextoDeFora, ALongListEndsWithHowManyMore) {
  QList<burn::AtaParaGravar> atas;
  // Records with no file name, so each one lands in deFora as having no audio.
  for (int i = 1; i <= 18; ++i) {
    burn::AtaParaGravar a;
    a.numero = QString::number(i);
    a.selecionado = true;
    atas << a;
  }
  const burn::SelecaoParaGravar s = burn::separaSelecionadas(atas, QStringLiteral("/srv/som/"));
  ASSERT_EQ(s.deFora.size(), 18);
  EXPECT_TRUE(s.arquivos.isEmpty());
  const QStringList linhas = burn::textoDeFora(s.deFora).split(QLatin1Char('\n'));
  // A header, 15 records and one "and 3 more" line: 18 − 15 = 3, giving 17 lines.
  ASSERT_EQ(linhas.size(), 17);
  EXPECT_EQ(linhas.first(), QStringLiteral("18 atas marcadas ficam fora do disco:"));
  EXPECT_EQ(linhas[1], QStringLiteral("Ata 1: não tem áudio."));
  EXPECT_EQ(linhas.last(), QStringLiteral("... e mais 3 (veja o log da gravação)."));
  // No left-out records give no text, so the confirmation carries no extra paragraph.
  EXPECT_EQ(burn::textoDeFora({}), QString());
}

TEST_F(GravarCdDvdTest, AnAttemptAfterARefusalAddsEachTickedFileOnce) {
  const qint64 a =
      ata(QStringLiteral("1"), QStringLiteral("2015-01-01"), QStringLiteral("1.mp3"), kMB);
  const qint64 b =
      ata(QStringLiteral("2"), QStringLiteral("2015-01-02"), QStringLiteral("2.mp3"), kMB);
  abre();
  janela->check(a);
  janela->check(b);
  // The save box returns the name but the confirmation answers no, so nothing is written.
  dialogs->file(exportar + QStringLiteral("x.iso")).answer(false);
  janela->btnGravarIsoClick();  // refused at the confirmation
  EXPECT_FALSE(janela->ocupado());
  EXPECT_FALSE(QFile::exists(exportar + QStringLiteral("x.iso")));
  // Unticked after the refusal: not on the disc either.
  janela->grdDadosCellClick(janela->cdsAtas.index(linha(b), AtasGravacaoModel::Selecionado));
  gravaImagem(exportar + QStringLiteral("x.iso"));
  EXPECT_EQ(jolietNames(exportar + QStringLiteral("x.iso")),
            (QStringList{QStringLiteral("1.mp3"), QStringLiteral("indice.html"),
                         QStringLiteral("indice.txt")}));
  EXPECT_EQ(informado(),
            (QStringList{QStringLiteral("Processo de gravação finalizado."),
                         QStringLiteral("Verificação concluída: 3 arquivos conferidos.")}));
}

TEST_F(GravarCdDvdTest, VerifyNamesAFileWhoseStoredDigestDiffers) {
  const qint64 a =
      ata(QStringLiteral("1"), QStringLiteral("2015-01-01"), QStringLiteral("1.mp3"), kMB);
  const qint64 b =
      ata(QStringLiteral("2"), QStringLiteral("2015-01-02"), QStringLiteral("2.mp3"), kMB);
  // b's stored digest is replaced with one that does not match its written file, so verification
  // flags it.
  query(QStringLiteral("update ata set arquivo_md5 = 'D41D8CD98F00B204E9800998ECF8427E' where "
                       "ATA_ID = %1")
            .arg(b));
  abre();
  janela->check(a);
  janela->check(b);
  gravaImagem(exportar + QStringLiteral("d.iso"));
  // The write itself is reported as finished; the mismatch comes as an error instead of the
  // "concluded" message.
  EXPECT_EQ(informado(), QStringList{QStringLiteral("Processo de gravação finalizado.")});
  EXPECT_EQ(dialogs->texts(Kind::Error),
            QStringList{QStringLiteral("A verificação encontrou diferenças em 1 de 4 arquivos:\n"
                                       "2.mp3: o MD5 difere do registrado para a ata.")});
  EXPECT_EQ(janela->lblTempoPassado->text(), QStringLiteral("Verificação com diferenças"));
}

// The test pseudo-drive stands for a writer: chosen at once as the only one, its speed listed,
// burnt, read back, and aborted.
TEST_F(GravarCdDvdTest, PseudoDriveIsChosenBurntReadBackAndAborted) {
  // Made before the window opens, so the drive scan in the constructor finds it as the only drive.
  PseudoDrive drive(folder.file(QStringLiteral("unidade")));
  const qint64 a =
      ata(QStringLiteral("1"), QStringLiteral("2015-01-01"), QStringLiteral("1.mp3"), 3 * kMB);
  const qint64 grande =
      ata(QStringLiteral("2"), QStringLiteral("2015-01-02"), QStringLiteral("2.wav"), 128 * kMB);
  abre();
  // With exactly one drive, it is selected at once and the drive buttons are on.
  ASSERT_EQ(janela->cmbDrive->count(), 1);
  EXPECT_EQ(janela->cmbDrive->currentIndex(), 0);
  EXPECT_FALSE(janela->semUnidade());
  EXPECT_TRUE(janela->lblSemUnidade->isHidden());
  EXPECT_TRUE(janela->btnGravarDisco->isEnabled());
  EXPECT_TRUE(janela->btnEjetar->isEnabled());
  EXPECT_EQ(janela->cmbVelocidade->count(), 1);
  EXPECT_EQ(janela->cmbVelocidade->currentText(), QStringLiteral("Máxima"));
  // The scan and the opening of the drive were waited for with a progress box.
  const QString unidade = janela->cmbDrive->currentText();
  EXPECT_EQ(dialogs->progressTexts(),
            (QStringList{QStringLiteral("Procurando as unidades de gravação..."),
                         QStringLiteral("Acessando a unidade %1...").arg(unidade)}));

  // While the tray moves the window paints and its controls are held: nothing is ticked or
  // closed meanwhile.
  janela->show();
  // Flags filled in by the queued call below, which can only run inside the event loop that
  // btnEjetarClick runs while the tray moves.
  struct {
    bool rodou = false, ocupada = false, gradeHabilitada = true, fechou = false;
  } durante;
  QMetaObject::invokeMethod(
      janela.get(),
      [&] {
        durante.rodou = true;
        durante.ocupada = janela->ocupado();
        durante.gradeHabilitada = janela->grdDados->isEnabled();
        // Ignored while busy: the total stays 0 afterwards.
        janela->SelecionarTodos1Click();
        // Refused while busy: the window is still visible.
        janela->reject();
        durante.fechou = !janela->isVisible();
      },
      Qt::QueuedConnection);
  janela->btnEjetarClick();
  EXPECT_TRUE(durante.rodou);
  EXPECT_TRUE(durante.ocupada);
  EXPECT_FALSE(durante.gradeHabilitada);
  EXPECT_FALSE(durante.fechou);
  EXPECT_FALSE(janela->ocupado());
  EXPECT_TRUE(janela->grdDados->isEnabled());
  // The select-all made during the eject ticked nothing.
  EXPECT_EQ(janela->tamanhoTotal(), 0.0);
  EXPECT_EQ(dialogs->progressTexts().last(),
            QStringLiteral("Abrindo a bandeja de %1...").arg(unidade));
  EXPECT_TRUE(dialogs->texts(Kind::Inform).isEmpty());
  janela->check(a);
  dialogs->answer(true);
  janela->btnGravarDiscoClick();
  esperaFim();
  EXPECT_EQ(informado(),
            (QStringList{QStringLiteral("Processo de gravação finalizado."),
                         QStringLiteral("Verificação concluída: 3 arquivos conferidos.")}));
  // The pseudo-drive's backing path is read as an image.
  EXPECT_EQ(jolietNames(drive.path()),
            (QStringList{QStringLiteral("1.mp3"), QStringLiteral("indice.html"),
                         QStringLiteral("indice.txt")}));
  // The log of a finished burn is emptied once it is saved.
  EXPECT_TRUE(janela->logAtual().vazio());

  novosDialogos();
  janela->check(grande);
  // Connected without a flag, so every progress signal repeats the abort on this 128 MB burn.
  QObject::connect(&janela->burner, &burn::DiscWriter::OnProcess, janela.get(),
                   [&] { janela->btnAbortarClick(); });
  dialogs->answer(true);
  janela->btnGravarDiscoClick();
  esperaFim();
  EXPECT_EQ(informado(),
            QStringList{QStringLiteral("Processo de gravação cancelado pelo usuário")});
}

// A file-size limit in a child process that writes the image stands for a full disk.
TEST_F(GravarCdDvdTest, AFullDiskIsReportedAndLeavesNothingHalfWritten) {
  // 24 MB is larger than the 8 MB file-size limit passed to the child, so its write must fail
  // partway.
  ata(QStringLiteral("1"), QStringLiteral("2015-01-01"), QStringLiteral("1.wav"), 24 * kMB);
  const QString image = exportar + QStringLiteral("cheio.iso");
  QProcess filho;
  filho.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  // The helper is given the program folder, the database name, the recordings folder, the image
  // path and the size limit in bytes.
  filho.start(QStringLiteral(TAVEX_BURN_FULL_DISK_HELPER),
              {folder.path(), dbName, som, image, QString::number(8 * kMB)});
  ASSERT_TRUE(filho.waitForFinished(120000));
  const QString saida = QString::fromUtf8(filho.readAllStandardOutput());
  // Exit code 0 is expected from the helper; its standard output is searched for the messages
  // below.
  EXPECT_EQ(filho.exitCode(), 0) << saida.toStdString();
  // In Portuguese, naming the image the clerk chose (not the hidden name it is written under),
  // with the error icon.
  EXPECT_TRUE(saida.contains(
      QStringLiteral(
          "error: Processo de gravação finalizado, mas com erros: A gravação falhou: Sem espaço no "
          "destino: não foi possível gravar o arquivo %1 (Arquivo grande demais)")
          .arg(image)))
      << saida.toStdString();
  // Only the Portuguese message is shown, not an untranslated system text.
  EXPECT_FALSE(saida.contains(QStringLiteral("Cannot write"))) << saida.toStdString();
  // A failed write is never verified.
  EXPECT_FALSE(saida.contains(QStringLiteral("Verificação")));
  EXPECT_TRUE(QDir(exportar).entryList(QDir::Files | QDir::Hidden).isEmpty())
      << QDir(exportar).entryList(QDir::Files | QDir::Hidden).join(QLatin1Char(' ')).toStdString();
}

// A burn that fails at once logs its start and its end within one second; neither is lost.
TEST(LogGravacao, TwoLogsOfOneSecondKeepFilesOfTheirOwn) {
  TempFolder pasta;
  // One fixed moment for all three logs, so every save gets the same stamp.
  const QDateTime quando(QDate(2026, 12, 16), QTime(22, 30, 1));
  burn::LogGravacao log;
  QStringList caminhos;
  for (const char* texto : {"Início da gravação", "Erro: nenhuma mídia", "Fim"}) {
    log.adiciona(QString::fromUtf8(texto), quando);
    // Each save writes only the lines added since the previous save, as the single-line files
    // below show.
    caminhos << log.salva(pasta.path(), quando);
  }
  // Same stamp on each save: the first file takes the plain name, and the next ones get "_2" and
  // "_3" instead of overwriting it.
  EXPECT_EQ(
      QDir(pasta.path()).entryList(QDir::Files, QDir::Name),
      (QStringList{QStringLiteral("log261216223001.txt"), QStringLiteral("log261216223001_2.txt"),
                   QStringLiteral("log261216223001_3.txt")}));
  // The accented bytes are Latin-1 single bytes, and each line ends with CR LF.
  EXPECT_EQ(readBytes(caminhos[0]), QByteArray("26-12-16 22:30:01 - In\xed"
                                               "cio da grava\xe7\xe3o\r\n"));
  EXPECT_EQ(readBytes(caminhos[1]), QByteArray("26-12-16 22:30:01 - Erro: nenhuma m\xed"
                                               "dia\r\n"));
  EXPECT_EQ(readBytes(caminhos[2]), QByteArray("26-12-16 22:30:01 - Fim\r\n"));
}

// No optical drive on these machines: the lists give way to one sentence, the buttons that need
// a drive are off from the start and stay off after an image, and nothing is asked that could
// only fail.
TEST_F(GravarCdDvdTest, WithoutADriveOnlyTheImageIsOffered) {
  const qint64 a =
      ata(QStringLiteral("1"), QStringLiteral("2015-01-01"), QStringLiteral("1.mp3"), kMB);
  abre();
  mostra();
  EXPECT_TRUE(janela->semUnidade());
  EXPECT_TRUE(janela->lblSemUnidade->isVisible());
  EXPECT_EQ(janela->lblSemUnidade->text(),
            QStringLiteral("Nenhuma unidade de CD/DVD encontrada; use \"Imagem .Iso\""));
  // Without a drive, both lists are hidden and the sentence takes their place.
  for (QWidget* lista :
       {static_cast<QWidget*>(janela->cmbDrive), static_cast<QWidget*>(janela->cmbVelocidade)})
    EXPECT_FALSE(lista->isVisible());
  auto botoesDeUnidade = [&] {
    return QList<bool>{janela->btnCarregar->isEnabled(), janela->btnEjetar->isEnabled(),
                       janela->btnGravarDisco->isEnabled()};
  };
  EXPECT_EQ(botoesDeUnidade(), (QList<bool>{false, false, false}));
  EXPECT_TRUE(janela->btnGravarIso->isEnabled());
  janela->check(a);
  // With no drive, the disc button does nothing, not even a message.
  janela->btnGravarDiscoClick();
  EXPECT_TRUE(dialogs->shown().empty());

  gravaImagem(exportar + QStringLiteral("a.iso"));
  EXPECT_EQ(informado().first(), QStringLiteral("Processo de gravação finalizado."));
  // After an image, the write group is enabled again, but the drive buttons stay off.
  EXPECT_TRUE(janela->grpGravar->isEnabled());
  EXPECT_EQ(botoesDeUnidade(), (QList<bool>{false, false, false}));
  EXPECT_TRUE(janela->btnGravarIso->isEnabled());
}

// With 3,050 records a clerk narrows the list to the recordings, sorts it by a column and ticks
// rows from the keyboard.
TEST_F(GravarCdDvdTest, TheListNarrowsSortsByAHeaderAndTicksWithSpace) {
  const qint64 pequena =
      ata(QStringLiteral("2/2015"), QStringLiteral("2015-01-01"), QStringLiteral("p.mp3"), 326000);
  const qint64 media =
      ata(QStringLiteral("1/2015"), QStringLiteral("2015-02-01"), QStringLiteral("m.mp3"), 3 * kMB);
  const qint64 semGravacao = ata(QStringLiteral("10/2015"), QStringLiteral("2015-03-01"));
  abre();
  mostra();
  EXPECT_EQ(tamanhoNaGrade(pequena), QStringLiteral("0,3 MB"));
  EXPECT_EQ(tamanhoNaGrade(media), QStringLiteral("3,0 MB"));
  EXPECT_EQ(tamanhoNaGrade(semGravacao), QStringLiteral("—"));

  // By date until a header is clicked; numbers sort as numbers, sizes as sizes (no recording
  // first), and a second click turns the order round.
  EXPECT_EQ(numerosNaGrade(), (QStringList{"2/2015", "1/2015", "10/2015"}));
  clicaCabecalho(AtasGravacaoModel::Numero);
  // Numeric, not textual: textual order would put "10/2015" before "2/2015".
  EXPECT_EQ(numerosNaGrade(), (QStringList{"1/2015", "2/2015", "10/2015"}));
  clicaCabecalho(AtasGravacaoModel::Tamanho);
  // Ascending by size: no recording (shown as a dash) first, then 326000 bytes, then 3 MB.
  EXPECT_EQ(numerosNaGrade(), (QStringList{"10/2015", "2/2015", "1/2015"}));
  clicaCabecalho(AtasGravacaoModel::Tamanho);
  EXPECT_EQ(numerosNaGrade(), (QStringList{"1/2015", "2/2015", "10/2015"}));

  // Space on the current row ticks it and unticks it again; a click on a sorted grid's tick
  // reaches the record shown there.
  QTableView* grade = janela->grdDados;
  grade->setFocus();
  // After the descending size sort the rows are 1/2015, 2/2015, 10/2015, so view row 1 is the
  // small recording.
  grade->setCurrentIndex(grade->model()->index(1, AtasGravacaoModel::Numero));
  QTest::keyClick(grade, Qt::Key_Space);
  EXPECT_TRUE(marcado(pequena));
  EXPECT_EQ(janela->lblTamanho->text(), QStringLiteral("Tamanho dos dados: 0,3 MB"));
  QTest::keyClick(grade, Qt::Key_Space);
  EXPECT_FALSE(marcado(pequena));
  EXPECT_EQ(janela->tamanhoTotal(), 0.0);
  // Row 0 of the view's model is 1/2015, the medium record, which shows that the handler maps view
  // rows back to records.
  janela->grdDadosCellClick(grade->model()->index(0, AtasGravacaoModel::Selecionado));
  EXPECT_TRUE(marcado(media));
  janela->Desmarcartodos1Click();

  // Only the records with a recording; the menu works on what is shown.
  janela->chkSomenteComGravacao->click();
  // The filter keeps the descending size order and hides 10/2015.
  EXPECT_EQ(numerosNaGrade(), (QStringList{"1/2015", "2/2015"}));
  QTest::keyClick(janela.get(), Qt::Key_T, Qt::ControlModifier);
  EXPECT_TRUE(marcado(pequena) && marcado(media));
  EXPECT_FALSE(marcado(semGravacao));
  // Select-all ticked only the shown rows: 326000 + 3145728 bytes.
  EXPECT_EQ(janela->tamanhoTotal(), double(326000 + 3 * kMB));
  janela->chkSomenteComGravacao->click();
  EXPECT_EQ(numerosNaGrade().size(), 3);
  // The main window's current record is found even when the filter hides it.
  janela->chkSomenteComGravacao->click();
  // check() searches all records, not just the shown rows, so a hidden record is still ticked.
  janela->check(semGravacao);
  EXPECT_TRUE(marcado(semGravacao));
}

// The ticked total against a CD and a DVD, shown while ticking and again in the confirmation.
TEST_F(GravarCdDvdTest, ATotalBeyondACdOrADvdIsWarnedBeforeBurning) {
  const qint64 a =
      ata(QStringLiteral("1"), QStringLiteral("2015-01-01"), QStringLiteral("1.mp3"), kMB);
  const qint64 b =
      ata(QStringLiteral("2"), QStringLiteral("2015-01-02"), QStringLiteral("2.mp3"), kMB);
  // Stored sizes are raised without changing the files, so warnings and totals use TAMANHO.
  query(QStringLiteral("update ata set TAMANHO = %1 where ATA_ID = %2").arg(800 * kMB).arg(a));
  query(QStringLiteral("update ata set TAMANHO = %1 where ATA_ID = %2").arg(4096 * kMB).arg(b));
  abre();
  EXPECT_TRUE(janela->lblAviso->isHidden());
  const QString cd = QStringLiteral("O total passa da capacidade de um CD (700 MB): use um DVD.");
  const QString dvd = QStringLiteral(
      "O total passa da capacidade de um DVD (4,7 GB): divida as atas em mais de um disco.");
  janela->check(a);
  EXPECT_FALSE(janela->lblAviso->isHidden());
  // 800 MB is beyond the CD limit of 700 × 1048576 bytes.
  EXPECT_EQ(janela->lblAviso->text(), cd);
  janela->check(b);
  // 800 + 4096 = 4896 MB, about 5.13e9 bytes, which is beyond the DVD limit of 4.7e9 bytes.
  EXPECT_EQ(janela->lblAviso->text(), dvd);
  dialogs->file(exportar + QStringLiteral("g.iso")).answer(false);
  janela->btnGravarIsoClick();
  EXPECT_EQ(dialogs->texts(Kind::Ask),
            QStringList{QStringLiteral("Confirma a gravação de 4.896 MB?\n\n") + dvd});
  clica(linha(a), AtasGravacaoModel::Selecionado);
  // 4096 MB, about 4.29e9 bytes, is under the DVD limit but over the CD limit, so the CD warning
  // is back.
  EXPECT_EQ(janela->lblAviso->text(), cd);
  janela->Desmarcartodos1Click();
  EXPECT_TRUE(janela->lblAviso->isHidden());
}

// A disc handed to a court says which meeting each file is: an index in HTML and in text, read
// back from the image with isoinfo, and each recording keeps its own date.
TEST_F(GravarCdDvdTest, EveryDiscCarriesAnIndexAndEachFileItsOwnDate) {
  // Characters that HTML must escape, to check that the index escapes them.
  cliente.nome = QStringLiteral("Câmara Municipal de <Vila> & Rio");
  const qint64 a =
      ata(QStringLiteral("12/2015"), QStringLiteral("2015-03-02"), QStringLiteral("1.mp3"), kMB,
          QStringLiteral("Sessão <b>solene</b>\r\nSegunda linha & fim"));
  const qint64 b = ata(QStringLiteral("13/2015 \"extra\""), QStringLiteral("2015-03-09"),
                       QStringLiteral("Sessão 2.wav"), 700000);
  // 3723.6 seconds is shown as 01:02:03 (1 h, 2 min, 3 s); the fraction is dropped, not rounded.
  query(QStringLiteral("update ata set TEMPO = 3723.6 where ATA_ID = %1").arg(a));
  query(QStringLiteral("update ata set CLASSIFICACAO = 'Extraordinária <x>' where ATA_ID = %1")
            .arg(b));
  auto dataDoArquivo = [&](const QString& nome, const QDateTime& quando) {
    QFile f(som + nome);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    // Gives each recording a known modification date, which the image must carry over.
    ASSERT_TRUE(f.setFileTime(quando, QFileDevice::FileModificationTime));
  };
  dataDoArquivo(QStringLiteral("1.mp3"), QDateTime(QDate(2015, 3, 2), QTime(19, 30)));
  dataDoArquivo(QStringLiteral("Sessão 2.wav"), QDateTime(QDate(2015, 3, 9), QTime(20, 0)));
  abre();
  janela->check(a);
  janela->check(b);
  const QString image = exportar + QStringLiteral("indice.iso");
  gravaImagem(image);
  EXPECT_EQ(informado().last(), QStringLiteral("Verificação concluída: 4 arquivos conferidos."));

  EXPECT_EQ(jolietDate(image, QStringLiteral("1.mp3")), QDate(2015, 3, 2));
  EXPECT_EQ(jolietDate(image, QStringLiteral("Sessão 2.wav")), QDate(2015, 3, 9));
  // The index files are created at burn time, so they carry today's date.
  EXPECT_EQ(jolietDate(image, QStringLiteral("indice.html")), QDate::currentDate());

  const QString html = QString::fromUtf8(jolietFile(image, QStringLiteral("indice.html")));
  for (const QString& trecho :
       {QStringLiteral("<meta charset=\"utf-8\">"),
        QStringLiteral("<h1>Câmara Municipal de &lt;Vila&gt; &amp; Rio</h1>"),
        QStringLiteral(">12/2015</td>"), QStringLiteral(">02/03/2015</td>"),
        QStringLiteral(">Ordinária</td>"), QStringLiteral(">01:02:03</td>"),
        QStringLiteral("<a href=\"1.mp3\">1.mp3</a>"),
        QStringLiteral(">Sessão &lt;b&gt;solene&lt;/b&gt;<br>Segunda linha &amp; fim</td>"),
        QStringLiteral(">13/2015 &quot;extra&quot;</td>"), QStringLiteral(">09/03/2015</td>"),
        QStringLiteral(">Extraordinária &lt;x&gt;</td>"),
        QStringLiteral("<a href=\"Sess%C3%A3o%202.wav\">Sessão 2.wav</a>"),
        QStringLiteral("— 2 atas</p>")})
    EXPECT_TRUE(html.contains(trecho)) << trecho.toStdString() << "\n" << html.toStdString();
  // None of the markup from the data survives unescaped.
  for (const QString& cru : {QStringLiteral("<b>"), QStringLiteral("<x>"), QStringLiteral("<Vila>"),
                             QStringLiteral("\"extra\"")})
    EXPECT_FALSE(html.contains(cru)) << cru.toStdString();
  EXPECT_LT(html.indexOf(QStringLiteral("12/2015")), html.indexOf(QStringLiteral("13/2015")));

  const QByteArray texto = jolietFile(image, QStringLiteral("indice.txt"));
  // The text index starts with a fixed 3-byte prefix, skipped below with mid(3).
  ASSERT_TRUE(texto.startsWith("\xEF\xBB\xBF"));
  EXPECT_EQ(texto.count("\r\n"), texto.count('\n'));
  QStringList linhas = QString::fromUtf8(texto.mid(3)).split(QStringLiteral("\r\n"));
  ASSERT_GE(linhas.size(), 2);
  EXPECT_TRUE(linhas[1].startsWith(QStringLiteral("Índice do disco feito em ") +
                                   QDate::currentDate().toString(QStringLiteral("dd/MM/yyyy"))))
      << linhas[1].toStdString();
  EXPECT_TRUE(linhas[1].endsWith(QStringLiteral(" — 2 atas")));
  // This line holds today's date, so it is checked by its start and end and then removed.
  linhas.removeAt(1);
  // The text index keeps the raw characters. A second observation line is indented 15 spaces, the
  // width of "  Observações: ", and a missing duration shows a dash.
  EXPECT_EQ(linhas, (QStringList{"Câmara Municipal de <Vila> & Rio", "",
                                 "Ata 12/2015 de 02/03/2015 — Ordinária", "  Duração: 01:02:03",
                                 "  Arquivo: 1.mp3", "  Observações: Sessão <b>solene</b>",
                                 "               Segunda linha & fim", "",
                                 "Ata 13/2015 \"extra\" de 09/03/2015 — Extraordinária <x>",
                                 "  Duração: —", "  Arquivo: Sessão 2.wav", ""}));
}

// Cancelling the read-back leaves the label saying so, not that it was concluded.
TEST_F(GravarCdDvdTest, ACancelledVerificationIsNotCalledConcluded) {
  const qint64 a =
      ata(QStringLiteral("1"), QStringLiteral("2015-01-01"), QStringLiteral("1.wav"), 96 * kMB);
  abre();
  janela->check(a);
  bool cancelou = false;
  QObject::connect(&janela->burner, &burn::DiscWriter::OnVerifyProcess, janela.get(), [&] {
    if (!cancelou) {
      cancelou = true;
      janela->btnAbortarClick();
    }
  });
  gravaImagem(exportar + QStringLiteral("v.iso"));
  EXPECT_TRUE(cancelou);
  // The write finished, so it is reported as finished; only the verification is called cancelled.
  EXPECT_EQ(informado(), (QStringList{QStringLiteral("Processo de gravação finalizado."),
                                      QStringLiteral("Verificação cancelada pelo usuário.")}));
  EXPECT_EQ(janela->lblTempoPassado->text(), QStringLiteral("Verificação cancelada"));
}

// A drive that cannot be reached is an error, said with the kit's reason in Portuguese and the
// path it stands for.
TEST_F(GravarCdDvdTest, ADriveThatCannotBeReachedIsAnErrorNamingItsPath) {
  // A pseudo-drive whose folder does not exist. The window finds it, fails to open it, and reports
  // an error but no information message.
  PseudoDrive longe(QStringLiteral("/nao/existe/unidade"));
  abre();
  EXPECT_TRUE(informado().isEmpty());
  EXPECT_EQ(
      dialogs->texts(Kind::Error),
      QStringList{QStringLiteral("O dispositivo selecionado não está pronto! (Unidade de "
                                 "teste unidade)\nNão foi possível acessar o dispositivo "
                                 "Unidade de teste unidade: a pasta /nao/existe não existe")});
}

// Sizes as the clerk reads them.
TEST(TamanhoNaLista, ADashForNoRecordingAndADecimalCommaForSmallOnes) {
  const QLocale ptBr(QLocale::Portuguese, QLocale::Brazil);
  struct Caso {
    QString arquivo;
    double bytes;
    const char* texto;
  };
  const Caso casos[] = {
      {{}, 0, "—"},
      {QStringLiteral("a.mp3"), 0, "0,0 MB"},
      {QStringLiteral("a.mp3"), 20 * 1024, "< 0,1 MB"},
      {QStringLiteral("a.mp3"), 326 * 1024, "0,3 MB"},
      {QStringLiteral("a.mp3"), 9.5 * kMB, "9,5 MB"},
      {QStringLiteral("a.mp3"), 12.4 * kMB, "12 MB"},
      {QStringLiteral("a.mp3"), 1234.6 * kMB, "1.235 MB"},
  };
  for (const Caso& c : casos) {
    burn::AtaParaGravar a;
    a.nomearquivo = c.arquivo;
    a.tamanho = c.bytes;
    EXPECT_EQ(burn::tamanhoNaLista(a, ptBr), QString::fromUtf8(c.texto)) << c.bytes;
  }
}

TEST(AvisoCapacidade, ACdUpTo700MegabytesAndADvdUpTo4Point7Gigabytes) {
  const QLocale ptBr(QLocale::Portuguese, QLocale::Brazil);
  // No warning at zero or at exactly 700 MB; the limits are inclusive.
  EXPECT_EQ(burn::avisoCapacidade(0, ptBr), QString());
  EXPECT_EQ(burn::avisoCapacidade(700.0 * kMB, ptBr), QString());
  EXPECT_TRUE(burn::avisoCapacidade(700.0 * kMB + 1, ptBr).contains(QStringLiteral("CD (700 MB)")));
  // The CD limit is in binary megabytes (700 × 1048576) and the DVD limit in decimal bytes
  // (4.7e9). Exactly 4.7e9 still gets only the CD warning.
  EXPECT_TRUE(burn::avisoCapacidade(4.7e9, ptBr).contains(QStringLiteral("CD (700 MB)")));
  EXPECT_TRUE(burn::avisoCapacidade(4.7e9 + 1, ptBr).contains(QStringLiteral("DVD (4,7 GB)")));
}

}  // namespace
}  // namespace tavex::test

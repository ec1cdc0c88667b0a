#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSqlError>
#include <QTableView>
#include <QTest>
#include <QThread>
#include <memory>

#include "burn/gravarcddvd.h"
#include "burntesthelpers.h"
#include "common/filedigest.h"
#include "core/caminhoseguro.h"
#include "core/cliente.h"
#include "support/dbfixture.h"

namespace tavex::test {
namespace {

using burn::test::jolietFile;
using burn::test::jolietNames;
using burn::test::PseudoDrive;
using burn::test::waitFor;
using burn::test::writeFile;
using Kind = ScriptedDialogs::Kind;

constexpr qint64 kMB = 1024 * 1024;

// The burning window on a fresh database, with its recordings and export folders, the program
// folder (where the logs go) in the test's folder.
class GravarCdDvdTest : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    createBase();
    connect();
    upgrade();
    som = folder.file(QStringLiteral("som")) + QLatin1Char('/');
    exportar = folder.file(QStringLiteral("exportar")) + QLatin1Char('/');
    QDir().mkpath(som);
    QDir().mkpath(exportar);
    FPastaSom = som;
    FPastaExportar = exportar;
  }
  void TearDown() override {
    janela.reset();
    FPastaSom.clear();
    FPastaExportar.clear();
    DatabaseTest::TearDown();
  }

  // A record; with `bytes` >= 0 its recording, `arquivo`, is written to the recordings folder.
  qint64 ata(const QString& numero, const QString& dia, const QString& arquivo = {},
             qint64 bytes = -1, const QString& obs = {}) {
    QString md5Texto;
    if (bytes >= 0) {
      writeFile(som + arquivo, bytes, quint32(numero.size() * 7919 + bytes));
      md5Texto = md5(som + arquivo);
    }
    QSqlQuery insert(adminConnection());
    insert.exec(QStringLiteral("use `%1`").arg(dbName));
    insert.prepare(QStringLiteral(
        "insert into ata (NUMERO, DATA, CLASSIFICACAO, OBSERVACAO, NOMEARQUIVO, TAMANHO, "
        "arquivo_md5) values (:n, :d, 'Ordinária', :o, :a, :t, :m)"));
    insert.bindValue(QStringLiteral(":n"), numero);
    insert.bindValue(QStringLiteral(":d"), QDate::fromString(dia, QStringLiteral("yyyy-MM-dd")));
    insert.bindValue(QStringLiteral(":o"), obs);
    insert.bindValue(QStringLiteral(":a"), arquivo);
    insert.bindValue(QStringLiteral(":t"), bytes < 0 ? 0 : bytes);
    insert.bindValue(QStringLiteral(":m"), md5Texto);
    EXPECT_TRUE(insert.exec()) << insert.lastError().text().toStdString();
    return insert.lastInsertId().toLongLong();
  }

  void abre() {
    janela = std::make_unique<TfrmGravarCdDvd>();
    janela->burner.setPollInterval(20);
  }
  int linha(qint64 id) const {
    const auto& atas = janela->cdsAtas.atas();
    for (int i = 0; i < atas.size(); ++i)
      if (atas[i].id == id)
        return i;
    return -1;
  }
  bool marcado(qint64 id) const { return janela->cdsAtas.atas()[linha(id)].selecionado; }
  void clica(int row, int column) { janela->grdDadosCellClick(janela->cdsAtas.index(row, column)); }
  void esperaFim() {
    ASSERT_TRUE(waitFor([&] { return !janela->ocupado(); }, 120000));
  }
  // Writes the ticked records into `image` through "Imagem .Iso", confirming.
  void gravaImagem(const QString& image) {
    dialogs->file(image).answer(true);
    janela->btnGravarIsoClick();
    esperaFim();
  }
  // Forgets what was shown so far.
  void novosDialogos() {
    dialogs.reset();
    dialogs = std::make_unique<ScriptedDialogs>();
  }
  QStringList informado() const { return dialogs->texts(Kind::Inform); }
  QStringList logs() const {
    return QDir(folder.path()).entryList({QStringLiteral("log*.txt")}, QDir::Files, QDir::Name);
  }

  QString som;
  QString exportar;
  std::unique_ptr<TfrmGravarCdDvd> janela;
};

TEST_F(GravarCdDvdTest, ListsEveryRecordByDateThenNumberWithShortenedObservationsAndSizes) {
  const QString cem(100, QLatin1Char('a'));
  const QString centoEUm = QString(97, QLatin1Char('b')) + QStringLiteral("cdef");
  ata(QStringLiteral("002/2015"), QStringLiteral("2015-03-01"), {}, -1, cem);
  ata(QStringLiteral("001/2015"), QStringLiteral("2015-03-01"), {}, -1, centoEUm);
  ata(QStringLiteral("010/2014"), QStringLiteral("2014-12-01"), QStringLiteral("3.mp3"), 0);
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
  EXPECT_EQ(numeros, (QStringList{"010/2014", "001/2015", "002/2015", "003/2015"}));
  EXPECT_EQ(atas[2].obs, cem);
  EXPECT_EQ(atas[1].obs, QString(97, QLatin1Char('b')) + QStringLiteral("..."));
  auto texto = [&](int row, int col) { return janela->cdsAtas.index(row, col).data().toString(); };
  EXPECT_EQ(texto(3, AtasGravacaoModel::Tamanho), QStringLiteral("1.235 MB"));
  EXPECT_EQ(texto(0, AtasGravacaoModel::Tamanho), QStringLiteral("0 MB"));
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
  EXPECT_EQ(janela->lblTamanho->text(), QStringLiteral("Tamanho dos dados: 0 MB"));
  janela->check(semAudio);  // already ticked: nothing changes
  janela->check(999999);    // not listed
  EXPECT_EQ(janela->tamanhoTotal(), 0.0);

  // A click toggles only in the tick column.
  clica(linha(a), AtasGravacaoModel::Numero);
  EXPECT_FALSE(marcado(a));
  clica(linha(a), AtasGravacaoModel::Selecionado);
  EXPECT_TRUE(marcado(a));
  EXPECT_EQ(janela->tamanhoTotal(), double(3 * kMB));
  EXPECT_EQ(janela->lblTamanho->text(), QStringLiteral("Tamanho dos dados: 3 MB"));

  janela->show();
  QApplication::setActiveWindow(janela.get());
  ASSERT_TRUE(QTest::qWaitForWindowActive(janela.get()));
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
  EXPECT_EQ(janela->tamanhoTotal(), double(8 * kMB));
  EXPECT_EQ(janela->lblTamanho->text(), QStringLiteral("Tamanho dos dados: 8 MB"));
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
  EXPECT_EQ(janela->cmbDrive->count(), 0);
  janela->check(a);
  janela->check(b);
  dialogs->file(exportar + QStringLiteral("sessoes.iso")).answer(true);
  janela->btnGravarIsoClick();
  ASSERT_TRUE(janela->ocupado());
  EXPECT_TRUE(janela->btnAbortar->isVisible() || !janela->isVisible());
  EXPECT_FALSE(janela->grdDados->isEnabled());
  // Closing is refused while busy, without a message.
  janela->show();
  janela->close();
  EXPECT_TRUE(janela->isVisible());
  janela->reject();
  EXPECT_TRUE(janela->isVisible());
  QThread::msleep(1100);  // the end's log gets a name of its own
  esperaFim();

  ASSERT_EQ(dialogs->fileRequests().size(), 1u);
  const FileRequest& pedido = dialogs->fileRequests()[0];
  EXPECT_EQ(pedido.folder, exportar);
  EXPECT_EQ(pedido.filter, QStringLiteral("Imagens de CD/DVD|*.iso"));
  EXPECT_EQ(pedido.defaultExtension, QStringLiteral("iso"));
  EXPECT_EQ(pedido.fileName, QStringLiteral("tavexSound.iso"));
  EXPECT_EQ(dialogs->texts(Kind::Ask), QStringList{QStringLiteral("Confirma a gravação de 4 MB?")});
  EXPECT_EQ(informado(),
            (QStringList{QStringLiteral("Processo de gravação finalizado."),
                         QStringLiteral("Verificação concluída: 2 arquivos conferidos.")}));

  const QString image = exportar + QStringLiteral("sessoes.iso");
  EXPECT_EQ(burn::test::isoVolumeId(image), QStringLiteral("tavexSound"));
  EXPECT_EQ(jolietNames(image),
            (QStringList{QStringLiteral("1.mp3"), QStringLiteral("Sessão 2.wav")}));
  for (const QString& nome : {QStringLiteral("1.mp3"), QStringLiteral("Sessão 2.wav")}) {
    QFile f(som + nome);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(jolietFile(image, nome), f.readAll());
  }
  EXPECT_EQ(QDir(exportar).entryList(QDir::Files | QDir::Hidden),
            QStringList{QStringLiteral("sessoes.iso")});
  EXPECT_TRUE(janela->btnAbortar->isHidden());
  EXPECT_TRUE(janela->grdDados->isEnabled());
  EXPECT_EQ(janela->barProgresso->value(), 100);
  EXPECT_TRUE(janela->burner.files().isEmpty());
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
    EXPECT_EQ(bytes.count("\r\n"), bytes.count('\n'));
    QStringList linhas =
        QString::fromLatin1(bytes).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    for (const QString& l : linhas)
      EXPECT_TRUE(linhaLog.match(l).hasMatch()) << l.toStdString();
    for (QString& l : linhas)
      l = l.mid(20);
    conteudos << linhas;
  }
  EXPECT_EQ(conteudos[0],
            (QStringList{QStringLiteral("O arquivo ") + som +
                             QStringLiteral("1.mp3 foi adicionado ao disco com sucesso"),
                         QStringLiteral("O arquivo ") + som +
                             QStringLiteral("Sessão 2.wav foi adicionado ao disco com sucesso"),
                         QStringLiteral("Iniciando gravação da imagem")}));
  EXPECT_TRUE(conteudos[1].first().startsWith(QStringLiteral("Processando: Percent=")));
  EXPECT_TRUE(conteudos[1].contains(QStringLiteral("Processo de gravação finalizado.")));
  EXPECT_EQ(conteudos[1].last(), QStringLiteral("Verificação concluída: 2 arquivos conferidos."));
  QFile inicio(folder.file(nomes[0]));
  ASSERT_TRUE(inicio.open(QIODevice::ReadOnly));
  EXPECT_TRUE(inicio.readAll().contains("Iniciando grava\xe7\xe3o da imagem\r\n"));
}

TEST_F(GravarCdDvdTest, AbortMidWriteLeavesNoImageAndSaysSo) {
  const qint64 a =
      ata(QStringLiteral("1"), QStringLiteral("2015-01-01"), QStringLiteral("1.wav"), 128 * kMB);
  abre();
  janela->check(a);
  bool abortou = false;
  QObject::connect(&janela->burner, &burn::DiscWriter::OnProcess, janela.get(), [&] {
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
  query(QStringLiteral("update ata set NOMEARQUIVO = '../fora.mp3', TAMANHO = 0 where ATA_ID = %1")
            .arg(fora));
  abre();
  janela->SelecionarTodos1Click();
  QFile::remove(som + QStringLiteral("2.mp3"));
  gravaImagem(exportar + QStringLiteral("um.iso"));
  EXPECT_EQ(jolietNames(exportar + QStringLiteral("um.iso")), QStringList{QStringLiteral("1.mp3")});
  EXPECT_EQ(informado().last(), QStringLiteral("Verificação concluída: 1 arquivos conferidos."));
  QString recusa = caminhoNaPasta(som, QStringLiteral("../fora.mp3")).recusa;
  ASSERT_TRUE(recusa.endsWith(QLatin1Char('.')));
  recusa.chop(1);  // one full stop at the end of the line
  EXPECT_EQ(dialogs->texts(Kind::Ask),
            QStringList{QStringLiteral("Confirma a gravação de 4 MB?\n\n"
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
  EXPECT_FALSE(janela->ocupado());
  EXPECT_EQ(dialogs->texts(Kind::Ask),
            QStringList{QStringLiteral("Confirma a gravação de 2 MB?\n\n"
                                       "Uma ata marcada fica fora do disco:\n"
                                       "Ata 2 de 02/01/2015: o arquivo %1 não foi encontrado.")
                            .arg(som + QStringLiteral("2.mp3"))});
  EXPECT_EQ(informado(),
            (QStringList{QStringLiteral("Selecione um arquivo."),
                         QStringLiteral("Ocorreu um erro enquanto preparávamos a gravação: 9 - "
                                        "Nenhum arquivo foi adicionado ao disco.")}));
  EXPECT_FALSE(QFile::exists(exportar + QStringLiteral("nada.iso")));
  (void)a;
}

// A long list is cut in the box (the log keeps every name).
TEST(TextoDeFora, ALongListEndsWithHowManyMore) {
  QList<burn::AtaParaGravar> atas;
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
  ASSERT_EQ(linhas.size(), 17);
  EXPECT_EQ(linhas.first(), QStringLiteral("18 atas marcadas ficam fora do disco:"));
  EXPECT_EQ(linhas[1], QStringLiteral("Ata 1: não tem áudio."));
  EXPECT_EQ(linhas.last(), QStringLiteral("... e mais 3 (veja o log da gravação)."));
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
  dialogs->file(exportar + QStringLiteral("x.iso")).answer(false);
  janela->btnGravarIsoClick();  // refused at the confirmation
  EXPECT_FALSE(janela->ocupado());
  EXPECT_FALSE(QFile::exists(exportar + QStringLiteral("x.iso")));
  // Unticked after the refusal: not on the disc either.
  janela->grdDadosCellClick(janela->cdsAtas.index(linha(b), AtasGravacaoModel::Selecionado));
  gravaImagem(exportar + QStringLiteral("x.iso"));
  EXPECT_EQ(jolietNames(exportar + QStringLiteral("x.iso")), QStringList{QStringLiteral("1.mp3")});
  EXPECT_EQ(informado(),
            (QStringList{QStringLiteral("Processo de gravação finalizado."),
                         QStringLiteral("Verificação concluída: 1 arquivos conferidos.")}));
}

TEST_F(GravarCdDvdTest, VerifyNamesAFileWhoseStoredDigestDiffers) {
  const qint64 a =
      ata(QStringLiteral("1"), QStringLiteral("2015-01-01"), QStringLiteral("1.mp3"), kMB);
  const qint64 b =
      ata(QStringLiteral("2"), QStringLiteral("2015-01-02"), QStringLiteral("2.mp3"), kMB);
  query(QStringLiteral("update ata set arquivo_md5 = 'D41D8CD98F00B204E9800998ECF8427E' where "
                       "ATA_ID = %1")
            .arg(b));
  abre();
  janela->check(a);
  janela->check(b);
  gravaImagem(exportar + QStringLiteral("d.iso"));
  ASSERT_EQ(informado().size(), 2);
  EXPECT_EQ(informado()[1],
            QStringLiteral("A verificação encontrou diferenças em 1 de 2 arquivos:\n"
                           "2.mp3: o MD5 difere do registrado para a ata."));
}

// The test pseudo-drive stands for a writer: chosen at once as the only one, its speed listed,
// burnt, read back, and aborted.
TEST_F(GravarCdDvdTest, PseudoDriveIsChosenBurntReadBackAndAborted) {
  PseudoDrive drive(folder.file(QStringLiteral("unidade")));
  const qint64 a =
      ata(QStringLiteral("1"), QStringLiteral("2015-01-01"), QStringLiteral("1.mp3"), 3 * kMB);
  const qint64 grande =
      ata(QStringLiteral("2"), QStringLiteral("2015-01-02"), QStringLiteral("2.wav"), 128 * kMB);
  abre();
  ASSERT_EQ(janela->cmbDrive->count(), 1);
  EXPECT_EQ(janela->cmbDrive->currentIndex(), 0);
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
  struct {
    bool rodou = false, ocupada = false, gradeHabilitada = true, fechou = false;
  } durante;
  QMetaObject::invokeMethod(
      janela.get(),
      [&] {
        durante.rodou = true;
        durante.ocupada = janela->ocupado();
        durante.gradeHabilitada = janela->grdDados->isEnabled();
        janela->SelecionarTodos1Click();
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
                         QStringLiteral("Verificação concluída: 1 arquivos conferidos.")}));
  EXPECT_EQ(jolietNames(drive.path()), QStringList{QStringLiteral("1.mp3")});
  EXPECT_TRUE(janela->logAtual().vazio());

  novosDialogos();
  janela->check(grande);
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
  ata(QStringLiteral("1"), QStringLiteral("2015-01-01"), QStringLiteral("1.wav"), 24 * kMB);
  const QString image = exportar + QStringLiteral("cheio.iso");
  QProcess filho;
  filho.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  filho.start(QStringLiteral(TAVEX_BURN_FULL_DISK_HELPER),
              {folder.path(), dbName, som, image, QString::number(8 * kMB)});
  ASSERT_TRUE(filho.waitForFinished(120000));
  const QString saida = QString::fromUtf8(filho.readAllStandardOutput());
  EXPECT_EQ(filho.exitCode(), 0) << saida.toStdString();
  EXPECT_TRUE(saida.contains(QStringLiteral(
      "inform: Processo de gravação finalizado, mas com erros: A gravação falhou: Sem espaço no "
      "destino: não foi possível gravar na unidade (Arquivo grande demais)")))
      << saida.toStdString();
  EXPECT_FALSE(saida.contains(QStringLiteral("Cannot write"))) << saida.toStdString();
  EXPECT_FALSE(saida.contains(QStringLiteral("Verificação")));
  EXPECT_TRUE(QDir(exportar).entryList(QDir::Files | QDir::Hidden).isEmpty())
      << QDir(exportar).entryList(QDir::Files | QDir::Hidden).join(QLatin1Char(' ')).toStdString();
}

// A burn that fails at once logs its start and its end within one second; neither is lost.
TEST(LogGravacao, TwoLogsOfOneSecondKeepFilesOfTheirOwn) {
  TempFolder pasta;
  const QDateTime quando(QDate(2026, 12, 16), QTime(22, 30, 1));
  burn::LogGravacao log;
  QStringList caminhos;
  for (const char* texto : {"Início da gravação", "Erro: nenhuma mídia", "Fim"}) {
    log.adiciona(QString::fromUtf8(texto), quando);
    caminhos << log.salva(pasta.path(), quando);
  }
  EXPECT_EQ(
      QDir(pasta.path()).entryList(QDir::Files, QDir::Name),
      (QStringList{QStringLiteral("log261216223001.txt"), QStringLiteral("log261216223001_2.txt"),
                   QStringLiteral("log261216223001_3.txt")}));
  EXPECT_EQ(readBytes(caminhos[0]), QByteArray("26-12-16 22:30:01 - In\xed"
                                               "cio da grava\xe7\xe3o\r\n"));
  EXPECT_EQ(readBytes(caminhos[1]), QByteArray("26-12-16 22:30:01 - Erro: nenhuma m\xed"
                                               "dia\r\n"));
  EXPECT_EQ(readBytes(caminhos[2]), QByteArray("26-12-16 22:30:01 - Fim\r\n"));
}

}  // namespace
}  // namespace tavex::test

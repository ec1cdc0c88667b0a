#include <gtest/gtest.h>

#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSqlQuery>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>
#include <QToolButton>
#include <algorithm>
#include <limits>

#include "app/principalfixture.h"
#include "audio/platform/audiofilein.h"
#include "audio/platform/dxaudioout.h"
#include "search/frmpesquisa.h"

namespace tavex::test {
namespace {

using audio::test::waitFor;

// Playback from the search window, on the private PulseAudio: the file is read from the
// recording folder.
class FrmPesquisaPlayTest : public PulseMainWindowTest {};

TEST_F(FrmPesquisaPlayTest, PlaysThePresentFileAndNothingForAMissingOne) {
  audio::test::writeTone(pasta + QStringLiteral("/1.mp3"), 6);
  query(
      QStringLiteral("insert into ata (NUMERO, DATA, CLASSIFICACAO, NOMEARQUIVO) values "
                     "('001/2015', '2015-01-01', 'Ordinária', '1.mp3'), "
                     "('002/2015', '2015-01-02', 'Ordinária', '2.mp3'), "
                     "('003/2015', '2015-01-03', 'Ordinária', NULL)"));
  start(1, QStringLiteral("admin"));
  ASSERT_TRUE(window->logado());
  bool aberta = false;
  auto corpo = [&](TfrmPesquisa& j) {
    aberta = true;
    j.show();
    auto status = [&] { return j.audioOut->Status(); };
    QTest::mouseClick(j.btnPesquisar, Qt::LeftButton);
    ASSERT_EQ(j.linhaAtual(), 0);
    EXPECT_EQ(j.TotalTime, 6);

    QTest::mouseClick(j.btnTocar, Qt::LeftButton);
    EXPECT_EQ(status(), audio::tosPlaying);
    // The bar follows playback at the timer's ticks.
    EXPECT_TRUE(waitFor([&] { return j.barProgresso->value() > 0; }, 5000));
    QTest::mouseClick(j.btnAvancar, Qt::LeftButton);
    QTest::mouseClick(j.btnVoltar, Qt::LeftButton);
    EXPECT_EQ(status(), audio::tosPlaying);
    QTest::mouseClick(j.btnParar, Qt::LeftButton);
    EXPECT_EQ(status(), audio::tosIdle);
    EXPECT_EQ(j.barProgresso->value(), 0);
    // Back and forward do nothing while stopped.
    QTest::mouseClick(j.btnAvancar, Qt::LeftButton);
    EXPECT_EQ(status(), audio::tosIdle);

    // A row change stops playback and checks the new row's file: missing, so play does nothing.
    QTest::mouseClick(j.btnTocar, Qt::LeftButton);
    ASSERT_EQ(status(), audio::tosPlaying);
    QTest::keyClick(j.grdDados, Qt::Key_Down);
    EXPECT_EQ(j.linhaAtual(), 1);
    EXPECT_EQ(status(), audio::tosIdle);
    EXPECT_EQ(j.TotalTime, 0);
    QTest::mouseClick(j.btnTocar, Qt::LeftButton);
    EXPECT_EQ(status(), audio::tosIdle);
    // A record without a file: the same.
    QTest::keyClick(j.grdDados, Qt::Key_Down);
    EXPECT_EQ(j.linhaAtual(), 2);
    QTest::mouseClick(j.btnTocar, Qt::LeftButton);
    EXPECT_EQ(status(), audio::tosIdle);

    // Playing to the end stops by itself.
    QTest::keyClick(j.grdDados, Qt::Key_Home, Qt::ControlModifier);
    ASSERT_EQ(j.linhaAtual(), 0);
    QTest::mouseClick(j.btnTocar, Qt::LeftButton);
    ASSERT_EQ(status(), audio::tosPlaying);
    EXPECT_TRUE(waitFor([&] { return status() == audio::tosIdle; }, 15000));
    // The two that did not play said why, and nothing else was said.
    EXPECT_EQ(dialogs->texts(ScriptedDialogs::Kind::Warn).size(), 1);
    EXPECT_EQ(dialogs->texts(ScriptedDialogs::Kind::Inform),
              QStringList({"Esta ata não tem gravação"}));
    EXPECT_EQ(dialogs->shown().size(), 2u);
    j.reject();
  };
  ScriptedModal modal([&](QDialog& dialog) {
    corpo(dynamic_cast<TfrmPesquisa&>(dialog));
    return 0;
  });
  QTest::mouseClick(window->btnPesquisar, Qt::LeftButton);
  EXPECT_TRUE(aberta);
}

// A record whose file name leaves the folder (a foreign dump, a hand edit) plays nothing, even
// when a file lies there, and the clerk is told.
TEST_F(FrmPesquisaPlayTest, ANameThatLeavesTheFolderPlaysNothing) {
  audio::test::writeTone(folder.file(QStringLiteral("fora.mp3")), 3);
  audio::test::writeTone(pasta + QStringLiteral("/1.mp3"), 3);
  query(
      QStringLiteral("insert into ata (NUMERO, DATA, CLASSIFICACAO, NOMEARQUIVO) values "
                     "('001/2015', '2015-01-01', 'Ordinária', '../fora.mp3'), "
                     "('002/2015', '2015-01-02', 'Ordinária', '1.mp3')"));
  start(1, QStringLiteral("admin"));
  ASSERT_TRUE(window->logado());
  auto corpo = [&](TfrmPesquisa& j) {
    j.show();
    QTest::mouseClick(j.btnPesquisar, Qt::LeftButton);
    EXPECT_EQ(j.linhaAtual(), 0);
    QTest::mouseClick(j.btnTocar, Qt::LeftButton);
    EXPECT_EQ(j.audioOut->Status(), audio::tosIdle);
    EXPECT_FALSE(j.audioFileIn->FileName().contains(QStringLiteral("fora")));
    ASSERT_EQ(dialogs->shown().size(), 1u);
    EXPECT_EQ(dialogs->shown()[0].kind, ScriptedDialogs::Kind::Warn);
    EXPECT_TRUE(dialogs->shown()[0].text.contains(QStringLiteral("../fora.mp3")))
        << dialogs->shown()[0].text.toStdString();
    // The record beside it plays: the refusal is the name's, not the window's.
    QTest::keyClick(j.grdDados, Qt::Key_Down);
    QTest::mouseClick(j.btnTocar, Qt::LeftButton);
    EXPECT_EQ(j.audioOut->Status(), audio::tosPlaying);
    QTest::mouseClick(j.btnParar, Qt::LeftButton);
    EXPECT_EQ(dialogs->shown().size(), 1u);
    j.reject();
  };
  ScriptedModal modal([&](QDialog& dialog) {
    corpo(dynamic_cast<TfrmPesquisa&>(dialog));
    return 0;
  });
  QTest::mouseClick(window->btnPesquisar, Qt::LeftButton);
  EXPECT_EQ(modal.opened(), 1);
}

// A double click on a segment plays it from its start to its end; a single click on another one
// stops playback, as before.
TEST_F(FrmPesquisaPlayTest, DoubleClickOnASegmentPlaysItFromItsStart) {
  audio::test::writeTone(pasta + QStringLiteral("/1.mp3"), 5.5);
  query(
      QStringLiteral("insert into ata (ATA_ID, NUMERO, DATA, CLASSIFICACAO, NOMEARQUIVO) values "
                     "(1, '001/2015', '2015-01-01', 'Ordinária', '1.mp3')"));
  query(
      QStringLiteral("insert into trecho (ata_id, descricao, inicio, fim) values "
                     "(1, 'Completo', 0, 5), (1, 'Abertura', 2, 4), (1, 'Sem fim', 4, NULL)"));
  start(1, QStringLiteral("admin"));
  ASSERT_TRUE(window->logado());
  auto corpo = [&](TfrmPesquisa& j) {
    j.show();
    QTest::mouseClick(j.btnPesquisar, Qt::LeftButton);
    ASSERT_EQ(j.qryMarcacoes->rowCount(), 3);
    auto celula = [&](int linha) {
      return j.grdMarcacoes->visualRect(j.qryMarcacoes->index(linha, 0)).center();
    };
    auto dbl = [&](int linha) {
      QTest::mouseClick(j.grdMarcacoes->viewport(), Qt::LeftButton, {}, celula(linha));
      QTest::mouseDClick(j.grdMarcacoes->viewport(), Qt::LeftButton, {}, celula(linha));
    };
    // Where playback is heard, once its worker has begun, until it ends by itself.
    auto ouve = [&](qint64& menor, qint64& maior) {
      QTest::qWait(300);
      menor = std::numeric_limits<qint64>::max();
      maior = -1;
      return waitFor(
          [&] {
            if (j.audioOut->Status() != audio::tosPlaying)
              return true;
            const qint64 p = j.audioOut->PositionFrames();
            menor = std::min(menor, p);
            maior = std::max(maior, p);
            return false;
          },
          15000);
    };

    dbl(1);
    ASSERT_EQ(j.audioOut->Status(), audio::tosPlaying);
    const qint64 taxa = j.audioFileIn->SampleRate();
    ASSERT_GT(taxa, 0);
    EXPECT_EQ(j.audioFileIn->StartSample(), 2 * taxa);
    EXPECT_EQ(j.audioFileIn->EndSample(), 4 * taxa - 1);
    qint64 menor = 0, maior = 0;
    ASSERT_TRUE(ouve(menor, maior));
    EXPECT_GE(menor, 2 * taxa);
    EXPECT_LE(maior, 4 * taxa + taxa / 20);
    EXPECT_GT(maior, qint64(3.5 * taxa));  // heard to its end

    // No end: from its start to the end of the file, the fraction past the last second too.
    dbl(2);
    ASSERT_EQ(j.audioOut->Status(), audio::tosPlaying);
    ASSERT_TRUE(ouve(menor, maior));
    EXPECT_GE(menor, 4 * taxa);
    EXPECT_GT(maior, qint64(5.3 * taxa));

    // "Completo" ends at the last whole second, which stands for the true end.
    dbl(0);
    ASSERT_EQ(j.audioOut->Status(), audio::tosPlaying);
    EXPECT_EQ(j.audioFileIn->StartSample(), 0);
    EXPECT_EQ(j.audioFileIn->EndSample(), j.audioFileIn->TotalSamples() - 1);

    // A single click on another segment stops what plays and starts nothing.
    QTest::mouseClick(j.grdMarcacoes->viewport(), Qt::LeftButton, {}, celula(1));
    EXPECT_EQ(j.audioOut->Status(), audio::tosIdle);
    QTest::qWait(300);
    EXPECT_EQ(j.audioOut->Status(), audio::tosIdle);
    // And "Tocar" still plays the whole recording from its start.
    QTest::mouseClick(j.btnTocar, Qt::LeftButton);
    ASSERT_EQ(j.audioOut->Status(), audio::tosPlaying);
    EXPECT_EQ(j.audioFileIn->StartSample(), 0);
    EXPECT_EQ(j.audioFileIn->EndSample(), -1);
    QTest::qWait(300);
    EXPECT_LT(j.audioOut->PositionFrames(), taxa);
    QTest::mouseClick(j.btnParar, Qt::LeftButton);
    EXPECT_TRUE(dialogs->shown().empty());
    j.reject();
  };
  ScriptedModal modal([&](QDialog& dialog) {
    corpo(dynamic_cast<TfrmPesquisa&>(dialog));
    return 0;
  });
  QTest::mouseClick(window->btnPesquisar, Qt::LeftButton);
  EXPECT_EQ(modal.opened(), 1);
}

// A double click on a segment of a record without its file says so, as play does.
TEST_F(FrmPesquisaPlayTest, DoubleClickOnASegmentOfAMissingFileSaysSo) {
  query(
      QStringLiteral("insert into ata (ATA_ID, NUMERO, DATA, CLASSIFICACAO, NOMEARQUIVO) values "
                     "(1, '001/2015', '2015-01-01', 'Ordinária', '1.mp3')"));
  query(QStringLiteral(
      "insert into trecho (ata_id, descricao, inicio, fim) values (1, 'Completo', 0, 9)"));
  start(1, QStringLiteral("admin"));
  ASSERT_TRUE(window->logado());
  auto corpo = [&](TfrmPesquisa& j) {
    j.show();
    QTest::mouseClick(j.btnPesquisar, Qt::LeftButton);
    j.grdMarcacoesDblClick(j.qryMarcacoes->index(0, 0));
    EXPECT_EQ(j.audioOut->Status(), audio::tosIdle);
    const QStringList avisos = dialogs->texts(ScriptedDialogs::Kind::Warn);
    ASSERT_EQ(avisos.size(), 1);
    EXPECT_TRUE(
        avisos[0].startsWith(QStringLiteral("O arquivo da gravação desta ata não foi encontrado")))
        << avisos[0].toStdString();
    j.reject();
  };
  ScriptedModal modal([&](QDialog& dialog) {
    corpo(dynamic_cast<TfrmPesquisa&>(dialog));
    return 0;
  });
  QTest::mouseClick(window->btnPesquisar, Qt::LeftButton);
  EXPECT_EQ(modal.opened(), 1);
}

}  // namespace
}  // namespace tavex::test

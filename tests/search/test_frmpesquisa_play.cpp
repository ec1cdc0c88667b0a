#include <gtest/gtest.h>

#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSqlQuery>
#include <QTableView>
#include <QTest>
#include <QToolButton>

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
    QTest::keyClick(j.grdDados, Qt::Key_Home);
    QTest::mouseClick(j.btnTocar, Qt::LeftButton);
    EXPECT_TRUE(waitFor([&] { return status() == audio::tosIdle; }, 15000));
    EXPECT_TRUE(dialogs->shown().empty());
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
// when a file lies there.
TEST_F(FrmPesquisaPlayTest, ANameThatLeavesTheFolderPlaysNothing) {
  audio::test::writeTone(folder.file(QStringLiteral("fora.mp3")), 3);
  audio::test::writeTone(pasta + QStringLiteral("/1.mp3"), 3);
  query(
      QStringLiteral("insert into ata (NUMERO, DATA, CLASSIFICACAO, NOMEARQUIVO) values "
                     "('001/2015', '2015-01-01', 'Ordinária', '../fora.mp3'), "
                     "('002/2015', '2015-01-02', 'Ordinária', '1.mp3')"));
  start(1, QStringLiteral("admin"));
  ASSERT_TRUE(window->logado());
  ScriptedModal modal([&](QDialog& dialog) {
    auto& j = dynamic_cast<TfrmPesquisa&>(dialog);
    j.show();
    QTest::mouseClick(j.btnPesquisar, Qt::LeftButton);
    EXPECT_EQ(j.linhaAtual(), 0);
    QTest::mouseClick(j.btnTocar, Qt::LeftButton);
    EXPECT_EQ(j.audioOut->Status(), audio::tosIdle);
    EXPECT_FALSE(j.audioFileIn->FileName().contains(QStringLiteral("fora")));
    // The record beside it plays: the refusal is the name's, not the window's.
    QTest::keyClick(j.grdDados, Qt::Key_Down);
    QTest::mouseClick(j.btnTocar, Qt::LeftButton);
    EXPECT_EQ(j.audioOut->Status(), audio::tosPlaying);
    QTest::mouseClick(j.btnParar, Qt::LeftButton);
    EXPECT_TRUE(dialogs->shown().empty());
    j.reject();
    return 0;
  });
  QTest::mouseClick(window->btnPesquisar, Qt::LeftButton);
  EXPECT_EQ(modal.opened(), 1);
}

}  // namespace
}  // namespace tavex::test

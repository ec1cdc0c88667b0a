#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <stdexcept>

#include "core/errors.h"
#include "core/formbase.h"

namespace tavex::test {
namespace {

class CountingEsc : public TfrmBase {
 public:
  int escapes = 0;
  void trataEsc() override { ++escapes; }
};

TEST(FormBase, EscClosesTheWindowAsCancel) {
  TfrmBase form;
  auto* edit = new QLineEdit(&form);
  (new QVBoxLayout(&form))->addWidget(edit);
  form.show();
  edit->setFocus();
  QTest::keyClick(edit, Qt::Key_Escape);
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(form.result(), QDialog::Rejected);
}

TEST(FormBase, EscGoesThroughTheWindowsOwnHandling) {
  CountingEsc form;
  form.show();
  QTest::keyClick(&form, Qt::Key_Escape);
  QTest::keyClick(&form, Qt::Key_A);
  EXPECT_EQ(form.escapes, 1);
  EXPECT_TRUE(form.isVisible());
}

TEST(FormBase, FoldersAreSharedByEveryWindow) {
  TfrmBase a;
  TfrmBase b;
  // The folders are the process's: later tests find them as they were.
  struct Restaura {
    TfrmBase& janela;
    QString som = janela.pastaSom(), ouvir = janela.pastaOuvir(), exportar = janela.pastaExportar();
    ~Restaura() {
      janela.setPastaSom(som);
      janela.setPastaOuvir(ouvir);
      janela.setPastaExportar(exportar);
    }
  } restaura{a};
  a.setPastaSom(QStringLiteral("/srv/som/"));
  b.setPastaExportar(QStringLiteral("/srv/exporta/"));
  EXPECT_EQ(b.pastaSom(), QStringLiteral("/srv/som/"));
  EXPECT_EQ(a.property("pastaExportar").toString(), QStringLiteral("/srv/exporta/"));
}

TEST(FormBase, FoldersOfAnEarlierTestAreGone) {
  // Runs after the test above in this executable: it must leave nothing behind.
  TfrmBase form;
  EXPECT_NE(form.pastaSom(), QStringLiteral("/srv/som/"));
  EXPECT_NE(form.pastaExportar(), QStringLiteral("/srv/exporta/"));
}

TEST(ErrorBox, ShowsTheLeadAndTheMessageNeverAClassName) {
  // Without a lead text no class name comes before a Portuguese message.
  EXPECT_EQ(errorBoxText({}, Error(QStringLiteral("O campo \"Número\" deve ser preenchido."))),
            QStringLiteral("O campo \"Número\" deve ser preenchido."));
  EXPECT_EQ(errorBoxText({}, DatabaseError(QStringLiteral("Table 'x' doesn't exist"), 1146)),
            QStringLiteral("Table 'x' doesn't exist"));
  EXPECT_EQ(errorBoxText({}, std::runtime_error("falha")), QStringLiteral("falha"));
  // After a lead text, the message: a class name means nothing to the clerk.
  EXPECT_EQ(errorBoxText(QStringLiteral("Falhou: "), Error(QStringLiteral("sem disco"))),
            QStringLiteral("Falhou: sem disco"));
  EXPECT_EQ(errorBoxText(QStringLiteral("Falhou: "), std::runtime_error("falha")),
            QStringLiteral("Falhou: falha"));
  EXPECT_EQ(errorBoxText(QStringLiteral("Falhou: "),
                         DatabaseError(QStringLiteral("A conexão caiu."), 2013)),
            QStringLiteral("Falhou: A conexão caiu."));
}

}  // namespace
}  // namespace tavex::test

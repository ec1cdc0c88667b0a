#include <gtest/gtest.h>

#include <QDate>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cerrno>
#include <cstring>

#include "core/application.h"
#include "core/dialogs.h"
#include "core/errors.h"
#include "support/scripteddialogs.h"

namespace tavex::test {
namespace {

// An exception thrown by an event handler reaches the standard error box and the program goes on.
TEST(Application, ErrorInAHandlerIsShownAndTheEventLoopKeepsRunning) {
  ScriptedDialogs dialogs;
  QPushButton button;
  int clicks = 0;
  QObject::connect(&button, &QPushButton::clicked, [&] {
    if (++clicks == 1)
      throw DatabaseError(QStringLiteral("Lost connection to server"), 2013);
  });
  button.show();
  QTest::mouseClick(&button, Qt::LeftButton);
  QTest::mouseClick(&button, Qt::LeftButton);
  EXPECT_EQ(clicks, 2);
  EXPECT_EQ(dialogs.texts(ScriptedDialogs::Kind::Error),
            QStringList{QStringLiteral(
                "A conexão com o servidor de banco de dados foi perdida. Verifique se o servidor "
                "está ligado e se a rede funciona, e tente de novo.")})
      << "the client library's English never reaches the clerk";

  // And from inside the event loop itself.
  QTimer::singleShot(0, [] { throw Error(QStringLiteral("no laço")); });
  QTimer::singleShot(50, [] { QCoreApplication::quit(); });
  QCoreApplication::exec();
  EXPECT_EQ(dialogs.texts(ScriptedDialogs::Kind::Error).size(), 2);
}

// The file dialog's date column speaks Portuguese whatever the session's language: the main()
// below unsets LC_TIME and sets LANG=C before the application starts.
TEST(Application, DatesOfQtsOwnDialogsArePortuguese) {
  EXPECT_TRUE(
      QLocale::system().monthName(12, QLocale::ShortFormat).startsWith(QStringLiteral("dez")))
      << QLocale::system().monthName(12, QLocale::ShortFormat).toStdString();
  EXPECT_EQ(QLocale::system().toString(QDate(2026, 12, 16), QLocale::ShortFormat),
            QStringLiteral("16/12/2026"));
}

// The boxes the operator sees turn the system's English reasons into Portuguese, whatever text
// the code before them built.
TEST(Application, TheMessageBoxesSayTheSystemsReasonsInPortuguese) {
  ASSERT_EQ(setDialogs(nullptr), nullptr) << "the application's own boxes";
  QStringList vistos;
  auto responde = [&] {
    QTimer::singleShot(0, [&] {
      auto* caixa = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      ASSERT_NE(caixa, nullptr);
      vistos << caixa->text();
      caixa->reject();
    });
  };
  const QString motivo = QString::fromUtf8(std::strerror(ENOSPC));
  responde();
  dialogs().error(QStringLiteral("Erro ao gravar: ") + motivo);
  responde();
  dialogs().askCancelable(QStringLiteral("Falhou (") + motivo + QStringLiteral("). Repetir?"));
  EXPECT_EQ(vistos,
            (QStringList{QStringLiteral("Erro ao gravar: Não há espaço livre no disco"),
                         QStringLiteral("Falhou (Não há espaço livre no disco). Repetir?")}));
}

}  // namespace
}  // namespace tavex::test

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("LANG", "C.UTF-8");
  qunsetenv("LC_TIME");
  qunsetenv("LC_ALL");
  tavex::TavexApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

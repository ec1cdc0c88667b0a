#include <gtest/gtest.h>

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <cerrno>
#include <cstring>

#include "core/application.h"
#include "core/dialogoarquivos.h"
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

// Qt's own file dialog, as the program opens it: Portuguese throughout (Qt's catalogue and our
// words where it has none, as "Folder" in the type column) and every detail column whole.
TEST(Application, FileDialogsArePortugueseAndShowTheirColumnsWhole) {
  TavexApplication::applyStyle();
  EXPECT_EQ(
      QCoreApplication::translate("QAbstractFileIconProvider", "Folder", "All other platforms"),
      QStringLiteral("Pasta"));

  QTemporaryDir pasta;
  ASSERT_TRUE(QDir(pasta.path()).mkdir(QStringLiteral("Sessões ordinárias de 2026")));
  for (const char* nome : {"1.mp3", "Lista de Atas.pdf", "imagem do disco.iso", "indice.txt"}) {
    QFile f(pasta.filePath(QString::fromUtf8(nome)));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(1536 * 1024, 'x'));
  }
  QFileDialog dialogo(nullptr, QStringLiteral("Salvar"), pasta.path());
  preparaDialogoDeArquivos(dialogo);
  dialogo.show();
  auto* lista = dialogo.findChild<QTreeView*>(QStringLiteral("treeView"));
  ASSERT_NE(lista, nullptr);
  const QModelIndex raiz = lista->rootIndex();
  for (int i = 0; i < 100 && lista->model()->rowCount(raiz) < 5; ++i)
    QTest::qWait(50);
  ASSERT_EQ(lista->model()->rowCount(raiz), 5);
  QTest::qWait(100);  // the columns follow what was loaded

  for (const auto& [nome, texto] :
       {std::pair{"lookInLabel", "Procurar em:"}, std::pair{"fileNameLabel", "&Nome do arquivo:"},
        std::pair{"fileTypeLabel", "Arquivos do tipo:"}}) {
    auto* rotulo = dialogo.findChild<QLabel*>(QString::fromLatin1(nome));
    ASSERT_NE(rotulo, nullptr) << nome;
    EXPECT_EQ(rotulo->text(), QString::fromUtf8(texto));
  }
  const QHeaderView* cabecalho = lista->header();
  const QStringList titulos{QStringLiteral("Nome"), QStringLiteral("Tamanho"),
                            QStringLiteral("Tipo"), QStringLiteral("Data de modificação")};
  for (int coluna = 0; coluna < titulos.size(); ++coluna) {
    const QString titulo =
        lista->model()->headerData(coluna, Qt::Horizontal, Qt::DisplayRole).toString();
    EXPECT_EQ(titulo, titulos[coluna]);
    EXPECT_GE(cabecalho->sectionSize(coluna), cabecalho->fontMetrics().horizontalAdvance(titulo))
        << titulo.toStdString();
  }

  // Every cell whole: its text fits the cell less the margins the style draws it with.
  const QFontMetrics fm(lista->font());
  const int margem = 2 * (lista->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 1);
  QStringList tipos;
  for (int linha = 0; linha < lista->model()->rowCount(raiz); ++linha) {
    for (int coluna = 0; coluna < 4; ++coluna) {
      const QModelIndex celula = lista->model()->index(linha, coluna, raiz);
      const QString texto = celula.data().toString();
      const int icone = coluna == 0 ? lista->iconSize().width() + margem : 0;
      EXPECT_LE(fm.horizontalAdvance(texto) + margem + icone, lista->visualRect(celula).width())
          << "cut: \"" << texto.toStdString() << "\"";
      if (coluna == 2)
        tipos << texto;
    }
  }
  EXPECT_TRUE(tipos.contains(QStringLiteral("Pasta"))) << tipos.join(", ").toStdString();
  for (const QString& ingles : {QStringLiteral("Folder"), QStringLiteral("File")})
    EXPECT_FALSE(tipos.contains(ingles)) << tipos.join(", ").toStdString();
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

#include <gtest/gtest.h>

#include <QApplication>
#include <QLocale>

// One QApplication for every test of the executable; widgets need it and it is harmless elsewhere.
int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen")
                                                                  : qgetenv("QT_QPA_PLATFORM"));
  QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

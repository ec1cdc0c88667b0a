/*
 * Tests when a backup is due for each schedule setting, at the exact day boundaries and across a
 * daylight-saving change, and how the archive path is built from the settings, the user name and
 * the time.
 */
#include <gtest/gtest.h>

#include "backup/agenda.h"

namespace tavex {
namespace {

// Setting 0 is always due, 1 after seven calendar days, 2 after thirty, and 3 or an out-of-range
// -1 never are; 1 and 2 are due at once with no earlier backup.
TEST(BackupDevido, BoundariesOfEachSchedule) {
  const QDate d(2026, 3, 10);
  const QTime meiaNoite(0, 0, 0);
  const struct {
    int quando;
    std::optional<QDate> ultimo;
    QDateTime agora;
    bool devido;
  } casos[] = {
      {0, d, QDateTime(d, QTime(8, 0)), true},  // every exit, same day too
      {0, std::nullopt, QDateTime(d, meiaNoite), true},
      {1, d, QDateTime(d.addDays(6), QTime(23, 59, 59, 999)), false},  // late on D+6
      {1, d, QDateTime(d.addDays(7), meiaNoite), false},               // exactly seven days
      {1, d, QDateTime(d.addDays(7), QTime(0, 0, 0, 1)), true},        // once D+7 has begun
      {1, std::nullopt, QDateTime(d, meiaNoite), true},                // never backed up
      {2, d, QDateTime(d.addDays(29), QTime(23, 59, 59)), false},
      {2, d, QDateTime(d.addDays(30), QTime(0, 0, 1)), true},
      {2, std::nullopt, QDateTime(d, meiaNoite), true},
      {3, std::nullopt, QDateTime(d, meiaNoite), false},  // never
      {-1, d.addYears(-5), QDateTime(d, meiaNoite), false},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(backupDevido(c.quando, c.ultimo, c.agora), c.devido)
        << c.quando << " " << c.agora.toString(Qt::ISODateWithMs).toStdString();
  }
}

TEST(BackupDevido, DaylightSavingChangeDoesNotMoveTheBoundary) {
  // Seven local calendar days, whatever the clock did in between.
  qputenv("TZ", "America/Sao_Paulo");
  tzset();
  const QDate d(2018, 10, 30);  // clocks went forward on 2018-11-04 there
  EXPECT_FALSE(backupDevido(1, d, QDateTime(d.addDays(6), QTime(23, 30))));
  EXPECT_TRUE(backupDevido(1, d, QDateTime(d.addDays(7), QTime(0, 30))));
  qunsetenv("TZ");
  tzset();
}

TEST(CaminhoArquivoBackup, NameFromTheSettings) {
  ConfiguracaoBackup c;
  c.nome = QStringLiteral("Backup-tavexSound-");
  const QDateTime agora(QDate(2026, 1, 2), QTime(3, 4, 5));
  // Without date and user, the path is the folder, "backup/", the name and the suffix.
  EXPECT_EQ(caminhoArquivoBackup(QStringLiteral("/p"), c, QStringLiteral("José"), agora,
                                 QStringLiteral(".zip")),
            QStringLiteral("/p/backup/Backup-tavexSound-.zip"));
  c.dataHora = true;
  c.usuario = true;
  // A trailing slash is not doubled; the time is written as yyyyMMddhhmmss and the user name loses
  // its accent, with spaces turned to hyphens.
  EXPECT_EQ(caminhoArquivoBackup(QStringLiteral("/p/"), c, QStringLiteral("José da Silva"), agora,
                                 QStringLiteral("-auto.zip")),
            QStringLiteral("/p/backup/Backup-tavexSound-20260102030405Jose-da-Silva-auto.zip"));
}

}  // namespace
}  // namespace tavex

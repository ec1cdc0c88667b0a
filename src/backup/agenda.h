#pragma once

#include <QDate>
#include <QDateTime>
#include <QSqlDatabase>
#include <QString>
#include <functional>
#include <optional>

namespace tavex {

// The backup settings of the organisation row.
struct ConfiguracaoBackup {
  int quando = 0;  // 0 every exit, 1 weekly, 2 monthly, anything else never
  bool estrutura = false;
  bool dados = false;
  bool audio = false;
  bool confirmar = false;
  QString nome;
  bool dataHora = false;
  bool usuario = false;
  std::optional<QDate> ultimo;  // last automatic backup; none counts as the earliest date
};

// Reads the backup columns of the organisation row on `con`. Throws DatabaseError.
ConfiguracaoBackup leConfiguracaoBackup(const QSqlDatabase& con);

// Records today (the server's day) as the day of the last automatic backup.
void registraBackupAutomatico(const QSqlDatabase& con);

// Whether the automatic backup is due at `agora`: the days since the midnight that begins
// `ultimo`, fractions included, in the local calendar, must exceed 7 (weekly) or 30 (monthly).
bool backupDevido(int quando, const std::optional<QDate>& ultimo, const QDateTime& agora);

// The archive's path: the program folder's "backup/", then `nome`, the time when asked, the
// operator's name (file-name safe) when asked, and `fim` (".zip" or "-auto.zip").
QString caminhoArquivoBackup(const QString& pastaPrograma, const ConfiguracaoBackup& c,
                             const QString& nomeUsuario, const QDateTime& agora,
                             const QString& fim);

// The clock of the backup rules; tests set their own.
using Relogio = std::function<QDateTime()>;
QDateTime agoraBackup();
void setRelogioBackup(Relogio relogio);  // empty restores the system clock

}  // namespace tavex

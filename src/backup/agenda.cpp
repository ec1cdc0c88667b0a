/*
 * Decides whether an automatic backup is due, reads the backup settings from the proprietario row
 * and records the date of the last automatic backup. It also builds a backup file's path.
 * `agoraBackup` reads the time through a replaceable clock, which falls back to the system time.
 */
#include "backup/agenda.h"

#include <QDir>
#include <QSqlQuery>

#include "common/programfolder.h"
#include "core/database.h"
#include "core/helpers.h"
#include "core/proprietario.h"

namespace tavex {

namespace {
Relogio& relogioAtual() {
  // Empty until `setRelogioBackup` installs a clock.
  static Relogio relogio;
  return relogio;
}
}  // namespace

QDateTime agoraBackup() {
  const Relogio& r = relogioAtual();
  return r ? r() : QDateTime::currentDateTime();
}

void setRelogioBackup(Relogio relogio) {
  relogioAtual() = std::move(relogio);
}

ConfiguracaoBackup leConfiguracaoBackup(const QSqlDatabase& con) {
  const Proprietario p = Proprietario::carrega(con);
  ConfiguracaoBackup c;
  // Without the row, every setting keeps its default.
  if (!p.linhaExiste)
    return c;
  c.quando = p.bakQuando;
  c.estrutura = p.bakEstrutura == 1;
  c.dados = p.bakDados == 1;
  c.audio = p.bakAudio == 1;
  // `confirmar` is on for any nonzero value; the other flags only for exactly 1.
  c.confirmar = p.bakConfirmar != 0;
  c.nome = p.bakNome;
  c.dataHora = p.bakDataHora == 1;
  c.usuario = p.bakUsuario == 1;
  if (p.bakUltimo.isValid())
    c.ultimo = p.bakUltimo;
  return c;
}

void registraBackupAutomatico(const QSqlDatabase& con) {
  QSqlQuery q(con);
  // `current_date` is the database server's date.
  execOrThrow(q, QStringLiteral(" update proprietario set bak_ultimo = current_date; "));
}

// 0 means always due, 1 weekly, 2 every 30 days, and any other value never. Without a previous
// backup it is due.
bool backupDevido(int quando, const std::optional<QDate>& ultimo, const QDateTime& agora) {
  if (quando == 0)
    return true;
  if (quando != 1 && quando != 2)
    return false;
  if (!ultimo)
    return true;
  // Whole days between the dates plus the time of day, as a local date-and-time difference:
  // a clock change does not move the boundary.
  constexpr qint64 kDia = 24LL * 60 * 60 * 1000;
  const qint64 decorrido =
      ultimo->daysTo(agora.date()) * kDia + agora.time().msecsSinceStartOfDay();
  const qint64 limite = (quando == 1 ? 7 : 30) * kDia;
  // Strictly greater: with `ultimo` on a Monday and weekly backups, the next Monday at 00:00:00 is
  // not due, but one second later it is.
  return decorrido > limite;
}

QString caminhoArquivoBackup(const QString& pastaPrograma, const ConfiguracaoBackup& c,
                             const QString& nomeUsuario, const QDateTime& agora,
                             const QString& fim) {
  // The name is the configured prefix, then the optional timestamp and the optional sanitized user
  // name, then `fim`.
  QString nome = c.nome;
  if (c.dataHora)
    nome += agora.toString(QStringLiteral("yyyyMMddHHmmss"));
  if (c.usuario)
    nome += filenameSafe(nomeUsuario);
  return QDir(backupFolderIn(pastaPrograma)).filePath(nome + fim);
}

}  // namespace tavex

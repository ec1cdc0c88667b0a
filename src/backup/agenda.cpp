#include "backup/agenda.h"

#include <QDir>
#include <QSqlQuery>

#include "core/database.h"
#include "core/helpers.h"

namespace tavex {

namespace {
Relogio& relogioAtual() {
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
  QSqlQuery q(con);
  execOrThrow(
      q, QStringLiteral("select bak_quando, bak_estrutura, bak_dados, bak_audio, bak_confirmar, "
                        "bak_nome, bak_data_hora, bak_usuario, bak_ultimo from proprietario"));
  ConfiguracaoBackup c;
  if (!q.next())
    return c;
  c.quando = intOrZero(q.value(0));
  c.estrutura = intOrZero(q.value(1)) == 1;
  c.dados = intOrZero(q.value(2)) == 1;
  c.audio = intOrZero(q.value(3)) == 1;
  c.confirmar = intOrZero(q.value(4)) != 0;
  c.nome = textOrEmpty(q.value(5));
  c.dataHora = intOrZero(q.value(6)) == 1;
  c.usuario = intOrZero(q.value(7)) == 1;
  if (!q.value(8).isNull() && q.value(8).toDate().isValid())
    c.ultimo = q.value(8).toDate();
  return c;
}

void registraBackupAutomatico(const QSqlDatabase& con) {
  QSqlQuery q(con);
  execOrThrow(q, QStringLiteral(" update proprietario set bak_ultimo = current_date; "));
}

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
  return decorrido > limite;
}

QString caminhoArquivoBackup(const QString& pastaPrograma, const ConfiguracaoBackup& c,
                             const QString& nomeUsuario, const QDateTime& agora,
                             const QString& fim) {
  QString nome = c.nome;
  if (c.dataHora)
    nome += agora.toString(QStringLiteral("yyyyMMddHHmmss"));
  if (c.usuario)
    nome += filenameSafe(nomeUsuario);
  return QDir(pastaPrograma).filePath(QStringLiteral("backup/") + nome + fim);
}

}  // namespace tavex

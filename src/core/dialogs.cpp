#include "core/dialogs.h"

#include <QRegularExpression>
#include <QStringList>
#include <QtDebug>

#include "common/textosistema.h"
#include "core/dados.h"
#include "core/errors.h"

namespace tavex {
namespace {

class SilentProgress : public Progress {
 public:
  void setValue(qint64) override {}
  void setText(const QString&) override {}
};

// Without windows nobody can answer: questions are refused and messages logged, so nothing is
// destroyed on an unanswered question.
class LogDialogs : public Dialogs {
 public:
  bool ask(const QString& text) override {
    qWarning().noquote() << "question answered No:" << text;
    return false;
  }
  void inform(const QString& text) override { qInfo().noquote() << text; }
  void warn(const QString& text) override { qWarning().noquote() << text; }
  void error(const QString& text) override { qCritical().noquote() << text; }
  QString openFile(const FileRequest&) override { return {}; }
  QString saveFile(const FileRequest&) override { return {}; }
  std::unique_ptr<Progress> progress(const QString&, qint64) override {
    return std::make_unique<SilentProgress>();
  }
};

Dialogs*& current() {
  static Dialogs* instance = nullptr;
  return instance;
}

Dialogs*& standard() {
  static Dialogs* instance = nullptr;
  return instance;
}

}  // namespace

QString qtFileFilter(const QString& filter) {
  const QStringList parts = filter.split(QLatin1Char('|'));
  QStringList out;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString patterns = parts[i + 1];
    patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
    out << parts[i] + QStringLiteral(" (") + patterns + QLatin1Char(')');
  }
  return out.join(QStringLiteral(";;"));
}

Dialogs& dialogs() {
  static LogDialogs log;
  if (current())
    return *current();
  return standard() ? *standard() : log;
}

Dialogs* setDialogs(Dialogs* replacement) {
  Dialogs* previous = current();
  current() = replacement;
  return previous;
}

void setDefaultDialogs(Dialogs* replacement) {
  standard() = replacement;
}

bool conexaoPerdida(const std::exception& e) {
  const auto* banco = dynamic_cast<const DatabaseError*>(&e);
  if (!banco)
    return false;
  // The client library's codes for a server that cannot be reached or went away mid-statement.
  switch (banco->code()) {
    case 2002:  // can't connect through the socket
    case 2003:  // can't connect to the server
    case 2005:  // unknown host
    case 2006:  // server has gone away
    case 2013:  // lost connection during the query
    case 2055:  // lost connection at reading or writing
    case 1927:  // connection killed
      return true;
    default:
      break;
  }
  // The driver does not always carry the code along with the text.
  const QString texto = banco->message();
  return texto.contains(QStringLiteral("gone away"), Qt::CaseInsensitive) ||
         texto.contains(QStringLiteral("Lost connection"), Qt::CaseInsensitive) ||
         texto.contains(QStringLiteral("Can't connect"), Qt::CaseInsensitive);
}

QString mensagemParaOperador(const std::exception& e) {
  // The server as the settings name it: " \"host:port\"", or nothing without a connection.
  QString servidor;
  if (dmDados) {
    servidor = dmDados->con.hostName();
    if (dmDados->con.port() > 0)
      servidor += QLatin1Char(':') + QString::number(dmDados->con.port());
    servidor = QStringLiteral(" \"%1\"").arg(servidor);
  }
  const auto* banco = dynamic_cast<const DatabaseError*>(&e);
  if (banco && banco->code() == 1146) {
    // The server's "Table 'tavex_sound.ata' doesn't exist", or its Portuguese form with the
    // name in double quotes.
    static const QRegularExpression kTabela(QStringLiteral("['\"]([^'\"]+)['\"]"));
    const QRegularExpressionMatch m = kTabela.match(banco->message());
    return QStringLiteral(
               "O servidor de banco de dados%1 informou que a tabela \"%2\" não existe. O banco "
               "de dados pode estar incompleto; restaure um backup ou procure o suporte.")
        .arg(servidor, m.hasMatch() ? m.captured(1) : QStringLiteral("?"));
  }
  if (conexaoPerdida(e))
    return QStringLiteral(
               "A conexão com o servidor de banco de dados%1 foi perdida. Verifique se o "
               "servidor está ligado e se a rede funciona, e tente de novo.")
        .arg(servidor);
  return emPortugues(errorMessage(e));
}

QString textoParaOperador(const QString& lead, const std::exception& e) {
  return lead + mensagemParaOperador(e);
}

void showError(const std::exception& e, const QString& lead) {
  dialogs().error(textoParaOperador(lead, e));
}

WaitCursor::WaitCursor() : shownBy_(&dialogs()) {
  shownBy_->busy(true);
}
WaitCursor::~WaitCursor() {
  shownBy_->busy(false);
}

}  // namespace tavex

#pragma once

#include <QSqlDatabase>
#include <QString>

class QWidget;

namespace tavex {

class TAlertUpdate;

// What the main window starts when it is shown: the update check, whose alert it owns, and the
// version report. Nothing when fornecedor.ini does not configure them. The local database's
// settings are taken from `con` here, on the main thread; the threads open their own connections.
// Returns the alert (owned by `janela`), or null when no check was started.
TAlertUpdate* iniciaVerificacoes(QWidget* janela, const QString& pastaPrograma,
                                 const QSqlDatabase& con);

}  // namespace tavex

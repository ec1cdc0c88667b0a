#pragma once

#include <QDateTime>
#include <QString>
#include <QVariantMap>
#include <optional>

namespace tavex {

// A minutes record being typed when the system ended the program, which the server would not
// take (a required field empty, text the column cannot hold, the connection gone). It is kept
// in a small file in the user's data folder and offered at the next start.
struct RascunhoAta {
  qint64 ataId = 0;     // the record edited; 0 for a new record
  QVariantMap valores;  // field -> value typed, only the record's own text fields and date
  QString motivo;       // why it was not saved, in Portuguese
  QDateTime quando;     // when it was kept
};

// ~/.local/share/tavexSound/rascunho-ata.json (XDG_DATA_HOME when set).
QString caminhoRascunhoAta();

// Written whole or not at all, readable by the user alone. Throws ErroGravacao.
void guardaRascunhoAta(const RascunhoAta& rascunho, const QString& caminho = caminhoRascunhoAta());
// The draft kept, if there is one that can be read.
std::optional<RascunhoAta> leRascunhoAta(const QString& caminho = caminhoRascunhoAta());
void descartaRascunhoAta(const QString& caminho = caminhoRascunhoAta());

}  // namespace tavex

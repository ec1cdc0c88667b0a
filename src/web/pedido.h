#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <optional>

#include "web/consultas.h"

namespace tavex::web {

// What a visitor may send, and how much of it. Everything is checked before any statement runs:
// a value that is not what its field takes makes the request malformed (400).

inline constexpr int kMaxConsulta = 2048;  // bytes of the raw query string
inline constexpr int kMaxTexto = 200;      // characters of the words field
inline constexpr int kMaxPalavras = 10;
inline constexpr int kMaxNumero = 20;  // as the column
inline constexpr int kPorPagina = 20;

// Query arguments as MHD hands them over: percent-decoded bytes, by name.
using Argumentos = QMap<QByteArray, QByteArray>;

struct PedidoPesquisa {
  Filtro filtro;
  int pagina = 1;
  std::optional<qint64> apos;
  // As typed, to show in the form again.
  QString de, ate, numero, classificacao, texto;
};

// A field's value as text: valid UTF-8 without control characters; nullopt otherwise.
std::optional<QString> textoValido(const QByteArray& bytes);

// nullopt: malformed.
std::optional<PedidoPesquisa> lePesquisa(const Argumentos& args);

// A record's key in a path: digits only, no sign, no leading zero, within the column's range.
std::optional<qint64> leChave(const QString& texto);

// The second to start at (t=12 or t=12.5); nullopt when malformed. Up to 24 hours... of any
// length the column holds.
std::optional<double> leSegundo(const QString& texto);

// The words of the words field: split at spaces, quotes and sentence punctuation at either end
// dropped.
QStringList palavras(const QString& texto);

}  // namespace tavex::web

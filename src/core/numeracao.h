#pragma once

#include <QString>
#include <QVariant>

namespace tavex {

// A pattern of `digits` zeros.
QString preencheZeros(int digits);

// The number proposed for a new minutes record from the number of the record created last:
// the part before the first separator ("/", else "\", else "-", else a space) plus one, as wide
// as it was, followed by the separator and the rest unchanged. "1" for an empty table.
QString proximoNumero(const QString& ultimoNumero);

// Display texts of the audio file's size (bytes) and duration (seconds); empty counts as 0.
QString textoTamanho(const QVariant& bytes);
QString textoTempo(const QVariant& seconds);

}  // namespace tavex

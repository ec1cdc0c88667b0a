/*
 * Builds the numbering and display texts of a minutes record. proximoNumero finds the first
 * separator, adds one to the number before it and restores its width through padded, which pads
 * with preencheZeros. The size and duration texts only format values read from the record,
 * counting an empty value as 0.
 */
#include "core/numeracao.h"

#include <QLocale>
#include <cmath>

#include "core/helpers.h"

namespace tavex {

QString preencheZeros(int digits) {
  return QString(std::max(0, digits), QLatin1Char('0'));
}

namespace {
// The sign stays outside the width: padded(-7, 3) gives "-007". A number already as wide as
// `width` is left as it is.
QString padded(qint64 number, int width) {
  const QString digits = QString::number(std::llabs(number));
  return (number < 0 ? QStringLiteral("-") : QString()) +
         (digits.size() < width ? preencheZeros(width - digits.size()) + digits : digits);
}
}  // namespace

QString proximoNumero(const QString& ultimoNumero) {
  qsizetype p = -1;
  for (QChar separator :
       {QLatin1Char('/'), QLatin1Char('\\'), QLatin1Char('-'), QLatin1Char(' ')}) {
    p = ultimoNumero.indexOf(separator);
    if (p >= 0)
      break;
  }
  bool whole = false;
  if (p < 0) {
    // No separator: a plain number goes up by one, anything else starts again.
    const qint64 number = ultimoNumero.toLongLong(&whole);
    // Without a separator the width is not kept: "41" gives "42", and "007" gives "8".
    return whole ? QString::number(number + 1) : QStringLiteral("1");
  }
  const QString prefix = ultimoNumero.left(p);
  qint64 number = prefix.toLongLong(&whole);
  // A prefix that is not a number counts as 0 and keeps its width: "abc-1" becomes "001-1".
  if (!whole)
    number = 0;
  return padded(number + 1, static_cast<int>(prefix.size())) + ultimoNumero.mid(p);
}

QString textoTamanho(const QVariant& bytes) {
  const qulonglong size = bytes.isNull() ? 0 : bytes.toULongLong();
  // Under one megabyte the size is shown in whole kilobytes, rounded down: 5000 bytes gives "4KB".
  // 1048576 bytes goes on to " 1,00MB" or " 1.00MB", depending on the locale.
  if (size / 1024 < 1024)
    return QStringLiteral("%1KB").arg(size / 1024);
  QLocale locale;
  locale.setNumberOptions(QLocale::OmitGroupSeparator);
  const QString megabytes = locale.toString(static_cast<double>(size) / 1024 / 1024, 'f', 2);
  return megabytes.rightJustified(5, QLatin1Char(' ')) + QStringLiteral("MB");
}

QString textoTempo(const QVariant& seconds) {
  const double value = seconds.isNull() ? 0.0 : seconds.toDouble();
  // Halves go to the even neighbour.
  return formatSecsToHMS(static_cast<qint32>(std::nearbyint(value)));
}

}  // namespace tavex

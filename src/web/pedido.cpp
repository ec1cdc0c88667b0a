/*
 * Turns the percent-decoded query arguments into a checked PedidoPesquisa, and parses the record
 * keys and start seconds that appear in addresses. Every field must first pass textoValido();
 * lePesquisa() then trims, checks format and length, and fills both the strings as typed, used to
 * refill the form, and the Filtro used by the search. Any failed check makes the whole result
 * nullopt, which the server answers with 400.
 */
#include "web/pedido.h"

#include <QRegularExpression>
#include <QStringDecoder>

namespace tavex::web {

std::optional<QString> textoValido(const QByteArray& bytes) {
  // Stateless decoding checks the byte array as a whole; any invalid sequence sets hasError() and
  // the value is rejected.
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString texto = utf8(bytes);
  if (utf8.hasError())
    return std::nullopt;
  // Tab, newline and every other character below 0x20, and DEL, are refused; a field missing from
  // the arguments arrives as empty bytes and passes as an empty string.
  for (const QChar c : texto)
    if (c.unicode() < 0x20 || c.unicode() == 0x7F)
      return std::nullopt;
  return texto;
}

QStringList palavras(const QString& texto) {
  // Quotes and sentence punctuation around a word are not part of it; anything else is.
  static const QString volta = QString::fromUtf8("\"'“”‘’«»,.;:!?()[]{}");
  QStringList v;
  for (QString p : texto.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)) {
    // Only the ends are stripped: "(câmara)," gives câmara, "012/2026" stays whole, and a word
    // made only of punctuation, such as "...", is dropped.
    while (!p.isEmpty() && volta.contains(p.front()))
      p.remove(0, 1);
    while (!p.isEmpty() && volta.contains(p.back()))
      p.chop(1);
    if (!p.isEmpty())
      v << p;
  }
  return v;
}

namespace {

std::optional<QDate> leData(const QString& texto) {
  // An empty field is accepted as an invalid QDate, meaning no bound; only non-empty text can
  // fail.
  if (texto.isEmpty())
    return QDate();
  static const QRegularExpression iso(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
  if (!iso.match(texto).hasMatch())
    return std::nullopt;
  // The pattern lets through 2026-02-30, which fromString turns into an invalid date and so is
  // rejected.
  const QDate d = QDate::fromString(texto, Qt::ISODate);
  if (!d.isValid() || d.year() < 1900)
    return std::nullopt;
  return d;
}

}  // namespace

std::optional<PedidoPesquisa> lePesquisa(const Argumentos& args) {
  PedidoPesquisa p;
  auto campo = [&](const char* nome) -> std::optional<QString> {
    return textoValido(args.value(QByteArray(nome)));
  };
  const auto de = campo("de"), ate = campo("ate"), numero = campo("numero"),
             classificacao = campo("classificacao"), texto = campo("texto"),
             pagina = campo("pagina"), apos = campo("apos");
  // One undecodable field rejects the whole request, even a field the search would not use.
  if (!de || !ate || !numero || !classificacao || !texto || !pagina || !apos)
    return std::nullopt;
  p.de = de->trimmed();
  p.ate = ate->trimmed();
  p.numero = numero->trimmed();
  // Not trimmed: " Solene" does not equal any of the accepted names and is refused below.
  p.classificacao = *classificacao;
  p.texto = texto->trimmed();
  const auto dataDe = leData(p.de), dataAte = leData(p.ate);
  if (!dataDe || !dataAte)
    return std::nullopt;
  p.filtro.de = *dataDe;
  p.filtro.ate = *dataAte;
  // The lengths are checked after trimming, so surrounding spaces do not count against the limits.
  if (p.numero.size() > kMaxNumero || p.texto.size() > kMaxTexto)
    return std::nullopt;
  p.filtro.numero = p.numero;
  static const QStringList classes = {QString(), QStringLiteral("Ordinária"),
                                      QStringLiteral("Extraordinária"), QStringLiteral("Solene")};
  if (!classes.contains(p.classificacao))
    return std::nullopt;
  p.filtro.classificacao = p.classificacao;
  p.filtro.palavras = palavras(p.texto);
  if (p.filtro.palavras.size() > kMaxPalavras)
    return std::nullopt;
  // Twelve digits at most, clamped to 10⁹, so toLongLong cannot overflow the int: "999999999999"
  // becomes 1000000000 and "0" becomes 1.
  if (!pagina->isEmpty()) {
    static const QRegularExpression digitos(QStringLiteral("^\\d{1,12}$"));
    if (!digitos.match(*pagina).hasMatch())
      return std::nullopt;
    // Clamped: past the last page shows the last one (and the count says so).
    p.pagina = static_cast<int>(std::min<qint64>(pagina->toLongLong(), 1000000000));
    if (p.pagina < 1)
      p.pagina = 1;
  }
  if (!apos->isEmpty()) {
    p.apos = leChave(*apos);
    if (!p.apos)
      return std::nullopt;
  }
  return p;
}

std::optional<qint64> leChave(const QString& texto) {
  // From 1 to 10 digits with no leading zero: "0", "007" and "-3" fail the pattern, and
  // "4294967296" fails the bound below.
  static const QRegularExpression chave(QStringLiteral("^[1-9]\\d{0,9}$"));
  if (!chave.match(texto).hasMatch())
    return std::nullopt;
  const qint64 v = texto.toLongLong();
  if (v > 2147483647)
    return std::nullopt;
  return v;
}

std::optional<double> leSegundo(const QString& texto) {
  static const QRegularExpression segundo(QStringLiteral("^\\d{1,7}(\\.\\d{1,3})?$"));
  if (!segundo.match(texto).hasMatch())
    return std::nullopt;
  return texto.toDouble();
}

}  // namespace tavex::web

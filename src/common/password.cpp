/*
 * Hashes and checks operator passwords in libsodium's Argon2id string form. Both hashPassword and
 * verifyPassword start libsodium through initSodium first. verifyPassword rejects any text that
 * isStoredForm refuses before the library sees it, so a password kept in clear never matches.
 */
#include "common/password.h"

#include <sodium.h>

#include <QRegularExpression>

namespace tavex {
namespace {

void initSodium() {
  // The static is set by the first call only; a failed start is remembered, and every later call
  // throws again without retrying.
  static const bool ready = sodium_init() >= 0;
  if (!ready)
    throw PasswordHashError(
        QStringLiteral("Não foi possível iniciar a biblioteca de criptografia."));
}

}  // namespace

QString hashPassword(const QString& clear) {
  initSodium();
  const QByteArray bytes = clear.toUtf8();
  char stored[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str_alg(stored, bytes.constData(), quint64(bytes.size()),
                            crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE,
                            crypto_pwhash_ALG_ARGON2ID13) != 0)
    throw PasswordHashError(QStringLiteral("Memória insuficiente para calcular o hash da senha."));
  // The library writes a NUL-terminated ASCII string, which fromLatin1 reads up to that NUL.
  return QString::fromLatin1(stored);
}

bool verifyPassword(const QString& stored, const QString& clear) {
  if (!isStoredForm(stored))
    return false;
  initSodium();
  const QByteArray hash = stored.toLatin1();
  const QByteArray bytes = clear.toUtf8();
  return crypto_pwhash_str_verify(hash.constData(), bytes.constData(), quint64(bytes.size())) == 0;
}

bool isStoredForm(const QString& text) {
  // $argon2id$v=19$m=<KiB>,t=<passes>,p=<lanes>$<salt>$<hash>: unpadded base64 of the 16-byte
  // salt and the 32-byte hash that hashPassword makes.
  static const QRegularExpression shape(QStringLiteral(
      "^\\$argon2id\\$v=19\\$m=[0-9]{1,10},t=[0-9]{1,10},p=[0-9]{1,3}\\$[A-Za-z0-9+/]{22}"
      "\\$[A-Za-z0-9+/]{43}\\z"));
  // The length limit keeps any accepted text shorter than the library's buffer for the string
  // form, which also holds the NUL.
  return text.size() < int(crypto_pwhash_STRBYTES) && shape.match(text).hasMatch();
}

}  // namespace tavex

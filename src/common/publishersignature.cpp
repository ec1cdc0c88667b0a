/*
 * Checks minisign-format publisher signatures with libsodium. checkComment reads the signature
 * file and the public key, compares their key ids, verifies the global signature over the
 * signature and trusted comment, then compares the comment's file and version fields.
 * checkSignature goes on to hash the file with BLAKE2b and verify the Ed25519 signature over that
 * hash, while checkSignedComment stops after the comment. Every failure comes back as a
 * SignatureCheck value rather than an exception.
 */
#include "common/publishersignature.h"

#include <sodium.h>

#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <array>
#include <optional>

namespace tavex {
namespace {

// A genuine signature file is four short lines; larger files are refused before they are read.
constexpr qint64 kMaxSignatureFile = 64 * 1024;
constexpr size_t kKeyIdBytes = 8;

std::optional<QByteArray> fromBase64(const QByteArray& text) {
  // Base64 always decodes to fewer bytes than its text, so a buffer the text's size is enough; the
  // resize trims it to the decoded length.
  QByteArray out(text.size(), '\0');
  size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), size_t(out.size()),
                        text.constData(), size_t(text.size()), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  out.resize(qsizetype(length));
  return out;
}

struct PublicKey {
  QByteArray keyId;
  QByteArray key;
};

std::optional<PublicKey> parsePublicKey(const QString& text) {
  // The whole minisign.pub file or just its key line.
  QString line = text.trimmed();
  // For a two-line minisign.pub (a comment, then the key) the last non-empty line is the key.
  const QStringList lines = line.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  if (lines.size() > 1)
    line = lines.last().trimmed();
  const auto bytes = fromBase64(line.toLatin1());
  // The decoded key is 2 algorithm bytes "Ed", an 8-byte key id and a 32-byte Ed25519 key: 42
  // bytes in all.
  if (!bytes || bytes->size() != qsizetype(2 + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES) ||
      !bytes->startsWith("Ed"))
    return std::nullopt;
  return PublicKey{bytes->mid(2, kKeyIdBytes), bytes->mid(2 + kKeyIdBytes)};
}

struct Signature {
  QByteArray keyId;
  QByteArray signature;
  QByteArray trustedComment;
  QByteArray globalSignature;
};

std::optional<Signature> parseSignature(const QByteArray& content) {
  // Expected lines: 0 untrusted comment, 1 signature, 2 trusted comment, 3 global signature. A
  // trailing CR is chopped so CRLF files parse, and any lines after the fourth are ignored.
  QList<QByteArray> lines = content.split('\n');
  for (QByteArray& l : lines)
    if (l.endsWith('\r'))
      l.chop(1);
  if (lines.size() < 4 || !lines[0].startsWith("untrusted comment: ") ||
      !lines[2].startsWith("trusted comment: "))
    return std::nullopt;
  // The signature decodes to "ED", an 8-byte key id and a 64-byte signature (74 bytes); the global
  // signature is a bare 64 bytes.
  const auto sig = fromBase64(lines[1].trimmed());
  const auto global = fromBase64(lines[3].trimmed());
  // Only the prehashed form: the legacy one hashes nothing and would need the whole file in memory.
  if (!sig || sig->size() != qsizetype(2 + kKeyIdBytes + crypto_sign_BYTES) ||
      !sig->startsWith("ED") || !global || global->size() != qsizetype(crypto_sign_BYTES))
    return std::nullopt;
  // The trusted comment is kept exactly as its bytes stand, untrimmed, because the global
  // signature covers those very bytes.
  return Signature{sig->mid(2, kKeyIdBytes), sig->mid(2 + kKeyIdBytes),
                   lines[2].mid(qsizetype(qstrlen("trusted comment: "))), *global};
}

std::optional<std::array<unsigned char, crypto_generichash_BYTES_MAX>> hashFile(
    const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    return std::nullopt;
  crypto_generichash_state state;
  std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
  // Unkeyed, with the 64-byte output: the BLAKE2b-512 hash the prehashed form signs.
  crypto_generichash_init(&state, nullptr, 0, hash.size());
  // The file is read in 64 KiB chunks, so even a large program is never held in memory whole.
  QByteArray buffer(1 << 16, '\0');
  for (;;) {
    const qint64 n = file.read(buffer.data(), buffer.size());
    // A read error is not taken as end of file; the caller reports it as FileMissing.
    if (n < 0)
      return std::nullopt;
    if (n == 0)
      break;
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(buffer.constData()),
                              quint64(n));
  }
  crypto_generichash_final(&state, hash.data(), hash.size());
  return hash;
}

// "key:value" fields separated by blanks or tabs.
QString commentField(const QByteArray& comment, const QString& key) {
  // For example, with the comment "file:TavexSound version:2.0.4" and the key "version" this
  // returns "2.0.4". The first match wins, the prefix is compared case-sensitively, and a missing
  // field gives an empty string.
  const QString prefix = key + QLatin1Char(':');
  const QStringList fields = QString::fromUtf8(comment).split(
      QRegularExpression(QStringLiteral("[ \\t]+")), Qt::SkipEmptyParts);
  for (const QString& f : fields)
    if (f.startsWith(prefix))
      return f.mid(prefix.size());
  return {};
}

}  // namespace

QString signaturePath(const QString& filePath) {
  return filePath + QStringLiteral(".minisig");
}

namespace {

// Everything but the file's bytes; `sig` is filled for the caller that checks them.
SignatureCheck checkComment(const QString& signatureFile, const QString& publicKey,
                            const QString& fileName, const QString& version,
                            std::optional<Signature>* sig, std::optional<PublicKey>* key,
                            QString* trustedComment) {
  if (sodium_init() < 0)
    return SignatureCheck::Malformed;
  QFile sigFile(signatureFile);
  if (!sigFile.open(QIODevice::ReadOnly))
    return SignatureCheck::SignatureMissing;
  // The size is checked before readAll, so an oversized file is never loaded.
  if (sigFile.size() > kMaxSignatureFile)
    return SignatureCheck::Malformed;
  *sig = parseSignature(sigFile.readAll());
  *key = parsePublicKey(publicKey);
  if (!*sig || !*key)
    return SignatureCheck::Malformed;
  // Comparing key ids first reports a different key as OtherKey instead of as a failed
  // verification.
  if ((*sig)->keyId != (*key)->keyId)
    return SignatureCheck::OtherKey;
  const auto* pk = reinterpret_cast<const unsigned char*>((*key)->key.constData());
  // The global signature covers the file's signature bytes followed by the trusted comment bytes.
  const QByteArray signedComment = (*sig)->signature + (*sig)->trustedComment;
  if (crypto_sign_verify_detached(
          reinterpret_cast<const unsigned char*>((*sig)->globalSignature.constData()),
          reinterpret_cast<const unsigned char*>(signedComment.constData()),
          quint64(signedComment.size()), pk) != 0)
    return SignatureCheck::BadComment;
  // The comment is handed out only once its global signature has checked, even when the file or
  // version below then fails to match.
  if (trustedComment)
    *trustedComment = QString::fromUtf8((*sig)->trustedComment);
  if (commentField((*sig)->trustedComment, QStringLiteral("file")) != fileName)
    return SignatureCheck::OtherFile;
  if (commentField((*sig)->trustedComment, QStringLiteral("version")) != version)
    return SignatureCheck::OtherVersion;
  return SignatureCheck::Valid;
}

}  // namespace

SignatureCheck checkSignature(const QString& filePath, const QString& signatureFile,
                              const QString& publicKey, const QString& fileName,
                              const QString& version, QString* trustedComment) {
  if (trustedComment)
    trustedComment->clear();
  // The existence check comes first, so a missing file outranks any problem with the signature.
  if (!QFile::exists(filePath))
    return SignatureCheck::FileMissing;
  std::optional<Signature> sig;
  std::optional<PublicKey> key;
  QString comment;
  const SignatureCheck result =
      checkComment(signatureFile, publicKey, fileName, version, &sig, &key, &comment);
  // OtherFile and OtherVersion still go on to the hash check, so altered bytes report BadSignature
  // rather than a name mismatch.
  if (result != SignatureCheck::Valid && result != SignatureCheck::OtherFile &&
      result != SignatureCheck::OtherVersion)
    return result;
  const auto hash = hashFile(filePath);
  if (!hash)
    return SignatureCheck::FileMissing;
  if (crypto_sign_verify_detached(
          reinterpret_cast<const unsigned char*>(sig->signature.constData()), hash->data(),
          hash->size(), reinterpret_cast<const unsigned char*>(key->key.constData())) != 0)
    return SignatureCheck::BadSignature;
  // checkComment filled comment for OtherFile and OtherVersion too, but the caller receives it
  // only for Valid.
  if (result == SignatureCheck::Valid && trustedComment)
    *trustedComment = comment;
  return result;
}

SignatureCheck checkSignedComment(const QString& signatureFile, const QString& publicKey,
                                  const QString& fileName, const QString& version,
                                  QString* trustedComment) {
  if (trustedComment)
    trustedComment->clear();
  std::optional<Signature> sig;
  std::optional<PublicKey> key;
  QString comment;
  const SignatureCheck result =
      checkComment(signatureFile, publicKey, fileName, version, &sig, &key, &comment);
  if (result == SignatureCheck::Valid && trustedComment)
    *trustedComment = comment;
  return result;
}

bool allowsRollback(const QString& trustedComment) {
  // The word must stand alone and match case exactly: "rollback" counts, but "norollback" or
  // "Rollback" do not.
  return trustedComment.split(QRegularExpression(QStringLiteral("[ \\t]+")), Qt::SkipEmptyParts)
      .contains(kRollback);
}

QString describe(SignatureCheck result) {
  switch (result) {
    case SignatureCheck::Valid:
      return QStringLiteral("assinatura válida");
    case SignatureCheck::FileMissing:
      return QStringLiteral("arquivo não encontrado");
    case SignatureCheck::SignatureMissing:
      return QStringLiteral("arquivo sem assinatura");
    case SignatureCheck::Malformed:
      return QStringLiteral("assinatura ou chave pública ilegível");
    case SignatureCheck::OtherKey:
      return QStringLiteral("assinado por outra chave");
    case SignatureCheck::BadSignature:
      return QStringLiteral("o arquivo não é o que foi assinado");
    case SignatureCheck::BadComment:
      return QStringLiteral("comentário da assinatura alterado");
    case SignatureCheck::OtherFile:
      return QStringLiteral("assinatura de outro arquivo");
    case SignatureCheck::OtherVersion:
      return QStringLiteral("assinatura de outra versão");
  }
  // Reached only for a value outside the enumeration.
  return {};
}

}  // namespace tavex

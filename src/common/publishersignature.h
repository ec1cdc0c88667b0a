#pragma once

#include <QString>

namespace tavex {

// The publisher's signature of a downloaded program: a minisign-format detached Ed25519
// signature of the file's BLAKE2b-512 hash, beside the file as "<name>.minisig". Its trusted
// comment names the file and its version, e.g. "file:TavexSound version:2.0.4", so that an
// older signed file cannot stand in for a newer one.
enum class SignatureCheck {
  Valid,
  FileMissing,
  SignatureMissing,
  Malformed,     // signature file or public key unreadable, or not the prehashed form
  OtherKey,      // signed by a key other than the configured one
  BadSignature,  // the file's bytes are not what was signed (altered, truncated)
  BadComment,    // the trusted comment was altered
  OtherFile,     // signed as another file
  OtherVersion,  // signed as another version
};

// "<file>.minisig".
QString signaturePath(const QString& filePath);

// Checks `filePath` against `signatureFile` with `publicKey` (the base64 line of a minisign
// public key). `fileName` and `version` are what the trusted comment must name. `trustedComment`,
// when given, receives the comment once the publisher's key is known to have signed it.
SignatureCheck checkSignature(const QString& filePath, const QString& signatureFile,
                              const QString& publicKey, const QString& fileName,
                              const QString& version, QString* trustedComment = nullptr);

// With the signature beside the file.
inline SignatureCheck checkSignature(const QString& filePath, const QString& publicKey,
                                     const QString& fileName, const QString& version,
                                     QString* trustedComment = nullptr) {
  return checkSignature(filePath, signaturePath(filePath), publicKey, fileName, version,
                        trustedComment);
}

// The signature file alone: whether the publisher signed this trusted comment and whether it
// names `fileName` and `version`. The program's bytes are not checked (FileMissing and
// BadSignature never come back): what can be known before the program is downloaded.
SignatureCheck checkSignedComment(const QString& signatureFile, const QString& publicKey,
                                  const QString& fileName, const QString& version,
                                  QString* trustedComment = nullptr);

// The word that lets a program older than the installed one be installed: the publisher
// writes it in the signed trusted comment, e.g. "file:TavexSound version:2.0.2 rollback".
inline const QString kRollback = QStringLiteral("rollback");

// Whether a (verified) trusted comment holds the word `rollback`, as a word of its own.
bool allowsRollback(const QString& trustedComment);

// For messages and tests.
QString describe(SignatureCheck result);

}  // namespace tavex

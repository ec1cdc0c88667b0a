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
// public key). `fileName` and `version` are what the trusted comment must name.
SignatureCheck checkSignature(const QString& filePath, const QString& signatureFile,
                              const QString& publicKey, const QString& fileName,
                              const QString& version);

// With the signature beside the file.
inline SignatureCheck checkSignature(const QString& filePath, const QString& publicKey,
                                     const QString& fileName, const QString& version) {
  return checkSignature(filePath, signaturePath(filePath), publicKey, fileName, version);
}

// For messages and tests.
QString describe(SignatureCheck result);

}  // namespace tavex

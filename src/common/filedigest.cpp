/*
 * Computes a file's MD5 by streaming it through OpenSSL's EVP digest in fixed 2 MiB blocks, so
 * memory use does not grow with the file. The progress callback runs after each block and can stop
 * the digest early. Any open, read or OpenSSL failure becomes a FileDigestError that names the
 * path.
 */
#include "common/filedigest.h"

#include <openssl/evp.h>

#include <QFile>
#include <memory>
#include <vector>

namespace tavex {
namespace {

// Large blocks keep up with md5sum; the memory used stays the same for any file size.
constexpr qint64 kBlockSize = 2 * 1024 * 1024;

struct ContextDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

[[noreturn]] void fail(const QString& path, const QString& reason) {
  throw FileDigestError(
      QStringLiteral("Não foi possível calcular o MD5 de %1: %2").arg(path, reason));
}

}  // namespace

QString md5(const QString& path) {
  // An empty DigestProgress is never called, so this overload either reaches a digest or throws,
  // and the optional holds a value.
  return *md5(path, DigestProgress());
}

std::optional<QString> md5(const QString& path, const DigestProgress& progress) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    fail(path, file.errorString());
  // The size when opened; a file that grows during the read can make `done` pass `total`.
  const qint64 total = file.size();

  std::unique_ptr<EVP_MD_CTX, ContextDeleter> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1)
    fail(path, QStringLiteral("MD5 indisponível"));

  std::vector<char> block(kBlockSize);
  qint64 done = 0;
  for (;;) {
    const qint64 read = file.read(block.data(), kBlockSize);
    if (read < 0)
      fail(path, file.errorString());
    if (read == 0)
      break;
    if (EVP_DigestUpdate(context.get(), block.data(), size_t(read)) != 1)
      fail(path, QStringLiteral("MD5 indisponível"));
    done += read;
    // Stopping abandons the partial context, which the deleter frees.
    if (progress && !progress(done, total))
      return std::nullopt;
  }

  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1)
    fail(path, QStringLiteral("MD5 indisponível"));
  // MD5 yields 16 bytes, which become 32 hexadecimal digits, upper-cased.
  return QString::fromLatin1(
      QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex().toUpper());
}

}  // namespace tavex

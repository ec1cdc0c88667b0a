#pragma once

#include <QString>
#include <functional>
#include <optional>

#include "common/error.h"

namespace tavex {

TAVEX_ERROR_CLASS(FileDigestError, Error);

// Called after every block with the bytes hashed so far and the file's size when opened;
// returning false stops the digest.
using DigestProgress = std::function<bool(qint64 done, qint64 total)>;

// The MD5 of the file's bytes as 32 upper-case hexadecimal digits. A file that cannot be opened
// or read throws FileDigestError: callers tell a missing file apart before hashing.
QString md5(const QString& path);
// As above; nothing when progress asked to stop.
std::optional<QString> md5(const QString& path, const DigestProgress& progress);

}  // namespace tavex

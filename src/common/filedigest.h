#pragma once

#include <QString>
#include <functional>
#include <stdexcept>

namespace tavex {

class FileDigestError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Called after every block with the bytes hashed so far and the file's size when opened;
// returning false stops the digest.
using DigestProgress = std::function<bool(qint64 done, qint64 total)>;

// The MD5 of the file's bytes as 32 upper-case hexadecimal digits. A file that cannot be opened
// or read throws FileDigestError: callers tell a missing file apart before hashing.
QString md5(const QString& path);
// As above; an empty text when progress asked to stop.
QString md5(const QString& path, const DigestProgress& progress);

}  // namespace tavex

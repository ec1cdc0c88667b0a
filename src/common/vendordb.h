#pragma once

#include <QSqlDatabase>
#include <QString>
#include <optional>

#include "common/vendorsettings.h"

namespace tavex {

// What the update check works with when the newest published version cannot be read.
inline const QString kVersaoIlegivel = QStringLiteral("$000000");

// A connection to one database of the vendor's server, of the thread that makes it and named
// for it alone; closed and removed with the object.
class VendorConnection {
 public:
  VendorConnection(const VendorSettings& settings, const QString& database);
  ~VendorConnection();
  VendorConnection(const VendorConnection&) = delete;
  VendorConnection& operator=(const VendorConnection&) = delete;

  bool open();
  void close();
  bool isOpen() const;
  QSqlDatabase database() const;

  // The newest versao_numero of a kind ('Sound', 'SoundUpdate') in tavex_versao; nothing on an
  // error or without a row.
  std::optional<QString> newestVersion(const QString& tipo);

 private:
  QString name_;
};

}  // namespace tavex

#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "common/error.h"

namespace tavex {

TAVEX_ERROR_CLASS(IniFileError, Error);

// A Windows-style INI file kept line by line, so that sections, keys and comments written by
// others survive a save. Values are taken as they are: no quotes, escapes or inline comments.
// Section and key names compare case-insensitively; keys and values are trimmed of spaces and tabs.
class IniFile {
 public:
  IniFile() = default;

  // A missing or unreadable file reads as an empty one. UTF-8 when the bytes are valid UTF-8,
  // otherwise Latin-1 (files written by older tools).
  static IniFile read(const QString& path);
  // For a read-modify-write: a file that exists but cannot be read throws IniFileError instead
  // of reading as empty, so a save cannot drop what it holds.
  static IniFile readForUpdate(const QString& path);
  static IniFile fromBytes(const QByteArray& bytes);

  bool contains(const QString& section, const QString& key) const;
  QString value(const QString& section, const QString& key,
                const QString& defaultValue = QString()) const;
  // Adds the section or the key when missing. Throws IniFileError for line breaks in any of the
  // three, or '=' or a leading '[' ';' '#' in the key, which the file could not hold.
  void setValue(const QString& section, const QString& key, const QString& value);

  // UTF-8 without BOM, one "\n" after every line.
  QByteArray toBytes() const;
  // Replaces the file atomically, readable and writable by its owner only. Throws IniFileError.
  void save(const QString& path) const;

 private:
  struct Line {
    enum class Kind { Other, Section, Entry };
    Kind kind = Kind::Other;
    QString raw;   // the line as read, written back unchanged unless setValue replaced it
    QString name;  // section or key name
    QString value;
  };

  static Line parseLine(const QString& text);
  // Index of the first header of the section, or -1.
  qsizetype findSection(const QString& section) const;
  // Index of the key's line in the section that starts at header, or -1.
  qsizetype findEntry(qsizetype header, const QString& key) const;

  QList<Line> lines_;
};

}  // namespace tavex

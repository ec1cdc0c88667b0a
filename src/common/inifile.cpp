/*
 * Keeps an INI file as a list of lines that remember their raw text, so setValue can change or add
 * a single entry while toBytes writes every other line back as it was. Lines ending in CR are
 * rewritten with LF only, and the text is always written as UTF-8. Lookups use the first section
 * header whose name matches case-insensitively and search only until the next header. read treats
 * a missing or unreadable file as empty. readForUpdate throws on an unreadable file. save writes
 * atomically through EscritaAtomica.
 */
#include "common/inifile.h"

#include <sys/stat.h>
#include <unistd.h>

#include "common/escritaatomica.h"

#include <QFile>
#include <QStringDecoder>

namespace tavex {
namespace {

// Only space and tab count as blank, unlike QString::trimmed; other whitespace such as a form feed
// stays part of the text.
bool isBlank(QChar c) {
  return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

QString trimmed(QStringView text) {
  qsizetype begin = 0;
  qsizetype end = text.size();
  while (begin < end && isBlank(text.at(begin)))
    ++begin;
  while (end > begin && isBlank(text.at(end - 1)))
    --end;
  return text.sliced(begin, end - begin).toString();
}

bool sameName(const QString& a, const QString& b) {
  return a.compare(b, Qt::CaseInsensitive) == 0;
}

bool hasLineBreak(const QString& text) {
  return text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'));
}

// Any invalid UTF-8 makes the whole file decode as Latin-1, which accepts every byte, so a Latin-1
// file with accented letters still reads: a lone byte 0xE7 becomes 'ç'.
QString decode(const QByteArray& bytes) {
  QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
  QString text = utf8(bytes);
  if (utf8.hasError())
    return QString::fromLatin1(bytes);
  return text;
}

}  // namespace

IniFile IniFile::read(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    return {};
  return fromBytes(file.readAll());
}

IniFile IniFile::readForUpdate(const QString& path) {
  QFile file(path);
  // A missing file is a fresh start. An existing file that cannot be read throws, because saving
  // an empty IniFile over it would drop its other contents.
  if (!file.exists())
    return {};
  if (!file.open(QIODevice::ReadOnly))
    throw IniFileError(
        QStringLiteral("Não foi possível ler o arquivo %1: %2").arg(path, file.errorString()));
  return fromBytes(file.readAll());
}

IniFile IniFile::fromBytes(const QByteArray& bytes) {
  IniFile ini;
  const QString text = decode(bytes);
  if (text.isEmpty())
    return ini;
  QStringList lines = text.split(QLatin1Char('\n'));
  // split leaves an empty last piece after a final newline; dropping it stops toBytes, which ends
  // every line with '\n', from adding a blank line on each save.
  if (lines.last().isEmpty())
    lines.removeLast();
  for (QString& line : lines) {
    if (line.endsWith(QLatin1Char('\r')))
      line.chop(1);
    ini.lines_.append(parseLine(line));
  }
  return ini;
}

IniFile::Line IniFile::parseLine(const QString& text) {
  Line line;
  line.raw = text;
  const QString content = trimmed(text);
  // Comment lines are returned with only `raw` set, so they are written back unchanged and never
  // match a name.
  if (content.startsWith(QLatin1Char(';')) || content.startsWith(QLatin1Char('#')))
    return line;
  if (content.startsWith(QLatin1Char('['))) {
    const qsizetype close = content.indexOf(QLatin1Char(']'));
    line.kind = Line::Kind::Section;
    // With no ']' the rest of the line is the name, so "[Localizacao" still names Localizacao.
    // Text after ']' is ignored, and "[]" gives an empty name.
    line.name = trimmed(QStringView(content).sliced(1, (close < 0 ? content.size() : close) - 1));
    return line;
  }
  const qsizetype equals = content.indexOf(QLatin1Char('='));
  // A line with no '=', or one starting with '=' (an empty key), is kept only as raw text.
  if (equals <= 0)
    return line;
  line.kind = Line::Kind::Entry;
  line.name = trimmed(QStringView(content).first(equals));
  // The value is everything after the first '=', so "Senha=a=b" reads as "a=b".
  line.value = trimmed(QStringView(content).sliced(equals + 1));
  return line;
}

qsizetype IniFile::findSection(const QString& section) const {
  for (qsizetype i = 0; i < lines_.size(); ++i) {
    // Only the first matching header counts; a second [Localizacao] later in the file is never
    // read or written.
    if (lines_[i].kind == Line::Kind::Section && sameName(lines_[i].name, section))
      return i;
  }
  return -1;
}

qsizetype IniFile::findEntry(qsizetype header, const QString& key) const {
  for (qsizetype i = header + 1; i < lines_.size(); ++i) {
    if (lines_[i].kind == Line::Kind::Section)
      break;
    if (lines_[i].kind == Line::Kind::Entry && sameName(lines_[i].name, key))
      return i;
  }
  return -1;
}

bool IniFile::contains(const QString& section, const QString& key) const {
  const qsizetype header = findSection(section);
  return header >= 0 && findEntry(header, key) >= 0;
}

QString IniFile::value(const QString& section, const QString& key,
                       const QString& defaultValue) const {
  const qsizetype header = findSection(section);
  const qsizetype entry = header < 0 ? -1 : findEntry(header, key);
  return entry < 0 ? defaultValue : lines_[entry].value;
}

void IniFile::setValue(const QString& section, const QString& key, const QString& value) {
  const QString name = trimmed(key);
  // These checks refuse anything that would parse differently when read back. A line break would
  // split the line, and a ']' in the section would end the header early. A key with '=' would
  // split in the wrong place, and a key starting with '[', ';' or '#' would read as a header or a
  // comment. The value may hold '=', since only the first one splits.
  if (hasLineBreak(section) || section.contains(QLatin1Char(']')) || hasLineBreak(name) ||
      hasLineBreak(value) || name.isEmpty() || name.contains(QLatin1Char('=')) ||
      name.startsWith(QLatin1Char('[')) || name.startsWith(QLatin1Char(';')) ||
      name.startsWith(QLatin1Char('#')))
    throw IniFileError(QStringLiteral("Nome ou valor inválido para o arquivo de configuração: ") +
                       section + QLatin1Char('/') + key);

  Line entry;
  entry.kind = Line::Kind::Entry;
  // Trimmed the way parseLine trims values, so what is stored reads back the same.
  entry.value = trimmed(value);

  qsizetype header = findSection(section);
  if (header < 0) {
    // Adds a blank separator line before the new header unless the file is empty or already ends
    // in a blank line.
    if (!lines_.isEmpty() && !trimmed(lines_.last().raw).isEmpty())
      lines_.append(Line{Line::Kind::Other, QString(), QString(), QString()});
    lines_.append(Line{Line::Kind::Section, QLatin1Char('[') + section + QLatin1Char(']'), section,
                       QString()});
    header = lines_.size() - 1;
  }
  const qsizetype existing = findEntry(header, name);
  if (existing >= 0) {
    entry.name = lines_[existing].name;  // keep the spelling the file already has
    entry.raw = entry.name + QLatin1Char('=') + entry.value;
    lines_[existing] = entry;
    return;
  }
  // After the section's last non-blank line, so blank lines keep separating the sections.
  qsizetype insertAt = header + 1;
  // Example: [S] at 0, A=1 at 1, a blank line at 2 and [T] at 3 give insertAt 2, so the new entry
  // lands before the blank line. A comment inside the section counts as non-blank, so the new
  // entry goes after it.
  for (qsizetype i = header + 1; i < lines_.size() && lines_[i].kind != Line::Kind::Section; ++i) {
    if (!trimmed(lines_[i].raw).isEmpty())
      insertAt = i + 1;
  }
  entry.name = name;
  entry.raw = name + QLatin1Char('=') + entry.value;
  lines_.insert(insertAt, entry);
}

QByteArray IniFile::toBytes() const {
  QByteArray bytes;
  for (const Line& line : lines_) {
    bytes += line.raw.toUtf8();
    bytes += '\n';
  }
  return bytes;
}

void IniFile::save(const QString& path) const {
  // Readable by its owner only (the file may hold passwords), and whole or not at all. A file
  // deliberately shared with a group alone (an installed system's /etc/tavexsound/cfg.ini, 0640
  // to the group tavexsound) keeps its group and the group's reading, never more.
  struct stat antes {};
  // When stat fails, as for a file that does not exist yet, the mode is 0600.
  const bool doGrupo = ::stat(QFile::encodeName(path).constData(), &antes) == 0 &&
                       (antes.st_mode & S_IRGRP) && !(antes.st_mode & S_IROTH);
  try {
    EscritaAtomica escrita(path, doGrupo ? 0640 : 0600);
    // The temporary file gets the process's effective group, so it is handed back to the file's
    // old group to keep that group's reading.
    if (doGrupo && antes.st_gid != ::getegid())
      (void)::fchown(escrita.descritor(), static_cast<uid_t>(-1), antes.st_gid);
    escrita.escreve(toBytes());
    escrita.conclui();
  } catch (const ErroGravacao& e) {
    // Rethrown with the same message, so callers of save catch IniFileError alone.
    throw IniFileError(e.message());
  }
}

}  // namespace tavex

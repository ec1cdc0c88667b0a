/*
 * Reads a version string that was placed in an ELF note of an executable and turns it into a
 * major.minor.release text. readVersionNote checks the ELF identity, then walks the section header
 * table through scanTable, or the program header table when the file has no sections. Each note
 * table is read whole and searched by findVersionNote for the note whose owner is kOwner and whose
 * type is kVersionNoteType. BoundedFile keeps every read inside the file and within 16 MiB, and
 * ElfFields decodes integers for either class and byte order. Any failure, or a damaged table,
 * yields nothing.
 */
#include "common/versionnote.h"

#include <QFile>
#include <QStringList>
#include <cstdint>

namespace tavex {
namespace {

constexpr quint32 kNoteSection = 7;  // SHT_NOTE
constexpr quint32 kNoteSegment = 4;  // PT_NOTE
constexpr quint32 kVersionNoteType = 1;
// No single read may exceed this, a note table included; a larger note table makes the whole
// lookup give nothing.
constexpr qint64 kMaxNoteBytes = 16 * 1024 * 1024;
// The explicit \0 makes the terminating NUL part of the bytes, so the note's name is compared
// together with its terminator.
const QByteArray kOwner = QByteArrayLiteral("tavexSound\0");

// Reads fixed pieces of the file and refuses any that lie outside it.
class BoundedFile {
 public:
  explicit BoundedFile(QFile& file) : file_(file), size_(quint64(file.size())) {}

  std::optional<QByteArray> read(quint64 offset, quint64 length) {
    if (!holds(offset, length) || length > quint64(kMaxNoteBytes))
      return std::nullopt;
    if (!file_.seek(qint64(offset)))
      return std::nullopt;
    QByteArray bytes = file_.read(qint64(length));
    if (quint64(bytes.size()) != length)
      return std::nullopt;
    return bytes;
  }

  bool holds(quint64 offset, quint64 length) const {
    // Written without offset + length so it cannot overflow. With a 100-byte file, offset 90 and
    // length 20 fail because 20 > 100 - 90.
    return offset <= size_ && length <= size_ - offset;
  }

 private:
  QFile& file_;
  quint64 size_;
};

// Decodes the integers of one ELF file, either class and either byte order.
class ElfFields {
 public:
  ElfFields(bool is64, bool bigEndian) : is64_(is64), bigEndian_(bigEndian) {}

  bool is64() const { return is64_; }

  // bytes must hold offset + width bytes; callers read whole headers first.
  quint64 at(const QByteArray& bytes, int offset, int width) const {
    quint64 value = 0;
    for (int i = 0; i < width; ++i) {
      // Big-endian takes the bytes in stored order, little-endian from the last one. Bytes 01 02
      // at width 2 give 0x0102 big-endian and 0x0201 little-endian.
      const quint64 byte = quint8(bytes[offset + (bigEndian_ ? i : width - 1 - i)]);
      value = (value << 8) | byte;
    }
    return value;
  }
  quint64 word(const QByteArray& bytes, int offset32, int offset64) const {
    return is64_ ? at(bytes, offset64, 8) : at(bytes, offset32, 4);
  }

 private:
  bool is64_;
  bool bigEndian_;
};

quint64 alignUp(quint64 value, quint64 alignment) {
  // Rounds up to a multiple: alignUp(13, 4) is 16, and alignUp(16, 4) stays 16.
  return (value + alignment - 1) / alignment * alignment;
}

enum class NoteScan { Found, NotFound, Damaged };

NoteScan findVersionNote(const ElfFields& elf, const QByteArray& notes, quint64 alignment,
                         QString& version) {
  const quint64 size = quint64(notes.size());
  quint64 pos = 0;
  // Each note starts with three 4-byte words (name size, descriptor size, type), followed by the
  // padded name and the padded descriptor.
  while (pos + 12 <= size) {
    const quint64 nameSize = elf.at(notes, int(pos), 4);
    const quint64 descSize = elf.at(notes, int(pos + 4), 4);
    const quint64 type = elf.at(notes, int(pos + 8), 4);
    const quint64 nameStart = pos + 12;
    const quint64 descStart = alignUp(nameStart + nameSize, alignment);
    const quint64 descEnd = descStart + descSize;
    // A note that claims to run past the table marks the table damaged, which ends the whole
    // lookup.
    if (descStart > size || descEnd > size)
      return NoteScan::Damaged;
    if (type == kVersionNoteType && nameSize == quint64(kOwner.size()) &&
        notes.mid(qsizetype(nameStart), kOwner.size()) == kOwner) {
      QByteArray descriptor = notes.mid(qsizetype(descStart), qsizetype(descSize));
      const qsizetype nul = descriptor.indexOf('\0');
      if (nul >= 0)
        descriptor.truncate(nul);
      version = QString::fromUtf8(descriptor);
      return NoteScan::Found;
    }
    pos = alignUp(descEnd, alignment);
  }
  return NoteScan::NotFound;
}

// Note alignment follows the section's or segment's own: 8 for 8-byte aligned notes, else 4.
quint64 noteAlignment(quint64 containerAlignment) {
  // Alignments of 0, 1 and 16 all give 4.
  return containerAlignment == 8 ? 8 : 4;
}

// Where a header table (of sections or of segments) and the fields of its entries lie, as
// offsets for ELF32 and ELF64.
struct NoteTable {
  int tableOffset32, tableOffset64;
  int entrySize32, entrySize64;
  int count32, count64;
  quint64 minimumEntry32, minimumEntry64;
  int typeAt;
  quint32 noteType;
  int data32, data64;
  int size32, size64;
  int align32, align64;
};
// Offsets from the ELF standard. Section headers are found through e_shoff, e_shentsize and
// e_shnum, and sh_type, sh_offset, sh_size and sh_addralign are read from each 40- or 64-byte
// entry.
constexpr NoteTable kSections{32, 40,           46, 58, 48, 60, 40, 64,
                              4,  kNoteSection, 16, 24, 20, 32, 32, 48};
// Program headers are found through e_phoff, e_phentsize and e_phnum, with p_type, p_offset,
// p_filesz and p_align read from each 32- or 56-byte entry.
constexpr NoteTable kSegments{28, 32,           42, 54, 44, 56, 32, 56,
                              0,  kNoteSegment, 4,  8,  16, 32, 28, 48};

std::optional<QString> scanTable(BoundedFile& file, const ElfFields& elf, const QByteArray& header,
                                 const NoteTable& t) {
  const quint64 tableOffset = elf.word(header, t.tableOffset32, t.tableOffset64);
  const quint64 entrySize = elf.at(header, elf.is64() ? t.entrySize64 : t.entrySize32, 2);
  const quint64 count = elf.at(header, elf.is64() ? t.count64 : t.count32, 2);
  const quint64 minimumEntry = elf.is64() ? t.minimumEntry64 : t.minimumEntry32;
  // The whole table must lie in the file: a damaged one gives nothing, even past the note.
  if (count == 0 || entrySize < minimumEntry || !file.holds(tableOffset, count * entrySize))
    return std::nullopt;
  // Only the first minimumEntry bytes of each entry are read, since every field used lies within
  // them; entries of other types are skipped.
  for (quint64 i = 0; i < count; ++i) {
    const auto entry = file.read(tableOffset + i * entrySize, minimumEntry);
    if (!entry)
      return std::nullopt;
    if (elf.at(*entry, t.typeAt, 4) != t.noteType)
      continue;
    const auto notes =
        file.read(elf.word(*entry, t.data32, t.data64), elf.word(*entry, t.size32, t.size64));
    if (!notes)
      return std::nullopt;
    QString version;
    // Found ends the search with the version, Damaged ends it with nothing, and NotFound goes on
    // to the next note table.
    switch (findVersionNote(elf, *notes, noteAlignment(elf.word(*entry, t.align32, t.align64)),
                            version)) {
      case NoteScan::Found:
        return version;
      case NoteScan::Damaged:
        return std::nullopt;
      case NoteScan::NotFound:
        break;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<QString> readVersionNote(const QString& executablePath) {
  QFile file(executablePath);
  if (!file.open(QIODevice::ReadOnly))
    return std::nullopt;
  BoundedFile bounded(file);
  const auto ident = bounded.read(0, 16);
  if (!ident || !ident->startsWith("\x7f"
                                   "ELF"))
    return std::nullopt;
  // Byte 4 of the identity is the class (1 for 32-bit, 2 for 64-bit) and byte 5 the byte order (1
  // little, 2 big); any other value is refused.
  const char elfClass = ident->at(4);
  const char byteOrder = ident->at(5);
  if ((elfClass != 1 && elfClass != 2) || (byteOrder != 1 && byteOrder != 2))
    return std::nullopt;
  const ElfFields elf(elfClass == 2, byteOrder == 2);
  const auto header = bounded.read(0, elf.is64() ? 64 : 52);
  if (!header)
    return std::nullopt;

  const quint64 sectionTable = elf.word(*header, 32, 40);
  const quint64 sectionCount = elf.at(*header, elf.is64() ? 60 : 48, 2);
  // Sections are preferred. Only a file with no section table or no section entries falls back to
  // the segments.
  if (sectionTable != 0 && sectionCount != 0)
    return scanTable(bounded, elf, *header, kSections);
  return scanTable(bounded, elf, *header, kSegments);
}

QString versionText(int major, int minor, int release) {
  return QString::asprintf("%d.%d.%d", major, minor, release);
}

std::optional<std::array<int, 3>> parseVersion(const QString& text) {
  const QStringList parts = text.split(QLatin1Char('.'));
  if (parts.size() != 3)
    return std::nullopt;
  std::array<int, 3> numbers{};
  for (int i = 0; i < 3; ++i) {
    const QString& part = parts[i];
    // At most nine ASCII digits keep toInt within int, with 999999999 the largest accepted. Signs,
    // spaces and empty parts are refused, leading zeros are not.
    if (part.isEmpty() || part.size() > 9)
      return std::nullopt;
    for (QChar c : part) {
      if (c < QLatin1Char('0') || c > QLatin1Char('9'))
        return std::nullopt;
    }
    numbers[i] = part.toInt();
  }
  return numbers;
}

QString fileVersionText(const QString& executablePath) {
  const auto note = readVersionNote(executablePath);
  // Parsing and re-formatting normalize the note, so "01.2.30" gives "1.2.30"; any failure gives
  // an empty string.
  const auto numbers = note ? parseVersion(*note) : std::nullopt;
  return numbers ? versionText((*numbers)[0], (*numbers)[1], (*numbers)[2]) : QString();
}

}  // namespace tavex

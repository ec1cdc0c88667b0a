/*
 * Tests readVersionNote, which finds an ELF note whose owner is tavexSound with type 1 and returns
 * its descriptor as the version. It also tests fileVersionText, versionText and parseVersion. Real
 * cases read a probe executable built with version 9.8.7, located through TAVEX_VERSION_PROBE.
 * Synthetic cases come from buildElf, which lays out a header, one PT_NOTE program header, the
 * notes made by note and versionNote, and optionally a section table. Damaged and truncated copies
 * must give nothing, and mutated ones at most a text no longer than the file.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>

#include "common/versionnote.h"
#include "support/tempfolder.h"

using namespace tavex;
using tavex::test::readBytes;

namespace {

const QString kProbe = QStringLiteral(TAVEX_VERSION_PROBE);

// Writes ELF integers in either byte order.
struct Writer {
  bool bigEndian;
  void put(QByteArray& bytes, qsizetype offset, int width, quint64 value) const {
    // Grows the array with zero bytes when the field would run past its end, so fields can be
    // written in any order.
    if (bytes.size() < offset + width)
      bytes.resize(offset + width, '\0');
    for (int i = 0; i < width; ++i) {
      // Byte i goes to position i in little-endian order and to width-1-i in big-endian. Writing
      // 0x0102 in 2 bytes gives 02 01 or 01 02.
      const int shift = 8 * (bigEndian ? width - 1 - i : i);
      bytes[offset + i] = char((value >> shift) & 0xFF);
    }
  }
};

QByteArray note(const Writer& w, const QByteArray& owner, quint32 type, const QByteArray& desc,
                int alignment) {
  // Note layout: owner size, descriptor size and type as 4-byte words, then the owner and the
  // descriptor, each padded with zeros to the alignment.
  QByteArray bytes;
  w.put(bytes, 0, 4, quint64(owner.size()));
  w.put(bytes, 4, 4, quint64(desc.size()));
  w.put(bytes, 8, 4, type);
  bytes += owner;
  // Rounds up to a multiple of alignment. For example, the 12-byte head plus the 11-byte owner
  // tavexSound\0 is 23 bytes, padded to 24 at alignment 4.
  bytes.resize((bytes.size() + alignment - 1) / alignment * alignment, '\0');
  bytes += desc;
  bytes.resize((bytes.size() + alignment - 1) / alignment * alignment, '\0');
  return bytes;
}

// A minimal ELF file: header, one PT_NOTE program header, the notes and, when asked, a section
// header table with a null section and the note section.
QByteArray buildElf(bool is64, bool bigEndian, bool withSections, const QByteArray& notes,
                    int noteAlignment = 4) {
  const Writer w{bigEndian};
  const int headerSize = is64 ? 64 : 52;
  const int phEntry = is64 ? 56 : 32;
  const int shEntry = is64 ? 64 : 40;
  // The notes sit right after the single program header, at 64 + 56 = 120 in a 64-bit file.
  const qsizetype notesOffset = headerSize + phEntry;
  // The section table starts at the next multiple of 8 after the notes. For example, 120 plus a
  // 32-byte version note gives 152, already a multiple of 8.
  const qsizetype sectionsOffset = (notesOffset + notes.size() + 7) / 8 * 8;

  QByteArray elf(
      "\x7f"
      "ELF");
  elf.resize(headerSize, '\0');
  // Identification bytes: class 1 for 32-bit or 2 for 64-bit, data encoding 1 for little-endian or
  // 2 for big-endian, and version 1.
  elf[4] = char(is64 ? 2 : 1);
  elf[5] = char(bigEndian ? 2 : 1);
  elf[6] = 1;
  w.put(elf, 16, 2, 2);  // executable
  w.put(elf, 20, 4, 1);
  // The two classes store the header fields at different offsets. A file without sections gets a
  // zero table offset and a zero count.
  if (is64) {
    w.put(elf, 32, 8, quint64(headerSize));
    w.put(elf, 40, 8, withSections ? quint64(sectionsOffset) : 0);
    w.put(elf, 52, 2, quint64(headerSize));
    w.put(elf, 54, 2, quint64(phEntry));
    w.put(elf, 56, 2, 1);
    w.put(elf, 58, 2, quint64(shEntry));
    w.put(elf, 60, 2, withSections ? 2 : 0);
  } else {
    w.put(elf, 28, 4, quint64(headerSize));
    w.put(elf, 32, 4, withSections ? quint64(sectionsOffset) : 0);
    w.put(elf, 40, 2, quint64(headerSize));
    w.put(elf, 42, 2, quint64(phEntry));
    w.put(elf, 44, 2, 1);
    w.put(elf, 46, 2, quint64(shEntry));
    w.put(elf, 48, 2, withSections ? 2 : 0);
  }
  const qsizetype ph = headerSize;
  // The program header's offset and file size cover exactly the notes, and its alignment is the
  // one the notes were padded to.
  w.put(elf, ph, 4, 4);  // PT_NOTE
  if (is64) {
    w.put(elf, ph + 8, 8, quint64(notesOffset));
    w.put(elf, ph + 32, 8, quint64(notes.size()));
    w.put(elf, ph + 48, 8, quint64(noteAlignment));
  } else {
    w.put(elf, ph + 4, 4, quint64(notesOffset));
    w.put(elf, ph + 16, 4, quint64(notes.size()));
    w.put(elf, ph + 28, 4, quint64(noteAlignment));
  }
  elf += notes;
  if (!withSections)
    return elf;
  // Two zeroed section entries are added. Only the second is filled in, as a note section covering
  // the same bytes as the program header.
  elf.resize(sectionsOffset + 2 * shEntry, '\0');
  const qsizetype sh = sectionsOffset + shEntry;  // entry 0 stays the null section
  w.put(elf, sh + 4, 4, 7);                       // SHT_NOTE
  if (is64) {
    w.put(elf, sh + 8, 8, 2);  // SHF_ALLOC
    w.put(elf, sh + 24, 8, quint64(notesOffset));
    w.put(elf, sh + 32, 8, quint64(notes.size()));
    w.put(elf, sh + 48, 8, quint64(noteAlignment));
  } else {
    w.put(elf, sh + 8, 4, 2);
    w.put(elf, sh + 16, 4, quint64(notesOffset));
    w.put(elf, sh + 20, 4, quint64(notes.size()));
    w.put(elf, sh + 32, 4, quint64(noteAlignment));
  }
  return elf;
}

QByteArray versionNote(const Writer& w, const QByteArray& version, int alignment = 4) {
  // Both the owner size and the descriptor size count a trailing NUL: the owner takes 11 bytes and
  // 1.22.333 takes 9.
  return note(w, QByteArray("tavexSound\0", 11), 1, version + '\0', alignment);
}

}  // namespace

TEST(VersionNote, ReadsTheNoteOfARealExecutable) {
  EXPECT_EQ(readVersionNote(kProbe), QStringLiteral("9.8.7"));
  EXPECT_EQ(fileVersionText(kProbe), QStringLiteral("9.8.7"));
}

TEST(VersionNote, ReadelfListsTheNote) {
  const QString readelf = QStandardPaths::findExecutable(QStringLiteral("readelf"));
  if (readelf.isEmpty())
    GTEST_SKIP() << "readelf is not installed";
  QProcess process;
  process.start(readelf, {QStringLiteral("-n"), QStringLiteral("--wide"), kProbe});
  ASSERT_TRUE(process.waitForFinished(30000));
  ASSERT_EQ(process.exitCode(), 0);
  const QString out = QString::fromLocal8Bit(process.readAllStandardOutput());
  // readelf must show the note's section name, its owner and its bytes, so the probe carries the
  // note as a standard tool sees it.
  EXPECT_TRUE(out.contains(QStringLiteral(".note.tavexsound.version"))) << out.toStdString();
  EXPECT_TRUE(out.contains(QStringLiteral("tavexSound"))) << out.toStdString();
  EXPECT_TRUE(out.contains(QStringLiteral("0x00000006"))) << out.toStdString();  // "9.8.7\0"
  EXPECT_TRUE(out.contains(QStringLiteral("39 2e 38 2e 37 00"))) << out.toStdString();
}

TEST(VersionNote, NothingForMissingForeignOrNoteLessFiles) {
  test::TempFolder folder;
  EXPECT_EQ(readVersionNote(folder.file(QStringLiteral("none"))), std::nullopt);
  EXPECT_EQ(readVersionNote(folder.path()), std::nullopt);
  EXPECT_EQ(readVersionNote(folder.write(QStringLiteral("empty"), QByteArray())), std::nullopt);
  EXPECT_EQ(readVersionNote(folder.write(QStringLiteral("text"), "#!/bin/sh\necho 9.8.7\n")),
            std::nullopt);
  // This test's own executable has notes, but not ours.
  EXPECT_EQ(readVersionNote(QCoreApplication::applicationFilePath()), std::nullopt);
  EXPECT_EQ(fileVersionText(folder.file(QStringLiteral("none"))), QString());
}

TEST(VersionNote, ReadsBothClassesBothByteOrdersAndSegmentsAlone) {
  test::TempFolder folder;
  for (bool is64 : {false, true}) {
    for (bool bigEndian : {false, true}) {
      for (bool withSections : {false, true}) {
        const Writer w{bigEndian};
        const QByteArray notes =
            note(w, QByteArray("GNU\0", 4), 3, QByteArray(20, 'x'), 4) + versionNote(w, "1.22.333");
        const QString path =
            folder.write(QStringLiteral("elf"), buildElf(is64, bigEndian, withSections, notes));
        // All eight combinations of class, byte order and section table presence must read the
        // same version. Without sections, only the program header leads to the notes.
        EXPECT_EQ(readVersionNote(path), QStringLiteral("1.22.333"))
            << is64 << bigEndian << withSections;
      }
    }
  }
}

TEST(VersionNote, FollowsEightByteNoteAlignment) {
  test::TempFolder folder;
  const Writer w{false};
  // A 12-byte descriptor pads to 16 in an 8-byte aligned section, to 12 in a 4-byte one.
  const QByteArray notes =
      note(w, QByteArray("GNU\0", 4), 5, QByteArray(12, 'p'), 8) + versionNote(w, "2.0.3", 8);
  // The GNU note takes 12 + 4 + 12 = 28 bytes, padded to 32 at alignment 8, so the version note
  // starts at 32. Padding to 4 instead would look for it at 28.
  EXPECT_EQ(
      readVersionNote(folder.write(QStringLiteral("elf"), buildElf(true, false, true, notes, 8))),
      QStringLiteral("2.0.3"));
}

TEST(VersionNote, OnlyTheOwnerAndTypeOfTheVersionNoteCount) {
  test::TempFolder folder;
  const Writer w{false};
  // Each entry must give nothing: a lowercase owner, the wrong type, an owner size that leaves out
  // the NUL, or no notes at all. The owner bytes, their count and the type must all match.
  const QByteArray others[] = {
      note(w, QByteArray("tavexsound\0", 11), 1, "1.0.0\0", 4),
      note(w, QByteArray("tavexSound\0", 11), 2, "1.0.0\0", 4),
      note(w, QByteArray("tavexSound", 10), 1, "1.0.0\0", 4),
      QByteArray(),
  };
  for (const QByteArray& notes : others) {
    EXPECT_EQ(
        readVersionNote(folder.write(QStringLiteral("elf"), buildElf(true, false, true, notes))),
        std::nullopt);
  }
  // A descriptor without its NUL still reads whole.
  const QByteArray bare = note(w, QByteArray("tavexSound\0", 11), 1, "3.4.5", 4);
  EXPECT_EQ(readVersionNote(folder.write(QStringLiteral("elf"), buildElf(true, false, true, bare))),
            QStringLiteral("3.4.5"));
}

TEST(VersionNote, ReadsTheProgramHeadersOfAnExecutableWithoutSectionHeaders) {
  test::TempFolder folder;
  QByteArray bytes = readBytes(kProbe);
  ASSERT_GT(bytes.size(), 64);
  ASSERT_EQ(bytes[4], char(2));  // this machine builds 64-bit executables
  const Writer w{bytes[5] == char(2)};
  // Zeroing the section table offset and count leaves only the program headers, which must still
  // lead to the note.
  w.put(bytes, 40, 8, 0);  // no section header table
  w.put(bytes, 60, 2, 0);
  EXPECT_EQ(readVersionNote(folder.write(QStringLiteral("stripped"), bytes)),
            QStringLiteral("9.8.7"));
}

TEST(VersionNote, DamagedHeadersGiveNothing) {
  test::TempFolder folder;
  const Writer w{false};
  const QByteArray good = buildElf(true, false, true, versionNote(w, "1.2.3"));
  ASSERT_EQ(readVersionNote(folder.write(QStringLiteral("elf"), good)), QStringLiteral("1.2.3"));
  const qsizetype notesOffset = 64 + 56;
  // Recomputes where buildElf put the section table: 120 plus the 32-byte version note gives 152.
  // Entry 1, the note section, starts 64 bytes later.
  const qsizetype sections = (notesOffset + versionNote(w, "1.2.3").size() + 7) / 8 * 8;
  struct Damage {
    const char* what;
    qsizetype offset;
    int width;
    quint64 value;
  };
  // Each damage changes one field of an otherwise good file. The section-entry damages give
  // nothing even though the program header still points at an intact note.
  const Damage damages[] = {
      {"class", 4, 1, 3},
      {"byte order", 5, 1, 0},
      {"section table beyond the end", 40, 8, 0xFFFFFFFFFFFFFF00ull},
      {"section table near the end", 40, 8, quint64(good.size() - 10)},
      {"section entry too small", 58, 2, 8},
      {"many sections", 60, 2, 0xFFFF},
      {"note offset beyond the end", sections + 64 + 24, 8, 0x7FFFFFFFFFFFFFFFull},
      {"note size beyond the end", sections + 64 + 32, 8, 0xFFFFFFFFFFFFFFFFull},
      {"owner name size", notesOffset, 4, 0xFFFFFFFFull},
      {"descriptor size", notesOffset + 4, 4, 0xFFFFFFF0ull},
      {"descriptor past the section", notesOffset + 4, 4, 100},
  };
  for (const Damage& d : damages) {
    QByteArray bytes = good;
    w.put(bytes, d.offset, d.width, d.value);
    EXPECT_EQ(readVersionNote(folder.write(QStringLiteral("elf"), bytes)), std::nullopt) << d.what;
  }
}

TEST(VersionNote, TruncatedExecutablesGiveNothing) {
  test::TempFolder folder;
  const QByteArray real = readBytes(kProbe);
  ASSERT_GT(real.size(), 1000);
  QList<qsizetype> lengths;
  // Covers every length below 200 byte by byte, then about 150 evenly spaced cuts, then each of
  // the last 100 lengths.
  for (qsizetype n = 0; n < 200; ++n)
    lengths << n;
  for (qsizetype n = 200; n < real.size(); n += real.size() / 150 + 1)
    lengths << n;
  for (qsizetype n = real.size() - 100; n < real.size(); ++n)
    lengths << n;
  for (qsizetype n : lengths) {
    const QString path = folder.write(QStringLiteral("cut"), real.first(n));
    EXPECT_EQ(readVersionNote(path), std::nullopt) << n;
  }
}

TEST(VersionNote, RandomlyMutatedExecutablesAreReadWithinBounds) {
  test::TempFolder folder;
  const QByteArray real = readBytes(kProbe);
  ASSERT_FALSE(real.isEmpty());
  const QString copy = folder.write(QStringLiteral("copy"), real);
  ASSERT_EQ(readVersionNote(copy), QStringLiteral("9.8.7"));
  // The headers are the interesting part: most mutations go to the first bytes and the last
  // ones, where the section table lies.
  QRandomGenerator random(4242);
  int stillRead = 0;
  for (int round = 0; round < 400; ++round) {
    QByteArray bytes = real;
    // Makes between 1 and 5 byte changes per round, since the upper bound is exclusive; the fixed
    // seed repeats the same rounds each run.
    const int changes = random.bounded(1, 6);
    for (int c = 0; c < changes; ++c) {
      qsizetype at = 0;
      switch (random.bounded(3)) {
        case 0:
          at = random.bounded(qsizetype(64));
          break;
        case 1:
          // Picks one of the last 4096 bytes, or any byte when the file is shorter.
          at = bytes.size() - 1 - random.bounded(qMin(bytes.size(), qsizetype(4096)));
          break;
        default:
          at = random.bounded(bytes.size());
      }
      bytes[at] = char(random.bounded(256));
    }
    const auto version = readVersionNote(folder.write(QStringLiteral("mutated"), bytes));
    if (version) {
      // Any text that is returned must be no longer than the file it came from.
      EXPECT_LE(version->size(), bytes.size());
      if (*version == QStringLiteral("9.8.7"))
        ++stillRead;
    }
  }
  // Mutations that miss the headers and the note leave it readable.
  EXPECT_GT(stillRead, 0);
}

TEST(VersionText, FormatsAndParses) {
  EXPECT_EQ(versionText(2, 0, 3), QStringLiteral("2.0.3"));
  EXPECT_EQ(versionText(10, 200, 3000), QStringLiteral("10.200.3000"));
  EXPECT_EQ(parseVersion(QStringLiteral("2.0.3")), (std::array<int, 3>{2, 0, 3}));
  // Leading zeros are accepted and dropped.
  EXPECT_EQ(parseVersion(QStringLiteral("02.10.300")), (std::array<int, 3>{2, 10, 300}));
  // Rejected: too few or too many parts, an empty part, non-digits, surrounding spaces, signs, a
  // part too large for int, and a full-width digit.
  for (const char* bad : {"", "2", "2.0", "2.0.3.4", "2..3", "2.0.x", " 2.0.3", "2.0.3 ", "-2.0.3",
                          "+2.0.3", "2.0.9999999999", "２.0.3"}) {
    EXPECT_EQ(parseVersion(QString::fromUtf8(bad)), std::nullopt) << bad;
  }
}

/*
 * Runs DiscWriter end to end against an image file or a pseudo-drive, and judges its results only
 * through isoinfo and byte comparisons. The fixture activates the kit, and useImage enables the
 * image writer. burn() calls Prepare, then Burn, and waits for OnBurnDone, whose first argument is
 * the error text, empty on success. verify() waits for OnVerifyDone to deliver a VerifyReport. The
 * tests cover image contents, per-file verify problems, duplicate and missing files, abort, device
 * range, single activation, speed texts, the pseudo-drive, Portuguese error texts and drive calls
 * off the caller's thread.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QThread>
#include <stdexcept>

#include "burn/discwriter.h"
#include "burntesthelpers.h"
#include "common/filedigest.h"
#include "support/tempfolder.h"

namespace tavex::burn::test {
namespace {

using tavex::test::TempFolder;

// The kit with an image writer into a fresh folder.
class DiscWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kit.setActive(true);
    // Every test needs an active kit, so a failure to activate stops the test here.
    ASSERT_EQ(kit.LastError(), 0) << kit.LastErrorText().toStdString();
    kit.setPollInterval(20);
    // Sources go under som/, so any image written in the folder root is the only other file there.
    QDir().mkpath(folder.file(QStringLiteral("som")));
  }
  QString source(const QString& name, qint64 size, quint32 seed) {
    return writeFile(folder.file(QStringLiteral("som/") + name), size, seed);
  }
  // Image writer on, device 1 chosen, as the window does.
  void useImage(const QString& path) {
    // The image path is set before the device list is read, so the enabled image writer appears
    // among the devices.
    kit.SetImageFilePath(path);
    kit.EnableImageDevice(true);
    ASSERT_TRUE(kit.GetDevices()) << kit.LastErrorText().toStdString();
    kit.setBurnDevice(1);
  }
  // Runs Prepare and Burn; the text OnBurnDone reported.
  QString burn() {
    // The spy exists before Prepare, so no emission can be missed.
    QSignalSpy done(&kit, &DiscWriter::OnBurnDone);
    if (!kit.Prepare())
      return QStringLiteral("prepare: ") + kit.LastErrorText();
    if (!kit.Burn())
      return QStringLiteral("burn: ") + kit.LastErrorText();
    EXPECT_TRUE(waitFor([&] { return done.count() > 0; }));
    // An empty first argument means success; "timeout" means no signal arrived within waitFor's
    // default of a minute.
    return done.isEmpty() ? QStringLiteral("timeout") : done.first().first().toString();
  }
  VerifyReport verify(const QList<VerifyItem>& items) {
    QSignalSpy done(&kit, &DiscWriter::OnVerifyDone);
    EXPECT_TRUE(kit.Verify(items)) << kit.LastErrorText().toStdString();
    EXPECT_TRUE(waitFor([&] { return done.count() > 0; }));
    // Without a signal an empty default report is returned, which the caller's checks then reject.
    return done.isEmpty() ? VerifyReport{} : done.first().first().value<VerifyReport>();
  }

  TempFolder folder;
  DiscWriter kit;
};

TEST_F(DiscWriterTest, ImageHoldsEveryFileUnderItsJolietNameAndReadsBackEqual) {
  // Just over 3 MiB, so the last block is partial; b's spaces and accents exercise Joliet names,
  // and the empty file checks a zero-length entry.
  const QString a = source(QStringLiteral("57.mp3"), 3 * 1024 * 1024 + 17, 1);
  const QString b = source(QStringLiteral("Sessão solene de 15 de novembro de 2015.wav"), 70000, 2);
  const QString empty = source(QStringLiteral("58.WMA"), 0, 3);
  const QString image = folder.file(QStringLiteral("disco.iso"));
  useImage(image);
  for (const QString& f : {a, b, empty})
    ASSERT_TRUE(kit.AddFile(f, QStringLiteral("\\"), QFileInfo(f).fileName()));

  QSignalSpy progress(&kit, &DiscWriter::OnProcess);
  EXPECT_EQ(burn(), QString());
  ASSERT_TRUE(QFile::exists(image));
  EXPECT_FALSE(progress.isEmpty());
  // Progress never goes back, and the last report is the whole image.
  float last = -1;
  for (const auto& args : progress) {
    EXPECT_GE(args[0].toFloat(), last);
    last = args[0].toFloat();
  }
  EXPECT_FLOAT_EQ(last, 100.0f);
  // The fourth argument of the last progress report is the total byte count, which must equal the
  // image's size.
  EXPECT_EQ(progress.last()[3].toDouble(), double(QFileInfo(image).size()));

  EXPECT_EQ(isoVolumeId(image), QStringLiteral("tavexSound"));
  EXPECT_EQ(jolietVolumeId(image), QStringLiteral("tavexSound"));
  QStringList expected{QStringLiteral("57.mp3"), QFileInfo(b).fileName(), QStringLiteral("58.WMA")};
  expected.sort();
  EXPECT_EQ(jolietNames(image), expected);
  for (const QString& f : {a, b, empty}) {
    QFile original(f);
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    EXPECT_EQ(jolietFile(image, QFileInfo(f).fileName()), original.readAll()) << f.toStdString();
  }
  // Only the image is left in the folder, with no temporary or hidden file beside it.
  EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden),
            QStringList{QStringLiteral("disco.iso")});

  // An empty recorded digest is accepted, but b is still compared with the disc.
  const VerifyReport report = verify({{QStringLiteral("57.mp3"), a, md5(a)},
                                      {QFileInfo(b).fileName(), b, QString()},
                                      {QStringLiteral("58.WMA"), empty, md5(empty)}});
  EXPECT_TRUE(report.ok()) << report.problems.join(QLatin1Char('\n')).toStdString();
  // checked counts the files that passed: all three here.
  EXPECT_EQ(report.checked, 3);
}

TEST_F(DiscWriterTest, VerifyNamesEachFileThatDiffers) {
  const QString a = source(QStringLiteral("1.mp3"), 500000, 1);
  const QString b = source(QStringLiteral("2.mp3"), 400000, 2);
  const QString c = source(QStringLiteral("3.mp3"), 300000, 3);
  const QString d = source(QStringLiteral("4.mp3"), 200000, 4);
  const QString image = folder.file(QStringLiteral("x.iso"));
  useImage(image);
  for (const QString& f : {a, b, c})
    ASSERT_TRUE(kit.AddFile(f, QStringLiteral("\\"), QFileInfo(f).fileName()));
  ASSERT_EQ(burn(), QString());
  const QString storedA = md5(a);
  // After writing: 1 keeps its bytes but its record holds another digest; 2 changes in place;
  // 3 grows; 4 was never on the disc.
  QFile fb(b);
  ASSERT_TRUE(fb.open(QIODevice::ReadWrite));
  // One byte at offset 1000 changes while the size stays at 400000.
  fb.seek(1000);
  fb.write("X");
  fb.close();
  QFile fc(c);
  ASSERT_TRUE(fc.open(QIODevice::Append));
  // Four bytes are appended, so the size no longer matches the disc.
  fc.write("mais");
  fc.close();

  // a's bytes match the disc, but this digest is not a's own.
  const VerifyReport report =
      verify({{QStringLiteral("1.mp3"), a, QStringLiteral("0123456789ABCDEF0123456789ABCDEF")},
              {QStringLiteral("2.mp3"), b, QString()},
              {QStringLiteral("3.mp3"), c, QString()},
              {QStringLiteral("4.mp3"), d, QString()}});
  // No file passes, so checked is zero; problems come in the order of the items.
  EXPECT_EQ(report.checked, 0);
  ASSERT_EQ(report.problems.size(), 4) << report.problems.join(QLatin1Char('\n')).toStdString();
  EXPECT_TRUE(report.problems[0].startsWith(QStringLiteral("1.mp3: o MD5 difere do registrado")));
  EXPECT_TRUE(report.problems[1].startsWith(QStringLiteral("2.mp3: o conteúdo no disco difere")));
  EXPECT_TRUE(report.problems[2].startsWith(QStringLiteral("3.mp3: tem 300.000 bytes no disco")));
  EXPECT_EQ(report.problems[3], QStringLiteral("4.mp3: não está no disco."));
  // With its true digest the same file passes, so the earlier problem came only from the recorded
  // digest.
  EXPECT_EQ(verify({{QStringLiteral("1.mp3"), a, storedA}}).checked, 1);
}

TEST_F(DiscWriterTest, AFileAlreadyInTheProjectIsKeptOnce) {
  const QString a = source(QStringLiteral("7.mp3"), 1000, 1);
  // Same name and size as a, but other bytes, in the folder root.
  const QString other = writeFile(folder.file(QStringLiteral("7.mp3")), 1000, 2);
  useImage(folder.file(QStringLiteral("a.iso")));
  EXPECT_TRUE(kit.AddFile(a, QStringLiteral("\\"), QStringLiteral("7.mp3")));
  // The same path under the same name again succeeds and sets no error.
  EXPECT_TRUE(kit.AddFile(a, QStringLiteral("\\"), QStringLiteral("7.mp3")));
  EXPECT_EQ(kit.LastError(), 0);
  EXPECT_EQ(kit.files().size(), 1);
  // Another file under the same name is refused: the disc cannot hold both.
  EXPECT_FALSE(kit.AddFile(other, QStringLiteral("\\"), QStringLiteral("7.mp3")));
  EXPECT_EQ(kit.LastError(), int(DiscError::NameTaken));
  // A path that does not exist is refused as soon as it is added.
  EXPECT_FALSE(kit.AddFile(folder.file(QStringLiteral("nada.mp3")), QStringLiteral("\\"),
                           QStringLiteral("nada.mp3")));
  EXPECT_EQ(kit.LastError(), int(DiscError::FileMissing));
  EXPECT_EQ(kit.files().size(), 1);
  EXPECT_EQ(burn(), QString());
  EXPECT_EQ(jolietNames(folder.file(QStringLiteral("a.iso"))),
            QStringList{QStringLiteral("7.mp3")});
  // ClearAll empties the project, and Prepare then refuses it as empty.
  kit.ClearAll();
  EXPECT_TRUE(kit.files().isEmpty());
  EXPECT_FALSE(kit.Prepare());
  EXPECT_EQ(kit.LastError(), int(DiscError::EmptyProject));
}

TEST_F(DiscWriterTest, AbortLeavesNothingUnderTheChosenNameNorBesideIt) {
  // 128 MiB, so the burn is still running when the first progress report arrives.
  const QString big = source(QStringLiteral("grande.wav"), 128LL * 1024 * 1024, 9);
  const QString image = folder.file(QStringLiteral("abortada.iso"));
  // An earlier image of the same name survives an aborted overwrite.
  writeFile(image, 1234, 5);
  useImage(image);
  ASSERT_TRUE(kit.AddFile(big, QStringLiteral("\\"), QStringLiteral("grande.wav")));
  // Aborts on every progress report, so the run stops at the first one.
  QObject::connect(&kit, &DiscWriter::OnProcess, &kit, [&] { kit.Abort(); });
  EXPECT_EQ(burn(), kAbortedByUser);
  // The earlier file still has its 1234 bytes, so the aborted run did not write over it in place.
  EXPECT_EQ(QFileInfo(image).size(), 1234);
  EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden),
            QStringList{QStringLiteral("abortada.iso")});
  EXPECT_FALSE(kit.Verify({}));  // nothing was written to read back
}

TEST_F(DiscWriterTest, AFileThatVanishesBeforePrepareIsReported) {
  const QString a = source(QStringLiteral("9.mp3"), 1000, 1);
  useImage(folder.file(QStringLiteral("v.iso")));
  ASSERT_TRUE(kit.AddFile(a, QStringLiteral("\\"), QStringLiteral("9.mp3")));
  // Removed after AddFile, so only Prepare can find it missing.
  QFile::remove(a);
  EXPECT_FALSE(kit.Prepare());
  EXPECT_EQ(kit.LastError(), int(DiscError::FileMissing));
  EXPECT_TRUE(kit.LastErrorText().contains(a));
}

TEST_F(DiscWriterTest, DevicesOutsideTheRangeAndASecondInstance) {
  // Both sides of the range are checked: 0 below and 27 above.
  EXPECT_THROW(kit.setBurnDevice(0), std::out_of_range);
  EXPECT_THROW(kit.setBurnDevice(27), std::out_of_range);
  // Only one kit may be active at a time; the second is refused until the first is turned off.
  DiscWriter second;
  second.setActive(true);
  EXPECT_FALSE(second.Active());
  EXPECT_EQ(second.LastError(), int(DiscError::AlreadyActive));
  kit.setActive(false);
  second.setActive(true);
  EXPECT_TRUE(second.Active());
}

TEST_F(DiscWriterTest, SpeedToTextFollowsTheMedium) {
  // Without a medium the factor is that of a CD: 1x = 176.4 kB/s.
  const struct {
    int speed;
    const char* text;
  } cases[] = {{176, "1x"}, {7056, "40x"}, {8467, "48x"}, {0, ""}, {-5, ""}, {50, ""}};
  for (const auto& c : cases)
    EXPECT_EQ(kit.SpeedToText(c.speed), QString::fromLatin1(c.text)) << c.speed;
}

// The pseudo-drive of the tests through the same calls as a real writer.
TEST_F(DiscWriterTest, PseudoDriveListsBurnsAndReadsBack) {
  // Counts the real drives first, since the machine may have some.
  kit.GetDevices();
  const int real = kit.DeviceCount();
  PseudoDrive drive(folder.file(QStringLiteral("unidade")));
  ASSERT_TRUE(kit.GetDevices());
  ASSERT_EQ(kit.DeviceCount(), real + 1);
  const int n = kit.DeviceCount();
  // The pseudo-drive comes last in the list, addressed as stdio: followed by its file.
  EXPECT_EQ(kit.deviceAddress(n), QStringLiteral("stdio:") + drive.path());
  EXPECT_TRUE(kit.GetDevicesEntry(n).startsWith(QStringLiteral("Unidade de teste")));
  EXPECT_TRUE(kit.GetDeviceReady(n)) << kit.LastErrorText().toStdString();
  kit.setBurnDevice(n);
  ASSERT_TRUE(kit.GetDeviceInfo(n));
  ASSERT_TRUE(kit.GetSpeeds(0));
  EXPECT_EQ(kit.BurnSpeedCount(), 1);  // a file reports no speeds: as fast as it goes
  EXPECT_TRUE(kit.setBurnSpeed(1));
  // There is no second speed to choose.
  EXPECT_FALSE(kit.setBurnSpeed(2));

  const QString a = source(QStringLiteral("10.mp3"), 2 * 1024 * 1024, 1);
  ASSERT_TRUE(kit.AddFile(a, QStringLiteral("\\"), QStringLiteral("10.mp3")));
  EXPECT_EQ(burn(), QString());
  // The drive's file is itself the image, so isoinfo reads it directly.
  EXPECT_EQ(jolietFile(drive.path(), QStringLiteral("10.mp3")).size(), 2 * 1024 * 1024);
  const VerifyReport report = verify({{QStringLiteral("10.mp3"), a, md5(a)}});
  EXPECT_TRUE(report.ok()) << report.problems.join(QLatin1Char('\n')).toStdString()
                           << report.error.toStdString();
  EXPECT_EQ(report.checked, 1);
  EXPECT_TRUE(kit.EjectDevice(n));
  EXPECT_TRUE(kit.CloseDevice(n));
}

// What libburn and libisofs say reaches the clerk in Portuguese, produced by the libraries
// themselves: a drive whose folder does not exist, a file gone before the image is built, a
// drive that takes no data. Their English stays for the burn log.
TEST_F(DiscWriterTest, LibraryTextsReachTheClerkInPortuguese) {
  // The result of this first call is discarded; the check below rests only on what the second call
  // returns.
  DiscWriter::textosOriginais();
  {
    // The folder of this path does not exist.
    PseudoDrive longe(QStringLiteral("/nao/existe/unidade"));
    ASSERT_TRUE(kit.GetDevices());
    const int n = kit.DeviceCount();
    EXPECT_FALSE(kit.GetDeviceReady(n));
    // The path the drive stands for, never libburn's wording.
    EXPECT_EQ(kit.LastErrorText(), QStringLiteral("Não foi possível acessar o dispositivo Unidade "
                                                  "de teste unidade: a pasta /nao/existe não "
                                                  "existe"));
  }
  const QStringList originais = DiscWriter::textosOriginais();
  EXPECT_TRUE(originais.join(QLatin1Char(' '))
                  .contains(QStringLiteral("Neither stdio-path nor its directory exist")))
      << originais.join(QLatin1Char('\n')).toStdString();

  const QString a = source(QStringLiteral("12.mp3"), 100000, 1);
  {
    PseudoDrive arquivo(folder.file(QStringLiteral("unidade")));
    ASSERT_TRUE(kit.GetDevices());
    kit.setBurnDevice(kit.DeviceCount());
    ASSERT_TRUE(kit.AddFile(a, QStringLiteral("\\"), QStringLiteral("12.mp3")));
    ASSERT_TRUE(kit.Prepare());
    // Removed after Prepare succeeds, so the failure has to come from Burn while it builds the
    // image.
    QFile::remove(a);
    EXPECT_FALSE(kit.Burn());
    EXPECT_EQ(kit.LastErrorText(),
              QStringLiteral("O arquivo %1 não pôde ser incluído na imagem: o arquivo não existe")
                  .arg(a));
    kit.ClearAll();
  }
  // Writes the file again with the same seed, so a holds the same bytes for the next project.
  source(QStringLiteral("12.mp3"), 100000, 1);
  {
    // A file of the kernel's that takes no writing stands for a drive that refuses the data.
    PseudoDrive recusa(QStringLiteral("/proc/version"));
    ASSERT_TRUE(kit.GetDevices());
    kit.setBurnDevice(kit.DeviceCount());
    ASSERT_TRUE(kit.AddFile(a, QStringLiteral("\\"), QStringLiteral("12.mp3")));
    // This failure arrives through OnBurnDone, since burn() prefixes Burn's own refusals with
    // "burn: ".
    const QString fim = burn();
    EXPECT_TRUE(
        fim.startsWith(QStringLiteral("A gravação falhou: não foi possível gravar o arquivo "
                                      "/proc/version (")))
        << fim.toStdString();
    // Checked word by word, so no fragment of the library's English wording reaches the text.
    for (const char* ingles : {"Cannot", "write(2)", "returned", "Burn run", "failed"})
      EXPECT_FALSE(fim.contains(QLatin1String(ingles))) << fim.toStdString();
  }
}

// The scan for drives and the opening of a drive, which take seconds on a real one, run off the
// caller's thread: its event loop goes on meanwhile (an event queued before the call is handled
// before the call returns), the wait is announced, and any other call made meanwhile is refused.
TEST_F(DiscWriterTest, DriveScanGrabAndTrayRunOffTheCallersThread) {
  PseudoDrive drive(folder.file(QStringLiteral("unidade")));
  QStringList esperas;
  int terminadas = 0;
  // Each announced wait is recorded and each end counted, so the two can be checked to pair up.
  QObject::connect(&kit, &DiscWriter::OnWaitBegin, &kit,
                   [&](const QString& what) { esperas << what; });
  QObject::connect(&kit, &DiscWriter::OnWaitEnd, &kit, [&] { ++terminadas; });
  struct Durante {
    bool rodou = false;
    bool esperando = false;
    bool recusada = false;
    int erro = 0;
  };
  // Queued before the call: it runs during the call only if the event loop does.
  auto enquanto = [&](Durante& d) {
    // Queued rather than run, so it executes only if the call below pumps the event loop.
    QMetaObject::invokeMethod(
        &kit,
        [&] {
          d.rodou = true;
          d.esperando = kit.waiting();
          // Any other call made during the wait must be refused, with DeviceBusy as the error.
          d.recusada = !kit.GetDeviceReady(1);
          d.erro = kit.LastError();
        },
        Qt::QueuedConnection);
  };

  Durante busca;
  enquanto(busca);
  ASSERT_TRUE(kit.GetDevices()) << kit.LastErrorText().toStdString();
  EXPECT_TRUE(busca.rodou) << "the scan held the event loop";
  EXPECT_TRUE(busca.esperando);
  EXPECT_TRUE(busca.recusada);
  EXPECT_EQ(busca.erro, int(DiscError::DeviceBusy));
  // Once the call returns, the kit no longer reports that it is waiting.
  EXPECT_FALSE(kit.waiting());
  const int n = kit.DeviceCount();
  ASSERT_GE(n, 1);
  EXPECT_EQ(kit.deviceAddress(n), QStringLiteral("stdio:") + drive.path());

  Durante abertura;
  enquanto(abertura);
  EXPECT_TRUE(kit.GetDeviceReady(n)) << kit.LastErrorText().toStdString();
  EXPECT_TRUE(abertura.rodou) << "opening the drive held the event loop";
  EXPECT_TRUE(abertura.esperando);
  EXPECT_EQ(abertura.erro, int(DiscError::DeviceBusy));

  Durante bandeja;
  enquanto(bandeja);
  EXPECT_TRUE(kit.EjectDevice(n)) << kit.LastErrorText().toStdString();
  EXPECT_TRUE(bandeja.rodou) << "the tray held the event loop";
  EXPECT_TRUE(bandeja.esperando);

  const QString nome = kit.GetDevicesEntry(n);
  EXPECT_EQ(esperas, (QStringList{QStringLiteral("Procurando as unidades de gravação..."),
                                  QStringLiteral("Acessando a unidade %1...").arg(nome),
                                  QStringLiteral("Abrindo a bandeja de %1...").arg(nome)}));
  // Every announced wait has ended.
  EXPECT_EQ(terminadas, esperas.size());
  // Everything works as before once the waits are over.
  kit.setBurnDevice(n);
  ASSERT_TRUE(kit.GetDeviceInfo(n));
  ASSERT_TRUE(kit.GetSpeeds(0));
  const QString a = source(QStringLiteral("11.mp3"), 300000, 7);
  ASSERT_TRUE(kit.AddFile(a, QStringLiteral("\\"), QStringLiteral("11.mp3")));
  EXPECT_EQ(burn(), QString());
  EXPECT_EQ(jolietNames(drive.path()), QStringList{QStringLiteral("11.mp3")});
}

}  // namespace
}  // namespace tavex::burn::test

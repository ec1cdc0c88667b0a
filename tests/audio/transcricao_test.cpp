/*
 * Tests the transcription support: the settings saved in an ini file, the clock text built from a
 * recording's start and its resume anchors, the decoding of pedal reports into presses and
 * releases, a reader fed through a named pipe, and the listing of pedal devices from a sysfs-like
 * tree. The helpers hora and ms build the clock text and the millisecond counts the tests compare
 * against. Each test makes its own temporary folder, so no test reads another's files.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "audio/transcricao.h"
#include "audiotesthelpers.h"

namespace tavex::test {
namespace {

using audio::test::waitFor;

// Zero-padded "HH:MM:SS.mmm", the form retomadasDoTexto reads, e.g. hora(12, 0, 0) gives
// "12:00:00.000".
QString hora(int h, int m, int s, int ms = 0) {
  return QStringLiteral("%1:%2:%3.%4")
      .arg(h, 2, 10, QLatin1Char('0'))
      .arg(m, 2, 10, QLatin1Char('0'))
      .arg(s, 2, 10, QLatin1Char('0'))
      .arg(ms, 3, 10, QLatin1Char('0'));
}

// Milliseconds since midnight, e.g. ms(13, 44, 53) = ((13*60+44)*60+53)*1000 = 49493000.
int ms(int h, int m, int s, int milis = 0) {
  return ((h * 60 + m) * 60 + s) * 1000 + milis;
}

TEST(Transcricao, SettingsKeepTheirDefaultsUntilSavedAndComeBackAsSaved) {
  QTemporaryDir pasta;
  // The "sub" folder does not exist yet, so carrega must return the defaults for a missing file
  // and grava must create the folder.
  const QString arquivo = pasta.filePath(QStringLiteral("sub/transcricao.ini"));
  const PreferenciasTranscricao padrao = PreferenciasTranscricao::carrega(arquivo);
  EXPECT_EQ(padrao.recuoSegundos, 2);
  EXPECT_EQ(QStringList(padrao.teclas.begin(), padrao.teclas.end()),
            (QStringList{"F9", "F7", "F8", "F11", "F12"}));
  EXPECT_TRUE(padrao.pedal.isEmpty());

  PreferenciasTranscricao p;
  p.recuoSegundos = 0;
  p.teclas = {QStringLiteral("Ctrl+F9"), QStringLiteral("F1"), QString(),
              QStringLiteral("Media Play"), QStringLiteral("Shift+F12")};
  p.pedal = QStringLiteral("/dev/hidraw3");
  p.grava(arquivo);
  // The saved file keeps no read bit for group or others.
  EXPECT_EQ(QFileInfo(arquivo).permissions() & (QFile::ReadOther | QFile::ReadGroup), 0);
  const PreferenciasTranscricao lido = PreferenciasTranscricao::carrega(arquivo);
  EXPECT_EQ(lido.recuoSegundos, 0) << "0 turns the step back off, it is no missing value";
  EXPECT_EQ(lido.teclas, p.teclas);
  EXPECT_EQ(lido.pedal, p.pedal);

  // A step back out of range, or no number, keeps the default.
  for (const char* recuo : {"-1", "31", "dois", ""}) {
    QFile f(arquivo);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Truncating leaves only this key in the file, so the value under test is the only one carrega
    // can find.
    f.write(QByteArray("[Transcricao]\nRecuoSegundos=") + recuo + "\n");
    f.close();
    EXPECT_EQ(PreferenciasTranscricao::carrega(arquivo).recuoSegundos, 2) << recuo;
  }
}

TEST(Transcricao, TheClockFollowsTheRecordingAcrossPausesAndMidnight) {
  RelogioGravacao r;
  // Elapsed seconds are truncated, not rounded: 2832.9 s gives 2832 s = 47 min 12 s.
  EXPECT_EQ(textoRelogio(r, 2832.9), QStringLiteral("00:47:12")) << "no clock: elapsed only";

  r.inicioMs = ms(13, 44, 53);
  // Start plus elapsed: 13:44:53 + 00:47:12 carries twice to give 14:32:05.
  EXPECT_EQ(textoRelogio(r, 2832.9), QStringLiteral("14:32:05 (00:47:12)"));
  EXPECT_EQ(textoRelogio(r, 0), QStringLiteral("13:44:53 (00:00:00)"));

  // Started at 23:58:30; paused at 00:10:00 of the recording (00:08:30 by the clock) and
  // resumed at 00:20:00 by the clock.
  r.inicioMs = ms(23, 58, 30);
  // From recording second 600 on, the clock counts from 00:20:00 instead of from inicioMs; before
  // it, from 23:58:30.
  r.retomadas = {{600.0, ms(0, 20, 0)}};
  const struct {
    double segundos;
    const char* texto;
  } casos[] = {
      {0, "23:58:30 (00:00:00)"},   {89.999, "23:59:59 (00:01:29)"},
      {90, "00:00:00 (00:01:30)"},  {599.5, "00:08:29 (00:09:59)"},
      {600, "00:20:00 (00:10:00)"}, {660.75, "00:21:00 (00:11:00)"},
  };
  // E.g. 89.999 s gives 23:58:30 + 89 s = 23:59:59, 90 s crosses midnight, 599.5 s gives 00:08:29,
  // and 660.75 s is 60 s after the anchor, so 00:21:00.
  for (const auto& c : casos)
    EXPECT_EQ(textoRelogio(r, c.segundos), QString::fromLatin1(c.texto)) << c.segundos;
  // A day-long recording wraps the clock, not the elapsed time.
  r.retomadas.clear();
  // 26 h after 23:58:30 lands on 01:58:30 two days later, while the elapsed part goes past 24 h.
  EXPECT_EQ(textoRelogio(r, 26 * 3600.0), QStringLiteral("01:58:30 (26:00:00)"));
}

TEST(Transcricao, ResumesAreStoredAsTextAndReadBack) {
  RelogioGravacao r;
  r.inicioMs = ms(9, 0, 0);
  r.retomadas = {{600.25, ms(9, 30, 0, 125)}, {1200.5, ms(23, 59, 59, 999)}};
  const QString texto = r.textoRetomadas();
  // Seconds with three decimals, the clock with milliseconds, pairs joined by ';'.
  EXPECT_EQ(texto, QStringLiteral("600.250=09:30:00.125;1200.500=23:59:59.999"));
  EXPECT_EQ(RelogioGravacao::retomadasDoTexto(texto), r.retomadas);
  // What this program did not write is no anchor; the rest still is.
  EXPECT_EQ(
      RelogioGravacao::retomadasDoTexto(
          QStringLiteral("x=09:00:00;10=25:00:00;20=10:00:00;15=11:00:00;;30=") + hora(12, 0, 0)),
      (std::vector<std::pair<double, int>>{{20, ms(10, 0, 0)}, {30, ms(12, 0, 0)}}));
  // Above, "x" and "25:00:00" do not parse, the empty entry is skipped, and "15=11:00:00" is
  // dropped although well formed, its second lying below the 20 read before it; an empty text
  // gives no anchors.
  EXPECT_TRUE(RelogioGravacao::retomadasDoTexto(QString()).empty());
}

// Reports as the common three-pedal USB device (vendor 05f3, product 00ff) sends them: two
// bytes, one bit per pedal in the first.
TEST(Transcricao, PedalReportsBecomePressesAndReleases) {
  // A one-byte report is still read; an empty one, one with a bit outside the three pedal bits,
  // and all ones give nullopt.
  const struct {
    QByteArray relatorio;
    std::optional<EstadoPedais> estado;
  } casos[] = {
      {QByteArray("\x00\x00", 2), EstadoPedais{}},
      {QByteArray("\x01\x00", 2), EstadoPedais{true, false, false}},
      {QByteArray("\x02\x00", 2), EstadoPedais{false, true, false}},
      {QByteArray("\x04\x00", 2), EstadoPedais{false, false, true}},
      {QByteArray("\x07\x00", 2), EstadoPedais{true, true, true}},
      {QByteArray("\x03", 1), EstadoPedais{true, true, false}},
      {QByteArray(), std::nullopt},
      {QByteArray("\x08\x00", 2), std::nullopt},
      {QByteArray("\xff\xff", 2), std::nullopt},
  };
  for (const auto& c : casos)
    EXPECT_EQ(lePedais(c.relatorio), c.estado) << c.relatorio.toHex().toStdString();

  using E = EventoPedal;
  // eventosPedais compares the previous state with the new one and emits only changes: the middle
  // pedal gives Tocar on press and release, the left gives Voltar and the right Avancar on press
  // only.
  const EstadoPedais nada{};
  const EstadoPedais meio{false, true, false};
  EXPECT_EQ(eventosPedais(nada, meio), std::vector<E>{E::TocarPressionado});
  EXPECT_EQ(eventosPedais(meio, nada), std::vector<E>{E::TocarSolto});
  EXPECT_EQ(eventosPedais(nada, {true, false, false}), std::vector<E>{E::VoltarPressionado});
  EXPECT_TRUE(eventosPedais({true, false, false}, nada).empty())
      << "a release of left does nothing";
  // The middle pedal is unchanged here, so only the two new presses come, left before right.
  EXPECT_EQ(eventosPedais(meio, {true, true, true}),
            (std::vector<E>{E::VoltarPressionado, E::AvancarPressionado}));
  EXPECT_TRUE(eventosPedais(meio, meio).empty()) << "a repeated report is no new press";
}

TEST(Transcricao, TheReaderTakesReportsAsTheyComeAndTellsWhenThePedalGoes) {
  QTemporaryDir pasta;
  const QString fifo = pasta.filePath(QStringLiteral("hidraw9"));
  // A named pipe gives the reader a file whose writer the test controls; closing the writer makes
  // the reader reach end of file.
  ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  TLeitorPedal leitor;
  QString erro;
  // abre returns before any writer has opened the pipe, so it must not wait for one.
  ASSERT_TRUE(leitor.abre(fifo, &erro)) << erro.toStdString();
  std::vector<EventoPedal> eventos;
  QString perdido;
  QObject::connect(&leitor, &TLeitorPedal::evento, [&](EventoPedal e) { eventos.push_back(e); });
  QObject::connect(&leitor, &TLeitorPedal::perdido, [&](const QString& m) { perdido = m; });
  // Opening the write end succeeds only because the reader already holds the read end.
  const int escrita = ::open(QFile::encodeName(fifo).constData(), O_WRONLY);
  ASSERT_GE(escrita, 0);
  // Middle down, middle held with right down, all up, one report that is not a pedal state.
  for (const char* r : {"\x02\x00", "\x06\x00", "\x00\x00", "\x80\x00"}) {
    // Each report is written on its own and the writes are spaced out, so each can arrive as a
    // separate read.
    ASSERT_EQ(::write(escrita, r, 2), 2);
    waitFor([] { return false; }, 30);
  }
  using E = EventoPedal;
  EXPECT_TRUE(waitFor([&] { return eventos.size() >= 3; }, 2000));
  // The right pedal's release and the unknown report yield nothing, so four reports give three
  // events.
  EXPECT_EQ(eventos, (std::vector<E>{E::TocarPressionado, E::AvancarPressionado, E::TocarSolto}));
  ::close(escrita);
  // Closing the only writer makes the reader report the loss and close itself.
  EXPECT_TRUE(waitFor([&] { return !perdido.isEmpty(); }, 2000));
  EXPECT_EQ(perdido, QStringLiteral("o pedal foi desconectado"));
  EXPECT_FALSE(leitor.aberto());

  EXPECT_FALSE(leitor.abre(pasta.filePath(QStringLiteral("nenhum")), &erro));
  EXPECT_TRUE(erro.startsWith(QStringLiteral("não foi possível abrir"))) << erro.toStdString();
  const QString fechado = pasta.filePath(QStringLiteral("fechado"));
  QFile(fechado).open(QIODevice::WriteOnly);
  // Write-only for the owner, so opening it to read fails on permissions and the message points to
  // the udev rule.
  QFile::setPermissions(fechado, QFile::WriteOwner);
  // Root is not held back by permission bits, so this check runs only for other users.
  if (geteuid() != 0) {
    EXPECT_FALSE(leitor.abre(fechado, &erro));
    EXPECT_TRUE(erro.contains(QStringLiteral("regra do udev"))) << erro.toStdString();
  }
}

TEST(Transcricao, PedalsAreListedWithTheirNamesAndUsbIds) {
  QTemporaryDir sys;
  // Writes NAME/device/uevent under the temporary tree, as listaPedais reads it.
  const auto dispositivo = [&](const char* nome, const QByteArray& uevent) {
    const QString pasta = sys.filePath(QString::fromLatin1(nome) + QStringLiteral("/device"));
    QDir().mkpath(pasta);
    QFile f(pasta + QStringLiteral("/uevent"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(uevent);
  };
  dispositivo("hidraw1",
              "DRIVER=hid-generic\nHID_ID=0003:000005F3:000000FF\n"
              "HID_NAME=VEC  VEC USB Footpedal\nHID_PHYS=usb-0000:00:14.0-2/input0\n");
  dispositivo("hidraw0", "HID_ID=0003:0000046D:0000C52B\nHID_NAME=Logitech USB Receiver\n");
  dispositivo("hidraw2", "");
  const QList<DispositivoPedal> lista = listaPedais(sys.path(), QStringLiteral("/dev"));
  // Entries come back sorted by name, hidraw0 first though written second; HID_ID's vendor and
  // product become four lowercase hex digits each, e.g. 0000046D:0000C52B gives [046d:c52b], and a
  // device with an empty uevent is still listed.
  ASSERT_EQ(lista.size(), 3);
  EXPECT_EQ(lista[0].caminho, QStringLiteral("/dev/hidraw0"));
  EXPECT_EQ(lista[0].nome, QStringLiteral("Logitech USB Receiver [046d:c52b]"));
  EXPECT_EQ(lista[1].nome, QStringLiteral("VEC  VEC USB Footpedal [05f3:00ff]"));
  EXPECT_EQ(lista[2].nome, QStringLiteral("Dispositivo sem nome"));
  // A folder that does not exist gives an empty list.
  EXPECT_TRUE(listaPedais(sys.filePath(QStringLiteral("nada"))).isEmpty());
}

}  // namespace
}  // namespace tavex::test

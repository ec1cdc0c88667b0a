// Records from a capture device into an MP3 until it is killed: the crash-safety test kills it
// with SIGKILL and then reads what it left behind.
#include <QCoreApplication>
#include <QTimer>
#include <cstdio>

#include "audio/platform/dxaudioin.h"
#include "audio/platform/mp3out.h"

using namespace tavex::audio;

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s OUT.mp3 DEVICE_ID\n", argv[0]);
    return 2;
  }
  TDXAudioIn in;
  int device = -1;
  for (int i = 0; i < in.DeviceCount(); ++i)
    if (in.DeviceId(i) == QString::fromLocal8Bit(argv[2]))
      device = i;
  if (device < 0) {
    std::fprintf(stderr, "capture device %s not found\n", argv[2]);
    return 3;
  }
  in.setDeviceNumber(device);
  TMP3Out out;
  out.setInput(&in);
  out.setFileName(QString::fromLocal8Bit(argv[1]));
  QObject::connect(&out, &TAudioOutput::OnDone, &app, [&] {
    std::fprintf(stderr, "recording ended: %s\n", qPrintable(out.ExceptionMessage()));
    app.exit(4);
  });
  out.Run();
  // Tells the test when frames are flowing.
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &app, [&] {
    if (in.positionFrames() > 0) {
      std::printf("recording\n");
      std::fflush(stdout);
      poll.stop();
    }
  });
  poll.start(20);
  return app.exec();
}

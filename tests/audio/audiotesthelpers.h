#pragma once

#include <QString>
#include <QStringList>
#include <vector>

#include "audio/platform/audiooutput.h"
#include "audio/platform/audiotypes.h"

namespace tavex::audio::test {

// The events an output delivered, in order ("progress", "exception", "done").
class EventLog {
 public:
  explicit EventLog(TAudioOutput& output);
  const QStringList& events() const { return events_; }
  int count(const QString& name) const { return int(events_.count(name)); }
  QStringList withoutProgress() const;
  std::vector<int> progress() const { return progress_; }

 private:
  QStringList events_;
  std::vector<int> progress_;
};

// Processes events until the predicate holds or the time runs out; true when it held.
template <typename Pred>
bool waitFor(Pred pred, int timeoutMs);
bool waitForDone(const EventLog& log, int timeoutMs);
void settle(int ms);

// Runs an output to its end; fails the test when OnDone does not come in time.
void runToEnd(TAudioOutput& output, int timeoutMs = 60000);

struct Decoded {
  PcmFormat format;
  std::vector<int16_t> samples;  // interleaved
  qint64 frames() const { return format.channels ? qint64(samples.size()) / format.channels : 0; }
};
// A full decode through the project's decoder; raises AudioError.
Decoded decodeAll(const QString& path);

// RMS of channel 0 over [first, first + count), scaled to full scale 1.0.
double rms(const Decoded& d, qint64 first, qint64 count);
// Frequency of channel 0 over the range, from its rising zero crossings.
double frequency(const Decoded& d, qint64 first, qint64 count);

// Whether scripts/test started the private PulseAudio (it exports PULSE_SERVER).
bool pulseAvailable();

// Writes a tone of `seconds` to `path`, encoded as its extension says (.mp3, .wma, anything else
// wav), and returns the path.
QString writeTone(const QString& path, double seconds);

// Runs pactl against the test server; its standard output, trimmed (a failure fails the test).
QByteArray pactl(const QStringList& args);

}  // namespace tavex::audio::test

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

namespace tavex::audio::test {
template <typename Pred>
bool waitFor(Pred pred, int timeoutMs) {
  QElapsedTimer t;
  t.start();
  while (!pred()) {
    if (t.elapsed() > timeoutMs)
      return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(2);
  }
  return true;
}
}  // namespace tavex::audio::test

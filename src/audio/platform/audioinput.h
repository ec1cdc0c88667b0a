#pragma once

#include <QObject>
#include <atomic>

#include "audio/platform/audiotypes.h"

namespace tavex::audio {

// A source of PCM that an output pulls from on its worker thread. Properties are set on the main
// thread between runs; during a run only the worker calls the run-side operations below, and the
// main thread may call Seek and read the position.
class TAudioInput : public QObject {
  Q_OBJECT

 public:
  explicit TAudioInput(QObject* parent = nullptr);
  ~TAudioInput() override;

  // Moves a running input to a frame; the worker applies it at its next read.
  void Seek(qint64 frame);

  // Next frame to be delivered, counted from the start of the file (or of the capture).
  qint64 positionFrames() const { return position_.load(); }
  // Sample rate of the run in progress or of the last one; 0 before any.
  int runSampleRate() const { return runRate_.load(); }
  // Percent of the run's range delivered so far; 0 when the range is unknown (capture).
  int progressPercent() const;
  bool busy() const { return busy_.load(); }
  // Length in frames as far as known; -1 when unknown (capture).
  virtual qint64 lengthFrames() const { return -1; }

  // ---- run side: called by the output that runs this input, on its worker thread ----

  // Claims the input for one run; false when another output is using it.
  bool acquire();
  void release();

  // Opens what the run needs; raises AudioError.
  virtual void beginRun() = 0;
  virtual PcmFormat pcmFormat() const = 0;
  // Up to maxFrames interleaved frames into dst; may return 0 before the end (live inputs).
  virtual qint64 readFrames(char* dst, qint64 maxFrames) = 0;
  virtual bool atEnd() const = 0;
  // Frees what the run opened and clears per-run settings. Never raises.
  virtual void endRun() noexcept = 0;
  // A live input keeps producing in real time whether anyone listens or not.
  virtual bool isLive() const { return false; }
  // What a live input still holds when the run stops; 0 when nothing is left.
  virtual qint64 drainFrames(char* dst, qint64 maxFrames);
  // Applies a seek now (worker side).
  virtual void seekNow(qint64 frame);
  bool takePendingSeek(qint64* frame);
  bool hasPendingSeek() const { return pendingSeek_.load() >= 0; }
  // The frame a seek not yet applied goes to; -1 when none is pending.
  qint64 pendingSeekFrame() const { return pendingSeek_.load(); }
  // While an output is paused, a live input's production is read and thrown away here.
  virtual void discardFrames(char* scratch, qint64 maxFrames);

 protected:
  void setPosition(qint64 frame) { position_.store(frame); }
  // The range a run delivers, for the progress figure; end < 0 means unknown.
  void setRunRange(qint64 first, qint64 last);
  void setRunSampleRate(int rate) { runRate_.store(rate); }

 private:
  std::atomic<qint64> position_{0};
  std::atomic<qint64> rangeFirst_{0};
  std::atomic<qint64> rangeLast_{-1};
  std::atomic<qint64> pendingSeek_{-1};
  std::atomic<int> runRate_{0};
  std::atomic<bool> busy_{false};
};

}  // namespace tavex::audio

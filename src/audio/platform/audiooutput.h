#pragma once

#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWaitCondition>
#include <atomic>
#include <functional>

#include "audio/platform/audioinput.h"

class QThread;

namespace tavex::audio {

// An output pulls PCM from its input on a worker thread of its own. Its events reach the thread
// that owns it (the main thread) queued, after the fact and in order: OnProgress whenever the
// percentage changes, then on failure OnThreadException, and last OnDone.
class TAudioOutput : public QObject {
  Q_OBJECT

 public:
  explicit TAudioOutput(QObject* parent = nullptr);
  // Stops a running worker synchronously.
  ~TAudioOutput() override;

  TAudioInput* Input() const { return input_; }
  void setInput(TAudioInput* input);
  QString FileName() const { return fileName_; }
  void setFileName(const QString& fileName);

  // Starts the worker and returns; raises AudioError when busy or without input.
  void Run();
  // Asynchronous: returns at once and OnDone follows. Synchronous: waits for the worker, drops the
  // events it has not delivered yet, and no OnDone comes.
  void Stop(bool async = true);
  void Pause();
  void Resume();
  TOutputStatus Status() const;
  // Percent of the input consumed, 0 to 100.
  int Progress() const;
  // Position in whole seconds from the start of the file.
  virtual int TimeElapsed() const;
  QString ExceptionMessage() const;

 signals:
  void OnProgress(int percent);
  void OnThreadException();
  void OnDone();

 protected:
  // Worker side. prepare opens what the run writes to; consume takes interleaved frames in the
  // input's format; finish completes the output after the last frame or a stop; abandon cleans up
  // after an error and must not raise.
  virtual void prepare(const PcmFormat& format) = 0;
  virtual void consume(const char* data, qint64 frames) = 0;
  virtual void finish() = 0;
  virtual void abandon() noexcept = 0;
  virtual void pauseChanged(bool paused);
  // Called by Run on the caller's (main) thread before the worker starts: what only that thread
  // may ask (the system's device list) is taken here and handed to the worker.
  virtual void beforeRun() {}
  // Called when the input has no more; false sends the run back to its loop (a seek came while
  // the output was still playing what it holds).
  virtual bool drained();
  virtual void seeked(qint64 frame);
  // Frames asked of the input at a time.
  virtual qint64 chunkFrames() const { return 4096; }
  // Whether a file input may be decoded on a thread of its own, a few chunks ahead of consume():
  // for converters, whose input neither seeks nor pauses in step with them. Never for a live one.
  virtual bool readsAhead() const { return false; }

  bool stopRequested() const { return stopRequested_.load(); }
  bool pauseRequested() const { return paused_.load(); }
  // Blocks while paused (calling pauseChanged on the way in and out); returns at once otherwise.
  void waitWhilePaused();
  TAudioInput* runInput() const { return runInput_; }

 private:
  void work(quint64 generation);
  // The read loop of a converter whose input is decoded ahead on a second thread.
  void convertReadingAhead(TAudioInput* in, qint64 chunk, int bytesPerFrame,
                           const std::function<void()>& report);
  void postProgress(quint64 generation, int percent);
  void reapWorker();

  QPointer<TAudioInput> input_;
  TAudioInput* runInput_ = nullptr;
  QString fileName_;
  QThread* worker_ = nullptr;
  std::atomic<bool> running_{false};
  std::atomic<bool> paused_{false};
  std::atomic<bool> stopRequested_{false};
  // Events of older runs, or of a run stopped synchronously, are dropped on delivery.
  std::atomic<quint64> generation_{0};
  std::atomic<int> progress_{0};
  int lastProgress_ = -1;
  mutable QMutex mutex_;
  QWaitCondition wake_;
  QString exceptionMessage_;
};

}  // namespace tavex::audio

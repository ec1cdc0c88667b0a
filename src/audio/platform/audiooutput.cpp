#include "audio/platform/audiooutput.h"

#include "common/threadtop.h"

#include <QMutexLocker>
#include <QThread>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace tavex::audio {

TAudioOutput::TAudioOutput(QObject* parent) : QObject(parent) {}

TAudioOutput::~TAudioOutput() {
  // Derived parts are gone by now; a worker still running would call into them, so subclasses
  // stop synchronously in their own destructors. This is the last guard.
  if (worker_) {
    stopRequested_ = true;
    wake_.wakeAll();
    worker_->wait();
    delete worker_;
  }
}

void TAudioOutput::setInput(TAudioInput* input) {
  input_ = input;
}

void TAudioOutput::setFileName(const QString& fileName) {
  fileName_ = fileName;
}

void TAudioOutput::reapWorker() {
  if (!worker_)
    return;
  worker_->wait();
  delete worker_;
  worker_ = nullptr;
}

void TAudioOutput::Run() {
  if (running_)
    throw AudioError(QStringLiteral("A operação de áudio já está em andamento"));
  if (!input_)
    throw AudioError(QStringLiteral("Nenhuma entrada de áudio ligada à saída"));
  if (!input_->acquire())
    throw AudioError(QStringLiteral("A entrada de áudio está em uso por outra operação"));
  reapWorker();
  beforeRun();
  runInput_ = input_;
  {
    QMutexLocker lock(&mutex_);
    exceptionMessage_.clear();
  }
  running_ = true;
  paused_ = false;
  stopRequested_ = false;
  progress_ = 0;
  lastProgress_ = -1;
  const quint64 generation = ++generation_;
  worker_ = QThread::create([this, generation] {
    // work() reports its own failures; this catches what escapes even that.
    guardThreadTop("saída de áudio", [this, generation] { work(generation); });
  });
  worker_->setObjectName(QStringLiteral("tavex-audio-worker"));
  worker_->start();
}

void TAudioOutput::Stop(bool async) {
  if (!worker_)
    return;
  {
    QMutexLocker lock(&mutex_);
    stopRequested_ = true;
    wake_.wakeAll();
  }
  if (async)
    return;
  reapWorker();
  ++generation_;
}

void TAudioOutput::Pause() {
  if (!running_)
    return;
  paused_ = true;
}

void TAudioOutput::Resume() {
  QMutexLocker lock(&mutex_);
  paused_ = false;
  wake_.wakeAll();
}

TOutputStatus TAudioOutput::Status() const {
  if (!running_)
    return tosIdle;
  return paused_ ? tosPaused : tosPlaying;
}

int TAudioOutput::Progress() const {
  return progress_.load();
}

int TAudioOutput::TimeElapsed() const {
  const TAudioInput* in = runInput_ ? runInput_ : input_.data();
  if (!in || in->runSampleRate() <= 0)
    return 0;
  return int(in->positionFrames() / in->runSampleRate());
}

QString TAudioOutput::ExceptionMessage() const {
  QMutexLocker lock(&mutex_);
  return exceptionMessage_;
}

void TAudioOutput::pauseChanged(bool) {}

void TAudioOutput::seeked(qint64) {}

bool TAudioOutput::drained() {
  return true;
}

void TAudioOutput::waitWhilePaused() {
  if (!paused_ || stopRequested_)
    return;
  pauseChanged(true);
  {
    QMutexLocker lock(&mutex_);
    while (paused_ && !stopRequested_)
      wake_.wait(&mutex_, 100);
  }
  pauseChanged(false);
}

void TAudioOutput::postProgress(quint64 generation, int percent) {
  QMetaObject::invokeMethod(
      this,
      [this, generation, percent] {
        if (generation == generation_)
          emit OnProgress(percent);
      },
      Qt::QueuedConnection);
}

void TAudioOutput::convertReadingAhead(TAudioInput* in, qint64 chunk, int bytesPerFrame,
                                       const std::function<void()>& report) {
  // Decoding and encoding each take one core: a few chunks decoded ahead let them overlap.
  constexpr size_t kAhead = 8;
  struct Chunk {
    std::vector<char> data;
    qint64 frames = 0;
  };
  std::mutex m;
  std::condition_variable cv;
  std::deque<Chunk> ready;
  std::vector<std::vector<char>> spare;
  bool ended = false;
  bool quit = false;
  std::exception_ptr failure;
  std::thread reader([&] {
    try {
      for (;;) {
        std::vector<char> buffer;
        {
          std::unique_lock lock(m);
          cv.wait(lock, [&] { return quit || ready.size() < kAhead; });
          if (quit)
            return;
          if (!spare.empty()) {
            buffer = std::move(spare.back());
            spare.pop_back();
          }
        }
        buffer.resize(size_t(chunk) * bytesPerFrame);
        const qint64 n = in->readFrames(buffer.data(), chunk);
        std::lock_guard lock(m);
        // A file input gives nothing only at its end.
        if (n <= 0) {
          ended = true;
          cv.notify_all();
          return;
        }
        ready.push_back({std::move(buffer), n});
        cv.notify_all();
      }
    } catch (...) {
      std::lock_guard lock(m);
      failure = std::current_exception();
      ended = true;
      cv.notify_all();
    }
  });
  const auto stopReader = [&] {
    {
      std::lock_guard lock(m);
      quit = true;
      cv.notify_all();
    }
    reader.join();
  };
  try {
    while (!stopRequested_) {
      if (paused_) {
        waitWhilePaused();
        continue;
      }
      Chunk next;
      {
        std::unique_lock lock(m);
        // Woken now and then to see a stop or a pause.
        cv.wait_for(lock, std::chrono::milliseconds(100), [&] { return !ready.empty() || ended; });
        if (ready.empty()) {
          if (ended)
            break;
          continue;
        }
        next = std::move(ready.front());
        ready.pop_front();
        // The reader is woken to refill in a burst, not for every chunk taken.
        if (ready.size() == kAhead / 2)
          cv.notify_all();
      }
      consume(next.data.data(), next.frames);
      report();
      std::lock_guard lock(m);
      spare.push_back(std::move(next.data));
    }
  } catch (...) {
    stopReader();
    throw;
  }
  stopReader();
  if (failure && !stopRequested_)
    std::rethrow_exception(failure);
  // A stopped run still writes what was read: the file then holds the input up to where it
  // stands, as when reading and writing went in step.
  for (Chunk& rest : ready)
    consume(rest.data.data(), rest.frames);
  report();
}

void TAudioOutput::work(quint64 generation) {
  TAudioInput* in = runInput_;
  QString failure;
  bool failed = false;
  try {
    in->beginRun();
    const PcmFormat format = in->pcmFormat();
    if (!format.valid())
      throw AudioError(QStringLiteral("Formato de áudio de entrada inválido"));
    prepare(format);
    const qint64 chunk = chunkFrames();
    std::vector<char> buffer(size_t(chunk) * format.bytesPerFrame());
    const auto report = [&] {
      const int percent = in->progressPercent();
      progress_ = percent;
      if (percent != lastProgress_) {
        lastProgress_ = percent;
        postProgress(generation, percent);
      }
    };
    if (readsAhead() && !in->isLive())
      convertReadingAhead(in, chunk, format.bytesPerFrame(), report);
    while (!stopRequested_ && !(readsAhead() && !in->isLive())) {
      if (paused_) {
        if (in->isLive()) {
          // The device goes on producing; what comes during a pause is not recorded.
          pauseChanged(true);
          while (paused_ && !stopRequested_)
            in->discardFrames(buffer.data(), chunk);
          pauseChanged(false);
        } else {
          waitWhilePaused();
        }
        continue;
      }
      qint64 target = 0;
      if (in->takePendingSeek(&target)) {
        in->seekNow(target);
        seeked(target);
      }
      const qint64 n = in->readFrames(buffer.data(), chunk);
      if (n > 0)
        consume(buffer.data(), n);
      else if (in->atEnd() && drained())
        break;
      report();
    }
    if (!stopRequested_ && lastProgress_ != 100) {
      // Declared lengths can be a little off; a run that reached the end has consumed it all.
      progress_ = 100;
      lastProgress_ = 100;
      postProgress(generation, 100);
    }
    // What the device still holds belongs to the recording, unless it was taken during a pause.
    if (stopRequested_ && in->isLive() && !paused_) {
      qint64 n = 0;
      while ((n = in->drainFrames(buffer.data(), chunk)) > 0)
        consume(buffer.data(), n);
    }
    finish();
  } catch (const std::exception& e) {
    failed = true;
    failure = QString::fromUtf8(e.what());
    abandon();
  } catch (...) {
    failed = true;
    failure = QStringLiteral("Erro desconhecido na operação de áudio");
    abandon();
  }
  in->endRun();
  in->release();
  if (failed) {
    {
      QMutexLocker lock(&mutex_);
      exceptionMessage_ = failure;
    }
    QMetaObject::invokeMethod(
        this,
        [this, generation] {
          if (generation == generation_)
            emit OnThreadException();
        },
        Qt::QueuedConnection);
  }
  running_ = false;
  paused_ = false;
  QMetaObject::invokeMethod(
      this,
      [this, generation] {
        if (generation == generation_)
          emit OnDone();
      },
      Qt::QueuedConnection);
}

}  // namespace tavex::audio

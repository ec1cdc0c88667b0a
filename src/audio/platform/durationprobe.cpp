/*
 * Measures an audio file's length in sample frames and seconds with FfmpegDecoder, either from
 * what the container declares or by decoding every frame, and turns any AudioError into a result
 * with ok false and its message.
 */
#include "audio/platform/durationprobe.h"

#include <vector>

#include "audio/platform/ffmpegdecoder.h"

namespace tavex::audio {

DurationResult probeAudioDuration(const QString& path) {
  DurationResult result;
  try {
    FfmpegDecoder decoder(path);
    // A declared length of zero means the container gave none.
    if (decoder.declaredFrames() <= 0) {
      result.error = QStringLiteral("Duração desconhecida: \"%1\"").arg(path);
      return result;
    }
    result.ok = true;
    result.frames = decoder.declaredFrames();
    result.seconds = decoder.declaredSeconds();
  } catch (const AudioError& e) {
    result.error = e.message();
  }
  return result;
}

DurationResult exactAudioDuration(const QString& path) {
  DurationResult result;
  try {
    FfmpegDecoder decoder(path);
    // Room for 8192 interleaved frames per read; read returns 0 once the decoder has nothing more.
    std::vector<int16_t> buffer(size_t(8192) * decoder.format().channels);
    qint64 frames = 0;
    qint64 n = 0;
    while ((n = decoder.read(buffer.data(), 8192)) > 0)
      frames += n;
    result.ok = true;
    result.frames = frames;
    result.seconds = double(frames) / decoder.format().sampleRate;
  } catch (const AudioError& e) {
    result.error = e.message();
  }
  return result;
}

}  // namespace tavex::audio

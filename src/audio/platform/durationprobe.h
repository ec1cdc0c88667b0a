#pragma once

#include <QString>

namespace tavex::audio {

struct DurationResult {
  bool ok = false;
  double seconds = 0;  // with fractions; callers truncate to whole seconds
  qint64 frames = 0;   // sample frames, when known
  QString error;       // why it failed, when !ok
};

// The length the container declares (for an MP3 with a LAME tag that is already exact).
DurationResult probeAudioDuration(const QString& path);
// The exact length, by decoding the whole file.
DurationResult exactAudioDuration(const QString& path);

}  // namespace tavex::audio

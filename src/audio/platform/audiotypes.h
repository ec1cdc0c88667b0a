#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "common/error.h"

namespace tavex::audio {

// Bit rates (kbps) that the stored bit-rate settings index.
inline constexpr std::array<int, 15> ARRAY_DESIRED_BITRATE = {32,  40,  48,  56,  64,  80,  96, 112,
                                                              128, 144, 160, 192, 224, 256, 320};
// Capture bit depths that the stored quality setting indexes.
inline constexpr std::array<int, 3> ARRAY_BITDEPTH = {16, 24, 32};

// MP3 bit rates: mbr32 .. mbr320 follow mbrAuto, so a rate's index in ARRAY_DESIRED_BITRATE + 1.
enum TMP3BitRate : int {
  mbrAuto = 0,
  mbr32,
  mbr40,
  mbr48,
  mbr56,
  mbr64,
  mbr80,
  mbr96,
  mbr112,
  mbr128,
  mbr144,
  mbr160,
  mbr192,
  mbr224,
  mbr256,
  mbr320
};

// The member for ARRAY_DESIRED_BITRATE[index]; mbrAuto for an index outside the list.
TMP3BitRate mp3BitRateForIndex(int index);
// Kilobits per second of a member; mbrAuto counts as 128.
int mp3BitRateKbps(TMP3BitRate rate);

enum TOutputStatus { tosPlaying, tosPaused, tosIdle };

enum class SampleType { Int16, Int32 };

// Interleaved PCM as it travels from an input to an output.
struct PcmFormat {
  int sampleRate = 0;
  int channels = 0;
  SampleType type = SampleType::Int16;

  int bytesPerSample() const { return type == SampleType::Int16 ? 2 : 4; }
  int bytesPerFrame() const { return bytesPerSample() * channels; }
  bool valid() const { return sampleRate > 0 && channels > 0; }
};

// What a worker or a component raises; the text reaches ExceptionMessage.
class AudioError : public Error {
 public:
  using Error::Error;
  QString kind() const override { return QStringLiteral("AudioError"); }
};

}  // namespace tavex::audio

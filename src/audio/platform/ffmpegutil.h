#pragma once

#include <QString>

namespace tavex::audio {

// FFmpeg's text for an error code.
QString ffmpegErrorText(int code);

}  // namespace tavex::audio

namespace tavex::audio {

// Keeps FFmpeg from printing its complaints about damaged files on stderr.
void silenceCodecLogs();

}  // namespace tavex::audio

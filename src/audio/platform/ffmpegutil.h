#pragma once

#include <QString>

namespace tavex::audio {

// FFmpeg's text for an error code.
QString ffmpegErrorText(int code);

}  // namespace tavex::audio

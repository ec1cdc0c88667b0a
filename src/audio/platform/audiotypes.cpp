/*
 * Maps positions in ARRAY_DESIRED_BITRATE to TMP3BitRate members, which sit one above them, and
 * back to kbps.
 */
#include "audio/platform/audiotypes.h"

namespace tavex::audio {

TMP3BitRate mp3BitRateForIndex(int index) {
  if (index < 0 || index >= int(ARRAY_DESIRED_BITRATE.size()))
    return mbrAuto;
  // Index 0 (32 kbps) becomes mbr32, one past mbrAuto.
  return static_cast<TMP3BitRate>(index + 1);
}

int mp3BitRateKbps(TMP3BitRate rate) {
  if (rate <= mbrAuto || rate > mbr320)
    return 128;
  return ARRAY_DESIRED_BITRATE[rate - 1];
}

}  // namespace tavex::audio

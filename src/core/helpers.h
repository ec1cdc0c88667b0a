#pragma once

#include <QString>

namespace tavex {

// Accented Latin letters replaced by plain ones (ª º À-Ä Ç È-Ë Ì-Ï Ñ Ò-Ö Ù-Ü, their lower-case
// forms, ÿ and Ÿ); everything else, Å Æ Ø ß among them, stays.
QString RemoveAcentos(const QString& text);

// The text without accents, every character other than "-", ".", "_", digits and ASCII letters
// replaced by "-"; as many characters as the text.
QString filenameSafe(const QString& text);

// The size in bytes of the file at path; 0 when there is no file there (a folder included).
qint64 fileSize(const QString& path);

// hh:mm:ss, two digits each at least (100:00:00 for 100 hours). Negative durations are shown
// as the positive one with a leading "-".
QString formatSecsToHMS(qint32 seconds);

}  // namespace tavex

#pragma once

#include <QString>

namespace tavex {

// The operating system's reason for a failed call (errno), in Portuguese whatever the session's
// language; an unlisted code keeps the system's own text.
QString textoDoSistema(int erro);

// The same message with the system's English reasons put into Portuguese. Qt and the libraries
// build their texts from the C library's, so a box can end with "No space left on device" even
// though every word before it is the program's own.
QString emPortugues(QString texto);

}  // namespace tavex

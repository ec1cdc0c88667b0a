#pragma once

#include <QString>

// The project's version, the one in CMakeLists.txt, given to the few targets that show or stamp it.
#ifndef TAVEX_STR_VERSAO
#error "TAVEX_STR_VERSAO comes from CMake (see CMakeLists.txt)"
#endif

namespace tavex {

// The main program's version and build date, shown in its caption and About window; the
// version is also written into the executable as its version note.
inline const QString STR_VERSAO = QStringLiteral(TAVEX_STR_VERSAO);
inline const QString STR_DATA = QStringLiteral("08/06/2015");

}  // namespace tavex

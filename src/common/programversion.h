#pragma once

#include <QString>

namespace tavex {

// The main program's version and build date, shown in its caption and About window; the
// version is also written into the executable as its version note.
#define TAVEX_STR_VERSAO "2.0.3"
inline const QString STR_VERSAO = QStringLiteral(TAVEX_STR_VERSAO);
inline const QString STR_DATA = QStringLiteral("08/06/2015");

}  // namespace tavex

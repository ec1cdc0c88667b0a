#pragma once

#include <QString>

#include "common/versaoprojeto.h"

namespace tavex {

// The main program's version and build date, shown in its caption and About window; the
// version is also written into the executable as its version note.
inline const QString STR_VERSAO = QStringLiteral(TAVEX_STR_VERSAO);
inline const QString STR_DATA = QStringLiteral("08/06/2015");

}  // namespace tavex

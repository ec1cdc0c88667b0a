#pragma once

#include <QString>
#include <QtGlobal>

namespace tavex {

// One operator as the login knows it.
struct TUser {
  qint32 Codigo = 0;  // usuario.id; 0 means no operator
  qint32 ConfigScan = 0;
  QString Nome;
  QString Senha;  // stored form (see common/password.h)
  QString ConfigScanDescr;
  bool Admin = false;  // administrador = 'S'
};

// The logged-in operator: empty with Codigo 0 until a login succeeds, then unchanged until the
// program ends. Main thread only.
extern TUser usuario;

}  // namespace tavex

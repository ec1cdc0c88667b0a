#include "core/usuario.h"

namespace tavex {

TUser usuario;

}  // namespace tavex

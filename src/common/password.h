#pragma once

#include <QString>

#include "common/error.h"

namespace tavex {

TAVEX_ERROR_CLASS(PasswordHashError, Error);

// The stored form of an operator's password: an Argon2id hash string (97 characters with the
// interactive limits), salted, so two hashes of one password differ. Throws PasswordHashError
// when the hash cannot be computed (out of memory).
QString hashPassword(const QString& clear);

// True only when stored is in the stored form and matches the password.
bool verifyPassword(const QString& stored, const QString& clear);

// Whether a text has the shape of the stored form, as opposed to a password kept in clear.
bool isStoredForm(const QString& text);

}  // namespace tavex

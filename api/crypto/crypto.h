// Cryptography, what this folder offers:
//   jwt.h                HS256 JSON web tokens (any other algorithm refused)
//   password.h           bcrypt password hashes
//   pin_cipher.h         the password-reset PIN of a company account (AES-CFB)
//   certificate.h        the company account file (X.509 with the account's values)
//   release_signature.h  digests and HMAC signatures of released files
//   update_signature.h   Ed25519 signatures of released executables
// Include the header you need; this one only gathers them.
#pragma once

#include "api/crypto/certificate.h"
#include "api/crypto/jwt.h"
#include "api/crypto/password.h"
#include "api/crypto/pin_cipher.h"
#include "api/crypto/release_signature.h"
#include "api/crypto/update_signature.h"

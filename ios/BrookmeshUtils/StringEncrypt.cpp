/*
 * Computes MD5 and SHA-1 digests of a string and writes them as hexadecimal text, MD5 in upper
 * case.
 */
#include "StringEncrypt.h"

#include <cstring>

#include "crypto/Hex.h"
#include "crypto/Md5.h"
#include "crypto/Sha1.h"

std::string md5(const std::string& text) {
  return platform::Hex::upper(platform::Md5::digest(text.data(), std::strlen(text.c_str())));
}

std::string sha1(const std::string& text) { return platform::Hex::lower(platform::Sha1::digest(text.data(), text.size())); }

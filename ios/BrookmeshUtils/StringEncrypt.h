// Text digests of a string's UTF-8 bytes.
#pragma once

#include <string>

// MD5 as 32 upper-case hexadecimal digits, of the bytes before the first
// zero byte (a U+0000 character ends the text here, as in a C string).
std::string md5(const std::string& text);
// SHA-1 as 40 lower-case hexadecimal digits, of all the bytes.
std::string sha1(const std::string& text);

// ZipEntryName: turns the name stored for a zip entry into a "/"-separated
// UTF-8 path, or says why it cannot be read.
//
// A name flagged UTF-8 (general purpose bit 11) must be valid UTF-8. An
// unflagged name is CP437, the zip format's default, unless a Unicode Path
// extra field (0x7075) whose CRC matches the stored name gives its UTF-8
// form; a name from a Unix-like host that is already valid UTF-8 is taken as
// it stands, since zip tools there store the locale's bytes unflagged.
// A "\" is a separator only in names made on a FAT or NTFS host ("version
// made by" 0, 10 or 11); elsewhere it is refused, as a name holding one
// would land in the wrong place.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

class ZipEntryName {
 public:
  struct Decoded {
    std::string path;     // UTF-8, "/"-separated; empty when refused
    std::string refusal;  // why the name cannot be used, "" when it can
  };

  static Decoded decode(const std::string& stored, uint32_t flags, uint32_t versionMadeBy,
                        const std::string& extraField);

  static bool isValidUtf8(const std::string& text);
  static std::string fromCp437(const std::string& text);

 private:
  static bool unicodePathField(const std::string& stored, const std::string& extraField, std::string* path);
};

}  // namespace platform

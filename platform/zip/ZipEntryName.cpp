/*
 * Turns a zip entry's stored name into a "/"-separated UTF-8 path, choosing the source of the text
 * by a fixed order: the UTF-8 flag, then a Unicode Path extra field whose CRC matches, then
 * unflagged bytes from a Unix-like host that already read as UTF-8, and CP437 otherwise. The host
 * number, the upper byte of "version made by", also decides whether a "\" becomes "/" or refuses
 * the name. Helpers in the unnamed namespace read little-endian fields and encode code points.
 */
#include "zip/ZipEntryName.h"

#include <zlib.h>

#include <algorithm>

namespace platform {

namespace {

// General purpose bit 11: for example, a flags value of 0x0800 marks the name as UTF-8.
constexpr uint32_t kUtf8NameFlag = 1u << 11;
constexpr uint16_t kUnicodePathTag = 0x7075;
// "Version made by" hosts whose names use "\" as the separator: FAT, and
// NTFS, which the format's note numbers 10 and Info-ZIP's tools 11.
constexpr uint32_t kHostFat = 0;
constexpr uint32_t kHostNtfs = 10;
constexpr uint32_t kHostNtfsInfoZip = 11;
constexpr uint32_t kHostUnix = 3;
constexpr uint32_t kHostMacOsX = 19;

// The code points of CP437's bytes 0x80 to 0xFF.
constexpr uint16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Emits one to three bytes, which covers every value it gets here: CP437 table values and ASCII
// bytes. For example, 0xE9 gives 0xC0|(0xE9>>6) = 0xC3, then 0x80|(0xE9&0x3F) = 0xA9.
void appendUtf8(std::string& out, uint32_t codePoint) {
  if (codePoint < 0x80) {
    out += static_cast<char>(codePoint);
  } else if (codePoint < 0x800) {
    out += static_cast<char>(0xC0 | (codePoint >> 6));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (codePoint >> 12));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  }
}

// Reads `length` bytes, lowest first; the bytes 0x75 0x70 read as 0x7075. The caller must keep
// at+length within `bytes`.
uint32_t littleEndian(const std::string& bytes, size_t at, size_t length) {
  uint32_t value = 0;
  for (size_t i = 0; i < length; ++i) value |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + i])) << (8 * i);
  return value;
}

bool usesBackslashSeparator(uint32_t host) { return host == kHostFat || host == kHostNtfs || host == kHostNtfsInfoZip; }

bool storesLocaleBytes(uint32_t host) { return host == kHostUnix || host == kHostMacOsX; }

}  // namespace

ZipEntryName::Decoded ZipEntryName::decode(const std::string& stored, uint32_t flags, uint32_t versionMadeBy,
                                           const std::string& extraField) {
  // The host is the upper byte; for example, (10 << 8) | 20 gives 10, an NTFS host.
  const uint32_t host = versionMadeBy >> 8;
  Decoded decoded;
  if (flags & kUtf8NameFlag) {
    // A flagged name that fails is refused and never falls back to CP437.
    if (!isValidUtf8(stored)) {
      decoded.refusal = "has a name flagged as UTF-8 that is not valid UTF-8";
      return decoded;
    }
    decoded.path = stored;
  } else if (unicodePathField(stored, extraField, &decoded.path)) {
    if (!isValidUtf8(decoded.path)) {
      decoded.path.clear();
      decoded.refusal = "has a Unicode path that is not valid UTF-8";
      return decoded;
    }
  } else if (storesLocaleBytes(host) && isValidUtf8(stored)) {
    decoded.path = stored;
  } else {
    decoded.path = fromCp437(stored);
  }
  // The check runs after every way of decoding, so a "\" that comes from the Unicode Path field is
  // judged in the same way.
  if (decoded.path.find('\\') != std::string::npos) {
    if (!usesBackslashSeparator(host)) {
      decoded.path.clear();
      decoded.refusal = "has a \"\\\" in its name but was not made on a FAT or NTFS host";
      return decoded;
    }
    std::replace(decoded.path.begin(), decoded.path.end(), '\\', '/');
  }
  return decoded;
}

// Strict: no overlong forms, no surrogates, nothing above U+10FFFF.
bool ZipEntryName::isValidUtf8(const std::string& text) {
  size_t i = 0;
  while (i < text.size()) {
    const uint8_t lead = static_cast<uint8_t>(text[i]);
    size_t length;
    uint32_t codePoint;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      codePoint = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      codePoint = lead & 0x07;
    } else {
      return false;
    }
    // A sequence cut short by the end of the text fails here, before any continuation byte is
    // read.
    if (i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      const uint8_t next = static_cast<uint8_t>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      codePoint = codePoint << 6 | (next & 0x3F);
    }
    // An overlong three-byte form such as E0 80 80 decodes to 0 and fails. ED A0 80 decodes to
    // 0xD800, a surrogate, and fails as well.
    if ((length == 3 && codePoint < 0x800) || (length == 4 && (codePoint < 0x10000 || codePoint > 0x10FFFF)) ||
        (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}

std::string ZipEntryName::fromCp437(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const uint8_t byte = static_cast<uint8_t>(c);
    // Bytes below 0x80 map to themselves. Each higher byte is looked up at byte - 0x80.
    appendUtf8(out, byte < 0x80 ? byte : kCp437High[byte - 0x80]);
  }
  return out;
}

// The Unicode Path extra field: version 1, the CRC-32 of the stored name it
// stands for, then the UTF-8 name. A CRC that does not match means another
// tool renamed the entry since, and the field is stale.
bool ZipEntryName::unicodePathField(const std::string& stored, const std::string& extraField, std::string* path) {
  size_t at = 0;
  // Walks the records as tag, size, data. A record that runs past the end of the field ends the
  // search with false.
  while (at + 4 <= extraField.size()) {
    const uint32_t tag = littleEndian(extraField, at, 2);
    const size_t size = littleEndian(extraField, at + 2, 2);
    const size_t data = at + 4;
    if (data + size > extraField.size()) return false;
    // Five bytes, the version and the CRC, must be present before the name. A 0x7075 record with a
    // version other than 1 is skipped.
    if (tag == kUnicodePathTag && size >= 5 && extraField[data] == 1) {
      const uint32_t crc = littleEndian(extraField, data + 1, 4);
      const uLong storedCrc = crc32(0, reinterpret_cast<const Bytef*>(stored.data()), static_cast<uInt>(stored.size()));
      // The first record of version 1 decides the result: on a CRC mismatch the search stops and
      // later records are not tried.
      if (crc != storedCrc) return false;
      *path = extraField.substr(data + 5, size - 5);
      return true;
    }
    at = data + size;
  }
  return false;
}

}  // namespace platform

// ZipDirectoryCheck: reads an archive's central directory in one pass before
// minizip reads any of it, and says what in it cannot be trusted.
//
// minizip walks each central header's extra field one record at a time, with
// a seek for each record: an extra field of 65,000 zero bytes is 16,250
// empty records and costs it seconds per few entries. Checked here first,
// listing and unpacking cost time linear in the archive's size: every header
// must lie in the directory, its extra field must be whole records that add
// up to its length and no more than kMostExtraRecords of them, and the entry
// it describes must lie before the directory. The directory must hold the
// number of entries the archive declares. Zip64 archives (the zip64 end
// records and extra field) are read as the format lays them out, and data
// before the archive (a self-extracting stub) is allowed as minizip allows
// it.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

class ZipDirectoryCheck {
 public:
  // Extra fields that tools write hold a few records (times, Unix ids, a
  // zip64 field, a Unicode path, alignment padding).
  static constexpr size_t kMostExtraRecords = 64;

  // "" when the central directory of the archive at `path` is sound, else
  // why it is not, as a phrase ("entry 3 (a.txt): its extra field ...").
  static std::string check(const std::string& path);
};

}  // namespace platform

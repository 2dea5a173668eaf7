#include "Keychain.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "foundation/DeviceRoot.h"
#include "foundation/Files.h"
#include "foundation/Json.h"
#include "foundation/Log.h"

namespace platform {

namespace {

// Item files are named from the hexadecimal of service and account, so any
// text is a safe name; this keeps the name within a file-name's limit.
constexpr size_t kMaxAddressBytes = 120;
// An item holds an identifier or a key: far below this.
constexpr size_t kMaxItemBytes = Files::kLocalFileLimit;

std::mutex keychainMutex;

std::string hex(const std::string& text) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : text) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

bool validAddress(const std::string& service, const std::string& account) {
  return !service.empty() && !account.empty() && service.size() + account.size() <= kMaxAddressBytes;
}

std::string itemPath(const std::string& service, const std::string& account) {
  return Keychain::folderPath() + "/" + hex(service) + "-" + hex(account) + ".item";
}

// Makes the folder, or narrows an existing one, to owner-only access.
bool prepareFolder() {
  std::string folder = Keychain::folderPath();
  // A folder made now is kept through a power cut with the items put in it.
  if (!Files::isDirectory(folder) && !Files::makeFoldersDurably(folder) && errno != EEXIST) {
    Log::format("Keychain: cannot create %s: %s", folder.c_str(), strerror(errno));
    return false;
  }
  struct stat st;
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    Log::format("Keychain: %s is not a folder", folder.c_str());
    return false;
  }
  if ((st.st_mode & 0777) != 0700) chmod(folder.c_str(), 0700);
  return true;
}

// Writes the item to a private temporary file, then links it under its name:
// the link fails when the item exists, so two adders cannot both succeed, and
// a reader sees either no item or a whole one. The file is synced before the
// link and the folder after it, so an item added is kept through a power cut
// (the folder's sync also keeps the temporary name's removal).
Keychain::Status writeNewItem(const std::string& path, const std::string& contents) {
  std::string temp;
  int fd = Files::createTemporary(Keychain::folderPath(), "new", &temp);
  if (fd < 0) {
    Log::format("Keychain: cannot create a temporary file: %s", strerror(errno));
    return Keychain::Status::IOError;
  }
  bool written = Files::writeAll(fd, contents) && fsync(fd) == 0;
  close(fd);
  Keychain::Status status = Keychain::Status::Success;
  if (!written) {
    Log::format("Keychain: cannot write an item: %s", strerror(errno));
    status = Keychain::Status::IOError;
  } else if (link(temp.c_str(), path.c_str()) != 0) {
    status = errno == EEXIST ? Keychain::Status::DuplicateItem : Keychain::Status::IOError;
    if (status == Keychain::Status::IOError) Log::format("Keychain: cannot store an item: %s", strerror(errno));
  }
  unlink(temp.c_str());
  if (status == Keychain::Status::Success && !Files::syncFolder(Keychain::folderPath())) {
    Log::format("Keychain: cannot sync an item: %s", strerror(errno));
    return Keychain::Status::IOError;
  }
  return status;
}

}  // namespace

std::string Keychain::folderPath() { return DeviceRoot::path() + "/keychain"; }

Keychain::Status Keychain::add(const Item& item) {
  if (!validAddress(item.service, item.account)) return Status::BadParameter;
  std::lock_guard<std::mutex> lock(keychainMutex);
  if (!prepareFolder()) return Status::IOError;
  Dictionary record{{"service", item.service},
                    {"account", item.account},
                    {"accessible", item.accessible},
                    {"data", item.data}};
  return writeNewItem(itemPath(item.service, item.account), Json::archive(Value(record)));
}

Keychain::Status Keychain::copyData(const std::string& service, const std::string& account, Bytes* data) {
  if (!validAddress(service, account)) return Status::BadParameter;
  std::lock_guard<std::mutex> lock(keychainMutex);
  std::string path = itemPath(service, account);
  LocalFile file = Files::readLocal(path, kMaxItemBytes);
  if (file.missing) return Status::ItemNotFound;
  if (!file.contents) {
    Log::format("Keychain: the item file %s is refused: %s", path.c_str(), file.refusal.c_str());
    return Status::IOError;
  }
  auto record = Json::unarchive(*file.contents);
  if (!record || (*record)["service"].text() != service || (*record)["account"].text() != account ||
      !(*record)["data"].isBytes()) {
    Log::format("Keychain: the item file %s is unreadable", path.c_str());
    return Status::IOError;
  }
  if (data != nullptr) *data = (*record)["data"].bytes();
  return Status::Success;
}

Keychain::Status Keychain::remove(const std::string& service, const std::string& account) {
  if (!validAddress(service, account)) return Status::BadParameter;
  std::lock_guard<std::mutex> lock(keychainMutex);
  if (unlink(itemPath(service, account).c_str()) == 0) {
    // A removed item does not come back after a power cut.
    if (Files::syncFolder(folderPath())) return Status::Success;
    Log::format("Keychain: cannot sync the removal of an item: %s", strerror(errno));
    return Status::IOError;
  }
  if (errno == ENOENT) return Status::ItemNotFound;
  Log::format("Keychain: cannot remove an item: %s", strerror(errno));
  return Status::IOError;
}

const char* Keychain::describe(Status status) {
  switch (status) {
    case Status::Success: return "success";
    case Status::ItemNotFound: return "item not found";
    case Status::DuplicateItem: return "duplicate item";
    case Status::BadParameter: return "bad parameter";
    case Status::IOError: return "input/output error";
  }
  return "unknown";
}

}  // namespace platform

// Helpers for the updater's tests and benchmarks: zip archives built with
// minizip, encrypted the way the interface server's side does it (zero
// padding to whole blocks, AES-128-ECB without padding, key = MD5 of the
// download-key prefix and the answer's "initKey"), and files that even root
// cannot remove (the immutable flag).
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <minizip/zip.h>
#include <openssl/evp.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace updatetest {

constexpr const char* kKeyPrefix = "zavadid@";

struct ZipEntry {
  std::string name;
  std::string content;
  bool isSymlink = false;  // `content` is then the link's target
  std::string centralExtra = "";  // the extra field of its central header
};

inline bool writeZip(const std::string& path, const std::vector<ZipEntry>& entries, int level = 6) {
  zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  if (!zip) return false;
  bool ok = true;
  for (const ZipEntry& entry : entries) {
    zip_fileinfo info{};
    const unsigned mode = entry.isSymlink ? (S_IFLNK | 0777) : (S_IFREG | 0644);
    info.external_fa = static_cast<uLong>(mode) << 16;
    const int madeByUnix = 3 << 8 | 20;
    ok = ok && zipOpenNewFileInZip4_64(zip, entry.name.c_str(), &info, nullptr, 0,
                                       entry.centralExtra.empty() ? nullptr : entry.centralExtra.data(),
                                       static_cast<uInt>(entry.centralExtra.size()), nullptr,
                                       level == 0 ? 0 : Z_DEFLATED, level, 0, -MAX_WBITS, DEF_MEM_LEVEL,
                                       Z_DEFAULT_STRATEGY, nullptr, 0, madeByUnix, 0, 1) == ZIP_OK;
    ok = ok && zipWriteInFileInZip(zip, entry.content.data(), static_cast<unsigned>(entry.content.size())) == ZIP_OK;
    ok = ok && zipCloseFileInZip(zip) == ZIP_OK;
  }
  return zipClose(zip, nullptr) == ZIP_OK && ok;
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

// writeFile(), with the folders on the way made first.
inline void writeFileMakingFolders(const std::string& path, const std::string& data) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  writeFile(path, data);
}

// The names of the items in `folder`, sorted; none when it is missing.
inline std::vector<std::string> folderEntries(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

inline std::string md5Hex(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr);
  static const char* kDigits = "0123456789abcdef";
  std::string text;
  for (unsigned i = 0; i < length; ++i) {
    text += kDigits[digest[i] >> 4];
    text += kDigits[digest[i] & 0xf];
  }
  return text;
}

inline std::string upperCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Zero bytes up to a whole number of AES blocks, as the server pads.
inline std::string padded(std::string data) {
  data.append((16 - data.size() % 16) % 16, '\0');
  return data;
}

// Pads and encrypts `data` as the server does for the given key text.
inline std::string encryptArchive(const std::string& data, const std::string& initKey,
                                  const std::string& prefix = kKeyPrefix) {
  const std::string keyText = prefix + initKey;
  unsigned char key[EVP_MAX_MD_SIZE];
  EVP_Digest(keyText.data(), keyText.size(), key, nullptr, EVP_md5(), nullptr);
  const std::string plain = padded(data);
  std::string out(plain.size() + 16, '\0');
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(context, EVP_aes_128_ecb(), nullptr, key, nullptr);
  EVP_CIPHER_CTX_set_padding(context, 0);
  int written = 0;
  int last = 0;
  // In slices: EVP takes int lengths.
  for (size_t done = 0; done < plain.size();) {
    const size_t slice = std::min<size_t>(plain.size() - done, 1 << 30);
    int n = 0;
    EVP_EncryptUpdate(context, reinterpret_cast<unsigned char*>(out.data()) + written, &n,
                      reinterpret_cast<const unsigned char*>(plain.data()) + done, static_cast<int>(slice));
    written += n;
    done += slice;
  }
  EVP_EncryptFinal_ex(context, reinterpret_cast<unsigned char*>(out.data()) + written, &last);
  EVP_CIPHER_CTX_free(context);
  out.resize(written + last);
  return out;
}

// Sets or clears the immutable flag, which stops even root from removing or
// renaming the item. Returns false where the file system has no such flag.
inline bool setImmutable(const std::string& path, bool immutable) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    flags = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  close(fd);
  return ok;
}

// Keeps an item unremovable while it lives.
class Unremovable {
 public:
  explicit Unremovable(std::string path) : path_(std::move(path)), active_(setImmutable(path_, true)) {}
  ~Unremovable() {
    if (active_) setImmutable(path_, false);
  }
  Unremovable(const Unremovable&) = delete;
  Unremovable& operator=(const Unremovable&) = delete;
  bool active() const { return active_; }

 private:
  std::string path_;
  bool active_;
};

}  // namespace updatetest

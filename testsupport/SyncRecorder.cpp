/*
 * Defines fsync, fdatasync, rename and link in the binary so that calls reach them first; each
 * records a Call and forwards to the next definition found with dlsym(RTLD_NEXT). Calls go into
 * one process-wide Record under its mutex, kept only while a SyncRecorder lives: constructing one
 * clears and switches recording on, destroying it switches off and clears. lines() and syncsOf()
 * work on a copy of the calls.
 */
#include "SyncRecorder.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <regex>

namespace testsupport {

namespace {

struct Record {
  std::mutex mutex;
  bool on = false;
  std::vector<SyncRecorder::Call> calls;
};

Record& record() {
  static Record& r = *new Record();  // never destroyed: the calls run until exit
  return r;
}

std::string pathOf(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[PATH_MAX];
  // One byte is held back and the length comes from readlink, since readlink adds no terminating
  // null; a failed readlink, for example on a closed descriptor, records an empty path.
  ssize_t n = ::readlink(link, target, sizeof target - 1);
  return n < 0 ? std::string() : std::string(target, static_cast<size_t>(n));
}

void note(const char* what, std::string path, std::string target = "") {
  Record& r = record();
  std::lock_guard<std::mutex> lock(r.mutex);
  if (!r.on) return;
  r.calls.push_back({what, std::move(path), std::move(target), std::chrono::steady_clock::now()});
}

template <typename Function>
Function next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

std::string shown(const std::string& path, const std::string& root) {
  // For root "/r", "/r/db/a.tmp-Ab12Cd" becomes "db/a.tmp-*"; the slash added to root keeps
  // "/r2/x" from matching.
  std::string out = path.rfind(root + "/", 0) == 0 ? path.substr(root.size() + 1) : path;
  static const std::regex temporary(R"(\.tmp-[A-Za-z0-9]{6}$)");
  return std::regex_replace(out, temporary, ".tmp-*");
}

}  // namespace

SyncRecorder::SyncRecorder() {
  Record& r = record();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.on = true;
  r.calls.clear();
}

SyncRecorder::~SyncRecorder() {
  Record& r = record();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.on = false;
  r.calls.clear();
}

std::vector<SyncRecorder::Call> SyncRecorder::calls() const {
  Record& r = record();
  std::lock_guard<std::mutex> lock(r.mutex);
  return r.calls;
}

std::vector<std::string> SyncRecorder::lines(const std::string& root) const {
  std::vector<std::string> out;
  for (const Call& call : calls()) {
    std::string line = call.what + " " + shown(call.path, root);
    if (!call.target.empty()) line += " " + shown(call.target, root);
    out.push_back(line);
  }
  return out;
}

std::vector<std::chrono::steady_clock::time_point> SyncRecorder::syncsOf(const std::string& path) const {
  std::vector<std::chrono::steady_clock::time_point> out;
  for (const Call& call : calls()) {
    if (call.what == "sync" && call.path == path) out.push_back(call.at);
  }
  return out;
}

}  // namespace testsupport

extern "C" int fsync(int fd) {
  // The static makes the dlsym lookup happen once, on the first call.
  static const auto real = testsupport::next<int (*)(int)>("fsync");
  testsupport::note("sync", testsupport::pathOf(fd));
  return real(fd);
}

extern "C" int fdatasync(int fd) {
  static const auto real = testsupport::next<int (*)(int)>("fdatasync");
  testsupport::note("sync", testsupport::pathOf(fd));
  return real(fd);
}

extern "C" int rename(const char* from, const char* to) noexcept {
  static const auto real = testsupport::next<int (*)(const char*, const char*)>("rename");
  // Paths are noted before the real call, so a rename that then fails is still recorded.
  testsupport::note("rename", from, to);
  return real(from, to);
}

extern "C" int link(const char* from, const char* to) noexcept {
  static const auto real = testsupport::next<int (*)(const char*, const char*)>("link");
  testsupport::note("link", from, to);
  return real(from, to);
}

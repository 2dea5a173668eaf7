// FuzzScratch: the device root, app container and app bundle that a fuzz
// target works in, made once per process in a private temporary folder
// (/dev/shm when there is one, so files cost no disk) and removed at exit.
// The log is kept off standard error: lines are still made, as the binaries
// make them, but a million inputs would otherwise drown libFuzzer's report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class FuzzScratch {
 public:
  // Sets up the process once; later calls return the same scratch.
  static const FuzzScratch& get();

  const std::string& root() const { return root_; }
  const std::string& appBundle() const { return appBundle_; }  // <root>/Brookmesh.app

  // Replaces the file at `path` with the bytes; aborts when it cannot, as
  // the target would then test nothing.
  static void writeFile(const std::string& path, const uint8_t* data, size_t size);
  // Empties the folder, leaving the folder itself.
  static void emptyFolder(const std::string& path);

 private:
  FuzzScratch();
  std::string root_;
  std::string appBundle_;
};

// Stops the fuzz target with a message when an invariant of the code under
// test does not hold: libFuzzer then keeps the input as a crash.
#define FUZZ_CHECK(condition)                                                          \
  do {                                                                                 \
    if (!(condition)) fuzzCheckFailed(#condition, __FILE__, __LINE__);                \
  } while (false)

[[noreturn]] void fuzzCheckFailed(const char* condition, const char* file, int line);

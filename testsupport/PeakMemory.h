// PeakMemory: the most resident memory this process has used since reset(),
// from the kernel's own high-water mark (VmHWM), so that a test sees a peak
// however briefly it lasted.
#pragma once

#include <fstream>
#include <string>

namespace testsupport {

class PeakMemory {
 public:
  // Starts a new measurement: the mark drops to what is resident now.
  // False where the kernel does not allow it.
  static bool reset() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
  }

  // Bytes at the mark.
  static long long peakBytes() { return statusField("VmHWM:"); }
  static long long residentBytes() { return statusField("VmRSS:"); }

 private:
  static long long statusField(const std::string& name) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind(name, 0) == 0) return std::stoll(line.substr(name.size())) * 1024;  // "  1234 kB"
    }
    return -1;
  }
};

}  // namespace testsupport

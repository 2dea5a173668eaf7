// The updater's download pipeline: an encrypted archive fetched over HTTP
// from 127.0.0.1, hashed with MD5, decrypted with AES-128-ECB and written
// raw and decrypted, timed from startDownload() to code 4. Each download is
// followed by `openssl dgst -md5` of the same file, so both see the same
// load, and both are given as median, minimum and maximum, with the peak
// resident memory of the process during the download.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include "UpdateRecorder.h"
#include "updater/XQUpdateUtils.h"
#include "foundation/Bundle.h"
#include "foundation/Log.h"
#include "foundation/RunLoop.h"
#include "foundation/Settings.h"
#include "updater/tests/XQUpdateUtilsTestSupport.h"
#include "testsupport/LocalServer.h"
#include "testsupport/TempDeviceRoot.h"

#include "Spread.h"

namespace {

using Clock = std::chrono::steady_clock;
// One MiB. It is the unit of the benchmarks' size argument, and the size of the pieces in which
// the noise is written and the archive is encrypted.
constexpr size_t kMiB = 1 << 20;
// The chunk size that BM_CallbacksOnly feeds the updater. The servers' content providers also cap
// each read at this same 256 KiB.
constexpr size_t kChunk = 256 * 1024;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Peak resident memory since the last reset, in MiB (VmHWM).
double peakResidentMiB() {
  // VmHWM is given in kB. A line "VmHWM:   204800 kB" has its number parsed by stod, which stops
  // at the space, so 204800 / 1024 = 200 MiB. When no such line is found, the result is 0.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

// On Linux, writing 5 to clear_refs resets the process's VmHWM to its current resident size. The
// temporary stream is closed at the end of the statement, so the write has happened before the
// call returns.
void resetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

// A stored zip holding one bundle and `size` bytes of noise, written in
// pieces so that making it needs little memory.
void writeLargeArchive(const std::string& path, size_t size) {
  // Both entries use method 0 (stored, no compression), and the final argument turns on zip64. The
  // noise is therefore written as is, and the archive is about `size` bytes plus headers.
  zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  zip_fileinfo info{};
  zipOpenNewFileInZip64(zip, "main.jsbundle", &info, nullptr, 0, nullptr, 0, nullptr, 0, 0, 1);
  std::string bundle = "console.log('bench');";
  zipWriteInFileInZip(zip, bundle.data(), static_cast<unsigned>(bundle.size()));
  zipCloseFileInZip(zip);
  zipOpenNewFileInZip64(zip, "assets/noise.bin", &info, nullptr, 0, nullptr, 0, nullptr, 0, 0, 1);
  std::mt19937_64 random(42);
  std::vector<uint64_t> piece(kMiB / 8);
  // The last piece takes min(kMiB, size - written). With size a whole number of MiB, as every
  // caller passes, each piece is full: 64 MiB gives 64 pieces. Seed 42 makes the archive the same
  // on every run.
  for (size_t written = 0; written < size; written += kMiB) {
    for (auto& word : piece) word = random();
    zipWriteInFileInZip(zip, piece.data(), static_cast<unsigned>(std::min(kMiB, size - written)));
  }
  zipCloseFileInZip(zip);
  zipClose(zip, nullptr);
}

// Pads and encrypts `plainPath` into `encryptedPath` the way the server
// does; returns the MD5 of the encrypted bytes.
std::string encryptFile(const std::string& plainPath, const std::string& encryptedPath, const std::string& initKey) {
  // The key is the 16-byte MD5 of the prefix and the init key, which is exactly an AES-128 key.
  const std::string keyText = std::string(updatetest::kKeyPrefix) + initKey;
  unsigned char key[EVP_MAX_MD_SIZE];
  EVP_Digest(keyText.data(), keyText.size(), key, nullptr, EVP_md5(), nullptr);
  EVP_CIPHER_CTX* cipher = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(cipher, EVP_aes_128_ecb(), nullptr, key, nullptr);
  // With cipher padding off, EncryptUpdate returns exactly the whole blocks it is given. The loop
  // pads the final piece with zeros itself, so nothing is left for a final call.
  EVP_CIPHER_CTX_set_padding(cipher, 0);
  EVP_MD_CTX* md5 = EVP_MD_CTX_new();
  EVP_DigestInit_ex(md5, EVP_md5(), nullptr);

  std::ifstream in(plainPath, std::ios::binary);
  std::ofstream out(encryptedPath, std::ios::binary);
  std::vector<unsigned char> plain(kMiB), encrypted(kMiB + 16);
  while (in) {
    in.read(reinterpret_cast<char*>(plain.data()), kMiB);
    size_t length = static_cast<size_t>(in.gcount());
    if (length == 0) break;
    // Full pieces are kMiB, a multiple of 16, so only the last, short piece can need padding. A
    // 21-byte tail gets 11 zeros and becomes 32 bytes.
    if (length % 16 != 0) {  // the last piece: zero padding to whole blocks
      const size_t padding = 16 - length % 16;
      std::fill(plain.begin() + length, plain.begin() + length + padding, 0);
      length += padding;
    }
    int written = 0;
    EVP_EncryptUpdate(cipher, encrypted.data(), &written, plain.data(), static_cast<int>(length));
    // The digest covers the encrypted bytes, which are what the server sends and what the
    // benchmark later hands to setOriginalMd5.
    EVP_DigestUpdate(md5, encrypted.data(), written);
    out.write(reinterpret_cast<const char*>(encrypted.data()), written);
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  EVP_DigestFinal_ex(md5, digest, &digestLength);
  EVP_MD_CTX_free(md5);
  EVP_CIPHER_CTX_free(cipher);
  static const char* kDigits = "0123456789abcdef";
  std::string hex;
  // Lowercase hex, high nibble first: byte 0xa3 becomes "a3".
  for (unsigned i = 0; i < digestLength; ++i) hex += {kDigits[digest[i] >> 4], kDigits[digest[i] & 0xf]};
  return hex;
}

// MiB/s of `openssl dgst -md5` over the file, one run; 0 when it failed.
double opensslMd5MiBps(const std::string& path) {
  const auto start = Clock::now();
  // The time includes starting the shell and openssl, and the digest output is thrown away. If 256
  // MiB takes 0.5 s, the result is 256 / 0.5 = 512 MiB/s.
  const int status = std::system(("openssl dgst -md5 " + path + " > /dev/null").c_str());
  const double seconds = secondsSince(start);
  if (status != 0) return 0;
  return static_cast<double>(std::filesystem::file_size(path)) / seconds / kMiB;
}

// Ours and the anchor's MiB/s, one sample of each per iteration, and their
// medians' ratio.
void reportSpreads(benchmark::State& state, const std::string& name, const bench::Spread& ours,
                   const bench::Spread& openssl) {
  ours.report(state, name);
  openssl.report(state, "openssl_md5_MiBps");
  // Above 1 means our median throughput beats openssl's MD5 median from the same iterations.
  state.counters["ratio"] = ours.median() / openssl.median();
}

using Recorder = UpdateRecorder;

// Setup is untimed: it writes and encrypts the archive, serves it from a local server and points
// the main bundle at a folder with generous limits. Each iteration then re-arms the updater and
// times one download up to code 4.
void BM_DownloadPipeline(benchmark::State& state) {
  platform::Log::setQuiet(true);
  // The argument is in MiB of noise: Arg(64) gives 64 MiB, plus the small bundle and zip headers,
  // padded to 16 bytes once encrypted.
  const size_t size = static_cast<size_t>(state.range(0)) * kMiB;
  testsupport::TempDeviceRoot root;
  const std::string archivePath = root.path() + "/bundle.zip";
  const std::string encryptedPath = root.path() + "/bundle.bin";
  writeLargeArchive(archivePath, size);
  const std::string md5 = encryptFile(archivePath, encryptedPath, "bench-key");
  // Only the encrypted copy is kept and served.
  std::filesystem::remove(archivePath);
  const size_t encryptedSize = std::filesystem::file_size(encryptedPath);

  testsupport::LocalServer server;
  server.server().Get("/bundle.bin", [&](const httplib::Request&, httplib::Response& response) {
    // Each request opens its own stream, and the shared_ptr keeps it alive as long as the provider
    // lambda that reads from it.
    auto file = std::make_shared<std::ifstream>(encryptedPath, std::ios::binary);
    response.set_content_provider(encryptedSize, "application/octet-stream",
                                  [file](size_t offset, size_t length, httplib::DataSink& sink) {
                                    // Each call seeks to the requested offset and sends at most
                                    // 256 KiB. httplib calls again for the rest until
                                    // encryptedSize bytes have gone out.
                                    std::vector<char> piece(std::min<size_t>(length, 256 * 1024));
                                    file->seekg(static_cast<std::streamoff>(offset));
                                    file->read(piece.data(), static_cast<std::streamsize>(piece.size()));
                                    sink.write(piece.data(), static_cast<size_t>(file->gcount()));
                                    return true;
                                  });
  });
  server.start();
  const std::string bundlePath = root.path() + "/Brookmesh.app";
  std::filesystem::create_directories(bundlePath + "/assets");
  // Limits far above the sizes measured here.
  updatetest::writeFile(bundlePath + "/Settings.json",
                        R"({"downloadKeyPrefix":"zavadid@","maxBundleDownloadBytes":1099511627776,)"
                        R"("maxBundleUnpackedBytes":1099511627776})");
  // The limits written above, 1099511627776 bytes, are 2^40, one TiB.
  platform::Bundle::setMain(bundlePath);
  platform::Settings::reset();

  XQUpdateUtils updater;
  Recorder recorder;
  updater.setDelegate(&recorder);
  double peak = 0;
  bench::Spread pipeline;
  bench::Spread openssl;
  for (auto _ : state) {
    recorder.clear();
    // The file object, expected MD5 and decrypt key are set again before every download.
    // "bench-key" is the same init key that encryptFile used.
    updater.setFileObj(platform::Value(platform::Dictionary{{"fileVersion", "2.0"}}));
    updater.setOriginalMd5(md5);
    updater.setOriginalDecryptMd5("bench-key");
    // The reset comes right before the download, so the VmHWM read afterwards covers this download
    // and not the archive's making.
    resetPeakResident();
    const auto start = Clock::now();
    updater.startDownload(server.url() + "/bundle.bin");
    // The main run loop is pumped until the recorder's last code reaches at least 4, or until the
    // 600 limit passes. The check below then demands exactly 4.
    platform::RunLoop::main().runUntil([&] { return recorder.last() >= 4; }, 600);
    const double elapsed = secondsSince(start);
    // The peak kept is the largest across all iterations.
    peak = std::max(peak, peakResidentMiB());
    // Throughput is counted on the encrypted bytes actually transferred.
    pipeline.add(static_cast<double>(encryptedSize) / elapsed / kMiB);
    // With UseManualTime, this elapsed time is what the benchmark reports for the iteration.
    state.SetIterationTime(elapsed);
    if (recorder.last() != 4) state.SkipWithError("the download did not verify");
    // The unpacking runs on; wait for it outside the timing.
    platform::RunLoop::main().runUntil([&] { return recorder.last() >= 8; }, 600);
    // The openssl run starts only after the unpacking, so the two never compete for the disk or
    // CPU.
    openssl.add(opensslMd5MiBps(encryptedPath));
  }
  reportSpreads(state, "pipeline_MiBps", pipeline, openssl);
  state.counters["peak_rss_MiB"] = peak;
  state.SetBytesProcessed(static_cast<int64_t>(encryptedSize) * state.iterations());
  // The main bundle is cleared, so that later benchmarks in the process do not see this folder.
  platform::Bundle::setMain("");
}

// The transport alone: the same HTTP transfer to a delegate that only
// counts the bytes on the main thread, beside `openssl dgst -md5` of the
// same file.
class CountingDelegate : public platform::URLConnectionDelegate {
 public:
  void connectionDidReceiveData(platform::URLConnection&, const platform::Bytes& data) override { bytes += data.size(); }
  void connectionDidFinishLoading(platform::URLConnection&) override { done = true; }
  // Failure also sets done, so the wait ends either way. A failed transfer then shows up as a byte
  // count short of size.
  void connectionDidFailWithError(platform::URLConnection&, const platform::Error&) override { done = true; }
  size_t bytes = 0;
  bool done = false;
};

// Same local server and timing as the pipeline, but the file is plain 'x' bytes, not encrypted,
// and there is no updater.
void BM_TransportOnly(benchmark::State& state) {
  platform::Log::setQuiet(true);
  const size_t size = static_cast<size_t>(state.range(0)) * kMiB;
  testsupport::TempDeviceRoot root;
  const std::string path = root.path() + "/bundle.bin";
  {
    std::ofstream out(path, std::ios::binary);
    std::vector<char> piece(kMiB, 'x');
    // Writes whole MiB pieces: Arg(256) gives exactly 256 MiB, which is what the byte check
    // compares against.
    for (size_t i = 0; i < size; i += kMiB) out.write(piece.data(), kMiB);
  }
  testsupport::LocalServer server;
  server.server().Get("/bundle.bin", [&](const httplib::Request&, httplib::Response& response) {
    auto file = std::make_shared<std::ifstream>(path, std::ios::binary);
    response.set_content_provider(size, "application/octet-stream",
                                  [file](size_t offset, size_t length, httplib::DataSink& sink) {
                                    std::vector<char> piece(std::min<size_t>(length, 256 * 1024));
                                    file->seekg(static_cast<std::streamoff>(offset));
                                    file->read(piece.data(), static_cast<std::streamsize>(piece.size()));
                                    sink.write(piece.data(), static_cast<size_t>(file->gcount()));
                                    return true;
                                  });
  });
  server.start();
  bench::Spread transport;
  bench::Spread openssl;
  for (auto _ : state) {
    CountingDelegate delegate;
    platform::URLRequest request;
    request.url = server.url() + "/bundle.bin";
    const auto start = Clock::now();
    // The connection is held until the end of the iteration, so it is not destroyed while the run
    // loop still delivers its callbacks.
    auto connection = platform::URLConnection::start(request, &delegate);
    platform::RunLoop::main().runUntil([&] { return delegate.done; }, 600);
    const double elapsed = secondsSince(start);
    transport.add(static_cast<double>(size) / elapsed / kMiB);
    state.SetIterationTime(elapsed);
    if (delegate.bytes != size) state.SkipWithError("short transfer");
    openssl.add(opensslMd5MiBps(path));
  }
  reportSpreads(state, "transport_MiBps", transport, openssl);
}

BENCHMARK(BM_TransportOnly)->Arg(256)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// The same work without the transport: the transfer's callbacks fed on this
// (the main) thread with 256 KiB chunks read from the file, the largest the
// URL connection hands over. Shows what the updater itself costs.
void BM_CallbacksOnly(benchmark::State& state) {
  platform::Log::setQuiet(true);
  const size_t size = static_cast<size_t>(state.range(0)) * kMiB;
  testsupport::TempDeviceRoot root;
  const std::string archivePath = root.path() + "/bundle.zip";
  const std::string encryptedPath = root.path() + "/bundle.bin";
  writeLargeArchive(archivePath, size);
  const std::string md5 = encryptFile(archivePath, encryptedPath, "bench-key");
  std::filesystem::remove(archivePath);
  const size_t encryptedSize = std::filesystem::file_size(encryptedPath);
  const std::string bundlePath = root.path() + "/Brookmesh.app";
  std::filesystem::create_directories(bundlePath);
  // Limits far above the sizes measured here.
  updatetest::writeFile(bundlePath + "/Settings.json",
                        R"({"downloadKeyPrefix":"zavadid@","maxBundleDownloadBytes":1099511627776,)"
                        R"("maxBundleUnpackedBytes":1099511627776})");
  platform::Bundle::setMain(bundlePath);
  platform::Settings::reset();

  XQUpdateUtils updater;
  Recorder recorder;
  updater.setDelegate(&recorder);
  bench::Spread callbacks;
  bench::Spread openssl;
  for (auto _ : state) {
    recorder.clear();
    updater.setFileObj(platform::Value(platform::Dictionary{{"fileVersion", "2.0"}}));
    updater.setOriginalMd5(md5);
    updater.setOriginalDecryptMd5("bench-key");
    // No URL is fetched. The connection below is built from an empty request and never started,
    // and the updater gets its callbacks straight from this loop.
    updater.initDownloadPath();
    auto connection = std::make_shared<platform::URLConnection>(platform::URLRequest{}, &updater);
    updater.setConn(connection);
    std::ifstream in(encryptedPath, std::ios::binary);
    platform::Bytes chunk(kChunk);
    const auto start = Clock::now();
    updater.connectionDidReceiveResponse(*connection, platform::HTTPURLResponse{});
    // The read that hits end of file fails but still leaves gcount() > 0, so the short last piece
    // is delivered too. The chunk is then resized back to kChunk for the next read.
    while (in.read(reinterpret_cast<char*>(chunk.data()), static_cast<std::streamsize>(chunk.size())) ||
           in.gcount() > 0) {
      chunk.resize(static_cast<size_t>(in.gcount()));
      updater.connectionDidReceiveData(*connection, chunk);
      chunk.resize(kChunk);
    }
    updater.connectionDidFinishLoading(*connection);
    // Timing ends once the finish callback returns. Code 4 must already have been recorded by
    // then, or the iteration is marked as an error.
    const double elapsed = secondsSince(start);
    callbacks.add(static_cast<double>(encryptedSize) / elapsed / kMiB);
    state.SetIterationTime(elapsed);
    if (recorder.last() != 4) state.SkipWithError("the download did not verify");
    // The unpacking that follows is waited out untimed, before the openssl anchor runs.
    platform::RunLoop::main().runUntil([&] { return recorder.last() >= 8; }, 600);
    openssl.add(opensslMd5MiBps(encryptedPath));
  }
  reportSpreads(state, "callbacks_MiBps", callbacks, openssl);
  state.SetBytesProcessed(static_cast<int64_t>(encryptedSize) * state.iterations());
  platform::Bundle::setMain("");
}

BENCHMARK(BM_CallbacksOnly)->Arg(256)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// Registered for 64 and 256 MiB of noise, five timed downloads each.
BENCHMARK(BM_DownloadPipeline)->Arg(64)->Arg(256)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

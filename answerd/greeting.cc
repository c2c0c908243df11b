#include "answerd/greeting.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "converter/audioin.h"
#include "converter/convert.h"
#include "converter/wav.h"
#include "modem/transcode.h"

namespace {

bool Copy(FILE* in, FILE* out) {
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, in)) > 0)
    if (std::fwrite(buf, 1, n, out) != n) return false;
  return !std::ferror(in);
}

// The sound as 8-bit unsigned mono at the voice rate, in a WAV.
bool Convert(FILE* in, FILE* out, std::string* error) {
  if (!AudioOpen(in, nullptr, 0)) {
    *error = AudioError();
    return false;
  }
  const WavFormat format{WavTagPcm, 8, ConvVoiceRate};
  bool ok = WavWriteHeader(out, format, WavUnknownSize);
  std::vector<uint8_t> buf(AudioMinRead * 4);
  uint64_t bytes = 0;
  int32_t n = 0;
  while (ok && (n = AudioRead(buf.data(), static_cast<uint32_t>(buf.size()))) > 0) {
    ok = std::fwrite(buf.data(), 1, static_cast<size_t>(n), out) == static_cast<size_t>(n);
    bytes += static_cast<uint64_t>(n);
  }
  if (n < 0) *error = AudioError();
  AudioClose();
  if (n < 0) return false;
  if (ok) ok = WavWriteEnd(out, format, bytes, WavUnknownSize);
  if (!ok) *error = std::string("cannot write the converted greeting: ") + std::strerror(errno);
  if (ok && bytes == 0) {
    *error = "no sound in it";
    return false;
  }
  return ok;
}

}  // namespace

GreetingStore::~GreetingStore() {
  if (dir_.empty()) return;
  if (DIR* d = opendir(dir_.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') unlink((dir_ + "/" + e->d_name).c_str());
    closedir(d);
  }
  rmdir(dir_.c_str());
}

bool GreetingStore::MakeDir(std::string* error) {
  if (!dir_.empty()) return true;
  const char* tmp = std::getenv("TMPDIR");
  std::string t = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/answerd-greetings-XXXXXX";
  if (mkdtemp(t.data()) == nullptr) {
    *error = "cannot make a folder for the converted greetings in " + t.substr(0, t.rfind('/')) + ": " +
             std::strerror(errno);
    return false;
  }
  dir_ = t;
  return true;
}

bool GreetingStore::Prepare(const std::string& key, const std::string& source, std::string* ready,
                            std::string* error) {
  if (source.empty()) {
    ready->clear();
    return true;
  }
  FILE* in = std::fopen(source.c_str(), "rb");
  if (in == nullptr) {
    *error = "cannot read " + source + ": " + std::strerror(errno);
    return false;
  }
  if (!MakeDir(error)) {
    std::fclose(in);
    return false;
  }
  // The modem's own voice file goes as it is; anything else is converted.
  const VoiceFileInfo info = VoiceFileProbe(in);
  std::rewind(in);
  const bool voice = info.Kind == VoiceFileKind::Voice;
  const std::string out = dir_ + "/" + key + "-" + std::to_string(++serial_) + (voice ? ".dat" : ".wav");
  FILE* f = std::fopen(out.c_str(), "wb");
  if (f == nullptr) {
    *error = "cannot write " + out + ": " + std::strerror(errno);
    std::fclose(in);
    return false;
  }
  std::string why;
  bool ok = voice ? Copy(in, f) : Convert(in, f, &why);
  if (voice && !ok) why = std::string("cannot copy it: ") + std::strerror(errno);
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    why = std::string("cannot write the converted greeting: ") + std::strerror(errno);
  }
  std::fclose(in);
  if (!ok) {
    unlink(out.c_str());
    *error = source + ": " + why;
    return false;
  }
  // The file ready before under this key goes once the new one is there.
  if (!ready->empty() && ready->rfind(dir_ + "/", 0) == 0) unlink(ready->c_str());
  *ready = out;
  return true;
}

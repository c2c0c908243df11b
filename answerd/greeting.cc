#include "answerd/greeting.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "audio/convert.h"
#include "audio/modemfile.h"
#include "modem/transcode.h"

namespace {

bool Copy(FILE* in, FILE* out) {
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, in)) > 0)
    if (std::fwrite(buf, 1, n, out) != n) return false;
  return !std::ferror(in);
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
  std::string why;
  bool ok = true;
  if (voice) {
    FILE* f = std::fopen(out.c_str(), "wb");
    ok = f != nullptr && Copy(in, f);
    if (f != nullptr && std::fclose(f) != 0) ok = false;
    if (!ok) why = std::string("cannot copy it to ") + out + ": " + std::strerror(errno);
  } else {
    // The library's conversion of any sound file into the modem's formats:
    // 8-bit unsigned mono PCM at the voice rate, which every profile plays.
    char reason[512] = {};
    ok = ConvertToModemFile(source.c_str(), out.c_str(), ModemFileWav8, ConvVoiceRate, reason, sizeof reason) == ConvOk;
    if (!ok) why = reason;
  }
  std::fclose(in);
  if (!ok) {
    unlink(out.c_str());
    *error = why.rfind(source, 0) == 0 ? why : source + ": " + why;
    return false;
  }
  // The file ready before under this key goes once the new one is there.
  if (!ready->empty() && ready->rfind(dir_ + "/", 0) == 0) unlink(ready->c_str());
  *ready = out;
  return true;
}

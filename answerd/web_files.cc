/*
 * Reads list files whole and carries a greeting both ways: an upload into a voice file on disk,
 * and a stored greeting back out as WAV bytes. GreetingInstall works on two temporary files beside
 * dest, the raw upload and the converted result, and renames the result over dest only once it
 * passes the size check. GreetingAsWav converts in memory. A failure comes back as false with a
 * reason in the last argument.
 */
#include "answerd/web_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "answerd/fdio.h"
#include "answerd/web_page.h"
#include "audio/convert.h"
#include "audio/modemfile.h"
#include "audio/voicefile.h"
#include "audio/wav.h"

namespace {

// "/a/b" gives "/a", "/b" gives "/" and a bare "b" gives ".".
std::string Folder(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}


}  // namespace

bool ListFileRead(const std::string& path, std::string* text, std::string* error) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    text->clear();
    // With O_NOFOLLOW a symlink as the last path component fails the open too, but with another
    // errno, so it is an error and not an empty list.
    if (errno == ENOENT) return true;
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  text->clear();
  const bool ok = ReadAll(fd, text);
  if (!ok) *error = path + ": " + std::strerror(errno);
  close(fd);
  return ok;
}

bool GreetingInstall(const std::string& upload, const std::string& dest, std::string* why) {
  if (upload.empty()) {
    *why = "the file is empty";
    return false;
  }
  const std::string dir = Folder(dest);
  std::string src = dir + "/.greeting-upload-XXXXXX", out = dir + "/.greeting-new-XXXXXX";
  const int sfd = mkstemp(src.data());
  if (sfd < 0) {
    *why = dir + ": " + std::strerror(errno);
    return false;
  }
  bool ok = WriteAll(sfd, upload);
  close(sfd);
  const int ofd = ok ? mkstemp(out.data()) : -1;
  if (!ok || ofd < 0) {
    *why = dir + ": " + std::strerror(errno);
    unlink(src.c_str());
    return false;
  }
  // The toolkit's own conversion into the temporary name (whole or not at
  // all); the check and the rename follow. The reason names the upload's
  // temporary file, which is no business of the page's.
  char reason[512];
  if (ConvertToModemFile(src.c_str(), out.c_str(), ModemFileVoice3, 0, reason, sizeof reason) != ConvOk) {
    std::string r = reason;
    if (r.rfind(src + ": ", 0) == 0) r.erase(0, src.size() + 2);
    *why = "it is no sound file that tamro reads (" + r + ")";
    ok = false;
  }
  unlink(src.c_str());
  // The check: what came out is a voice file with at least a tenth of a second of sound.
  close(ofd);
  struct stat st{};
  if (ok && (stat(out.c_str(), &st) != 0 || st.st_size < static_cast<off_t>(VoiceHeadSize + 360))) {
    *why = "it holds no sound (less than a tenth of a second)";
    ok = false;
  }
  // mkstemp made the file with mode 0600; the mode is changed before the rename, so dest never
  // appears without it.
  if (ok && (chmod(out.c_str(), 0640) != 0 || rename(out.c_str(), dest.c_str()) != 0)) {
    *why = dest + ": " + std::strerror(errno);
    ok = false;
  }
  if (!ok) {
    unlink(out.c_str());
    return false;
  }
  // Flushing the directory helps the rename itself survive a power cut. A failure here is ignored,
  // since the new greeting is already in place.
  const int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  return true;
}

bool GreetingAsWav(const std::string& path, std::string* wav, std::string* why) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  std::string bytes;
  if (fd < 0 || !ReadAll(fd, &bytes)) {
    *why = path + ": " + std::strerror(errno);
    if (fd >= 0) close(fd);
    return false;
  }
  close(fd);
  if (WavIsWav(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()))) {
    *wav = std::move(bytes);
    return true;
  }
  Conversion* c = ConversionNew();
  FILE* in = fmemopen(bytes.data(), bytes.size(), "rb");
  char* buf = nullptr;
  size_t len = 0;
  FILE* o = open_memstream(&buf, &len);
  // r starts as a failure, so a null stream or a refused setting skips the run and still ends in
  // the error branch.
  int16_t r = ConvFormatError;
  if (c != nullptr && in != nullptr && o != nullptr && ConversionSetWav(c, {8000, 16}) &&
      (r = ConversionBegin(c, 'w', in)) == ConvOk)
    r = ConversionRun(c, o);
  if (in != nullptr) std::fclose(in);
  // open_memstream guarantees buf and len only after a flush or close, so o must be closed before
  // they are read.
  if (o != nullptr) std::fclose(o);
  char reason[512] = "out of memory";
  if (c != nullptr) ConversionReason(c, reason, sizeof reason, path.c_str());
  ConversionFree(c);
  if (r == ConvOk) *wav = std::string(buf, len);
  std::free(buf);
  if (r != ConvOk) {
    *why = reason;
    return false;
  }
  return true;
}

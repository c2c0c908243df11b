/*
 * Fills a DestFile that the caller owns and that carries one output from DestOpen to its end. The
 * caller writes through Fh, then ends the output with DestCommit, or with DestAbandon if a write
 * failed. Fh is null whenever nothing is open, and both ending functions test it first. Failures
 * leave their cause in errno, so cleanup that could change errno runs between saving and restoring
 * it.
 */
#include "audio/destfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// The mode a new file gets under the process's umask.
mode_t NewFileMode() {
  // The mask can be read only by setting it, so it is put back at once. With mask 022, a new file
  // gets 0644.
  const mode_t Mask = umask(0);
  umask(Mask);
  return 0666 & ~Mask;
}

}  // namespace

bool DestOpen(DestFile* D, const char* Path, bool Sync) {
  D->Fh = nullptr;
  D->Direct = false;
  D->Sync = Sync;
  D->Temp[0] = '\0';
  if (strlen(Path) + 1 > sizeof D->Path) return errno = ENAMETOOLONG, false;
  strcpy(D->Path, Path);
  struct stat St;
  if (lstat(Path, &St) == 0 && S_ISLNK(St.st_mode)) {
    // Written through the link, as opening it would: the link stays.
    char Target[PATH_MAX];
    if (realpath(Path, Target) != nullptr) {
      if (strlen(Target) + 1 > sizeof D->Path) return errno = ENAMETOOLONG, false;
      strcpy(D->Path, Target);
    }
  }
  // A path that doesn't exist fails stat and goes on to the temporary file.
  if (stat(D->Path, &St) == 0 && !S_ISREG(St.st_mode)) {
    if (S_ISDIR(St.st_mode)) return errno = EISDIR, false;
    D->Direct = true;
    D->Fh = fopen(D->Path, "wb");
    if (D->Fh == nullptr) return false;
    setvbuf(D->Fh, nullptr, _IONBF, 0);
    return true;
  }
  // The temporary name: ".NAME.XXXXXX" in the destination's folder.
  const char* Slash = strrchr(D->Path, '/');
  // For "out/a.wav" DirLen is 4 and the name becomes "out/.a.wav.XXXXXX"; without a slash it is 0.
  // Sharing the folder matters because rename can't cross file systems.
  const size_t DirLen = Slash == nullptr ? 0 : size_t(Slash - D->Path) + 1;
  const int N = snprintf(D->Temp, sizeof D->Temp, "%.*s.%s.XXXXXX", int(DirLen), D->Path, D->Path + DirLen);
  if (N < 0 || size_t(N) >= sizeof D->Temp) return D->Temp[0] = '\0', errno = ENAMETOOLONG, false;
  const int Fd = mkostemp(D->Temp, O_CLOEXEC);
  if (Fd < 0) {
    const int Err = errno;
    D->Temp[0] = '\0';
    // Name the destination's own trouble (a missing folder, no right to write there).
    errno = Err;
    return false;
  }
  D->Fh = fdopen(Fd, "wb");
  if (D->Fh == nullptr) {
    const int Err = errno;
    close(Fd);
    unlink(D->Temp);
    D->Temp[0] = '\0';
    return errno = Err, false;
  }
  setvbuf(D->Fh, nullptr, _IONBF, 0);
  return true;
}

bool DestCommit(DestFile* D) {
  if (D->Fh == nullptr) return errno = EBADF, false;
  FILE* F = D->Fh;
  D->Fh = nullptr;
  if (D->Direct) return fclose(F) == 0;
  struct stat St;
  // mkostemp creates the file readable and writable by its owner alone, so the final mode must be
  // set explicitly.
  const mode_t Mode = stat(D->Path, &St) == 0 ? St.st_mode & 07777 : NewFileMode();
  if (fflush(F) != 0 || fchmod(fileno(F), Mode) != 0 || (D->Sync && fsync(fileno(F)) != 0)) {
    const int Err = errno;
    fclose(F);
    unlink(D->Temp);
    return errno = Err, false;
  }
  // fclose can still report a failed write, so the rename waits for its success.
  if (fclose(F) != 0 || rename(D->Temp, D->Path) != 0) {
    const int Err = errno;
    unlink(D->Temp);
    return errno = Err, false;
  }
  D->Temp[0] = '\0';
  return true;
}

void DestAbandon(DestFile* D) {
  if (D->Fh != nullptr) fclose(D->Fh);
  D->Fh = nullptr;
  if (!D->Direct && D->Temp[0] != '\0') unlink(D->Temp);
  D->Temp[0] = '\0';
}

// A fresh folder of the test program's own for the files a test writes: made
// with mkdtemp under $TMPDIR (or /tmp) on first use and removed with all it
// holds when the program ends. No two runs, no two users and no two tests
// running in parallel (CTest runs each test in a process of its own) share a
// file name.
#pragma once
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

inline const std::string& ScratchDir() {
  // Never destroyed: the removal at exit runs after the destructors of
  // statics made later, and needs the name.
  static const std::string& dir = *[] {
    const char* base = getenv("TMPDIR");
    auto* path = new std::string(std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/kovra-test-XXXXXX");
    if (mkdtemp(path->data()) == nullptr) abort();
    static const pid_t owner = getpid();
    atexit([] {
      // A child the test forked that ends through exit() leaves it alone.
      if (getpid() != owner) return;
      std::error_code ec;
      std::filesystem::remove_all(ScratchDir(), ec);
    });
    return path;
  }();
  return dir;
}

// NAME in the scratch folder.
inline std::string ScratchPath(const std::string& name) { return ScratchDir() + "/" + name; }

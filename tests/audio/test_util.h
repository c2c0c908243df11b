// Helpers of the converter tests: byte strings, files, VOC building, the codec
// run on memory, and running the tamro program.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "testsignals/speech_like.h"

using Bytes = std::vector<uint8_t>;

Bytes ReadFile(const std::string& Path);
void WriteFile(const std::string& Path, const Bytes& Data);

// A VOC file header (first block at offset 26, version 1.10).
Bytes VocFileHeader();
// One VOC block: type, 24-bit length of Body, Body.
Bytes VocBlock(uint8_t Type, const Bytes& Body);
// A type 1 block of 8-bit samples with the time constant and pack byte.
Bytes VocSound(const Bytes& Samples, uint8_t TimeConst = 152, uint8_t PackByte = 0);
// A complete VOC: header, one type 1 block, terminator.
Bytes VocFile(const Bytes& Samples);
// A voice file: header with the compression byte, then Data.
Bytes VoiceFile(uint8_t Compression, const Bytes& Data);

struct Codec;
// The codec run on memory from its initial state in one call; its state at
// the end in *After when given.
Bytes EncodeAll(uint8_t Bits, const Bytes& Samples, Codec* After = nullptr);
Bytes DecodeAll(uint8_t Bits, const Bytes& Codes, Codec* After = nullptr);  // samples only, no VOC headers
// The reference codec.
Bytes RefEncode(uint8_t Bits, const Bytes& Samples);
Bytes RefDecode(uint8_t Bits, const Bytes& Codes);

// Speech-like samples: a few drifting tones with bursts, pauses and noise.

struct RunResult {
  int Status;
  std::string Out;
  std::string Err;
};
// Runs a program with Args (argv[1]...) and the locale LC_ALL, capturing
// standard output and standard error.
RunResult RunProgram(const std::string& Program, const std::vector<std::string>& Args,
                     const std::string& Locale = "C");
RunResult RunTamro(const std::vector<std::string>& Args, const std::string& Locale = "C");
// True when Tool is found on PATH.
bool HaveTool(const std::string& Tool);
// The first of Tools that is not installed, or null. A skip inside a helper
// would only leave the helper, so each test skips itself with it.
const char* MissingTool(const std::vector<const char*>& Tools);
// The standard output of a shell command, its standard error dropped.
std::string ShellOut(const std::string& Command);
// A fresh scratch directory, removed by the caller's TempDir.
struct TempDir {
  std::string Path;
  TempDir();
  ~TempDir();
  std::string operator/(const std::string& Name) const { return Path + "/" + Name; }
};

#include <ostream>

namespace {
// Table cases (kept in each test file's unnamed namespace, like this one)
// print as their name, so test names and failures read well.
template <typename T>
  requires requires(const T& C) { C.Name; }
void PrintTo(const T& C, std::ostream* Os) {
  *Os << C.Name;
}
}  // namespace

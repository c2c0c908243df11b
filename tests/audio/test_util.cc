/*
 * Builds the bytes the converter tests feed in, runs the codec and the reference codec over
 * memory, and starts child programs. The VOC builders nest, VocFile around VocSound around
 * VocBlock, so a test can stop at the layer it needs. Tool checks, shell commands and tamro runs
 * all go through RunProgram and so share its locale handling and its status of -1 for a program
 * that did not start or exit normally.
 */
#include "test_util.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "audio/codec.h"
#include "reference_codec.h"

extern char** environ;

// A file that cannot be opened reads as an empty vector, the same as an empty file.
Bytes ReadFile(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(In), {});
}

void WriteFile(const std::string& Path, const Bytes& Data) {
  std::ofstream Out(Path, std::ios::binary);
  Out.write(reinterpret_cast<const char*>(Data.data()), std::streamsize(Data.size()));
}

Bytes VocFileHeader() {
  const std::string Sig = "Creative Voice File\x1A";
  Bytes H(Sig.begin(), Sig.end());
  // Little-endian words: 0x001A is 26, the 20 signature bytes plus these 6; then 0x010A, the
  // version; then its check word, ~0x010A + 0x1234 = 0x1129 in 16 bits.
  for (uint8_t B : {0x1A, 0x00, 0x0A, 0x01, 0x29, 0x11}) H.push_back(B);
  return H;
}

Bytes VocBlock(uint8_t Type, const Bytes& Body) {
  const size_t N = Body.size();
  Bytes B(4 + N);
  B[0] = Type;
  // The length counts Body alone, low byte first: a body of 9617 bytes (0x2591) gives 91 25 00.
  for (int I = 0; I < 3; ++I) B[1 + I] = uint8_t(N >> (8 * I));
  std::copy(Body.begin(), Body.end(), B.begin() + 4);
  return B;
}

// The default time constant 152 means 1000000 / (256 - 152) = 9615 samples a second.
Bytes VocSound(const Bytes& Samples, uint8_t TimeConst, uint8_t PackByte) {
  Bytes Body = {TimeConst, PackByte};
  Body.insert(Body.end(), Samples.begin(), Samples.end());
  return VocBlock(1, Body);
}

Bytes VocFile(const Bytes& Samples) {
  Bytes F = VocFileHeader();
  const Bytes B = VocSound(Samples);
  F.insert(F.end(), B.begin(), B.end());
  // The terminator is a bare type byte with no length, so VocBlock, which writes at least four
  // bytes, cannot make it.
  F.push_back(0);
  return F;
}

Bytes VoiceFile(uint8_t Compression, const Bytes& Data) {
  Bytes F(16 + Data.size());
  const char Magic[] = "Kovra\x02";
  // Six bytes leave out the literal's closing null; header bytes not set here stay zero from the
  // vector.
  std::copy(Magic, Magic + 6, F.begin());
  F[10] = Compression;
  std::copy(Data.begin(), Data.end(), F.begin() + 16);
  return F;
}

Bytes EncodeAll(uint8_t Bits, const Bytes& Samples, Codec* After) {
  Codec C;
  CodecInit(&C, Bits);
  // The room depends on CompBit, so CodecInit has to come first.
  Bytes Out(CodecEncodeRoom(uint32_t(Samples.size()), C.CompBit));
  Out.resize(CodecEncode(&C, Samples.data(), uint32_t(Samples.size()), Out.data()));
  if (After != nullptr) *After = C;
  return Out;
}

Bytes DecodeAll(uint8_t Bits, const Bytes& Codes, Codec* After) {
  Codec C;
  CodecInit(&C, Bits);
  // Sized for at most one sample per input byte.
  Bytes Out(Codes.size());
  Out.resize(CodecDecode(&C, Codes.data(), uint32_t(Codes.size()), Out.data()));
  if (After != nullptr) *After = C;
  return Out;
}

Bytes RefEncode(uint8_t Bits, const Bytes& Samples) {
  RefCodec R(Bits);
  for (uint8_t S : Samples) R.Encode(S);
  return R.Out;
}

Bytes RefDecode(uint8_t Bits, const Bytes& Codes) {
  RefCodec R(Bits);
  Bytes Out;
  for (uint8_t C : Codes) Out.push_back(R.Decode(C));
  return Out;
}

RunResult RunProgram(const std::string& Program, const std::vector<std::string>& Args,
                     const std::string& Locale) {
  int Pipe[2];
  if (pipe(Pipe) != 0) return {-1, "", ""};
  // Standard error goes to a file, so that neither stream can fill and stall.
  char ErrName[] = "/tmp/tamro-stderr-XXXXXX";
  const int ErrFd = mkstemp(ErrName);
  if (ErrFd < 0) return {-1, "", ""};
  // The open descriptor keeps the file alive, so no name is left behind however the run ends.
  unlink(ErrName);
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  // The child performs these in the order added: the copies to 1 and 2 must precede the closes.
  posix_spawn_file_actions_adddup2(&Actions, Pipe[1], 1);
  posix_spawn_file_actions_adddup2(&Actions, ErrFd, 2);
  posix_spawn_file_actions_addclose(&Actions, Pipe[0]);
  posix_spawn_file_actions_addclose(&Actions, Pipe[1]);
  posix_spawn_file_actions_addclose(&Actions, ErrFd);
  std::vector<std::string> Env;
  for (char** E = environ; *E != nullptr; ++E) {
    const std::string Var = *E;
    if (Var.rfind("LC_", 0) != 0 && Var.rfind("LANG", 0) != 0) Env.push_back(Var);
  }
  Env.push_back("LC_ALL=" + Locale);
  std::vector<char*> Argv = {const_cast<char*>(Program.c_str())};
  for (const std::string& A : Args) Argv.push_back(const_cast<char*>(A.c_str()));
  Argv.push_back(nullptr);
  // Envp points into the strings of Env, so Env must not grow from here on.
  std::vector<char*> Envp;
  for (std::string& E : Env) Envp.push_back(E.data());
  Envp.push_back(nullptr);
  pid_t Pid;
  const int Err = posix_spawnp(&Pid, Program.c_str(), &Actions, nullptr, Argv.data(), Envp.data());
  posix_spawn_file_actions_destroy(&Actions);
  // While the parent holds a write end, the read loop below would never see the end of the output.
  close(Pipe[1]);
  std::string Out;
  char Buf[4096];
  // Drained before waitpid, since a child blocked on a full pipe would never exit.
  for (ssize_t N; (N = read(Pipe[0], Buf, sizeof Buf)) > 0;) Out.append(Buf, size_t(N));
  close(Pipe[0]);
  int Status = 0;
  if (Err == 0) waitpid(Pid, &Status, 0);
  std::string ErrText;
  // The child shares this file offset, which its writes have left at the end.
  lseek(ErrFd, 0, SEEK_SET);
  for (ssize_t N; (N = read(ErrFd, Buf, sizeof Buf)) > 0;) ErrText.append(Buf, size_t(N));
  close(ErrFd);
  if (Err != 0) return {-1, Out, ErrText};
  return {WIFEXITED(Status) ? WEXITSTATUS(Status) : -1, Out, ErrText};
}

RunResult RunTamro(const std::vector<std::string>& Args, const std::string& Locale) {
  return RunProgram(TAMRO_PATH, Args, Locale);
}

bool HaveTool(const std::string& Tool) {
  return RunProgram("sh", {"-c", "command -v " + Tool + " >/dev/null"}).Status == 0;
}

const char* MissingTool(const std::vector<const char*>& Tools) {
  for (const char* T : Tools)
    if (!HaveTool(T)) return T;
  return nullptr;
}

std::string ShellOut(const std::string& Command) { return RunProgram("sh", {"-c", Command + " 2>/dev/null"}).Out; }

TempDir::TempDir() {
  // A writable array, because mkdtemp puts the final name in place of the X's.
  char Templ[] = "/tmp/tamro-test-XXXXXX";
  Path = mkdtemp(Templ);
}

TempDir::~TempDir() { std::filesystem::remove_all(Path); }

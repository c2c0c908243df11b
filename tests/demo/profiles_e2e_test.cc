// End-to-end on each modem family: voicedemo --modem auto against modemsim's
// kovra, usr5637 and cx930xx at the real rate. The screen is the default
// modem's, test.dat is a voice file that sounds like what the caller said,
// and what the line heard sounds like the greeting and the recording (the
// PCM modems get and give 8-bit PCM at 8000 Hz: everything is converted on
// the way, so the sound is compared, not the bytes).
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "audio/codec.h"
#include "audio/resample.h"
#include "audio/voicefile.h"
#include "screen_texts.h"
#include "support/child_wait.h"
#include "support/modem_peer.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The sound of a voice file (decoded, 9615 Hz) or of an 8-bit PCM WAV, as
// signed values around 0.
struct Sound {
  std::vector<float> S;
  uint32_t Rate = 0;
};

Sound Decode(const fs::path& p) {
  const std::string all = ReadFile(p);
  Sound out;
  if (all.size() >= 44 && all.compare(0, 4, "RIFF") == 0) {
    const size_t data = all.find("data", 12);
    if (data == std::string::npos) return out;
    std::memcpy(&out.Rate, all.data() + 24, 4);
    for (size_t i = data + 8; i < all.size(); ++i) out.S.push_back(static_cast<uint8_t>(all[i]) - 128.0f);
    return out;
  }
  if (all.size() < VoiceHeadSize) return out;
  const int16_t bits = VoiceHeaderCheck(reinterpret_cast<const uint8_t*>(all.data()));
  if (bits < 0) return out;
  const uint32_t len = static_cast<uint32_t>(all.size() - VoiceHeadSize) / 3 * 3;
  std::vector<uint8_t> codes(len * 4 + 8), samples(len * 4 + 8);
  const uint32_t n = UnpackCodes(reinterpret_cast<const uint8_t*>(all.data()) + VoiceHeadSize, len,
                                 static_cast<uint8_t>(bits), codes.data());
  Codec c;
  CodecInit(&c, static_cast<uint8_t>(bits));
  CodecDecode(&c, codes.data(), n, samples.data());
  for (uint32_t i = 0; i < n; ++i) out.S.push_back(samples[i] - 128.0f);
  out.Rate = VoiceSampleRate;
  return out;
}

Sound Resampled(const Sound& in, uint32_t rate) {
  if (in.Rate == rate) return in;
  auto r = std::make_unique<Resampler>();
  EXPECT_TRUE(ResamplerInit(r.get(), in.Rate, rate));
  std::vector<int16_t> src(in.S.size()), dst(ResamplerRoom(r.get(), static_cast<uint32_t>(in.S.size())) + 4096);
  for (size_t i = 0; i < in.S.size(); ++i) src[i] = static_cast<int16_t>(in.S[i] * 256);
  uint32_t n = ResamplerRun(r.get(), src.data(), static_cast<uint32_t>(src.size()), dst.data());
  n += ResamplerFlush(r.get(), dst.data() + n);
  Sound out;
  out.Rate = rate;
  for (uint32_t i = 0; i < n; ++i) out.S.push_back(dst[i] / 256.0f);
  return out;
}

// The best normalised correlation of b against the start of a, over lags of
// up to 50 ms either way, on the length they share.
double Likeness(const Sound& a, const Sound& b) {
  const int maxLag = static_cast<int>(a.Rate / 20);
  const size_t n = std::min(a.S.size(), b.S.size());
  if (n < static_cast<size_t>(4 * maxLag)) return 0;
  double best = 0;
  for (int lag = -maxLag; lag <= maxLag; lag += 1) {
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = static_cast<size_t>(maxLag); i + maxLag < n; i += 2) {
      const float x = a.S[i], y = b.S[static_cast<size_t>(static_cast<long>(i) + lag)];
      ab += x * y;
      aa += x * x;
      bb += y * y;
    }
    if (aa > 0 && bb > 0) best = std::max(best, ab / std::sqrt(aa * bb));
  }
  return best;
}

pid_t Spawn(const std::vector<std::string>& argv, const fs::path& cwd, int in, int out, int err) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  setsid();
  if (chdir(cwd.c_str()) != 0) _exit(126);
  dup2(in, 0);
  dup2(out, 1);
  dup2(err, 2);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execv(args[0], args.data());
  _exit(127);
}

// Waits at most limit for pid; its exit status, or -1 (then it is killed).
int Wait(pid_t pid, std::chrono::seconds limit) {
  int status = 0;
  if (!WaitChildOrKill(pid, std::chrono::steady_clock::now() + limit, &status, 10ms)) return -1;
  return ExitOrSignal(status);
}

class ProfileCall : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/profile-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    Dir = tmpl;
    for (const char* f : {"greet1.dat", "greet.dat", "caller.dat"}) fs::copy_file(fs::path(SAMPLES_DIR) / f, Dir / f);
    fs::create_directory(Dir / "heard");
  }
  void TearDown() override {
    if (HasFailure()) {
      std::cerr << "modemsim transcript:\n" << ReadFile(Dir / "sim.log") << "\nvoicedemo stderr:\n"
                << ReadFile(Dir / "demo.err") << "\n(kept " << Dir << ")\n";
    } else {
      fs::remove_all(Dir);
    }
  }
  fs::path Dir;
};

// The whole call at the real rate: key 1 two seconds into the greeting, the
// caller's message, a tone from the keyboard, ESC, the playback.
TEST_P(ProfileCall, SameScreenAndTheSoundOfTheFiles) {
  const std::string profile = GetParam();
  const fs::path link = Dir / "modem";
  int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  int simOut = open((Dir / "sim.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const pid_t sim = Spawn({MODEMSIM_BIN, "--profile", profile, "--link", link.string(), "--out", (Dir / "heard").string(),
                           "--log", (Dir / "sim.log").string(), "--caller", "press 1 in tx 1 after 2s", "--caller",
                           "speak caller.dat", "--caller", "stop q"},
                          Dir, null, simOut, simOut);
  close(simOut);
  for (int i = 0; i < 500 && !fs::exists(fs::symlink_status(link)); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(fs::exists(fs::symlink_status(link)));
  int keys[2], out[2];
  ASSERT_EQ(pipe2(keys, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  int err = open((Dir / "demo.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const pid_t demo = Spawn({VOICEDEMO_BIN, "--modem", "auto", "--device", link.string()}, Dir, keys[0], out[1], err);
  close(keys[0]);
  close(out[1]);
  close(err);
  close(null);
  // Keys wait in the pipe until the keyboard part reads them.
  ASSERT_EQ(write(keys[1], "1\x1b", 2), 2);
  close(keys[1]);
  std::string screen;
  char buf[512];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) screen.append(buf, static_cast<size_t>(n));
  close(out[0]);
  EXPECT_EQ(Wait(demo, 90s), 0);
  EXPECT_EQ(Wait(sim, 10s), 0);
  EXPECT_EQ(screen, kBanner + kOpened + Detected('1') + kKeyboard + "DTMF 1 is generating\n\r" + kPlayedOk);
  EXPECT_NE(ReadFile(Dir / "demo.err").find("the modem is a " + profile), std::string::npos);

  // test.dat: a voice file with the compression byte 0, the caller's voice.
  const std::string rec = ReadFile(Dir / "test.dat");
  ASSERT_GT(rec.size(), VoiceHeadSize);
  EXPECT_EQ(rec.substr(0, VoiceHeadSize), std::string("Kovra\x02\0\0\0\0\0\0\0\0\0\0", 16));
  const Sound caller = Decode(Dir / "caller.dat");
  const Sound recorded = Decode(Dir / "test.dat");
  // All the caller said; a modem whose silence detection is on by default
  // (5 s, as the USR references give it) adds the quiet before its DLE q.
  EXPECT_GE(recorded.S.size(), caller.S.size() * 99 / 100);
  EXPECT_LE(recorded.S.size(), caller.S.size() + 55 * VoiceSampleRate / 10);
  EXPECT_GT(Likeness(caller, recorded), 0.9);
  EXPECT_LT(Likeness(Decode(Dir / "greet.dat"), recorded), 0.5) << "the likeness tells sounds apart";

  // The line heard the greeting, cut at the key, and the recording played back.
  std::vector<fs::path> heard;
  for (const auto& e : fs::directory_iterator(Dir / "heard")) heard.push_back(e.path());
  std::sort(heard.begin(), heard.end());
  ASSERT_GE(heard.size(), 2u);
  const Sound greeting = Decode(heard.front());
  ASSERT_GT(greeting.Rate, 0u);
  EXPECT_NEAR(greeting.S.size() / static_cast<double>(greeting.Rate), 2.0, 0.4);  // the key came 2 s in
  EXPECT_GT(Likeness(Resampled(Decode(Dir / "greet1.dat"), greeting.Rate), greeting), 0.9);
  const Sound playback = Decode(heard.back());
  EXPECT_GT(Likeness(Resampled(recorded, playback.Rate), playback), 0.9);
}

INSTANTIATE_TEST_SUITE_P(Families, ProfileCall, ::testing::Values("kovra", "usr5637", "cx930xx"));

// Runs voicedemo with args on device until it ends; its screen, standard
// error and exit status.
struct DemoRun {
  std::string Screen, Err;
  int Status;
};

DemoRun Demo(const fs::path& dir, const std::vector<std::string>& args) {
  int keys[2], out[2];
  EXPECT_EQ(pipe2(keys, O_CLOEXEC), 0);
  EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
  int err = open((dir / "demo.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  std::vector<std::string> argv{VOICEDEMO_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  const pid_t demo = Spawn(argv, dir, keys[0], out[1], err);
  close(keys[0]);
  close(keys[1]);
  close(out[1]);
  close(err);
  DemoRun r;
  char buf[512];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) r.Screen.append(buf, static_cast<size_t>(n));
  close(out[0]);
  r.Status = Wait(demo, 60s);
  r.Err = ReadFile(dir / "demo.err");
  return r;
}

// The default modem's commands on a USB modem: it refuses AT+VSM=2, and
// voicedemo says so, names --modem auto and claims no success.
TEST_F(ProfileCall, DefaultCommandsOnAUsbModemGiveTheHint) {
  const fs::path link = Dir / "modem";
  int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  const pid_t sim = Spawn({MODEMSIM_BIN, "--profile", "usr5637", "--fast", "--link", link.string(), "--log",
                           (Dir / "sim.log").string()},
                          Dir, null, null, null);
  close(null);
  for (int i = 0; i < 500 && !fs::exists(fs::symlink_status(link)); ++i) std::this_thread::sleep_for(10ms);
  const DemoRun r = Demo(Dir, {"--device", link.string()});
  Wait(sim, 10s);
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Screen, kBanner + kOpened + "Can't start voice mode\n\r");
  EXPECT_NE(r.Err.find("the modem refused AT+VSM=2: ERROR"), std::string::npos) << r.Err;
  EXPECT_NE(r.Err.find("try --modem auto"), std::string::npos) << r.Err;
}

// A modem of no family known, under auto: refused with what it answered and
// the families known, before any voice command.
TEST_F(ProfileCall, UnknownModemUnderAutoIsRefused) {
  ModemPeer peer;
  peer.Answers = {{"ATI0", "\r\n28800\r\n\r\nOK\r\n"},
                  {"ATI3", "\r\nAcme Fax 1.0\r\n\r\nOK\r\n"},
                  {"+GMM", "\r\nERROR\r\n"}};
  PtyPeer pty(7, peer);
  ASSERT_TRUE(pty.Ok());
  const DemoRun r = Demo(Dir, {"--modem", "auto", "--device", std::getenv("FOSSIL_PORT7")});
  pty.Stop();
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Screen, kBanner + "open the port successful. Status = 1\n");
  EXPECT_NE(r.Err.find("not of a family known (kovra, usr5637, cx930xx); it answered ATI0: 28800; I3: Acme Fax 1.0; "
                       "+GMM: ERROR"),
            std::string::npos)
      << r.Err;
  for (const std::string& line : peer.Lines) EXPECT_EQ(line.find("+VSM"), std::string::npos) << line;
}

}  // namespace

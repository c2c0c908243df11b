// Any sound file as a greeting: made ready once at the start, played on every
// profile as long as it is; a file that cannot be read or converted is
// refused at the start (status 2, the reason) and, on a reload, leaves the
// greeting before it in use.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace {

struct Sound {
  const char* Name;
  const char* File;
  // An empty list means no command: the file is then cut from a recorded sample. The first word is
  // a program's bare name, looked up in /usr/bin.
  std::vector<std::string> Make;  // the command that makes it; OUT stands for the file
  // Must agree with the length the command makes, as the test expects to hear this much on the
  // line; for a row without a command it is also the length to cut.
  double Seconds;
};
void PrintTo(const Sound& c, std::ostream* os) { *os << c.Name; }

// The rows vary container, sample rate and channels. The reload test takes the first row by its
// index, so that place must keep a sound whose file is greeting.wav, the name that test
// overwrites.
const Sound Sounds[] = {
    {"Wav44kStereo", "greeting.wav", {"sox", "-n", "-r", "44100", "-c", "2", "OUT", "synth", "1.5", "sine", "440"}, 1.5},
    {"Mp3", "greeting.mp3", {"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=1.5", "OUT"}, 1.5},
    {"Flac", "greeting.flac", {"sox", "-n", "-r", "22050", "OUT", "synth", "1.2", "sine", "300"}, 1.2},
    {"Wav16BitMono8k", "greeting8k.wav", {"sox", "-n", "-r", "8000", "-b", "16", "OUT", "synth", "1.0", "sine", "500"}, 1.0},
    {"VoiceFile", "greeting.dat", {}, 1.5},
};


// Each sound is played on each of the harness's runs, as a converted file may fit one modem
// profile and not another.
class AnyGreeting : public testing::TestWithParam<std::tuple<Run, Sound>> {};

// Takes the length from the simulator's transcript, so it is what reached the line and not what
// the program says it sent. From "transmission 1 ended: 12000 data bytes (1.50 s of voice" it
// returns 1.5. Without such a line it returns -1, which no expected length comes near.
double FirstTransmissionSeconds(const std::string& t) {
  std::smatch m;
  if (!std::regex_search(t, m, std::regex("transmission 1 ended: [0-9]+ data bytes \\(([0-9.]+) s of voice"))) return -1;
  return std::atof(m[1].str().c_str());
}

// Creates the sound in the test's folder and returns its path. A failed command is reported with
// EXPECT, since gtest's ASSERT cannot be used in a function that returns a value; the caller then
// goes on and fails later as well.
std::string Made(const Bench& b, const Sound& s) {
  const std::string out = b.Path(s.File);
  if (s.Make.empty()) {
    b.Write(s.File, CutVoiceFile(std::string(SAMPLES_DIR) + "/greet1.dat", s.Seconds));
    return out;
  }
  std::vector<std::string> argv;
  // Only a word that is exactly OUT is replaced, unlike the placeholders elsewhere that may stand
  // inside a longer word.
  for (const std::string& a : s.Make) argv.push_back(a == "OUT" ? out : a);
  argv[0] = "/usr/bin/" + argv[0];
  const Result r = RunProgram(argv);
  EXPECT_EQ(r.Status, 0) << r.Err;
  return out;
}

// One whole call: the greeting is transmission 1, and the caller hangs up half a second into the
// first recording. With --calls 1 the program ends by itself, and only then is the simulator
// waited for and the transcript judged.
TEST_P(AnyGreeting, PlaysWholeOnTheLine) {
  const auto& [run, sound] = GetParam();
  Bench b;
  const std::string greeting = Made(b, sound);
  const std::string conf = b.Config(greeting, {"rings = 2"});
  std::vector<std::string> sim = {"--profile", run.Profile, "--ring", "4", "--cid", "5551234", "--caller",
                                  "hangup rx 1 after 0.5s"};
  if (run.Fast) sim.push_back("--fast");
  b.StartSim(sim);
  const Result r = b.Answerd({"--config", conf, "run", "--calls", "1"}, 60000);
  ASSERT_EQ(b.WaitSim(), 0);
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Err.find("could not be played"), std::string::npos) << r.Err;
  // The tolerance of 0.05 s allows for rounding at the ends, but a greeting cut short or played at
  // a wrong rate falls well outside it.
  EXPECT_NEAR(FirstTransmissionSeconds(b.Transcript()), sound.Seconds, 0.05) << b.Transcript();
  ASSERT_EQ(b.Rows().size(), 1u);
  EXPECT_EQ(b.Rows()[0].Action, "message");
}

// The run's name is part of the test's name because each sound comes up once for each run, and
// gtest needs the names to differ.
std::string SoundName(const testing::TestParamInfo<std::tuple<Run, Sound>>& i) {
  const auto& [run, s] = i.param;
  return RunName(run) + "_" + s.Name;
}

// Combine makes all pairs, so one more sound adds as many tests as there are runs.
INSTANTIATE_TEST_SUITE_P(Answerd, AnyGreeting,
                         testing::Combine(testing::ValuesIn(EveryRun),
                                          testing::ValuesIn(Sounds)),
                         SoundName);

struct BadSound {
  const char* Name;
  const char* Bytes;
  // Searched for in the whole of standard error, so it should be a phrase that the path and the
  // rest of the line do not contain.
  const char* Reason;  // a part of the reason
};
void PrintTo(const BadSound& c, std::ostream* os) { *os << c.Name; }

class RefusedGreeting : public testing::TestWithParam<BadSound> {};

// No simulator is started, so the refusal has to come without a modem to talk to.
TEST_P(RefusedGreeting, AtTheStartWithTheReason) {
  const BadSound& c = GetParam();
  Bench b;
  b.Write("greeting.wav", c.Bytes);
  const std::string conf = b.Config(b.Path("greeting.wav"), {"rings = 2"});
  const Result r = RunProgram({ANSWERD_PATH, "--config", conf, "run"}, 10000);
  EXPECT_EQ(r.Status, 2);
  // rfind with position 0 can only match at the very start, so this is a test of the prefix. The
  // line number that follows is left open, as Config decides where the greeting's line stands.
  EXPECT_EQ(r.Err.rfind("answerd: " + conf + ":", 0), 0u) << r.Err;
  EXPECT_NE(r.Err.find(": greeting: " + b.Path("greeting.wav") + ": "), std::string::npos) << r.Err;
  EXPECT_NE(r.Err.find(c.Reason), std::string::npos) << r.Err;
}

INSTANTIATE_TEST_SUITE_P(Answerd, RefusedGreeting,
                         testing::Values(BadSound{"Text", "hello, this is not a sound\n", "not a"},
                                         BadSound{"Empty", "", "empty"},
                                         BadSound{"CutWavHeader", "RIFF\x24\x08\x00\x00WAVEfmt ", ""}),
                         [](const testing::TestParamInfo<BadSound>& i) { return i.param.Name; });

// A reload with a greeting that cannot be converted keeps the one before:
// the next call hears it whole.
TEST(AnswerdGreetingReload, BadFileKeepsTheGreetingBefore) {
  // The waits keep the steps in order: ready shows the good greeting was taken in, then the file
  // is spoilt and SIGHUP sent, and the log line about keeping the old one comes before the end of
  // the call is awaited. Spoiling the file earlier would test the start instead.
  Bench b;
  const Sound& wav = Sounds[0];
  const std::string greeting = Made(b, wav);
  const std::string conf = b.Config(greeting, {"rings = 2"});
  // The call comes 4 s in, to leave time for the reload before it.
  b.Write("script", "call after 4s from 5551234\nhangup rx 1 after 0.3s\n");
  b.StartSim({"--fast", "--script", b.Path("script")});
  const pid_t pid = b.StartAnswerd({"--config", conf, "run", "--calls", "1"});
  ASSERT_TRUE(WaitForText(b.Path("answerd.err"), "ready", 10000)) << ReadFile(b.Path("answerd.err"));
  b.Write("greeting.wav", "not a sound any more");
  kill(pid, SIGHUP);
  ASSERT_TRUE(WaitForText(b.Path("answerd.err"), "(the greeting read before stays in use)", 10000))
      << ReadFile(b.Path("answerd.err"));
  const Result r = b.WaitAnswerd(pid, 30000);
  b.WaitSim();
  EXPECT_EQ(r.Status, 0) << r.Err;
  // The file on disk is plain text by now, so 1.5 s of voice can only come from the greeting
  // converted at the start.
  EXPECT_NEAR(FirstTransmissionSeconds(b.Transcript()), wav.Seconds, 0.05) << b.Transcript();
}

}  // namespace

namespace {

struct ScreenCase {
  const char* Name;
  const char* Screen;
  const char* Cid;  // "" for none
  // What the caller does, with tx for the program's transmissions and rx for its recordings. A 1
  // pressed in tx 1, the prompt, makes rx 1 the message; a 1 pressed after the prompt falls in rx
  // 1, the wait for the key, and the message is rx 2. So the hang-up is tied to rx 1 in one row
  // and to rx 2 in the other.
  std::vector<std::string> Script;
  const char* Action;
  // A part of the log line, which ties the wording to the settings in the test: "in 2 s" follows
  // screen_seconds.
  const char* Log;
};
void PrintTo(const ScreenCase& c, std::ostream* os) { *os << c.Name; }

// answerd answers after 2 rings; the prompt is 1 s, the greeting 0.5 s, a
// screened caller has 2 s for the 1.
const ScreenCase ScreenCases[] = {
    {"RobocallPressesNothing", "unknown", "", {}, "screened",
     "call from an unknown number: screened, no 1 pressed in 2 s, hung up"},
    {"OneDuringThePrompt", "unknown", "", {"press 1 tx 1 after {0.3}", "hangup rx 1 after {1}"}, "message",
     "call from an unknown number: message 1 s, ended by the caller's hang-up, 1 pressed to leave a message"},
    {"OneAfterThePrompt", "unknown", "P", {"press 1 rx 1 after {0.5}", "hangup rx 2 after {1}"}, "message",
     "call from a withheld number: message 1 s, ended by the caller's hang-up, 1 pressed to leave a message"},
    {"OtherKeysDoNotPass", "unknown", "", {"press 2 tx 1 after {0.3}", "press 9 rx 1 after {0.5}"}, "screened",
     "call from an unknown number: screened, no 1 pressed in 2 s, hung up"},
    {"KnownNumberNotScreened", "unknown", "5551234", {"hangup rx 1 after {1}"}, "message",
     "call from 5551234: message 1 s, ended by the caller's hang-up"},
    {"AllScreensKnownNumbers", "all", "5551234", {}, "screened", "call from 5551234: screened, no 1 pressed in 2 s"},
};

class Screening : public testing::TestWithParam<std::tuple<Run, ScreenCase>> {};

// A screened call is still entered in the log, so one row is expected in each case; what differs
// is its action and whether a message file exists.
TEST_P(Screening, OnlyAOneLeavesAMessage) {
  const auto& [run, c] = GetParam();
  Bench b;
  // Greeting and prompt are cut from the same sample at different lengths, so the transcript's
  // durations tell them apart.
  b.Write("greeting.dat", CutVoiceFile(std::string(SAMPLES_DIR) + "/greet1.dat", 0.5));
  b.Write("press1.dat", CutVoiceFile(std::string(SAMPLES_DIR) + "/greet1.dat", 1.0));
  const std::string conf = b.Config(b.Path("greeting.dat"), {"rings = 2", std::string("screen = ") + c.Screen,
                                                              "screen_greeting = " + b.Path("press1.dat"),
                                                              "screen_seconds = 2", "silence = 0"});
  std::vector<std::string> sim = {"--profile", run.Profile, "--ring", "4"};
  if (*c.Cid) {
    sim.push_back("--cid");
    sim.push_back(c.Cid);
  }
  for (const std::string& l : c.Script) {
    sim.push_back("--caller");
    // The times in braces go through InBytes together with the profile before the simulator sees
    // the line, so one script serves all profiles.
    sim.push_back(InBytes(l, run.Profile));
  }
  if (run.Fast) sim.push_back("--fast");
  b.StartSim(sim);
  // Taken after the simulator is started, so the time measured is that of the program's run alone.
  const auto t0 = std::chrono::steady_clock::now();
  const Result r = b.Answerd({"--config", conf, "run", "--calls", "1"}, 60000);
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  ASSERT_EQ(b.WaitSim(), 0);
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_NE(r.Err.find(c.Log), std::string::npos) << r.Err << b.Transcript();
  ASSERT_EQ(b.Rows().size(), 1u);
  EXPECT_EQ(b.Rows()[0].Action, c.Action);
  const std::string t = b.Transcript();
  if (std::string(c.Action) == "screened") {
    EXPECT_TRUE(b.Messages().empty());
    // The prompt alone was played, and the line is on hook again.
    EXPECT_EQ(t.find("transmission 2 ended"), std::string::npos) << t;
    // The program itself must end a screened call; in the rows without a hang-up in the script the
    // caller stays on the line.
    EXPECT_NE(t.find("the program hangs up"), std::string::npos) << t;
    EXPECT_LT(took, 30.0);
  }
}

std::string ScreenName(const testing::TestParamInfo<std::tuple<Run, ScreenCase>>& i) {
  const auto& [run, c] = i.param;
  return RunName(run) + "_" + c.Name;
}

// All pairs of run and case again, named by ScreenName in the same way as the sounds above.
INSTANTIATE_TEST_SUITE_P(Answerd, Screening, testing::Combine(testing::ValuesIn(EveryRun), testing::ValuesIn(ScreenCases)),
                         ScreenName);

}  // namespace

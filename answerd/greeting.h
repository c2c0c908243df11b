// Greetings as the owner gives them (any sound file libsndfile reads, a WAV
// at any rate and channel count, or the modem's voice file), made ready once
// (at the start, at each reload) as a file the line plays on every modem: a
// voice file stays as it is, anything else becomes 8-bit mono PCM at the
// voice rate. The ready files live in a private folder of the service, so
// that a greeting moved or broken later is no failure at call time.
#pragma once
#include <string>

class GreetingStore {
 public:
  GreetingStore() = default;
  ~GreetingStore();
  GreetingStore(const GreetingStore&) = delete;
  GreetingStore& operator=(const GreetingStore&) = delete;

  // Makes `source` ready under the name `key`; *ready: the file to play.
  // False with *error (one line: why the file cannot be read or converted);
  // what was ready before under `key` stays then. An empty source: nothing
  // to play ("" in *ready).
  bool Prepare(const std::string& key, const std::string& source, std::string* ready, std::string* error);

 private:
  bool MakeDir(std::string* error);
  std::string dir_;
  unsigned serial_ = 0;
};

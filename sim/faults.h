// What radio-sim sends and when: its options, the module's answer to every line received
// with the fault modes applied, and the endless output of --flood and --garbage. No OS
// calls and no clock of its own: the pseudo-terminal loop in main.cpp hands in each line
// with the time it came and writes every chunk once it is due.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "module/protocol.h"
#include "sim/band.h"

namespace radiosim {

// The module's own answer to "RADIO1=", from module/'s reply builder.
std::string ok_answer();

struct Options {
  std::string link;
  std::string log;
  bool exit_on_close = false;
  bool silent = false;
  bool echo = false;
  bool flood = false;
  bool garbage = false;
  bool junk = false;
  long answer_delay = 0;
  long ok_delay = 0;
  long split_ok = -1;
  long split_bytes = -1;
  long hangup_after = -1;
  long pre_lines = 0;
  long overlong = -1;
  std::string ok_reply = ok_answer();
  bool has_level_reply = false;
  std::string level_reply;
  bool has_stereo_reply = false;
  std::string stereo_reply;
  bool has_write_reply = false;
  std::string write_reply;
  bool has_seed = false;
  std::uint64_t seed = 0;
};

// Reads the command line into *o: -1 to go on, else the status to end with (0 after
// --help, which is printed on stdout; 2 after a message on stderr).
int parse_options(int argc, char** argv, Options* o);
void usage(std::FILE* out);

struct Chunk {
  std::int64_t due;  // milliseconds, on the clock of the times handed in
  std::string bytes;
};

class Responder {
 public:
  // seed drives --garbage; the options are kept by reference.
  Responder(const Options& o, std::uint64_t seed);
  Responder(const Responder&) = delete;  // its band and module point into it
  Responder& operator=(const Responder&) = delete;

  // A line received at now, without its line feed: the module acts on it, and what goes
  // back is appended to out, in the order it is due.
  void on_line(std::int64_t now, const char* line, std::size_t length, std::vector<Chunk>* out);
  // A retune's held line 1 (the module's rule): milliseconds until it is due at now
  // (radiomod::kNothingDue: none), and the module's turn to write it once it is.
  std::uint16_t due_in_ms(std::int64_t now);
  void idle(std::int64_t now);
  // The port was closed: nothing held back waits for an answer that was dropped.
  void on_close() { reply_tail_ = 0; }
  // The five bytes of every write the tuner took since the last call, oldest first (the
  // boot's too): the calls above make them, at the time they were handed.
  std::vector<std::array<std::uint8_t, radiomod::kTunerBytes>> take_writes();

  // Whether output goes out without pause (--flood or --garbage, unless --silent), and
  // its next piece.
  bool continuous() const;
  std::string next_block();

 private:
  std::int64_t reply_start(std::int64_t now, std::int64_t delay) const;
  void add_reply(std::int64_t at, const std::string& bytes, std::vector<Chunk>* out);
  std::int64_t add_bytewise(std::int64_t at, const std::string& bytes, std::vector<Chunk>* out);
  void add_overlong(std::int64_t at, std::vector<Chunk>* out);
  std::uint64_t next_random();
  std::string flood_block();
  std::string garbage_block();
  static void on_tuner_write(void* self, const std::uint8_t* bytes);

  const Options& opt_;
  BandTuner band_;
  std::vector<std::array<std::uint8_t, radiomod::kTunerBytes>> writes_;
  radiomod::Dispatcher module_{band_tuner(&band_)};
  std::int64_t reply_tail_ = 0;
  unsigned junk_next_ = 0;
  unsigned flood_count_ = 0;
  std::uint64_t rng_ = 0;
};

}  // namespace radiosim

/*
 * Runs one command against the radio module and turns the outcome into an exit status. main sets
 * up the signal handlers and the emulated port, then Run parses the arguments and calls the
 * command's function. A function that talks to the module checks its arguments before it opens
 * anything, goes through Begin, and from then on returns through End, which closes the port before
 * it prints. Helpers return 0 to go on and another status to stop, with the message already on
 * standard error unless a stop signal came. main reads stopSignal and outputError last to settle
 * the final status.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ctl/ctl.h"
#include "ctl/radio.h"
#include "module/protocol.h"
#include "module/tea5767.h"
#include "sim/emulated_port.h"
#include "tuner/tuner.h"

#ifndef TOLVENAR_VERSION
#define TOLVENAR_VERSION "unknown"
#endif

namespace {

using namespace ctl;

// The defaults and ranges are written out by hand here, so a change to kDefaultMinLevel or to the
// defaults in Scan has to be made in this text too.
constexpr char kUsageText[] =
    "usage: tolvenar-ctl COMMAND [PORT] [ARGUMENTS]\n"
    "The Tolvenar radio module from a shell. Without PORT, the ports the panel searches are\n"
    "tried, as the panel tries them, and the one found is named on standard error. The\n"
    "PORT demo: is the module's emulator inside this program, to try it without a board.\n"
    "\n"
    "commands:\n"
    "  ports [--probe]          the ports the panel searches: present, allowed, held or free\n"
    "  status [PORT]            frequency, ready, band-limit, level, stereo, if, tuner\n"
    "  tune [PORT] MHZ          tune to MHZ (87.5 to 108.0, in steps of 0.1), awake, unmuted\n"
    "  mute [PORT] on|off       mute or unmute\n"
    "  standby [PORT] on|off    stand-by (muted) or awake (unmuted)\n"
    "  scan [PORT]              step through the band and print its stations\n"
    "\n"
    "options:\n"
    "  --probe                  ports: also send the wake-up line on each free port\n"
    "  --keep-mute              tune: leave the chip muted\n"
    "  --from MHZ               scan: the first step (default 87.5)\n"
    "  --to MHZ                 scan: the last step (default 108.0)\n"
    "  --step KHZ               scan: the step, a multiple of 10 (default 100)\n"
    "  --min-level N            scan: the lowest level (0 to 15) of a station (default 5)\n"
    "  --all                    scan: print every step, not only the stations\n"
    "  --stay                   scan: stay on the strongest station\n"
    "  --help                   this text\n"
    "  --version                the program's version\n"
    "\n"
    "exit status: 0 done, 1 bad usage, 2 no module found or the port could not be opened,\n"
    "3 the module answered ERROR tuner or did not answer in time, 4 standard output could\n"
    "not be written; after a stop signal, 128 plus its number (130 for Ctrl-C)\n";

// The level of the chip's lowest search-stop setting (SSL = 01): what it takes for a station.
constexpr int kDefaultMinLevel = 5;

// Returns the status so that a caller can report and leave in one statement.
int Usage(const std::string& message) {
  std::fprintf(stderr, "tolvenar-ctl: %s\ntry tolvenar-ctl --help\n", message.c_str());
  return kUsage;
}

int Fail(int status, const std::string& message) {
  std::fprintf(stderr, "tolvenar-ctl: %s\n", message.c_str());
  return status;
}

// The first failed write to standard output, 0 while none failed.
int outputError = 0;

// Data on standard output, flushed as it goes; after a failure nothing more is tried.
void WriteOut(const std::string& text) {
  if (outputError != 0 || text.empty()) return;
  // Cleared first, so that a failure which sets no errno is recorded as EIO and not as some older
  // error.
  errno = 0;
  // A file or pipe is buffered in full: without the flush a full disk would show only at exit,
  // after main has chosen the status.
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0)
    outputError = errno != 0 ? errno : EIO;
}

// The end of a run: the port closed with its settings as found, then what the run has to
// print, so a reader that stalls holds nothing but this process; a stop signal's status.
int End(Radio& radio, int status, const std::string& output = "") {
  radio.Finish();
  if (!stopSignal) WriteOut(output);
  // The signal outranks the command's own status, even a failure: SIGINT is 2, so 128 + 2 = 130.
  return stopSignal ? 128 + stopSignal : status;
}

struct Args {
  std::string command;
  std::vector<std::string> positional;
  std::vector<std::pair<std::string, std::string>> options;  // name, value ("" for a flag)
};

// Options that take a value.
bool TakesValue(const std::string& option) {
  // Parse relies on this list for both forms: an option named here takes "--from 88" or
  // "--from=88", and one left out is refused when it comes with "=".
  return option == "--from" || option == "--to" || option == "--step" || option == "--min-level";
}

// The options each command knows.
bool Known(const std::string& command, const std::string& option) {
  // A command not named here, a misspelt one included, knows no options. Parse runs before Run
  // compares the names, so such a command given an option is reported for the option first.
  if (command == "ports") return option == "--probe";
  if (command == "tune") return option == "--keep-mute";
  if (command == "scan")
    return option == "--from" || option == "--to" || option == "--step" || option == "--min-level" ||
           option == "--all" || option == "--stay";
  return false;
}

int Parse(int argc, char** argv, Args* a) {
  // Starts at 2 because argv[1] is the command itself.
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    // A bare "--" and anything with a single dash count as positional arguments.
    if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
      std::string value;
      const size_t eq = arg.find('=');
      // Split at the first "=": "--from=88.1" becomes the name --from and the value 88.1, and the
      // name alone is then looked up.
      if (eq != std::string::npos) {
        value = arg.substr(eq + 1);
        arg.erase(eq);
      }
      if (!Known(a->command, arg)) return Usage(a->command + " has no option " + arg);
      if (TakesValue(arg) && eq == std::string::npos) {
        if (i + 1 >= argc) return Usage(arg + " needs a value");
        // The next argument is taken as it stands, even if it starts with "--". Whether it makes
        // sense as a value is for the command to check.
        value = argv[++i];
      } else if (!TakesValue(arg) && eq != std::string::npos) {
        return Usage(arg + " takes no value");
      }
      a->options.emplace_back(arg, value);
    } else {
      a->positional.push_back(arg);
    }
  }
  return kDone;
}

bool Has(const Args& a, const char* option) {
  for (const auto& o : a.options)
    if (o.first == option) return true;
  return false;
}

// Null means the option was not given, which differs from an empty value as in "--from=". The
// pointer leads into a.options, so it holds only while that list is unchanged.
const std::string* Value(const Args& a, const char* option) {
  const std::string* v = nullptr;
  for (const auto& o : a.options)
    if (o.first == option) v = &o.second;  // the last one counts
  return v;
}

// The port, when the command's positional arguments hold one before the `wanted` others.
int SplitPort(const Args& a, size_t wanted, const char* what, std::string* port,
              std::vector<std::string>* rest) {
  // With one argument wanted, "tune 98.5" has one positional, so *port stays empty and Start will
  // search; "tune demo: 98.5" has two, and the first is the port.
  if (a.positional.size() < wanted) return Usage(a.command + " needs " + what);
  if (a.positional.size() > wanted + 1) return Usage("too many arguments for " + a.command);
  size_t i = 0;
  if (a.positional.size() == wanted + 1) {
    // A script's unset variable: the empty name is a name, which no port has, not a search.
    if (a.positional[0].empty())
      return Fail(kNoModule, "the empty name names no port (leave PORT out to search)");
    *port = a.positional[i++];
  }
  // From here rest holds exactly `wanted` entries, which is why the callers may use rest[0]
  // without a check.
  rest->assign(a.positional.begin() + static_cast<long>(i), a.positional.end());
  return kDone;
}

// A frequency in the band, on the given grid.
int BandFrequency(const std::string& text, int32_t grid_khz, int32_t* khz) {
  // The grid differs by caller: tune takes steps of 0.1 MHz, while the ends of a scan may lie on
  // the finer kGridKhz.
  if (!ParseMhz(text, grid_khz, khz)) return Usage("not a frequency in MHz: " + text);
  if (*khz < kBandLowKhz || *khz > kBandHighKhz)
    return Usage(text + " MHz is outside the band, 87.5 to 108.0 MHz");
  return kDone;
}

int OnOff(const std::string& text, bool* on) {
  if (text == "on" || text == "off") {
    *on = text == "on";
    return kDone;
  }
  return Usage("expected on or off, not " + text);
}

// Start gives kDone on a stop signal as well, so the signal is tested before the status. The
// non-zero status then sends the caller straight to End, and no command goes on with a module that
// may not have answered.
int Begin(Radio& radio, const std::string& port) {
  const int status = radio.Start(port);
  if (stopSignal) return kNoModule;  // End gives the signal's status
  if (status != kDone) return Fail(status, radio.error);
  return kDone;
}

// The PLL word's high bits as the chip has them, from its read byte 1.
int ReadHigh(Radio& radio, uint8_t* high) {
  uint8_t r1 = 0;
  bool tuner_error = false;
  // Write byte 1 carries the mute bit and the high PLL bits together. Mute and Standby must send
  // these bits back with it, or they would change the frequency too.
  if (!radio.Read(1, 1, &r1, &tuner_error)) return Fail(kNoAnswer, radio.error);
  *high = static_cast<uint8_t>(r1 & radiomod::kR1PllHigh);
  return kDone;
}

// Writes lines, then reads byte 1 back: a write the tuner refused answers ERROR tuner
// before it.
int WriteChecked(Radio& radio, const std::string& lines) {
  radio.Send(lines);
  uint8_t r1 = 0;
  bool tuner_error = false;
  // The value is not looked at: Read passes over other lines and fails on the first error reply,
  // and that is all the check needs.
  if (!radio.Read(1, 1, &r1, &tuner_error)) return Fail(kNoAnswer, radio.error);
  return kDone;
}

// Which chip the module found: its answer to the tuner question, kept in the status.
void AskTuner(Radio& radio, ctl::Status* st) {
  const int64_t sent = radio.Send(radiomod::kTunerRequest);
  // Any reply but kOther ends the loop, a timeout or an error included, and leaves st->tuner as it
  // was. The deadline is fixed once, so a stream of unrelated lines cannot prolong the wait.
  for (Reply r; (r = radio.Next(sent + kReplyWaitUs)).kind == Reply::kOther;) {
    radiomod::TunerKind kind = radiomod::TunerKind::kNone;
    bool off_grid = false;
    // got holds the line that Next has just returned, and the next call may overwrite it.
    if (radiomod::parse_tuner_reply(radio.got, std::strlen(radio.got), &kind, &off_grid)) {
      st->tuner = kind == radiomod::TunerKind::kRda5807m ? radiomod::kRda5807mName : radiomod::kTea5767Name;
      if (off_grid) st->tuner += radiomod::kOffGridMark;
      return;
    }
  }
}

int StatusCommand(const Args& a) {
  std::string port;
  std::vector<std::string> rest;
  if (int s = SplitPort(a, 0, "", &port, &rest)) return s;
  Radio radio;
  if (int s = Begin(radio, port)) return End(radio, s);
  ctl::Status st;
  bool tuner_error = false;
  // A tuner error is also a result, so it goes to standard output as well as into the message. Any
  // other failure prints nothing there.
  if (!radio.Read(1, 4, st.read, &tuner_error)) {
    return End(radio, Fail(kNoAnswer, radio.error), tuner_error ? "tuner error\n" : "");
  }
  // The tuner question is an extra: left unanswered, it changes neither the exit status nor the
  // four bytes already read.
  AskTuner(radio, &st);
  return End(radio, kDone, StatusText(st));
}

int Tune(const Args& a) {
  std::string port;
  std::vector<std::string> rest;
  if (int s = SplitPort(a, 1, "a frequency in MHz", &port, &rest)) return s;
  int32_t khz = 0;
  if (int s = BandFrequency(rest[0], kTuneGridKhz, &khz)) return s;
  const uint16_t word = WordFor(khz);
  const uint8_t mute = Has(a, "--keep-mute") ? MUTE_BIT : 0;
  Radio radio;
  if (int s = Begin(radio, port)) return End(radio, s);
  // Line 1 then line 2, one write: the module takes them as one word. Woken after, so the
  // chip comes out of stand-by on its new frequency.
  radio.Send(RegisterLine(1, (word >> 8) | mute) + RegisterLine(2, word & 0xff) +
             RegisterLine(4, radiomod::kW4Xtal));
  uint8_t back[2] = {};
  bool tuner_error = false;
  // Send reports no failure, so the tune counts as done only once the word read back equals the
  // one sent.
  if (!radio.Read(1, 2, back, &tuner_error)) return End(radio, Fail(kNoAnswer, radio.error));
  const uint16_t now = radiomod::read_pll_word(back);
  if (now != word)
    return End(radio, Fail(kNoAnswer, "the module on " + radio.name + " reads " + MhzText(KhzFor(now)) +
                                          " MHz back, not " + MhzText(khz)));
  return End(radio, kDone);
}

int Mute(const Args& a) {
  std::string port;
  std::vector<std::string> rest;
  if (int s = SplitPort(a, 1, "on or off", &port, &rest)) return s;
  bool on = false;
  if (int s = OnOff(rest[0], &on)) return s;
  Radio radio;
  if (int s = Begin(radio, port)) return End(radio, s);
  uint8_t high = 0;
  if (int s = ReadHigh(radio, &high)) return End(radio, s);
  // ReadHigh has already masked the other bits away, so leaving MUTE_BIT out is what unmutes.
  return End(radio, WriteChecked(radio, RegisterLine(1, high | (on ? MUTE_BIT : 0))));
}

int Standby(const Args& a) {
  std::string port;
  std::vector<std::string> rest;
  if (int s = SplitPort(a, 1, "on or off", &port, &rest)) return s;
  bool on = false;
  if (int s = OnOff(rest[0], &on)) return s;
  Radio radio;
  if (int s = Begin(radio, port)) return End(radio, s);
  uint8_t high = 0;
  if (int s = ReadHigh(radio, &high)) return End(radio, s);
  // The panel's stand-by: muted, then STBY; awake again the other way round.
  const std::string lines = on ? RegisterLine(1, high | MUTE_BIT) + RegisterLine(4, STANDBY_DATO4)
                               : RegisterLine(4, radiomod::kW4Xtal) + RegisterLine(1, high);
  // Both lines go out in one write, and the single read after them brings to light an error from
  // either.
  return End(radio, WriteChecked(radio, lines));
}

int Ports(const Args& a) {
  if (!a.positional.empty()) return Usage("ports takes no port: it looks at the ones the panel searches");
  const bool probe = Has(a, "--probe");
  // All the looks are taken before any probe, so that the hint about no port being present can
  // come before the first line.
  const std::vector<NamedLook> ports = LookAtPorts();
  bool any = false;
  for (const NamedLook& port : ports) any = any || port.look.present;
  // Said apart from the data, where a user reading an empty list looks for why.
  if (!any && !stopSignal)
    std::fputs("tolvenar-ctl: none of the ports the panel searches is present: plug the board in\n", stderr);
  for (const NamedLook& port : ports) {
    if (stopSignal) break;
    const std::string& name = port.name;
    const PortLook& look = port.look;
    std::string line = PortLine(name, look);
    // Only a free port is ever opened, as the panel's search opens it.
    if (probe && look.present && look.allowed && look.holder == PortLook::kFree) {
      // A new Radio for each port keeps the opened flag and the error text of one probe out of the
      // next.
      Radio radio;
      const int status = radio.Start(name);
      // Finish clears open but leaves opened and error, which the choice below still needs.
      radio.Finish();
      // Start returns kDone when a signal stops it, which would otherwise be printed as " module".
      if (stopSignal) break;
      // The order matters: a port that never opened is " refused" whatever its error says. "
      // not-serial" is recognised by the wording of NotAPortError, and " silent" is what remains.
      line += status == kDone                                              ? " module"
              : !radio.opened                                              ? " refused"
              : radio.error.find("not a serial port") != std::string::npos ? " not-serial"
                                                                           : " silent";
    }
    // Written port by port, unlike the other commands' output, because a silent port can hold a
    // probe for seconds.
    WriteOut(line + "\n");
    if (outputError != 0) break;
  }
  // A failed write still gives kDone here; main turns it into kNoOutput.
  return stopSignal ? 128 + stopSignal : kDone;
}

int Scan(const Args& a) {
  std::string port;
  std::vector<std::string> rest;
  if (int s = SplitPort(a, 0, "", &port, &rest)) return s;
  int32_t from = kBandLowKhz, to = kBandHighKhz;
  long step = 100, min_level = kDefaultMinLevel;
  if (const std::string* v = Value(a, "--from"))
    if (int s = BandFrequency(*v, kGridKhz, &from)) return s;
  if (const std::string* v = Value(a, "--to"))
    if (int s = BandFrequency(*v, kGridKhz, &to)) return s;
  // Equal ends are allowed and make a scan of a single frequency.
  if (from > to) return Usage("--from " + MhzText(from) + " lies above --to " + MhzText(to));
  // The upper limit is the width of the band, 108000 - 87500 = 20500 kHz. A step of 105 is within
  // the range but fails because 105 % 10 is 5.
  if (const std::string* v = Value(a, "--step"))
    if (!ParseNumber(*v, kGridKhz, kBandHighKhz - kBandLowKhz, &step) || step % kGridKhz != 0)
      return Usage("--step takes kHz, a multiple of 10 from 10 to 20500, not " + *v);
  if (const std::string* v = Value(a, "--min-level"))
    if (!ParseNumber(*v, 0, 15, &min_level)) return Usage("--min-level takes 0 to 15, not " + *v);

  ScanPlan plan;
  plan.steps = ScanSteps(from, to, static_cast<int32_t>(step));
  plan.stay = Has(a, "--stay");
  plan.min_level = static_cast<int>(min_level);
  // Progress is for a person watching; it stays out of a redirected standard error.
  plan.progress = IsTerminal(stderr);
  Radio radio;
  if (int s = Begin(radio, port)) return End(radio, s);
  std::vector<Reading> readings;
  const int status = RunScan(radio, plan, &readings);
  // A scan that fails prints none of its readings, not even with --all.
  if (status != kDone) return End(radio, Fail(status, radio.error));
  if (stopSignal) return End(radio, kDone);
  std::string output;
  for (const Reading& r : Has(a, "--all") ? readings : Stations(readings, plan.min_level))
    output += ReadingText(r);
  return End(radio, kDone, output);
}

int Run(int argc, char** argv) {
  if (argc < 2) return Usage("no command given");
  const std::string first = argv[1];
  // Help and version are recognised only as the first argument, and neither opens a port.
  if (first == "--help" || first == "-h") {
    WriteOut(kUsageText);
    return kDone;
  }
  if (first == "--version") {
    WriteOut(std::string("tolvenar-ctl ") + TOLVENAR_VERSION + "\n");
    return kDone;
  }
  Args a;
  a.command = first;
  if (int s = Parse(argc, argv, &a)) return s;
  if (a.command == "ports") return Ports(a);
  if (a.command == "status") return StatusCommand(a);
  if (a.command == "tune") return Tune(a);
  if (a.command == "mute") return Mute(a);
  if (a.command == "standby") return Standby(a);
  if (a.command == "scan") return Scan(a);
  return Usage("unknown command: " + a.command);
}

}  // namespace

int main(int argc, char** argv) {
  // Comes before Run, so that a signal during the port search or the start-up is already caught.
  CatchStopSignals();
  // Has to precede Run, where demo: may be opened.
  radiosim::install_emulated_port();
  const int status = Run(argc, argv);
  // Data that did not reach its reader (a full disk, a reader gone) is a failed run.
  if (outputError != 0 && !stopSignal) {
    std::fprintf(stderr, "tolvenar-ctl: cannot write to standard output: %s\n", std::strerror(outputError));
    // A run that had already failed keeps its own status; only a successful one becomes kNoOutput.
    return status != kDone ? status : kNoOutput;
  }
  // On POSIX this ends the process by the signal's default action, so a calling shell sees a
  // program stopped by that signal; on Windows it gives 128 plus the number.
  if (stopSignal) return EndByStopSignal(stopSignal);
  return status;
}

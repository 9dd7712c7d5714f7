/*
 * Turns the command line into an Options and a status. parse_options first collects the options,
 * then checks combinations, and last settles the firmware path, falling back on default_firmware
 * when none is named. Because the combination checks run after the loop, the order of options on
 * the command line does not matter to them.
 */
#include "board/options.h"

#include <getopt.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

void usage(FILE* out) {
  // Named as it was started: installed, it is tolvenar-board.
  std::fprintf(out, "usage: %s [options] [FIRMWARE.elf|FIRMWARE.hex]\n", program_invocation_short_name);
  std::fputs(
      "  --bootloader FILE    an Arduino as it comes: the bootloader FILE (Intel hex) in its\n"
      "                       boot section, run at every reset; a reset at every open of the port\n"
      "  --chip CHIP          the chip on the I2C bus: tea5767 (the default), rda5807m (at 0x10\n"
      "                       and 0x11), rda5807m-compat (also in its TEA5767 mode at 0x60),\n"
      "                       rda5807m-compat-only (at 0x60 only); for testing the firmware's\n"
      "                       finding of its chip: other-0x11 (register 0x00 is not 0x58xx),\n"
      "                       other-0x60 (reads fail a TEA5767's checks), other-0x60-ff (reads\n"
      "                       all 0xff), other-0x60-equal (reads five equal bytes), none\n"
      "  --chip-after MS      put the chip on the bus only after MS ms of the AVR's time, as a\n"
      "                       loose wire pressed home: until then the bus has none\n"
      "  --link PATH          also create symlink PATH to the pseudo-terminal\n"
      "  --log FILE           log to FILE (default: stderr)\n"
      "  --no-tuner           leave the I2C bus without a tuner (--chip none)\n"
      "  --stuck-bus          start with the TEA5767 mid-byte, holding SDA low until clocked out\n"
      "  --sda-shorted        hold SDA low for good: no I2C step ever finishes\n",
      out);
}

// The firmware beside this program: build/firmware/ in a build, lib/tolvenar/firmware/
// once installed.
std::string default_firmware() {
  char self[PATH_MAX];
  // readlink adds no terminating zero, so n alone gives the string's length.
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "firmware/firmware.elf";
  std::string dir(self, static_cast<size_t>(n));
  // Leaves the program's directory: /opt/bin/radio-board becomes /opt/bin, and the second
  // candidate then climbs from bin to its sibling lib.
  dir.erase(dir.rfind('/'));
  for (const char* rel : {"/firmware/firmware.elf", "/../lib/tolvenar/firmware/firmware.elf"}) {
    const std::string path = dir + rel;
    if (access(path.c_str(), R_OK) == 0) return path;
  }
  // Neither is readable: the build path is returned all the same, so the result is never empty.
  return dir + "/firmware/firmware.elf";
}

}  // namespace

int parse_options(int argc, char** argv, Options* out) {
  // Starting at 1000 keeps the codes clear of the characters getopt_long returns itself, such as
  // '?' for an unknown option, which falls to the default case.
  enum { kBootloader = 1000, kChip, kChipAfter, kLink, kLog, kNoTuner, kStuckBus, kSdaShorted, kHelp };
  static const option kLong[] = {
      {"bootloader", required_argument, nullptr, kBootloader},
      {"chip", required_argument, nullptr, kChip},
      {"chip-after", required_argument, nullptr, kChipAfter},
      {"link", required_argument, nullptr, kLink},
      {"log", required_argument, nullptr, kLog},
      {"no-tuner", no_argument, nullptr, kNoTuner},
      {"stuck-bus", no_argument, nullptr, kStuckBus},
      {"sda-shorted", no_argument, nullptr, kSdaShorted},
      {"help", no_argument, nullptr, kHelp},
      {nullptr, 0, nullptr, 0},
  };
  Options& o = *out;
  // The empty short-option string leaves long options only. Results land in *out as they are read,
  // so after an error status it may be half filled.
  for (int c; (c = getopt_long(argc, argv, "", kLong, nullptr)) != -1;) {
    switch (c) {
      case kBootloader: o.bootloader = optarg; break;
      case kChip:
        if (!chip_kind(optarg, &o.chip)) {
          std::fprintf(stderr, "%s: unknown chip %s (%s)\n", program_invocation_short_name, optarg, kChipNames);
          usage(stderr);
          return 2;
        }
        o.chip_named = true;
        break;
      case kChipAfter: {
        char* end = nullptr;
        // strtol reports a value out of range through errno and does not clear it, so it is zeroed
        // first. end then catches the rest: "abc" leaves it at optarg, "50ms" at the m.
        errno = 0;
        o.chip_after_ms = std::strtol(optarg, &end, 10);
        if (errno != 0 || end == optarg || *end != '\0' || o.chip_after_ms < 0 || o.chip_after_ms > 86400000) {
          std::fprintf(stderr, "%s: --chip-after wants milliseconds, 0 to 86400000: %s\n",
                       program_invocation_short_name, optarg);
          return 2;
        }
        break;
      }
      case kLink: o.link = optarg; break;
      case kLog: o.log_path = optarg; break;
      case kNoTuner: o.with_tuner = false; break;
      case kStuckBus: o.stuck_bus = true; break;
      case kSdaShorted: o.sda_shorted = true; break;
      case kHelp: usage(stdout); return 0;
      default: usage(stderr); return 2;
    }
  }
  // getopt_long has moved the non-option arguments to the end, from optind on; one, the firmware,
  // may stand there.
  if (argc - optind > 1) {
    std::fprintf(stderr, "%s: unexpected argument: %s\n", program_invocation_short_name, argv[optind + 1]);
    usage(stderr);
    return 2;
  }
  // --no-tuner overrides --chip, and has to do so before the checks below, which look at the kind.
  if (!o.with_tuner) o.chip = ChipKind::kNone;
  if (o.stuck_bus && o.with_tuner && o.chip != ChipKind::kTea5767) {
    std::fprintf(stderr, "%s: --stuck-bus is the TEA5767's (--chip tea5767)\n", program_invocation_short_name);
    return 2;
  }
  // The -1 default means the option was not given; 0 is a given delay and is checked too.
  if (o.chip_after_ms >= 0 && o.chip == ChipKind::kNone) {
    std::fprintf(stderr, "%s: --chip-after needs a chip on the bus (--chip)\n", program_invocation_short_name);
    return 2;
  }
  if (o.chip_after_ms >= 0 && (o.stuck_bus || o.sda_shorted)) {
    std::fprintf(stderr, "%s: --chip-after is for a chip missing, not a bus held low\n",
                 program_invocation_short_name);
    return 2;
  }
  o.firmware = optind < argc ? argv[optind] : default_firmware();
  return -1;
}

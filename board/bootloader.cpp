#include "board/bootloader.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iterator>

#include "avr_map.h"  // the MCU's addresses and bits, made from board/avr_map.in
#include "board/hex_file.h"

namespace {

// The boot section, at the end of the flash, for BOOTSZ 4 KiB, 2 KiB, 1 KiB and 512 B.
constexpr uint32_t kBootStarts[] = {kFlashEnd + 1 - 4096, kFlashEnd + 1 - 2048, kFlashEnd + 1 - 1024,
                                    kFlashEnd + 1 - 512};

}  // namespace

bool bootloader_install(Board& b, const std::string& path) {
  uint32_t low = 0;
  if (!load_hex(path, b.avr, &low)) return false;
  if (std::find(std::begin(kBootStarts), std::end(kBootStarts), low) == std::end(kBootStarts)) {
    std::fprintf(stderr, "%s: %s starts at 0x%x, not where a boot section does (0x7000, 0x7800, "
                 "0x7c00, 0x7e00)\n", program_invocation_short_name, path.c_str(), low);
    return false;
  }
  // BOOTRST: every reset starts the bootloader; what it writes to flash stays.
  b.reset.boot_start = low;
  b.avr->reset_pc = b.avr->pc = low;
  b.avr->codeend = b.avr->flashend;
  return true;
}

void bootloader_watch_exit(Board& b) {
  if (b.reset.in_boot && b.avr->pc < b.reset.boot_start) {
    b.reset.in_boot = false;
    log_at(b, sim_us(b), "APP", nullptr);
  }
}

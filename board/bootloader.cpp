#include "board/bootloader.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <vector>

#include <avr_flash.h>

#include "avr_map.h"  // the MCU's addresses and bits, made from board/avr_map.in
#include "board/hex_file.h"

namespace {

// The boot section, at the end of the flash, for BOOTSZ 4 KiB, 2 KiB, 1 KiB and 512 B.
constexpr uint32_t kBootStarts[] = {kFlashEnd + 1 - 4096, kFlashEnd + 1 - 2048, kFlashEnd + 1 - 1024,
                                    kFlashEnd + 1 - 512};

// The lock bits the boards ship with, 0x0F (boards.txt's lock_bits): BLB1 mode 3, so no
// SPM, from the application or from the bootloader itself, changes the boot section;
// the chip ignores such a page erase or write. simavr carries out every SPM, so the
// section is kept as it was around each one whose Z points into it (LPM from the
// application, which mode 3 also stops from reading the section, is not modelled).
int locked_spm(avr_io_t* io, uint32_t ctl, void* param) {
  Board& b = g_board;
  avr_t* avr = io->avr;
  const uint32_t z = static_cast<uint32_t>(avr->data[R_ZL] | avr->data[R_ZH] << 8);
  if (ctl != AVR_IOCTL_FLASH_SPM || z < b.reset.boot_start) return b.reset.flash_ioctl(io, ctl, param);
  const avr_flash_t* flash = reinterpret_cast<const avr_flash_t*>(io);
  const char* what = avr_regbit_get(avr, flash->pgers) ? "erase" : "write";
  const std::vector<uint8_t> kept(avr->flash + b.reset.boot_start, avr->flash + kFlashEnd + 1);
  const int r = b.reset.flash_ioctl(io, ctl, param);
  if (std::memcmp(kept.data(), avr->flash + b.reset.boot_start, kept.size()) != 0) {
    std::memcpy(avr->flash + b.reset.boot_start, kept.data(), kept.size());
    log_at(b, sim_us(b), "LOCKED", "page %s at 0x%04x ignored: the boot section is locked", what,
           static_cast<unsigned>(z - z % flash->spm_pagesize));
  }
  return r;
}

}  // namespace

bool bootloader_install(Board& b, const std::string& path) {
  uint32_t low = 0;
  if (!load_hex(path, b.avr, &low)) return false;
  if (std::find(std::begin(kBootStarts), std::end(kBootStarts), low) == std::end(kBootStarts)) {
    std::fprintf(stderr,
                 "%s: %s starts at 0x%x, not where a boot section does (0x7000, 0x7800, "
                 "0x7c00, 0x7e00)\n",
                 program_invocation_short_name, path.c_str(), low);
    return false;
  }
  // BOOTRST: every reset starts the bootloader; what it writes to flash stays.
  b.reset.boot_start = low;
  b.avr->reset_pc = b.avr->pc = low;
  b.avr->codeend = b.avr->flashend;
  for (avr_io_t* io = b.avr->io_port; io != nullptr; io = io->next)
    if (io->kind != nullptr && std::strcmp(io->kind, "flash") == 0) {
      b.reset.flash_ioctl = io->ioctl;
      io->ioctl = locked_spm;
    }
  if (b.reset.flash_ioctl == nullptr) {
    std::fprintf(stderr, "%s: simavr has no self-programming part to lock\n", program_invocation_short_name);
    return false;
  }
  return true;
}

void bootloader_watch_exit(Board& b) {
  if (b.reset.in_boot && b.avr->pc < b.reset.boot_start) {
    b.reset.in_boot = false;
    log_at(b, sim_us(b), "APP", nullptr);
  }
}

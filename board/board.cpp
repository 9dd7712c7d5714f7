/*
 * Formats the shared log's lines and swaps io read handlers. A unit passes hook_read its hook and
 * a Reader to fill; the hook later hands that Reader to read_through to get the register's value
 * as the former handler gives it.
 */
#include "board/board.h"

#include <cstdarg>
#include <vector>

#include "sim/text.h"
#include "sim/tool.h"

Board g_board;

// Multiplies before dividing to keep whole microseconds: at 16 MHz, 40 cycles give 40000000 /
// 16000000 = 2, rounded down.
uint64_t sim_us(const Board& b) { return b.avr->cycle * 1000000 / b.avr->frequency; }

void log_at(Board& b, uint64_t us, const char* event, const char* format, ...) {
  std::fprintf(b.log, "%lld %llu %s", static_cast<long long>(tool::now_ms()),
               static_cast<unsigned long long>(us), event);
  if (format != nullptr) {
    std::fputc(' ', b.log);
    va_list args;
    va_start(args, format);
    std::vfprintf(b.log, format, args);
    va_end(args);
  }
  std::fputc('\n', b.log);
  std::fflush(b.log);
}

void log_bytes_at(Board& b, uint64_t us, const char* event, const std::string& bytes) {
  std::vector<char> text(radiosim::escaped_capacity(bytes.size()));
  radiosim::escape_bytes(bytes.data(), bytes.size(), text.data(), text.size());
  log_at(b, us, event, "%s", text.data());
}

uint8_t read_through(avr_t* avr, avr_io_addr_t addr, const Board::Reader& r) {
  return r.c != nullptr ? r.c(avr, addr, r.param) : avr->data[addr];
}

void hook_read(avr_t* avr, avr_io_addr_t addr, avr_io_read_t hook, Board::Reader* keep, void* param) {
  auto& slot = avr->io[AVR_DATA_TO_IO(addr)].r;
  keep->c = slot.c;
  keep->param = slot.param;
  slot.c = hook;
  slot.param = param;
}

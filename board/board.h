// radio-board's state, one part for each of its units, and what they all use: the log
// and the takeover of an io register's read handler. The board is single-threaded;
// g_board is the one board, for the simavr callbacks that carry no parameter.
#pragma once

#include <avr_uart.h>
#include <avr_watchdog.h>
#include <sim_avr.h>
#include <sim_elf.h>
#include <sim_io.h>

#include <signal.h>

#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>

#include "board/chips.h"
#include "board/serial_line.h"

struct Board {
  elf_firmware_t firmware;  // kept for the whole run, as the AVR it was loaded into
  avr_t* avr = nullptr;
  FILE* log = nullptr;
  int64_t start_ns = 0;  // wall clock at AVR cycle 0

  // An io register's own read handler, which ours calls first.
  struct Reader {
    avr_io_read_t c = nullptr;
    void* param = nullptr;
  };

  // board/pty.cpp: the pseudo-terminal, the port the panel opens.
  struct Pty {
    int master = -1;
    std::string slave;
    int opens = -1;        // inotify on the slave: every open of the port
    sigset_t wait_mask;    // the mask to wait with, under which close requests arrive
    std::string from_avr;  // come off the wire for the pty, not yet written to it
  } pty;

  // board/usart.cpp: the AVR's USART0 and the wire each way.
  struct Usart {
    avr_irq_t* in = nullptr;
    avr_uart_t* uart = nullptr;
    SerialLine to_avr, to_host;  // the wire each way, as both ends' UARTs see it
    bool delivering = false;     // a timer waits for the next frame on to_avr
    // What the AVR's receiver holds beyond the one byte in simavr's UART, with the
    // framing error of each; and that of the byte in simavr's UART.
    std::deque<SerialLine::Received> held;
    bool head_framing_error = false;
    std::string rx_line, tx_line;
    bool rx_after_cr = false;     // the last byte received was a CR: an LF now ends no line
    bool taken_after_cr = false;  // the same for the last byte the firmware took
    uint64_t tx_line_us = 0;
    Reader udr_reader, ucsr0a_reader;
  } usart;

  // board/reset.cpp and board/bootloader.cpp: resets, the watchdog, the boot section.
  struct Reset {
    uint32_t boot_start = 0;  // where a reset starts, with a bootloader
    // simavr's self-programming, which ours wraps to keep the locked boot section.
    int (*flash_ioctl)(avr_io_t* io, uint32_t ctl, void* param) = nullptr;
    bool in_boot = false;     // the CPU is in the bootloader
    bool reset_seen = false;  // simavr reset the AVR (the watchdog's reset among them)
    int resets_due = 0;       // the port was opened: a reset for each open, before the next instruction
    uint8_t reset_cause = 0;  // our reset's MCUSR flag, 0 for simavr's own
    uint8_t mcusr = 0;        // MCUSR as the chip keeps it across resets (PORF at power-on)
    avr_cycle_count_t held_until = 0;
    avr_io_t io;  // our part of every reset
    avr_watchdog_t* watchdog = nullptr;
    uint8_t wdp = 0;  // the watchdog's prescaler
    bool wdt_running = false;
    avr_cycle_count_t wdt_start = 0;  // where the watchdog's count started
  } reset;

  // board/twi_bus.cpp: the TWI, the bus wires and the chip on them.
  struct Bus {
    Chips chips;               // the chip on the bus
    bool after_sla_w = false;  // the last TWI step was an address for writing
    // The bus wires, open drain with the pull-ups on the board: a line is low while the
    // AVR drives its pin low (an output with its port bit 0) or a device pulls it.
    bool sda_shorted = false;  // SDA tied low for good
    bool tuner_holds_sda = false;
    bool scl_line = true, sda_line = true;
    bool chip_due = false;  // the chip is not on the bus yet: it comes at chip_at_us
    uint64_t chip_at_us = 0;
    Reader twsr_reader, twcr_reader, pinc_reader;
  } bus;
};

extern Board g_board;

uint64_t sim_us(const Board& b);

// One log line: wall-clock ms, AVR time in us, the event and its text.
__attribute__((format(printf, 4, 5))) void log_at(Board& b, uint64_t us, const char* event, const char* format,
                                                  ...);
// The same with bytes as text, escaped as radio-sim's log escapes them.
void log_bytes_at(Board& b, uint64_t us, const char* event, const std::string& bytes);

uint8_t read_through(avr_t* avr, avr_io_addr_t addr, const Board::Reader& r);
// Puts our read handler in front of an io register's own (simavr refuses a second
// registration, so the slot is taken over directly).
void hook_read(avr_t* avr, avr_io_addr_t addr, avr_io_read_t hook, Board::Reader* keep, void* param);

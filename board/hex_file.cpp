/*
 * Reads the file line by line, checks each record whole before using it, and copies data records
 * into flash at base plus the record's address. Success needs an end record after at least one
 * data byte; a failure midway leaves the earlier records in flash.
 */
#include "board/hex_file.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "sim/tool.h"

bool load_hex(const std::string& path, avr_t* avr, uint32_t* low) {
  std::ifstream in(path);
  if (!in) return tool::fail(program_invocation_short_name, "cannot read %s", path.c_str()) == 0;
  uint32_t base = 0;
  *low = UINT32_MAX;
  int line_no = 0;
  for (std::string line; std::getline(in, line);) {
    ++line_no;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line.empty()) continue;
    std::vector<uint8_t> rec;
    // A colon and byte pairs make an odd length; the shortest record is 5 bytes (count, two of
    // address, type, checksum), so 1 + 10 = 11 characters.
    bool ok = line[0] == ':' && line.size() % 2 == 1 && line.size() >= 11;
    for (size_t i = 1; ok && i + 1 < line.size(); i += 2) {
      char* end = nullptr;
      const std::string two = line.substr(i, 2);
      rec.push_back(static_cast<uint8_t>(std::strtoul(two.c_str(), &end, 16)));
      // strtoul would also take a sign or space first, as in "+5", so the first character is
      // checked by itself.
      ok = *end == '\0' && std::isxdigit(static_cast<unsigned char>(two[0]));
    }
    // The checksum byte brings the sum to 0 modulo 256: 00 00 00 01 FF adds up to 0x100, which
    // wraps to 0.
    uint8_t sum = 0;
    for (uint8_t v : rec) sum = static_cast<uint8_t>(sum + v);
    if (!ok || rec.size() != rec[0] + 5u || sum != 0) {
      std::fprintf(stderr, "%s: %s:%d: not an Intel hex record\n", program_invocation_short_name, path.c_str(),
                   line_no);
      return false;
    }
    const uint32_t addr = static_cast<uint32_t>(rec[1] << 8 | rec[2]);
    const uint8_t* data = rec.data() + 4;
    switch (rec[3]) {
      case 0x00:
        if (base + addr + rec[0] > avr->flashend + 1) {
          std::fprintf(stderr, "%s: %s: runs past the end of flash (0x%x)\n", program_invocation_short_name,
                       path.c_str(), avr->flashend);
          return false;
        }
        std::memcpy(avr->flash + base + addr, data, rec[0]);
        if (rec[0] > 0 && base + addr < *low) *low = base + addr;
        break;
      case 0x01:
        return *low != UINT32_MAX ||
               tool::fail(program_invocation_short_name, "%s holds no data", path.c_str()) == 0;
      // Type 02 gives a segment, type 04 the upper 16 bits: 0x1000 << 4 and 0x0001 << 16 both make
      // base 0x10000.
      case 0x02: base = static_cast<uint32_t>(data[0] << 8 | data[1]) << 4; break;
      case 0x04: base = static_cast<uint32_t>(data[0] << 8 | data[1]) << 16; break;
      default: break;  // 03 and 05, start addresses, mean nothing to an AVR (simavr rejects 03)
    }
  }
  std::fprintf(stderr, "%s: %s: no end record\n", program_invocation_short_name, path.c_str());
  return false;
}

#include "tuner/tuner.h"

#include "link/port.h"

uint8_t dato1, dato2, dato3, dato4, dato5;
float frecuency;
float mem[NUM_PRESETS];

namespace {
constexpr float MEM_DEFAULTS[NUM_PRESETS] = {103.5f, 96.2f, 88.0f, 94.7f, 101.9f,
                                             99.8f,  89.6f, 95.0f, 96.0f, 97.0f};

// Every step is exact in double precision for a single-precision frequency in the band.
constexpr int32_t WordOf(float mhz) {
  return static_cast<int32_t>((static_cast<double>(mhz) * 1000000.0 + radiomod::kIfHz) * 4.0 /
                              radiomod::kXtalRefHz);
}

// The image starts on the first preset's word, so image and frequency agree.
constexpr int32_t BOOT_WORD = WordOf(MEM_DEFAULTS[0]);
constexpr uint8_t BOOT_DATO1 = static_cast<uint8_t>(BOOT_WORD >> 8);
constexpr uint8_t BOOT_DATO2 = static_cast<uint8_t>(BOOT_WORD & 0xff);
static_assert(BOOT_DATO1 == 49 && BOOT_DATO2 == 117, "the PLL bytes of 103.5 MHz");
}  // namespace

void IniDatos() {
  dato1 = BOOT_DATO1;
  dato2 = BOOT_DATO2;
  dato3 = radiomod::kW3Hlsi;  // 16: high-side injection
  dato4 = radiomod::kW4Xtal;  // 16: 32.768 kHz crystal
  dato5 = 0;
  for (int k = 0; k < NUM_PRESETS; ++k) mem[k] = MEM_DEFAULTS[k];
  frecuency = mem[0];
}

int32_t PllWord(float mhz) { return WordOf(mhz); }

void Frecu_Change() {
  const int32_t frecuenciaB = PllWord(frecuency);
  const auto frecuenciaH = static_cast<uint8_t>(frecuenciaB >> 8);
  const auto frecuenciaL = static_cast<uint8_t>(frecuenciaB & 0xFF);
  // Keep the mute bit, so tuning while muted stays muted.
  dato1 = static_cast<uint8_t>((dato1 & MUTE_BIT) | (frecuenciaH & ~MUTE_BIT));
  dato2 = frecuenciaL;
  setData(1, dato1);
  setData(2, dato2);
}

void SendDatos() {
  setData(1, dato1);
  setData(2, dato2);
  setData(3, dato3);
  setData(4, dato4);
  setData(5, dato5);
}

void MuteOn() {
  dato1 |= MUTE_BIT;
  setData(1, dato1);
}

void MuteOff() {
  dato1 &= static_cast<uint8_t>(~MUTE_BIT);
  setData(1, dato1);
}

void StandBy() {
  dato1 |= MUTE_BIT;
  setData(1, dato1);
  dato4 = STANDBY_DATO4;
  setData(4, dato4);
}

// The tuner model: the image of the TEA5767's five write bytes, the current and
// preset frequencies, the retune, mute and stand-by, and the status replies.
#pragma once
#include <cstdint>

#include "module/tea5767.h"

// Exact in single precision: both are multiples of 8 Hz below 2^27.
constexpr float BAND_LOW = static_cast<float>(radiomod::kBandLowHz) / 1e6f;
constexpr float BAND_HIGH = static_cast<float>(radiomod::kBandHighHz) / 1e6f;
static_assert(BAND_LOW == 87.5f && BAND_HIGH == 108.0f, "the panel tunes 87.5 to 108.0 MHz");
constexpr uint8_t MUTE_BIT = radiomod::kW1Mute;             // byte 1, bit 7
constexpr uint8_t STANDBY_DATO4 = radiomod::kStandbyByte4;  // STBY | XTAL: 80
constexpr int NUM_PRESETS = 10;

extern uint8_t dato1, dato2, dato3, dato4, dato5;
extern float frecuency;
extern float mem[NUM_PRESETS];  // the presets: mem[0] is M1's, mem[9] M10's
extern uint8_t gdato4, gdato3;

void IniDatos();             // defaults of the image, the presets and frecuency
int32_t PllWord(float mhz);  // 14-bit PLL word, high-side injection, 32.768 kHz
void Frecu_Change();         // retune: register lines 1 and 2 for frecuency
void SendDatos();            // register lines 1 to 5
void MuteOn();
void MuteOff();
void StandBy();

// Status replies.
// Decimal from index 7 of a line of length received bytes, low 8 bits; under 7 bytes: 0.
uint8_t ReplyValue(const char* line, int32_t length);
int SignalLevel(uint8_t byte4);  // 0..99 from the level bits
bool Stereo(uint8_t byte3);
enum ReplyKind { NO_REPLY, LEVEL_REPLY, STEREO_REPLY };
// Which status reply a line of length received bytes is, its value stored in gdato4 or
// gdato3; any other line is NO_REPLY and changes nothing. The panel shows what it says.
ReplyKind ReadReply(const char* line, int32_t length);

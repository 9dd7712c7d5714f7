// The tuner model: the image of the TEA5767's five write bytes, the current and
// preset frequencies, the retune, mute and stand-by, and the status replies.
#pragma once
#include <cstdint>

#include "module/tea5767.h"

constexpr float BAND_LOW = 87.5f;
constexpr float BAND_HIGH = 108.0f;
constexpr uint8_t MUTE_BIT = radiomod::kW1Mute;             // byte 1, bit 7
constexpr uint8_t STANDBY_DATO4 = radiomod::kStandbyByte4;  // STBY | XTAL: 80
constexpr int NUM_PRESETS = 10;

extern uint8_t dato1, dato2, dato3, dato4, dato5;
extern float frecuency;
extern float mem1, mem2, mem3, mem4, mem5, mem6, mem7, mem8, mem9, mem10;
extern float* const mems[NUM_PRESETS];  // mem1 .. mem10 in order
extern int32_t frecuenciaB;
extern uint8_t frecuenciaH, frecuenciaL;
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
int SignalLevel(uint8_t byte4);        // 0..99 from the high nibble
void ProcesoEntradas();                // handle the reply line standing in VARI

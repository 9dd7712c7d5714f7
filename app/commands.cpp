#include "app/app.h"
#include "link/port.h"
#include "messages/messages.h"
#include "module/words.h"
#include "panel/panel.h"
#include "tuner/tuner.h"

float TuneStep(float f, int i) {
  // Steps are summed in double precision and stored back to single; each button
  // clamps only the band edge in its own direction, on the value as stored.
  double d = f;
  float r = f;
  switch (i) {
    case B_UP:
      r = static_cast<float>(d + 0.1);
      if (r > BAND_HIGH) r = BAND_HIGH;
      break;
    case B_DOWN:
      r = static_cast<float>(d - 0.1);
      if (r < BAND_LOW) r = BAND_LOW;
      break;
    case B_DOWN1:
      r = static_cast<float>(d - 1.0);
      if (r < BAND_LOW) r = BAND_LOW;
      break;
    case B_UP1:
      r = static_cast<float>(d + 1.0);
      if (r > BAND_HIGH) r = BAND_HIGH;
      break;
    default: break;
  }
  return r;
}

static void ShowLightsAndPressedButton() {
  PaintLuces();
  PaintBoton(boton, 1);
  SDL_Flip(screen);
}

// Showing the current frequency retunes, so this also sends register lines 1 and 2.
static void ShowReadoutsLightsAndPressedButton() {
  PrintTextAll();
  ShowLightsAndPressedButton();
}

int BotonAction(int i) {
  if (i == B_EXIT) {
    StandBySequence(msg::kEndExit);
    CommonShutdown();
    return 1;
  }
  if (i >= B_UP && i <= B_UP1) {
    frecuency = TuneStep(frecuency, i);
    formatFrecu();
    PrintPort(radiomod::kLevelRequest);
    ShowLightsAndPressedButton();
  } else if (i == B_MUTE) {
    if (modoMute == 1) {
      modoMute = 0;
      nluz[L_MUTE].estado = 0;
      MuteOff();
    } else {
      modoMute = 1;
      nluz[L_MUTE].estado = 1;
      MuteOn();
    }
    ShowLightsAndPressedButton();
  } else if (i >= B_M1 && i <= B_M10) {
    float& preset = mem[i - B_M1];
    if (modoMemoria == 1) {
      preset = frecuency;
    } else {
      frecuency = preset;
    }
    modoMemoria = 0;
    nluz[L_MEMORY].estado = 0;
    ShowReadoutsLightsAndPressedButton();
  } else if (i == B_MEMORY) {
    modoMemoria = modoMemoria == 1 ? 0 : 1;
    nluz[L_MEMORY].estado = modoMemoria;
    ShowReadoutsLightsAndPressedButton();
  }
  return 0;
}

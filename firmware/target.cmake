# The board the firmware is built for, named once: the sub-project compiles for it,
# avr-size reports against it, radio-board simulates it.
set(FIRMWARE_MCU atmega328p)
set(FIRMWARE_F_CPU 16000000)

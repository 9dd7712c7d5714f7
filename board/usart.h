// radio-board's USART0: the wire's frames into the AVR's receiver as the chip takes
// them (its three bytes of room, RXC at once, FE0 for a low stop bit), the AVR's bytes
// onto the wire towards the pty, and the RX/TX/TAKEN/CUT lines of the log.
#pragma once

#include "board/board.h"

// Takes over the UART's flags, output and the reads of UCSR0A and UDR0.
void usart_setup(Board& b);
// Wakes the AVR when the receiver will have sampled the next frame on the wire.
void usart_schedule_delivery(Board& b);
// A reset empties the receiver, which looks for a start bit again from `from`.
void usart_reset(Board& b, avr_cycle_count_t from);

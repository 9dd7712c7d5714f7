// The module's emulator inside the program: a port of the link (link/serial.h) that is no
// device, behind which radio-sim's module core and band answer as they do on its
// pseudo-terminal. The panel and tolvenar-ctl carry it; its reserved name opens it.
#pragma once

namespace radiosim {

// The reserved port name, matched exactly: no system names a device so (a colon ends no
// Windows file name, and Linux names its devices by their paths in /dev).
constexpr char kEmulatedPortName[] = "demo:";

// Makes the reserved name open the emulator; called once at start, before any port is opened.
// With TOLVENAR_DEMO_LOG naming a file, its first open writes the wire log there, line
// for line as radio-sim's --log does (for the tests that compare the two).
void install_emulated_port();

}  // namespace radiosim

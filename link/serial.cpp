// Each port operation goes to the system's ports or, for the reserved name and its
// handle, to the emulated port the program carries.
#include "link/serial.h"

#include <cstring>

#include "link/serial_os.h"

namespace serial {
namespace {
const Emulated* emulated = nullptr;

bool IsEmulated(const char* name) {
  return emulated != nullptr && name != nullptr && std::strcmp(name, emulated->name) == 0;
}
bool IsEmulated(PortHandle port) { return emulated != nullptr && port == EMULATED_PORT; }
}  // namespace

void Install(const Emulated* e) { emulated = e; }

int Open(const char* name, PortHandle* out, Cause* unsure, look::Who* held) {
  if (!IsEmulated(name)) return os::Open(name, out, unsure, held);
  *out = NO_PORT;
  if (unsure != nullptr) *unsure = Cause::NONE;
  if (held != nullptr) *held = look::Who{};
  if (emulated->open() != 0) return -1;  // one program at a time, as a port is
  *out = EMULATED_PORT;
  return 0;
}

// Nothing of the emulated port is slow, and its name is never looked up as a file.
int Prepare(const char* name) { return IsEmulated(name) ? 0 : os::Prepare(name); }

// Its line is always at the module's speed, 8N1: nothing to read or change.
int GetSettings(PortHandle port) { return IsEmulated(port) ? 0 : os::GetSettings(port); }
int SetSettings(PortHandle port) { return IsEmulated(port) ? 0 : os::SetSettings(port); }

int SetTimeouts(PortHandle port, const TimeOuts& t) {
  if (!IsEmulated(port)) return os::SetTimeouts(port, t);
  emulated->set_timeouts(t);
  return 0;
}

int Read(PortHandle port, void* buffer, uint32_t count, uint32_t* got) {
  return IsEmulated(port) ? emulated->read(buffer, count, got) : os::Read(port, buffer, count, got);
}

int Write(PortHandle port, const void* bytes, uint32_t count, uint32_t* sent) {
  return IsEmulated(port) ? emulated->write(bytes, count, sent) : os::Write(port, bytes, count, sent);
}

void Purge(PortHandle port) {
  if (IsEmulated(port))
    emulated->purge();
  else
    os::Purge(port);
}

void Close(PortHandle port) {
  if (IsEmulated(port))
    emulated->close();
  else
    os::Close(port);
}
}  // namespace serial

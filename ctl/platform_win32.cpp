#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#define WIN32_LEAN_AND_MEAN
#include <io.h>
#include <windows.h>

#include "ctl/radio.h"

namespace ctl {

volatile int stopSignal = 0;

namespace {
void OnStop(int sig) {
  stopSignal = sig;
  CancelStartUp();
  // The C runtime takes the handler away after each signal.
  std::signal(sig, OnStop);
}
}  // namespace

void CatchStopSignals() {
  std::signal(SIGINT, OnStop);
  std::signal(SIGBREAK, OnStop);
  std::signal(SIGTERM, OnStop);
}

int EndByStopSignal(int sig) { return 128 + sig; }

// Windows has no signal that ends a process after a handler could run but Ctrl-C, Ctrl-Break
// and SIGTERM, which are close requests.
void SetChipRestore(PortHandle, const std::string&) {}

bool IsTerminal(FILE* stream) { return _isatty(_fileno(stream)) != 0; }

int QuietSearch() {
  // Sends out what is already buffered before the descriptor is switched, or it would vanish into
  // NUL. The flush after the search does the reverse: it empties the search's text into NUL before
  // stdout is restored.
  std::fflush(stdout);
  const int saved = _dup(_fileno(stdout));
  FILE* null = std::fopen("NUL", "w");
  if (saved >= 0 && null != nullptr) _dup2(_fileno(null), _fileno(stdout));
  const int found = SearchPort();
  std::fflush(stdout);
  if (saved >= 0) {
    _dup2(saved, _fileno(stdout));
    _close(saved);
  }
  if (null != nullptr) std::fclose(null);
  return found;
}

void DrainPort(PortHandle port, int) { FlushFileBuffers(port); }

std::string OpenFailure(const std::string& name) {
  const DWORD attributes = GetFileAttributesA(name.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
    return FolderError(name);
  HANDLE h = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    CloseHandle(h);
    return "cannot open " + name;
  }
  switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return "no port " + name;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      // Windows refuses a second open of a COM port itself, and names no holder.
      return name + " is held by another program (Windows does not tell which)";
    default: return "cannot open " + name;
  }
}

std::vector<NamedLook> LookAtPorts() {
  std::vector<NamedLook> ports;
  // Windows gives a COM port to one program at a time, so the open is the look (QueryDosDevice
  // would tell a port present without it, but Wine's does not know its ports).
  for (int number = 1; number <= 256 && !stopSignal; ++number) {
    const std::string device = "\\\\.\\COM" + std::to_string(number);
    PortLook look;
    HANDLE h = CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      CloseHandle(h);
    } else if (GetLastError() == ERROR_ACCESS_DENIED || GetLastError() == ERROR_SHARING_VIOLATION) {
      look.holder = PortLook::kHeld;
    } else {
      continue;
    }
    look.present = look.allowed = true;
    std::string name = device;
    for (int i = 0; i < NUM_PORTS; ++i)
      if (_stricmp(portNames[i], device.c_str()) == 0 || _stricmp(portNames[i], device.c_str() + 4) == 0)
        name = portNames[i];
    ports.push_back({name, look});
  }
  return ports;
}

}  // namespace ctl

// tolvenar-start.exe, what the Start-menu shortcut and the zip's users start: tolvenar.exe
// loads its pictures and font from the working folder, so it is run from this program's
// own folder, with the same arguments, and its exit status is this program's. When the
// panel ends without having shown its window, what to do next follows its own lines on
// standard error; a console that exists for this program alone (started from Explorer)
// then stays open until a key is pressed.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "sim/emulated_port.h"

namespace {

constexpr DWORD CANNOT_START = 127;   // the panel itself could not be started
constexpr DWORD WINDOW_LOOK_MS = 50;  // a panel that shows its window keeps it up for seconds

HANDLE panel = nullptr;
volatile LONG interrupted = 0;

// Ctrl-C and Ctrl-Break reach the panel too, which ends in its own orderly way: this
// program waits for it and adds nothing. A closing console ends both; the panel is
// given the moment the system allows to give its port back.
BOOL WINAPI OnConsoleControl(DWORD kind) {
  if (kind == CTRL_C_EVENT || kind == CTRL_BREAK_EVENT) {
    InterlockedExchange(&interrupted, 1);
    return TRUE;
  }
  if (panel != nullptr) WaitForSingleObject(panel, 4000);
  return FALSE;
}

// The command line after the program's own name, split off as the C runtime splits
// argv[0], so the panel gets every argument exactly as it was typed.
const wchar_t* Arguments(const wchar_t* line) {
  if (*line == L'"') {
    ++line;
    while (*line != L'\0' && *line != L'"') ++line;
    if (*line == L'"') ++line;
  } else {
    while (*line != L'\0' && *line != L' ' && *line != L'\t') ++line;
  }
  while (*line == L' ' || *line == L'\t') ++line;
  return line;
}

// Whether this program is the only one on its console: Explorer, the Start menu and any
// program without a console of its own give it a new one, which closes with it. A
// console shared with a command prompt or a script is theirs, as is input not typed there.
bool OwnConsole() {
  DWORD ids[2];
  DWORD mode;
  return GetConsoleProcessList(ids, 2) == 1 && GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

struct WindowLook {
  DWORD process;
  bool found;
};

BOOL CALLBACK IsPanelWindow(HWND window, LPARAM param) {
  auto* look = reinterpret_cast<WindowLook*>(param);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner != look->process || !IsWindowVisible(window)) return TRUE;
  char kind[32];
  if (GetClassNameA(window, kind, sizeof kind) > 0 && std::strcmp(kind, "ConsoleWindowClass") == 0) return TRUE;
  look->found = true;
  return FALSE;
}

bool ShowsWindow(DWORD process) {
  WindowLook look{process, false};
  EnumWindows(IsPanelWindow, reinterpret_cast<LPARAM>(&look));
  return look.found;
}

// Text on a standard stream, line ends as Windows has them: to a console as characters,
// so a folder's name shows in any language; elsewhere in the code page the panel's own
// lines come in.
void Write(DWORD stream, const wchar_t* format, va_list args) {
  static wchar_t text[3 * 32768];
  int n = _vsnwprintf(text, sizeof text / sizeof text[0] - 1, format, args);
  if (n < 0) n = static_cast<int>(sizeof text / sizeof text[0] - 1);
  text[n] = L'\0';
  HANDLE out = GetStdHandle(stream);
  DWORD mode;
  const bool console = GetConsoleMode(out, &mode) != 0;
  for (const wchar_t* at = text; *at != L'\0';) {
    const wchar_t* end = std::wcschr(at, L'\n');
    const int part = static_cast<int>(end != nullptr ? end - at : std::wcslen(at));
    DWORD written;
    if (console) {
      WriteConsoleW(out, at, static_cast<DWORD>(part), &written, nullptr);
      if (end != nullptr) WriteConsoleW(out, L"\r\n", 2, &written, nullptr);
    } else {
      static char bytes[4 * 3 * 32768];
      int size = WideCharToMultiByte(CP_ACP, 0, at, part, bytes, sizeof bytes - 2, nullptr, nullptr);
      if (size < 0) size = 0;
      if (end != nullptr) {
        bytes[size++] = '\r';
        bytes[size++] = '\n';
      }
      WriteFile(out, bytes, static_cast<DWORD>(size), &written, nullptr);
    }
    if (end == nullptr) break;
    at = end + 1;
  }
}

void Say(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  Write(STD_ERROR_HANDLE, format, args);
  va_end(args);
}

// What was asked for (the help, the version) goes to standard output.
void Answer(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  Write(STD_OUTPUT_HANDLE, format, args);
  va_end(args);
}

const wchar_t* InFolder(const wchar_t* folder, const wchar_t* name) {
  static wchar_t path[32768 + 64];
  _snwprintf(path, sizeof path / sizeof path[0] - 1, L"%ls\\%ls", folder, name);
  path[sizeof path / sizeof path[0] - 1] = L'\0';
  return path;
}

// "COM14" and up open only as "\\.\COM14"; the number when a name lacks that.
int NeedsDevicePath(const char* port) {
  if (_strnicmp(port, "COM", 3) != 0) return 0;
  char* end = nullptr;
  long n = std::strtol(port + 3, &end, 10);
  return end != port + 3 && *end == '\0' && n >= 10 && n <= 255 ? static_cast<int>(n) : 0;
}

bool IsDemo(int argc, char** argv) { return argc == 2 && std::strcmp(argv[1], "--demo") == 0; }

void WhatNext(int argc, char** argv, const wchar_t* folder) {
  if (IsDemo(argc, argv)) {
    Say(L"tolvenar: the panel could not use the module's emulator.\n");
    return;
  }
  const bool named = argc == 2;
  if (named)
    Say(L"tolvenar: the panel could not open %hs. What to do next:\n", argv[1]);
  else
    Say(L"tolvenar: no receiver board answered on COM1 to COM11. What to do next:\n");
  Say(L"  - Plug the board in (USB) and start Tolvenar again.\n"
      L"  - Device Manager (right-click Start) lists its port in \"Ports (COM & LPT)\".\n"
      L"    Under \"Other devices\" with a warning sign, the board needs its USB-serial\n"
      L"    driver (CH340, CP210x or FTDI: see the board's maker).\n");
  if (named) {
    if (int n = NeedsDevicePath(argv[1]))
      Say(L"  - COM10 and up are named with \\\\.\\ before them: \\\\.\\COM%d\n", n);
    Say(L"  - Close any other program that has the port open (a serial monitor, the\n"
        L"    Arduino IDE, another Tolvenar).\n");
  } else {
    Say(L"  - A board on COM12 or above is not searched: name its port in a command\n"
        L"    prompt, e.g. \"%ls\" \\\\.\\COM14\n",
        InFolder(folder, L"tolvenar-start.exe"));
  }
  Say(L"  - To try the panel without a board: the Start menu's \"Tolvenar (try without a\n"
      L"    board)\", or \"%ls\" --demo\n",
      InFolder(folder, L"tolvenar-start.exe"));
  // tolvenar-ctl.exe comes in the same folder; a copy without it is not sent looking for it.
  if (GetFileAttributesW(InFolder(folder, L"tolvenar-ctl.exe")) != INVALID_FILE_ATTRIBUTES)
    Say(L"  - \"tolvenar-ctl ports\" lists the serial ports and what answers on each;\n"
        L"    in a command prompt: cd /d \"%ls\"\n",
        folder);
}

void WaitForKey() {
  Say(L"Press a key to close this window.\n");
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  // Keys pressed while the panel ran are not an answer to this question.
  FlushConsoleInputBuffer(in);
  INPUT_RECORD record;
  DWORD got = 0;
  while (ReadConsoleInputW(in, &record, 1, &got) != 0) {
    if (got == 1 && record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown) return;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // As the Linux launcher: no COM port has these names.
  if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
    Answer(
        L"Usage: tolvenar-start.exe [PORT]\n"
        L"       tolvenar-start.exe --demo\n"
        L"Front panel for an FM receiver module on a serial port (9600 baud).\n"
        L"\n"
        L"PORT is the module's COM port, e.g. COM4 (COM10 and up as \\\\.\\COM10); only that\n"
        L"port is opened. Without PORT the panel searches for the module on com1 ... com9,\n"
        L"\\\\.\\COM10 and \\\\.\\COM11, in this order.\n"
        L"Keys: Escape puts the tuner into stand-by and quits, f full screen, m window.\n"
        L"The mouse works the panel's buttons; progress and errors show in this console.\n"
        L"\n"
        L"  --demo          run the panel on the module's emulator, no board needed\n"
        L"  -h, --help      show this help and exit\n"
        L"  -V, --version   show the version and exit\n"
        L"\n"
        L"README.txt, in this program's folder, tells more.\n");
    return 0;
  }
  if (argc == 2 && (std::strcmp(argv[1], "-V") == 0 || std::strcmp(argv[1], "--version") == 0)) {
    Answer(L"tolvenar " TOLVENAR_VERSION L"\n");
    return 0;
  }
  const bool own_console = OwnConsole();
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);

  static wchar_t folder[32768];
  DWORD length = GetModuleFileNameW(nullptr, folder, 32768);
  wchar_t* slash = length > 0 && length < 32768 ? std::wcsrchr(folder, L'\\') : nullptr;
  if (slash == nullptr) {
    Say(L"tolvenar: cannot tell which folder this program is in\n");
    return CANNOT_START;
  }
  *slash = L'\0';

  static wchar_t exe[32768 + 64];
  std::wcscpy(exe, InFolder(folder, L"tolvenar.exe"));
  // --demo names the port of the emulator the panel carries, as the Linux launcher does.
  static wchar_t demo_port[sizeof radiosim::kEmulatedPortName];
  for (size_t i = 0; i < sizeof radiosim::kEmulatedPortName; ++i)
    demo_port[i] = static_cast<wchar_t>(radiosim::kEmulatedPortName[i]);
  const wchar_t* arguments = IsDemo(argc, argv) ? demo_port : Arguments(GetCommandLineW());
  static wchar_t line[2 * 32768 + 64];
  if (_snwprintf(line, sizeof line / sizeof line[0], L"\"%ls\" %ls", exe, arguments) < 0) {
    Say(L"tolvenar: the command line is too long\n");
    return CANNOT_START;
  }

  // The panel ends with this program, however this program ends (Task Manager too).
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job != nullptr) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  }

  STARTUPINFOW start{};
  start.cb = sizeof start;
  PROCESS_INFORMATION child{};
  if (!CreateProcessW(exe, line, nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr, folder, &start, &child)) {
    Say(L"tolvenar: cannot start %ls (error %lu)\n", exe, GetLastError());
    if (own_console) WaitForKey();
    return CANNOT_START;
  }
  panel = child.hProcess;
  // Where jobs cannot nest (before Windows 8, inside another job) it runs unbound.
  if (job != nullptr) AssignProcessToJobObject(job, child.hProcess);
  ResumeThread(child.hThread);
  CloseHandle(child.hThread);

  bool shown = false;
  while (WaitForSingleObject(child.hProcess, shown ? INFINITE : WINDOW_LOOK_MS) == WAIT_TIMEOUT)
    shown = ShowsWindow(child.dwProcessId);
  DWORD status = 1;
  GetExitCodeProcess(child.hProcess, &status);

  if (interrupted || (shown && status == 0)) return static_cast<int>(status);
  if (status == 0) {
    WhatNext(argc, argv, folder);
  } else if (status <= 3) {
    Say(L"tolvenar: the panel could not open its window (status %lu). Its pictures and\n"
        L"  font (modelo1.png, modelo2.png, seta.ttf) belong in %ls:\n"
        L"  unpack the zip again, or install Tolvenar again.\n",
        status, folder);
  } else {
    Say(L"tolvenar: the panel ended unexpectedly (status 0x%08lX)\n", status);
  }
  if (own_console) WaitForKey();
  return static_cast<int>(status);
}

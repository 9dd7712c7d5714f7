// Every line the panel prints on its console, exactly as it prints it, in one table: a
// translation is this file alone. The manual page lists the same messages, and its test
// (tests/program/test_manpages.py) reads them from here. %s is a device or file name,
// %u a number of bytes, %d the search's result.
#pragma once

namespace msg {

// One message a line, however long, so that the table reads as the console shows it.
// clang-format off

// Start-up.
constexpr char kBanner[] = "Tolvenar\n";
constexpr char kEcho[] = "%s\n";  // the program's path, then the port it was given
constexpr char kPortOpen[] = "YES %s\n";
constexpr char kGetSettings[] = "Error get Status!!\n";
constexpr char kSetSettings[] = "Error get Status2!!\n";
constexpr char kSetTimeouts[] = "Error SetCommTimeouts \n";
constexpr char kRadioFound[] = "Radio found at %s\n";
constexpr char kNoRadioFound[] = "Radio no found \n";
constexpr char kNoRadioSearch[] = "No RADIO %d\n";
constexpr char kNoRadioOpen[] = "No RADIO.\n";
// On standard error, before kNoRadioOpen: the look for other holders of the port could
// not finish, so it is not used. Why, and what the user can do.
constexpr char kCannotTellTime[] = "%s: cannot tell whether another program uses it: looking through every program's open files took over 10 seconds; close any program that uses it and name the port again\n";
constexpr char kCannotTellStall[] = "%s: cannot tell whether another program uses it: the look through every program's open files stopped for 2 seconds; close any program that uses it and name the port again\n";
// On standard error, for a port skipped because another program holds it: which one,
// where it could be seen (its name escaped).
constexpr char kHeldBy[] = "%s: skipped: held by %s (pid %ld)\n";
constexpr char kHeldUnseen[] = "%s: skipped: held by another program, one this user cannot see\n";
// On standard error, while the look still reads after its first second: the user waits.
constexpr char kLookStillRunning[] = "%s: still looking for another program that uses it (%u of %u programs' open files read): the machine is busy or crowded; waiting at most 10 seconds\n";
constexpr char kCannotTellFiles[] = "%s: cannot tell whether another program uses it: too few open files allowed (ulimit -n); raise the limit and name the port again\n";
constexpr char kCannotTellMemory[] = "%s: cannot tell whether another program uses it: out of memory; free memory or raise the limit (ulimit -v), and name the port again\n";
constexpr char kCannotTellProc[] = "%s: cannot tell whether another program uses it: /proc cannot be read; close any program that uses it and name the port again\n";
// On standard error, before any port is opened; the program ends with status 1.
constexpr char kTooFewFiles[] = "Too few open files allowed (ulimit -n %u): the panel needs %u; raise the limit and start it again\n";
constexpr char kTtfInit[] = "TTF_Init: %s\n";
constexpr char kPictureLoad[] = "Error al cargar %s\n";
constexpr char kFontLoad[] = "Error cargando Font\n";
constexpr char kLabelSize[] = "Error tamaño texto";  // no line end
constexpr char kWindowShown[] = "MODO WINDOWS\n";

// While the panel runs.
constexpr char kWriteFailed[] = "Error mandado Bytes %u   \n";
constexpr char kReadFailed[] = "Error leyendo Bytes %u \n";
constexpr char kVideoMode[] = "Error video mode: %s\n";

// The two ends with the tuner in stand-by.
constexpr char kEndEscape[] = "Fin programa...Stand-by\n";
constexpr char kEndExit[] = "END program...Stand-by\n";

// clang-format on

}  // namespace msg

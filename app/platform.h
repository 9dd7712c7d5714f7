// What the program's start-up needs of its platform, one file each
// (platform_posix.cpp, platform_win32.cpp).
#pragma once

// A standard stream that was closed when the program started (by a launcher or a service
// manager) is opened onto the null device, so a port opened later cannot take its place.
void OpenStandardDescriptors();
// Later messages go to the console beside the panel, where the platform has one.
void OpenConsole();
// From the very start, the signals that ask a program to end (its terminal closed,
// Ctrl-C, Ctrl-\, a kill) call the handler instead of ending the process on the spot; a
// closed pipe on standard output only makes the messages fail, quietly. Every other signal
// that would end the program gives the port back and then ends it as it would
// (link/close_requests.h).
void CatchCloseRequests(void (*handler)(int));
// Whether the process may open as many files as the panel needs; when not, says so on
// standard error. Asked before any port is opened.
bool EnoughDescriptors();

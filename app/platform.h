// What the program's start-up needs of its platform, one file each
// (platform_posix.cpp, platform_win32.cpp).
#pragma once

// A standard stream that was closed when the program started (by a launcher or a service
// manager) is opened onto the null device, so a port opened later cannot take its place.
void OpenStandardDescriptors();
// Later messages go to the console beside the panel, where the platform has one.
void OpenConsole();
// From the very start, the signals that ask a program to end (its terminal closed,
// Ctrl-C, a kill) call the handler instead of ending the process on the spot.
void CatchCloseRequests(void (*handler)(int));

// What the program tells the desktop around it: its window's icon, and, to a launcher
// that asks for it, that its window is open.
#pragma once

// Before the video mode is set, as SDL 1.2 needs it: the window manager's icon.
void SetWindowIcon();
// At the very start: the descriptor (a handle on Windows) TOLVENAR_WINDOW_FD names, kept
// if it is an inherited pipe other than the standard streams, out of the way of what the
// panel opens later. Anything else it names is left alone.
void TakeWindowFd();
// Once the first picture is on the screen: one byte to that pipe, then closed. Nothing
// without one.
void TellWindowOpen();

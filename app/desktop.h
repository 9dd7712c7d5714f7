// What the program tells the desktop around it: its window's icon, and, to a launcher
// that asks for it, that its window is open.
#pragma once

// Before the video mode is set, as SDL 1.2 needs it: the window manager's icon.
void SetWindowIcon();
// Once the first picture is on the screen: one byte to the descriptor (a handle on
// Windows) named by TOLVENAR_WINDOW_FD, then closed. Nothing without that variable.
void TellWindowOpen();

// Bringing the display up and down: the text screen on the active console, the converter's settings
// and colour table, and the frame's pixel format.
#pragma once

// Opens the console and sets the converter up; when the console or the colour table cannot be had
// it prints why and ends the program with status 1.
void displayInit();
// Frees the frame's pixel format and hands the console back.
void displayShutdown();

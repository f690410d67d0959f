#pragma once

// Qt's Windows platform plugin asks Direct3D 9 for the graphics adapter
// before it places the first top-level window, to pick a screen for OpenGL
// windows on some multi-GPU machines. The program has no OpenGL (its Qt is
// built without it), and the question costs the start-up the display
// driver's start: 0.4 s under Wine, where Direct3D runs on a software
// OpenGL. SkipGpuProbe answers it with "no Direct3D 9",
// as on a machine without one; call it after the QApplication exists and
// before the first window is shown. Elsewhere it does nothing.
//
// Returns whether the plugin's question was found and answered.
bool SkipGpuProbe();

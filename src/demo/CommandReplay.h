// The command replay mark. The engine's current demo keeps the demo time of its last
// command pass; setting that time to plus infinity makes the next timeline update run every
// command from the start of the demo up to the current time again. Effects set the mark when
// they receive a command, without knowing the demo.
#pragma once

// The current demo registers its last-pass time here while it lives (null: none).
void SetCommandReplayTarget(float* lastPassTime);
float* GetCommandReplayTarget();
// Sets the registered time to plus infinity; nothing without a current demo.
void MarkCommandReplay();

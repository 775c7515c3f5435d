// The demo engine as the player drives it: the factory that creates and sets up a CDemo, and
// offline rendering of a demo into numbered PNG pictures.
#pragma once

#include "app/Player.h"

// Creates the demo and runs its device set-up; null (the demo released) when that failed.
IDemo* CreatePlayedDemo(const DemoSetup& setup);

// The demo ends with its music; a demo whose music was not found plays on its clock to the
// end of its last effect.
bool DemoPlaybackEnded(IDemo* demo);

// Renders frame i at demo time from + i / fps until the end (the music's, else the last
// effect's, unless --to is given), writing DIR/frame000000.png and on. Returns the exit code.
int RenderDemoOffline(IDemo* demo, const PlayerOptions& options);

// quelmoth-player --script-test FILE.py: runs a script test suite inside the player's own
// interpreter, on a headless device with an empty demo.
#pragma once

// Loads FILE as the demo's first script resource, then calls its run() with the test
// module `_scripttest` available; run() returns the number of failed checks. The exit code is
// 0 when nothing failed, 1 otherwise (also when the device or the file cannot be used).
int RunScriptTest(const char* file);

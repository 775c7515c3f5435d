// The tool command "script-check".
#pragma once

// "script-check SCRIPT.xml [--save OUT.xml]" (argv[0] is the command's name): loads a demo
// script from disk without a device or a sound card, prints its resources, the curves its
// parameters use, its effects with their layers and time spans, and every error reported
// while loading; with --save it writes the script back. 0 when the script loaded without an
// error (and was saved), 1 on a failure or an error, 2 on a usage error.
int ScriptCheckCommand(int argc, char** argv);

// "pack SCRIPT.xml OUT.dat": loads a demo held as loose files and builds its package (the
// files of its resources and the script). Exit status 0 ok, 1 failure, 2 usage.
int PackCommand(int argc, char** argv);

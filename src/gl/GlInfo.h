// The gl-info subcommand of quelmoth-tool: what the headless device finds on this machine.
#pragma once

// gl-info: creates the headless device and prints the GL version, renderer, capability bits
// and limits, or the reason it cannot. argv[0] is the subcommand's name. Exit codes: 0
// success, 1 no device, 2 wrong usage.
int GlInfoCommand(int argc, char** argv);

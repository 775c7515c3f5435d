// The material check that fxc --check and script-check share: entries of one material that
// the name-token rule cannot tell apart.
#pragma once

#include <string>
#include <vector>

struct FxEffect;

// One sentence per collision, naming both entries and the one that wins ("parameters 'color1'
// and 'color2' have the same name token, so only 'color1' can be set"); the caller adds the
// file's name.
std::vector<std::string> MaterialTokenCollisions(const FxEffect& effect);

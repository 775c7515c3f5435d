// quelmoth-tool: package, effect, image and demo utilities for demo makers.
#include "tool/Tool.h"

int main(int argc, char** argv) {
    return RunTool(argc, argv);
}

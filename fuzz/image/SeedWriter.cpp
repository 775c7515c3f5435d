// image_seed_writer IN OUT: decodes IN and writes it as OUT (by extension), through the
// same command demo makers use.
#include "image/ImageCommands.h"

int main(int argc, char** argv) {
    return ImageConvertCommand(argc, argv);
}

// The image subcommands of quelmoth-tool. argv[0] is the subcommand's name, the rest its
// arguments. Results go to standard output, reasons for refusal to standard error.
// Exit codes: 0 success, 1 failure, 2 wrong usage.
#pragma once

// image-info FILE: reader, format name, size, level count and kind.
int ImageInfoCommand(int argc, char** argv);
// image-convert IN OUT: level 0 of IN written as PNG, TGA, BMP or DDS by OUT's extension.
int ImageConvertCommand(int argc, char** argv);

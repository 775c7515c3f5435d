// Materials go into a package in their compiled form, so that playing a package needs no
// HLSL compiler and no compile time.
#pragma once

// Compiles the effect file at path and writes the compiled form as the stream named by the
// mapping of path into the package being built. A file that does not compile (or is already
// compiled) is copied as it is through PackageAddFile, so the source still plays, only slower
// to load. False only when nothing could be written.
bool PackageEffectFile(const char16_t* path);

// Saving the curves edited in a running demo into its script.xml. The document on disk is
// read again and only what the editor changes is written into it (a curve's type, its
// modifier and its keys), so everything else keeps its text, order and line ends. The new
// document goes to a temporary file beside it, the old one becomes script.xml.bak, and a
// rename puts the new one in place: the original is never truncated.
#pragma once

#include <string>

class CDemo;

// Writes the curves of the demo's parameters into the document the demo was loaded from.
// False, with the reason in `why`, when the demo plays from a package or the file cannot be
// read, parsed or replaced; the demo and its curves stay as they are then.
bool SaveEditedCurves(CDemo* demo, std::string& why);

// Whether the file holds exactly what SaveEditedCurves last wrote there: the live reload
// leaves such a change alone, as the running demo already plays it.
bool IsOwnScriptWrite(const std::u16string& path);

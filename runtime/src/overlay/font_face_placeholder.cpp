// Placeholder for the font module's release of a HarfBuzz face, so that the
// overlay links before that module lands. No font is loaded without it, so no
// face is ever released here. Delete this file when fonts.cpp defines it.
#include "runtime/src/overlay/fonts/fonts.h"

namespace kestro {

void FontFaceDeleter::operator()(FontFace*) const {}

}  // namespace kestro

// The imaging Lingo movie authors know: rgb(r, g, b), image objects for
// the stage ((the stage).image), for bitmap members (member(n).image) and
// of their own (image(w, h, 32)), with fill, draw, copyPixels, getPixel,
// setPixel, width, height and duplicate. Drawing goes through cairo on
// the images' 32-bit pixels; drawing on the stage's image after ShowVideo
// puts marks over the video.
#pragma once

#include "player/host/host.h"
#include "player/host/picture.h"
#include "player/lingo/interpreter.h"
#include "player/movie/playback.h"

namespace kelvora::player {

void InstallImaging(lingo::Interpreter& interpreter, host::Host& host, host::Picture& stage, Playback& playback);

// A line from (l, t) to (r, b), both ends included, in colour c, as draw
// draws it: by cairo, through the end pixels' centres with square caps and
// no antialiasing, lineSize wide (at least 1).
void DrawLineWithCairo(host::Picture& s, double l, double t, double r, double b, double lineSize, host::Rgb c);
// The same for a line one pixel wide along a row or a column between
// whole-pixel ends, without cairo (the marks movies draw at every frame);
// false, drawing nothing, for any other line.
bool DrawStraightLine(host::Picture& s, double l, double t, double r, double b, double lineSize, host::Rgb c);

}  // namespace kelvora::player

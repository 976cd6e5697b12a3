/*
 * Draws the program's small pictures in code, without image files. A glyph becomes a square image
 * either from rows of palette letters or, for the lamp, from distances computed per pixel. An icon
 * pairs that image with a greyed copy derived from it, so a changed picture needs no second
 * drawing for its disabled state.
 */
#include "ui/glyphs.h"

#include <QPixmap>
#include <array>
#include <cmath>

namespace morvane::ui {
namespace {

// The classic 16-colour palette, by the letter used in the pictures below;
// "." is transparent.
QRgb PaletteColour(char c) {
  switch (c) {
    case 'k': return qRgb(0, 0, 0);
    case 'r': return qRgb(128, 0, 0);
    case 'g': return qRgb(0, 128, 0);
    case 'y': return qRgb(128, 128, 0);
    case 'b': return qRgb(0, 0, 128);
    case 'm': return qRgb(128, 0, 128);
    case 't': return qRgb(0, 128, 128);
    case 's': return qRgb(192, 192, 192);
    case 'd': return qRgb(128, 128, 128);
    case 'R': return qRgb(255, 0, 0);
    case 'G': return qRgb(0, 255, 0);
    case 'Y': return qRgb(255, 255, 0);
    case 'B': return qRgb(0, 0, 255);
    case 'M': return qRgb(255, 0, 255);
    case 'T': return qRgb(0, 255, 255);
    case 'w': return qRgb(255, 255, 255);
    // Any letter not listed also ends up here, so a mistyped letter in a picture shows as a
    // transparent hole.
    default: return qRgba(0, 0, 0, 0);
  }
}

using Picture = std::array<const char*, kGlyphSize>;

// Rows run from top to bottom and letters from left to right. The array type limits the number of
// rows but not their length: each row needs at least kGlyphSize letters, or FromPicture reads past
// its end.
constexpr Picture kSend = {
    "................",
    ".......kkkkkk...",
    ".......kwwwwkk..",
    ".......kwwwwkwk.",
    ".......kwwwwkkkk",
    "...R...kwddddwwk",
    "...RR..kwwwwwwwk",
    "RRRRRR.kwddddwwk",
    "RRRRRRRkwwwwwwwk",
    "rrrrrr.kwddddwwk",
    "...rr..kwwwwwwwk",
    "...r...kwddddwwk",
    ".......kwwwwwwwk",
    ".......kwwwwwwwk",
    ".......kkkkkkkkk",
    "................",
};

constexpr Picture kReceive = {
    "................",
    "kkkkkk..........",
    "kwwwwkk.........",
    "kwwwwkwk........",
    "kwwwwkkkk.......",
    "kwddddwwk...R...",
    "kwwwwwwwk...RR..",
    "kwddddwwkRRRRRR.",
    "kwwwwwwwkRRRRRRR",
    "kwddddwwkrrrrrr.",
    "kwwwwwwwk...rr..",
    "kwddddwwk...r...",
    "kwwwwwwwk.......",
    "kwwwwwwwk.......",
    "kkkkkkkkk.......",
    "................",
};

constexpr Picture kExecutable = {
    "................",
    "................",
    ".kkkkkkkkkkkkkk.",
    ".kbbbbbbbbbbbbk.",
    ".kbbbbbbbbbwbbk.",
    ".kkkkkkkkkkkkkk.",
    ".kwwwwwwwwwwwdk.",
    ".kwwwwwwwwwwwdk.",
    ".kwwwwwwwwwwwdk.",
    ".kwwwwwwwwwwwdk.",
    ".kwwwwwwwwwwwdk.",
    ".kwwwwwwwwwwwdk.",
    ".kddddddddddddk.",
    ".kkkkkkkkkkkkkk.",
    "................",
    "................",
};

constexpr Picture kDocument = {
    "...kkkkkkkk.....",
    "...kwwwwwwkk....",
    "...kwwwwwwkwk...",
    "...kwwwwwwkkkk..",
    "...kwddddwwwwk..",
    "...kwwwwwwwwwk..",
    "...kwddddddwwk..",
    "...kwwwwwwwwwk..",
    "...kwddddddwwk..",
    "...kwwwwwwwwwk..",
    "...kwddddddwwk..",
    "...kwwwwwwwwwk..",
    "...kwddddwwwwk..",
    "...kwwwwwwwwwk..",
    "...kkkkkkkkkkk..",
    "................",
};

// Yellow and white alternate along a row, and neighbouring rows start with opposite letters, so
// the checkerboard looks pale yellow from a distance.
constexpr Picture kFolderClosed = {
    "................",
    "................",
    "..kkkkk.........",
    ".kYwYwYk........",
    "kkkkkkkkkkkkk...",
    "kwYwYwYwYwYwk...",
    "kYwYwYwYwYwYk...",
    "kwYwYwYwYwYwk...",
    "kYwYwYwYwYwYk...",
    "kwYwYwYwYwYwk...",
    "kYwYwYwYwYwYk...",
    "kwYwYwYwYwYwk...",
    "kkkkkkkkkkkkk...",
    "................",
    "................",
    "................",
};

// The front flap mixes dark and bright yellow to stand out from the paler back.
constexpr Picture kFolderOpen = {
    "................",
    "................",
    "..kkkkk.........",
    ".kYwYwYk........",
    "kkkkkkkkkkkk....",
    "kYwYwYwYwYwk....",
    "kwYwkkkkkkkkkkk.",
    "kYwkyYyYyYyYyk..",
    "kwkyYyYyYyYyk...",
    "kYkYyYyYyYyYk...",
    "kkyYyYyYyYyk....",
    "kkYyYyYyYyYk....",
    "kkkkkkkkkkk.....",
    "................",
    "................",
    "................",
};

QImage FromPicture(const Picture& picture) {
  // A new QImage holds undefined pixels. The loops below write each one, the transparent ones
  // included, and the format keeps their alpha.
  QImage image(kGlyphSize, kGlyphSize, QImage::Format_ARGB32);
  for (int y = 0; y < kGlyphSize; ++y)
    for (int x = 0; x < kGlyphSize; ++x) image.setPixel(x, y, PaletteColour(picture[y][x]));
  return image;
}

// A round lamp: black rim, dark green shading, lime body, white highlight.
QImage Lamp() {
  QImage image(kGlyphSize, kGlyphSize, QImage::Format_ARGB32);
  // The midpoint between pixel 0 and pixel 15, so the circle lies evenly in a 16-pixel square.
  const double centre = 7.5;
  for (int y = 0; y < kGlyphSize; ++y) {
    for (int x = 0; x < kGlyphSize; ++x) {
      const double r = std::hypot(x - centre, y - centre);
      const double highlight = std::hypot(x - 5.5, y - 5.0);
      char c = '.';
      // Later tests override earlier ones, so their order matters. Pixel (7, 1) lies about 6.5
      // from the centre and stays black; (10, 10) lies inside the body with a sum of 20, above 17,
      // and turns dark green; (5, 5) would be lime but is within 1.6 of the highlight and ends
      // white.
      if (r <= 7.0) c = 'k';
      if (r <= 6.0) c = (x + y > 17) ? 'g' : 'G';
      if (highlight <= 1.6) c = 'w';
      image.setPixel(x, y, PaletteColour(c));
    }
  }
  return image;
}

}  // namespace

QImage GlyphImage(Glyph glyph) {
  switch (glyph) {
    case Glyph::Send: return FromPicture(kSend);
    case Glyph::Receive: return FromPicture(kReceive);
    case Glyph::Close: return Lamp();
    case Glyph::Executable: return FromPicture(kExecutable);
    case Glyph::Document: return FromPicture(kDocument);
    case Glyph::FolderOpen: return FromPicture(kFolderOpen);
    case Glyph::FolderClosed: return FromPicture(kFolderClosed);
  }
  // Reached only by a value that is none of the enumerators. With no default label in the switch,
  // compilers can warn when a new glyph is not handled.
  return FromPicture(kDocument);
}

// Gives an engraved look: the shape in grey over a white copy of itself moved one pixel right and
// down.
QImage GreyedImage(const QImage& image) {
  QImage out(image.size(), QImage::Format_ARGB32);
  // Pixels outside the shape and its highlight are not written again, so they must start
  // transparent.
  out.fill(qRgba(0, 0, 0, 0));
  const QRgb shade = PaletteColour('d');
  const QRgb light = PaletteColour('w');
  // A pixel darker than silver belongs to the shape; lighter ones drop out.
  auto inShape = [&](int x, int y) {
    const QRgb p = image.pixel(x, y);
    // qGray weights the channels, so bright colours differ: red gives 87 and lime 127, which stay,
    // while yellow gives 215 and drops out with white. A page therefore keeps its outline and text
    // lines but loses its paper.
    return qAlpha(p) != 0 && qGray(p) < 160;
  };
  // The light copy goes first so that the shade can cover it: with shape pixels at (3, 3) and (4,
  // 4), the light written to (4, 4) is replaced below. The bounds test drops highlights that would
  // fall off the right or bottom edge.
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (inShape(x, y) && x + 1 < out.width() && y + 1 < out.height()) out.setPixel(x + 1, y + 1, light);
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (inShape(x, y)) out.setPixel(x, y, shade);
  return out;
}

QIcon GlyphIcon(Glyph glyph) {
  const QImage image = GlyphImage(glyph);
  // QPixmap needs a running QGuiApplication, so icons cannot be made during static initialisation.
  // With a disabled pixmap supplied, Qt does not have to derive one from the normal picture.
  QIcon icon;
  icon.addPixmap(QPixmap::fromImage(image), QIcon::Normal);
  icon.addPixmap(QPixmap::fromImage(GreyedImage(image)), QIcon::Disabled);
  return icon;
}

}  // namespace morvane::ui

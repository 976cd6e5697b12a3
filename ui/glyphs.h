// The pictures drawn for this program: the buttons' 16 x 16 glyphs with their
// greyed copies, and the browser's file and folder pictures. All are drawn
// in the 16 colours of the classic palette.
#pragma once

#include <QIcon>
#include <QImage>

namespace morvane::ui {

enum class Glyph {
  Send,         // a red arrow pointing at a document
  Receive,      // a document with a red arrow leaving it to the right
  Close,        // a green circular lamp
  Executable,   // file list: ".exe", ".com", ".bat", ".pif"
  Document,     // file list: any other file
  FolderOpen,   // directory list: the path down to the current directory
  FolderClosed, // directory list: a subdirectory
};

inline constexpr int kGlyphSize = 16;

// The glyph in colour, transparent where nothing is drawn.
QImage GlyphImage(Glyph glyph);
// Its greyed copy for the disabled state: the shape in dark grey over a
// white copy one pixel down and to the right.
QImage GreyedImage(const QImage& image);
// Both, as the normal and the disabled picture of one icon.
QIcon GlyphIcon(Glyph glyph);

}  // namespace morvane::ui

// The program's own icon (morvane.svg, the icon the desktop entry names),
// for the window.
#pragma once

#include <QIcon>

namespace morvane::ui {

// The icon drawn at the sizes a window manager asks for; an empty icon if
// the picture cannot be read.
QIcon ProgramIcon();

}  // namespace morvane::ui

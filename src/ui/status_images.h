#pragma once

#include <QIcon>
#include <QList>

namespace ostrel {

// The status image list, in its index order: 0 check mark, 1 warning triangle, 2 cross, 3 to 6 the
// frames of a turning magnifying glass.
enum StatusImage : int { kImageCheck = 0, kImageWarning = 1, kImageCross = 2, kImageGlassFirst = 3 };

QList<QIcon> StatusImages();
QIcon ProgramIcon();

}  // namespace ostrel

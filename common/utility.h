#pragma once

#include <QString>

// The full path of the file last pressed in each column; empty until the first press.
extern QString CurrentFile1;
extern QString CurrentFile2;
extern QString CurrentFile3;
extern QString CurrentFile4;

// The primary screen's height in pixels, as it is now, times factor, rounded to the nearest
// integer (a half to the even neighbour).
int ScaleByScreenHeight(double factor);

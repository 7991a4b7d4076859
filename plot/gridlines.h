#pragma once

#include <QList>

class QLine;
class QPainter;

// Draws a line in the painter's pen pixel for pixel as drawLine draws it;
// a grid line in a solid cosmetic pen, which runs along a row or a column,
// is filled as a rectangle one pixel wide.
void drawGridLine(QPainter &painter, const QLine &line);

// Draws a dotted grid in the painter's pen, a cosmetic Qt::DotLine, pixel for
// pixel as drawLine draws it: a vertical line (xOrigin + q, top) to
// (xOrigin + q, bottom) for each q of xOffsets, then a horizontal line
// (left, yOrigin - q) to (right, yOrigin - q) for each q of yOffsets; the
// same where the painter scales, the dots then lying on device pixels.
void drawDottedGrid(QPainter &painter, int xOrigin, const QList<int> &xOffsets, int top, int bottom, int yOrigin,
                    const QList<int> &yOffsets, int left, int right);

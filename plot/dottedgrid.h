#pragma once

#include <QList>

class QPainter;

// Draws a dotted grid in the painter's pen, a cosmetic Qt::DotLine, pixel for
// pixel as drawLine draws it: a vertical line (xOrigin + q, top) to
// (xOrigin + q, bottom) for each q of xOffsets, then a horizontal line
// (left, yOrigin - q) to (right, yOrigin - q) for each q of yOffsets.
void drawDottedGrid(QPainter &painter, int xOrigin, const QList<int> &xOffsets, int top, int bottom, int yOrigin,
                    const QList<int> &yOffsets, int left, int right);

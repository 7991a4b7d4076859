#pragma once

class QPainter;
class QPolygon;

// Fills the area between a curve and the x axis, as one antialiased polygon
// through the curve, the axis's right end (right, axisRow) and the first
// point's foot would with the odd-even rule: in the painter's brush and
// inside its clip, pixel for pixel the same. The painter's pen must draw
// nothing (a transparent one): the area has no outline. The curve's points
// are pixels, and the curve may be extended. plotHeight: pixels, the plot's
// height.
void fillBelow(QPainter &painter, QPolygon &curve, int right, int axisRow, int plotHeight);

#pragma once

class QPainter;
class QPolygon;

// Fills the area between a curve and the x axis, as one antialiased polygon
// through the curve, the axis's right end (right, axisRow) and the first
// point's foot would with the odd-even rule: in the painter's brush and
// inside its clip, pixel for pixel the same. The painter's pen must draw
// nothing (a transparent one): the area has no outline. The curve's points
// are pixels, and the curve may be extended. plotHeight: pixels, the plot's
// height. Where the painter scales (a high-density screen) the fill leaves
// the axes' device pixels alone: the y axis at column axisColumn and the x
// axis at axisRow, as DevicePixels lays them.
void fillBelow(QPainter &painter, QPolygon &curve, int right, int axisRow, int plotHeight, int axisColumn);

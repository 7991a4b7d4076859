#pragma once

// The curve shapes the chart benchmarks draw, as live histories: windows of
// one long record that advance by one report per frame, x the age
// -(points - 1)..0 and y on a 0..30 axis.

#include <cmath>
#include <random>
#include <vector>

#include <QList>
#include <QPointF>

enum class CurveShape {
    Smooth,   // one slow swing over the window
    Moderate, // a slow swing of most of the height plus a small ripple, as a download rate moves
    Noisy,    // every point anywhere in 3..27: the worst case of the fill
    Flat,     // one constant value
};

inline const char *shapeName(CurveShape shape)
{
    switch (shape) {
    case CurveShape::Smooth:
        return "smooth";
    case CurveShape::Moderate:
        return "moderate";
    case CurveShape::Noisy:
        return "noisy";
    case CurveShape::Flat:
        return "flat";
    }
    return "?";
}

// Value of the record at index i, 0 <= i < length.
inline std::vector<double> shapeRecord(CurveShape shape, int length, int window)
{
    constexpr double Pi = 3.14159265358979323846;
    std::vector<double> record(length);
    std::mt19937 random(26585);
    std::uniform_real_distribution<double> anywhere(3.0, 27.0);
    for (int i = 0; i < length; ++i) {
        // One period over the window: a chart always shows one whole swing.
        const double swing = std::sin(2 * Pi * i / window);
        switch (shape) {
        case CurveShape::Smooth:
            record[i] = 15 + 10 * swing;
            break;
        case CurveShape::Moderate:
            // 22 of 30 dB of swing, and a ripple of 3 dB that turns every
            // second point.
            record[i] = 15 + 11 * swing + ((i / 2) % 2 ? 1.5 : -1.5);
            break;
        case CurveShape::Noisy:
            record[i] = anywhere(random);
            break;
        case CurveShape::Flat:
            record[i] = 15;
            break;
        }
    }
    return record;
}

// `count` successive windows of `points` points each.
inline std::vector<QList<QPointF>> shapeSeries(CurveShape shape, int points, int count)
{
    const std::vector<double> record = shapeRecord(shape, points + count, points);
    std::vector<QList<QPointF>> result;
    for (int s = 0; s < count; ++s) {
        QList<QPointF> series;
        series.reserve(points);
        for (int i = 0; i < points; ++i)
            series.append(QPointF(i - (points - 1), record[s + i]));
        result.push_back(series);
    }
    return result;
}

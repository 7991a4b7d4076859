#pragma once

#include <QAccessibleWidget>

class Plotter;

// What a chart tells assistive technology: a chart named by its title,
// described by its newest value with the y axis's prefix and unit
// ("12.5 dBm"), and the chart's note on it, if any ("12.5 dBm, veraltet").
// Both are read from the chart when asked, so a report costs nothing while
// no screen reader listens.
class PlotterAccessible : public QAccessibleWidget
{
public:
    explicit PlotterAccessible(Plotter *plotter);

    // Makes every Plotter use this interface; once per process is enough,
    // more calls do nothing.
    static void install();

    QString text(QAccessible::Text t) const override;

private:
    const Plotter *plotter() const;
};

#include "plotteraccessible.h"

#include "plotter.h"

namespace {

QAccessibleInterface *plotterInterface(const QString &className, QObject *object)
{
    if (className == QLatin1String("Plotter")) {
        if (auto *plotter = qobject_cast<Plotter *>(object))
            return new PlotterAccessible(plotter);
    }
    return nullptr;
}

} // namespace

PlotterAccessible::PlotterAccessible(Plotter *plotter)
    : QAccessibleWidget(plotter, QAccessible::Chart)
{ }

void PlotterAccessible::install()
{
    static const bool installed = [] {
        QAccessible::installFactory(plotterInterface);
        return true;
    }();
    Q_UNUSED(installed);
}

QString PlotterAccessible::text(QAccessible::Text t) const
{
    // A name or description given to the widget by hand wins, as for
    // Qt's own widgets.
    QString text = QAccessibleWidget::text(t);
    if (!text.isEmpty())
        return text;
    switch (t) {
    case QAccessible::Name:
        return plotter()->chartTitle();
    case QAccessible::Description:
        if (plotter()->newestValueNote().isEmpty() || plotter()->newestValueText().isEmpty())
            return plotter()->newestValueText();
        return plotter()->newestValueText() + QLatin1String(", ") + plotter()->newestValueNote();
    default:
        return text;
    }
}

const Plotter *PlotterAccessible::plotter() const
{
    return static_cast<const Plotter *>(widget());
}

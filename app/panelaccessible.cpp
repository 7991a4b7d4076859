#include "panelaccessible.h"

#include "valuelabelaccessible.h"
#include "windowtext.h"

#include <QGroupBox>
#include <QLabel>
#include <QStringList>
#include <QVariant>

namespace {

// The panel property that marks its values as stale.
constexpr char StaleProperty[] = "tobrixStale";

} // namespace

PanelAccessible::PanelAccessible(QWidget *panel)
    : QAccessibleWidget(panel, QAccessible::Grouping)
{ }

QString PanelAccessible::text(QAccessible::Text t) const
{
    if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
        return static_cast<const QGroupBox *>(widget())->title();
    if (t == QAccessible::Description && widget()->accessibleDescription().isEmpty()) {
        // A hidden value (none today) is not on the screen, so not read.
        QStringList parts;
        if (isStale(widget()))
            parts << staleText();
        for (QLabel *value : values(widget())) {
            if (value->isVisibleTo(widget()))
                parts << QAccessible::queryAccessibleInterface(value)->text(QAccessible::Name);
        }
        return parts.join(QLatin1String(". "));
    }
    return QAccessibleWidget::text(t);
}

int PanelAccessible::childCount() const
{
    return int(values(widget()).size());
}

QAccessibleInterface *PanelAccessible::child(int index) const
{
    const QList<QLabel *> shown = values(widget());
    if (index < 0 || index >= shown.size())
        return nullptr;
    return QAccessible::queryAccessibleInterface(shown.at(index));
}

int PanelAccessible::indexOfChild(const QAccessibleInterface *child) const
{
    if (!child)
        return -1;
    return int(values(widget()).indexOf(qobject_cast<QLabel *>(child->object())));
}

QList<QPair<QAccessibleInterface *, QAccessible::Relation>>
PanelAccessible::relations(QAccessible::Relation match) const
{
    Q_UNUSED(match);
    return {};
}

void PanelAccessible::setStale(QWidget *panel, bool stale)
{
    panel->setProperty(StaleProperty, stale);
}

bool PanelAccessible::isStale(const QWidget *panel)
{
    return panel->property(StaleProperty).toBool();
}

QString PanelAccessible::staleText()
{
    return windowText(QT_TRANSLATE_NOOP("MainWindow", "veraltet"));
}

QList<QLabel *> PanelAccessible::values(const QWidget *panel)
{
    QList<QLabel *> labels;
    for (QObject *child : panel->children()) {
        if (ValueLabelAccessible::isValueLabel(child))
            labels.append(static_cast<QLabel *>(child));
    }
    return labels;
}

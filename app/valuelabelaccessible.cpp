#include "valuelabelaccessible.h"

#include <QGroupBox>
#include <QLabel>

namespace {

bool isValueLabel(const QObject *object)
{
    const auto *label = qobject_cast<const QLabel *>(object);
    return label && !label->accessibleName().isEmpty();
}

QAccessibleInterface *valueLabelInterface(const QString &className, QObject *object)
{
    if (className == QLatin1String("QLabel") && isValueLabel(object))
        return new ValueLabelAccessible(static_cast<QLabel *>(object));
    // Every group box of the window is a panel. The choice cannot wait for
    // its value labels: with assistive technology active from the start,
    // Qt asks for the box's interface, and keeps it, before they exist.
    if (className == QLatin1String("QGroupBox"))
        return new PanelAccessible(static_cast<QGroupBox *>(object));
    return nullptr;
}

} // namespace

ValueLabelAccessible::ValueLabelAccessible(QLabel *label)
    : QAccessibleWidget(label, QAccessible::StaticText)
{ }

void ValueLabelAccessible::install()
{
    static const bool installed = [] {
        QAccessible::installFactory(valueLabelInterface);
        return true;
    }();
    Q_UNUSED(installed);
}

void ValueLabelAccessible::show(QLabel *label, const QString &text)
{
    if (label->text() == text)
        return;
    label->setText(text);
    // Qt's AT-SPI bridge passes it on as a change of the name property.
    // Without a listener Qt drops it at once.
    QAccessibleEvent changed(label, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&changed);
}

QString ValueLabelAccessible::text(QAccessible::Text t) const
{
    switch (t) {
    case QAccessible::Name:
        // The caption the form gave it, then what it shows, if anything (a
        // wired router sends no SSID).
        if (label()->text().isEmpty())
            return widget()->accessibleName();
        return widget()->accessibleName() + QLatin1String(", ") + label()->text();
    case QAccessible::Value:
        return label()->text();
    default:
        return QAccessibleWidget::text(t);
    }
}

QList<QPair<QAccessibleInterface *, QAccessible::Relation>>
ValueLabelAccessible::relations(QAccessible::Relation match) const
{
    Q_UNUSED(match);
    return {};
}

const QLabel *ValueLabelAccessible::label() const
{
    return static_cast<const QLabel *>(widget());
}

PanelAccessible::PanelAccessible(QWidget *panel)
    : QAccessibleWidget(panel, QAccessible::Grouping)
{ }

QString PanelAccessible::text(QAccessible::Text t) const
{
    if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
        return static_cast<const QGroupBox *>(widget())->title();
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

QList<QLabel *> PanelAccessible::values(const QWidget *panel)
{
    QList<QLabel *> labels;
    for (QObject *child : panel->children()) {
        if (isValueLabel(child))
            labels.append(static_cast<QLabel *>(child));
    }
    return labels;
}

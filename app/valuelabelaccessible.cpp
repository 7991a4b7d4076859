#include "valuelabelaccessible.h"

#include "panelaccessible.h"
#include "windowtext.h"

#include <QGroupBox>
#include <QLabel>

namespace {

QAccessibleInterface *valueLabelInterface(const QString &className, QObject *object)
{
    if (className == QLatin1String("QLabel") && ValueLabelAccessible::isValueLabel(object))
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
    : QAccessibleWidget(label, QAccessible::ListItem)
{ }

void ValueLabelAccessible::install()
{
    static const bool installed = [] {
        QAccessible::installFactory(valueLabelInterface);
        return true;
    }();
    Q_UNUSED(installed);
}

bool ValueLabelAccessible::isValueLabel(const QObject *object)
{
    const auto *label = qobject_cast<const QLabel *>(object);
    return label && !label->accessibleName().isEmpty();
}

void ValueLabelAccessible::show(QLabel *label, const QString &text)
{
    if (label->text() == text)
        return;
    label->setText(text);
    // Qt's AT-SPI bridge passes it on as a change of the name property.
    // Without a listener Qt drops it at once. A screen reader speaks each
    // name change of the focused object, which would read a value reached
    // by the arrow keys ("Laufzeit") once a second: it is read when it gets
    // the focus and when asked.
    if (label->hasFocus())
        return;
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
    case QAccessible::Description: {
        // Its place in the panel, which Qt 6.4 has no other way to tell, and
        // whether it is stale. A screen reader reads this when the value
        // gets the focus by the arrow keys, not when the panel does.
        const QWidget *panel = label()->parentWidget();
        if (!panel)
            return QAccessibleWidget::text(t);
        const QList<QLabel *> siblings = PanelAccessible::values(panel);
        const QString place = windowText(QT_TRANSLATE_NOOP("MainWindow", "%1 von %2"))
                                  .arg(siblings.indexOf(label()) + 1)
                                  .arg(siblings.size());
        return PanelAccessible::isStale(panel) ? PanelAccessible::staleText() + QLatin1String(", ") + place : place;
    }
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

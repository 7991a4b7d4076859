#include "valuelabelaccessible.h"

#include <QLabel>

namespace {

QAccessibleInterface *valueLabelInterface(const QString &className, QObject *object)
{
    if (className == QLatin1String("QLabel")) {
        auto *label = qobject_cast<QLabel *>(object);
        if (label && !label->accessibleName().isEmpty())
            return new ValueLabelAccessible(label);
    }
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

QString ValueLabelAccessible::text(QAccessible::Text t) const
{
    if (t == QAccessible::Value)
        return static_cast<const QLabel *>(widget())->text();
    // The name is the accessible name the form gave it.
    return QAccessibleWidget::text(t);
}

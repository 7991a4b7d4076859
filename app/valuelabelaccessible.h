#pragma once

#include <QAccessibleWidget>

class QLabel;

// A panel value for assistive technology: one item read as its caption and
// the text it shows ("Signal, -75 dBm"), the text alone as its value, and
// described by its place in the panel ("7 von 13"), as stale first while
// its panel is.
// Qt's own interface for a label makes its text the name, which left a
// screen reader with a bare number; the caption labels beside it are hidden
// from assistive technology (see PanelAccessible), so that no caption is
// heard twice. It is an item, not a label: a screen reader reads the labels
// of a focused panel only when their names have three words or more, so a
// value like "Status, Connected" went unheard; the panel's description
// carries them all instead (see PanelAccessible).
class ValueLabelAccessible : public QAccessibleWidget
{
public:
    explicit ValueLabelAccessible(QLabel *label);

    // Makes value labels use this interface, and the panels holding them
    // PanelAccessible; more calls do nothing.
    static void install();

    // Whether the object is a value label: a label that was given an
    // accessible name of its own. The form gives one to each value label,
    // its caption, and to no other.
    static bool isValueLabel(const QObject *object);

    // Sets the label's text and tells assistive technology of the new
    // reading, unless the label has the focus. Qt says nothing when the
    // text of a label with an accessible name changes, so a screen reader
    // would keep the old value.
    static void show(QLabel *label, const QString &text);

    QString text(QAccessible::Text t) const override;
    // Its name holds its captions: no relation to the panel around it.
    QList<QPair<QAccessibleInterface *, QAccessible::Relation>>
    relations(QAccessible::Relation match = QAccessible::AllRelations) const override;

private:
    const QLabel *label() const;
};
